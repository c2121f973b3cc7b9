#pragma once
// A PCM WAV file read whole into memory as 16-bit interleaved samples
// (8-bit files are widened). Reading is bounded by the file's real size, so
// a damaged header cannot make it read past the end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/media/AudioTypes.h"

namespace platform::media {

class WavFile {
public:
    // Fails (with `error` set when given) for a missing file, a file that is
    // not RIFF/WAVE, or audio other than 8- or 16-bit PCM with 1 or 2 channels.
    static std::optional<WavFile> read(const std::string& path, platform::Error* error = nullptr);
    static std::optional<WavFile> parse(const platform::Data& data, platform::Error* error = nullptr);

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    std::size_t frameCount() const { return samples_.size() / std::size_t(channels_); }
    double duration() const { return double(frameCount()) / sampleRate_; }
    const std::vector<std::int16_t>& samples() const { return samples_; }
    // The format an output queue plays these samples in.
    AudioStreamFormat format() const { return AudioStreamFormat::linearPCM16(sampleRate_, std::uint32_t(channels_)); }

private:
    int sampleRate_ = 0;
    int channels_ = 1;
    std::vector<std::int16_t> samples_;
};

}  // namespace platform::media
