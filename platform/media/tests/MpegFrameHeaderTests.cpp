/*
 * Checks the reading of four-byte MPEG audio headers and of the ten-byte head of an ID3v2 tag,
 * using bytes written out by hand. Accepted headers are compared field by field, refused ones must
 * give no value, and pairs of parsed headers show which fields make two frames part of one stream.
 * The tests share nothing, and the tables can grow by a row without other changes.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/media/MpegFrameHeader.h"

using platform::media::Id3v2TagSize;
using platform::media::MpegFrameHeader;
using Version = MpegFrameHeader::Version;

namespace {

// Bit rates are in bits per second, and frameLength is in bytes with the four header bytes
// included.
struct ValidCase {
    const char* name;
    std::array<std::uint8_t, 4> bytes;
    Version version;
    int bitRate;
    int sampleRate;
    bool padding;
    int channels;
    int frameLength;
    int samplesPerFrame;
};

TEST(MpegFrameHeader, ParsesLayerThreeHeadersOfEveryVersion) {
    // In the first row the high half of 0x90 is bit-rate index 9, 128 kbit/s, and the low half
    // selects 44100 Hz without padding: 144 * 128000 / 44100 rounds down to 417. 0x92 sets the
    // padding bit and gives 418. The second byte selects the version, 0xFB, 0xF3 or 0xE3, and the
    // top two bits of the last byte mean mono only when both are set.
    const ValidCase cases[] = {
        {"MPEG-1 128k 44.1k joint stereo", {0xFF, 0xFB, 0x90, 0x64}, Version::Mpeg1, 128000, 44100, false, 2, 417, 1152},
        {"MPEG-1 128k 44.1k padded mono", {0xFF, 0xFB, 0x92, 0xC4}, Version::Mpeg1, 128000, 44100, true, 1, 418, 1152},
        {"MPEG-1 320k 48k", {0xFF, 0xFB, 0xE4, 0x00}, Version::Mpeg1, 320000, 48000, false, 2, 960, 1152},
        {"MPEG-1 32k 32k, no CRC bit", {0xFF, 0xFA, 0x18, 0xC0}, Version::Mpeg1, 32000, 32000, false, 1, 144, 1152},
        {"MPEG-2 64k 22.05k", {0xFF, 0xF3, 0x80, 0xC0}, Version::Mpeg2, 64000, 22050, false, 1, 208, 576},
        {"MPEG-2 160k 24k padded", {0xFF, 0xF3, 0xE6, 0x40}, Version::Mpeg2, 160000, 24000, true, 2, 481, 576},
        {"MPEG-2.5 8k 8k", {0xFF, 0xE3, 0x18, 0xC0}, Version::Mpeg25, 8000, 8000, false, 1, 72, 576},
        {"MPEG-2.5 64k 11.025k padded", {0xFF, 0xE3, 0x82, 0x00}, Version::Mpeg25, 64000, 11025, true, 2, 418, 576},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = MpegFrameHeader::parse(c.bytes.data());
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->version, c.version);
        EXPECT_EQ(h->bitRate, c.bitRate);
        EXPECT_EQ(h->sampleRate, c.sampleRate);
        EXPECT_EQ(h->padding, c.padding);
        EXPECT_EQ(h->channels, c.channels);
        EXPECT_EQ(h->frameLength, c.frameLength);
        EXPECT_EQ(h->samplesPerFrame, c.samplesPerFrame);
    }
}

// Each row differs in one byte from FF FB 90 64, which the test above accepts, so a refusal can
// only come from the field named in that row.
TEST(MpegFrameHeader, RejectsHeadersThatAreNotUsableLayerThree) {
    const std::pair<const char*, std::array<std::uint8_t, 4>> cases[] = {
        {"incomplete sync word", {0xFF, 0x7B, 0x90, 0x64}},
        {"no sync byte", {0xFE, 0xFB, 0x90, 0x64}},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x64}},
        {"Layer I", {0xFF, 0xFF, 0x90, 0x64}},
        {"Layer II", {0xFF, 0xFD, 0x90, 0x64}},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}},
        {"free format", {0xFF, 0xFB, 0x00, 0x64}},
        {"bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x64}},
        {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x64}},
        {"reserved emphasis", {0xFF, 0xFB, 0x90, 0x66}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MpegFrameHeader::parse(bytes.data()).has_value());
    }
}

// Frames of one stream may change bit rate and padding from one to the next, so those must not
// count as a difference. The MPEG-2 header differs in sample rate as well as version, since the
// same index means 22050 Hz there.
TEST(MpegFrameHeader, SameStreamIgnoresBitRateButNotRateVersionOrChannels) {
    const std::uint8_t base[] = {0xFF, 0xFB, 0x90, 0x64};       // MPEG-1 44.1k stereo 128k
    const std::uint8_t otherRate[] = {0xFF, 0xFB, 0xA2, 0x64};  // 160k padded: same stream
    const std::uint8_t at48k[] = {0xFF, 0xFB, 0x94, 0x64};
    const std::uint8_t mono[] = {0xFF, 0xFB, 0x90, 0xC4};
    const std::uint8_t mpeg2[] = {0xFF, 0xF3, 0x90, 0x64};
    const auto h = *MpegFrameHeader::parse(base);
    EXPECT_TRUE(h.sameStream(*MpegFrameHeader::parse(otherRate)));
    EXPECT_FALSE(h.sameStream(*MpegFrameHeader::parse(at48k)));
    EXPECT_FALSE(h.sameStream(*MpegFrameHeader::parse(mono)));
    EXPECT_FALSE(h.sameStream(*MpegFrameHeader::parse(mpeg2)));
}

// Each size byte carries seven bits, so 0x02 0x01 is 2 * 128 + 1 = 257, and the ten header bytes
// come on top. Four bytes of 0x7F give the largest size, 0x0FFFFFFF. A size byte with its top bit
// set makes the tag invalid, and 0 stands for no usable tag. Only the ten bytes shown are there to
// read, so the size must come from them alone.
TEST(MpegFrameHeader, Id3v2TagSizeReadsTheSyncSafeSizeAndFooter) {
    const std::pair<std::array<std::uint8_t, 10>, std::size_t> cases[] = {
        {{'I', 'D', '3', 3, 0, 0x00, 0, 0, 0x02, 0x01}, 10 + 257},
        {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x00, 0x05}, 10 + 5 + 10},          // footer present
        {{'I', 'D', '3', 3, 0, 0x10, 0, 0, 0x00, 0x05}, 10 + 5},               // that flag means nothing before v4
        {{'I', 'D', '3', 2, 0, 0x00, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},
        {{'I', 'D', '3', 3, 0, 0x00, 0, 0, 0x80, 0x01}, 0},                    // not sync-safe
        {{'I', 'D', '3', 5, 0, 0x00, 0, 0, 0x00, 0x01}, 0},                    // unknown version
        {{'I', 'D', '3', 3, 0xFF, 0x00, 0, 0, 0x00, 0x01}, 0},                 // bad revision
        {{'I', 'D', '4', 3, 0, 0x00, 0, 0, 0x00, 0x01}, 0},
    };
    for (const auto& [bytes, size] : cases) EXPECT_EQ(Id3v2TagSize(bytes.data()), size);
}

}  // namespace
