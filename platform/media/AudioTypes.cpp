/*
 * Turns status codes into readable text and fills in the format record for 16-bit PCM.
 */
#include "platform/media/AudioTypes.h"

#include <cctype>

namespace platform::media {

std::string AudioStatusDescription(OSStatus status) {
    const auto value = std::uint32_t(status);
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>((value >> shift) & 0xff);
        // One unprintable byte makes the whole code decimal: -50 is 0xffffffce, whose first byte
        // fails, giving "-50".
        if (!std::isprint(c)) return std::to_string(status);
        code.push_back(static_cast<char>(c));
    }
    return "'" + code + "'";
}

AudioStreamFormat AudioStreamFormat::linearPCM16(double sampleRate, std::uint32_t channels) {
    AudioStreamFormat format;
    format.sampleRate = sampleRate;
    format.formatID = kAudioFormatLinearPCM;
    // Leaving the big-endian flag out marks the samples little-endian.
    format.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // A packet is one frame: stereo gives 2 * 2 = 4 bytes for both.
    format.bytesPerPacket = 2 * channels;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 2 * channels;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 16;
    return format;
}

}  // namespace platform::media
