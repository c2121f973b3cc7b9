#pragma once
// The four-byte header of an MPEG audio Layer III frame (MPEG-1, MPEG-2 and
// the unofficial MPEG-2.5 extension).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::media {

struct MpegFrameHeader {
    enum class Version { Mpeg1, Mpeg2, Mpeg25 };

    Version version = Version::Mpeg1;
    int bitRate = 0;          // bits per second
    int sampleRate = 0;       // Hz
    bool padding = false;
    int channels = 0;         // 1 for single-channel mode, else 2
    int frameLength = 0;      // bytes, header included
    int samplesPerFrame = 0;  // 1152 (MPEG-1) or 576 (MPEG-2, 2.5)

    // Answers the header at `bytes` (at least 4), or nothing when these bytes
    // are not a usable Layer III header: no sync word, reserved version,
    // another layer, free-format or invalid bit rate, reserved sample rate or
    // reserved emphasis.
    static std::optional<MpegFrameHeader> parse(const std::uint8_t* bytes);

    // Whether `other` can be the next frame of the same stream: same version,
    // sample rate and channel count (bit rate and padding may change).
    bool sameStream(const MpegFrameHeader& other) const;
};

// Size of an ID3v2 tag starting at `bytes` (header, body and footer), or 0
// when the 10 bytes there are not a valid ID3v2 tag header.
std::size_t Id3v2TagSize(const std::uint8_t* bytes);

}  // namespace platform::media
