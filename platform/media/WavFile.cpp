/*
 * Decodes a WAV file held in memory by walking its RIFF chunks until the first data chunk that
 * follows a format chunk. read() only loads the file and hands it to parse(), which does the
 * decoding; both assert that they run off the main loop. Failures come back as an empty optional
 * with the reason in the error, if the caller passed one.
 */
#include "platform/media/WavFile.h"

#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"

namespace platform::media {

namespace {

std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Returns false only for convenience; parse() ignores it and returns nullopt itself.
bool fail(platform::Error* error, const std::string& why) {
    if (error) *error = platform::Error(platform::kCocoaErrorDomain, 259, why);  // file not readable in this format
    return false;
}

}  // namespace

std::optional<WavFile> WavFile::read(const std::string& path, platform::Error* error) {
    platform::AssertOffMainLoop("sound decoding");
    auto data = platform::FileManager::defaultManager().contentsAtPath(path);
    if (!data) {
        if (error) *error = platform::Error(platform::kCocoaErrorDomain, 260, "The file \"" + path + "\" does not exist.");
        return std::nullopt;
    }
    return parse(*data, error);
}

std::optional<WavFile> WavFile::parse(const platform::Data& data, platform::Error* error) {
    platform::AssertOffMainLoop("sound decoding");
    const std::uint8_t* bytes = data.bytes();
    const std::size_t size = data.length();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        fail(error, "Not a WAV file.");
        return std::nullopt;
    }
    WavFile wav;
    int bits = 0;
    bool haveFormat = false;
    // The first chunk follows "RIFF", the 32-bit size and "WAVE"; that size is not checked.
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::uint8_t* chunk = bytes + pos;
        const std::size_t length = get32(chunk + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = std::min(length, size - body);  // a short last chunk is read as far as it goes
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16) break;
            std::uint16_t tag = get16(bytes + body);
            // The sub-format's first two bytes, at offset 24, hold the plain format tag, hence at
            // least 26 bytes.
            if (tag == 0xFFFE && available >= 26) tag = get16(bytes + body + 24);  // extensible: the sub-format
            wav.channels_ = get16(bytes + body + 2);
            wav.sampleRate_ = int(get32(bytes + body + 4));
            bits = get16(bytes + body + 14);
            if (tag != 1 || (bits != 8 && bits != 16) || wav.channels_ < 1 || wav.channels_ > 2 ||
                wav.sampleRate_ < 1000 || wav.sampleRate_ > 384000) {
                fail(error, "Unsupported WAV audio format.");
                return std::nullopt;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The samples cannot be interpreted without a format, so data that comes first ends
            // the walk with the "no format" error.
            if (!haveFormat) break;
            const std::uint8_t* p = bytes + body;
            const std::size_t frameBytes = std::size_t(bits / 8 * wav.channels_);
            // Rounds down to whole frames: 10 bytes of 16-bit stereo, at 4 bytes a frame, give 2
            // frames or 4 samples, and the last 2 bytes are dropped.
            const std::size_t count = available / frameBytes * std::size_t(wav.channels_);
            wav.samples_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                // 8-bit WAV samples are unsigned around 128, so 0 becomes -32768, 128 becomes 0
                // and 255 becomes 32512.
                wav.samples_[i] = bits == 16 ? std::int16_t(get16(p + 2 * i)) : std::int16_t((int(p[i]) - 128) << 8);
            }
            // An empty data chunk succeeds with no samples; the "no audio data" error means that
            // no data chunk was reached.
            return wav;
        }
        pos = body + length + (length & 1);  // chunks are padded to even sizes
        if (pos < body) break;               // overflow
    }
    fail(error, haveFormat ? "The WAV file has no audio data." : "The WAV file has no format.");
    return std::nullopt;
}

}  // namespace platform::media
