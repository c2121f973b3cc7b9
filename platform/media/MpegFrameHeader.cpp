/*
 * Reads the bit fields of Layer III frame headers and ID3v2 tag headers to work out how many bytes
 * each frame or tag spans. Both parsers reject bad fields before computing, so reserved indexes
 * never reach the table lookups or the division. Neither takes a length: the caller must provide
 * four readable bytes for parse and ten for Id3v2TagSize.
 */
#include "platform/media/MpegFrameHeader.h"

namespace platform::media {

namespace {

// kbit/s by bit-rate index; index 0 (free format) and 15 are not usable.
constexpr int kBitRatesMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitRatesMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

constexpr int kSampleRatesMpeg1[3] = {44100, 48000, 32000};

}  // namespace

std::optional<MpegFrameHeader> MpegFrameHeader::parse(const std::uint8_t* b) {
    // 11 sync bits.
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (b[1] >> 3) & 0x3;  // 00 2.5, 01 reserved, 10 2, 11 1
    const int layerBits = (b[1] >> 1) & 0x3;    // 01 Layer III
    const int bitRateIndex = (b[2] >> 4) & 0xF;
    const int sampleRateIndex = (b[2] >> 2) & 0x3;
    const int paddingBit = (b[2] >> 1) & 0x1;
    const int channelMode = (b[3] >> 6) & 0x3;  // 11 single channel
    const int emphasis = b[3] & 0x3;            // 10 reserved

    if (versionBits == 1 || layerBits != 1) return std::nullopt;
    if (bitRateIndex == 0 || bitRateIndex == 15) return std::nullopt;
    if (sampleRateIndex == 3 || emphasis == 2) return std::nullopt;

    MpegFrameHeader h;
    h.version = versionBits == 3 ? Version::Mpeg1 : versionBits == 2 ? Version::Mpeg2 : Version::Mpeg25;
    const bool mpeg1 = h.version == Version::Mpeg1;
    h.bitRate = (mpeg1 ? kBitRatesMpeg1 : kBitRatesMpeg2)[bitRateIndex] * 1000;
    h.sampleRate = kSampleRatesMpeg1[sampleRateIndex];
    // Sample rate index 0 gives 44100 Hz for MPEG-1, 22050 for MPEG-2 and 11025 for MPEG-2.5.
    if (h.version == Version::Mpeg2) h.sampleRate /= 2;
    if (h.version == Version::Mpeg25) h.sampleRate /= 4;
    h.padding = paddingBit != 0;
    h.channels = channelMode == 3 ? 1 : 2;
    // For MPEG-1 at 128000 bit/s and 44100 Hz, the length below is 144 * 128000 / 44100, truncated
    // to 417 bytes, or 418 with padding.
    h.samplesPerFrame = mpeg1 ? 1152 : 576;
    // Layer III: samples/8 bytes per second of bit rate, plus one padding byte.
    h.frameLength = (h.samplesPerFrame / 8) * h.bitRate / h.sampleRate + paddingBit;
    return h;
}

bool MpegFrameHeader::sameStream(const MpegFrameHeader& other) const {
    return version == other.version && sampleRate == other.sampleRate && channels == other.channels;
}

std::size_t Id3v2TagSize(const std::uint8_t* b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    // Major version 2 to 4; revision never 0xFF; the size is four 7-bit bytes.
    if (b[3] < 2 || b[3] > 4 || b[4] == 0xFF) return 0;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
    // The check above keeps the 7-bit groups from overlapping. Size bytes 0, 0, 2, 1 give 2 * 128
    // + 1 = 257, so the whole tag takes 267 bytes, or 277 with a footer.
    const std::size_t body = (std::size_t(b[6]) << 21) | (std::size_t(b[7]) << 14) |
                             (std::size_t(b[8]) << 7) | std::size_t(b[9]);
    const bool footer = b[3] == 4 && (b[5] & 0x10);
    return 10 + body + (footer ? 10 : 0);
}

}  // namespace platform::media
