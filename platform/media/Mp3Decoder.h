#pragma once
// Decodes a stream of MP3 frames, fed in pieces, to 16-bit interleaved PCM.
// Keeps its state between pieces (the bit reservoir reaches back into
// earlier frames) until reset().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::media {

class Mp3Decoder {
public:
    // Output always has `outputChannels` channels (mono is doubled, stereo mixed down).
    explicit Mp3Decoder(int outputChannels);
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    bool isValid() const;
    // Feeds bytes and appends every sample that can be decoded so far.
    void decode(const std::uint8_t* data, std::size_t size, std::vector<std::int16_t>& out);
    // Forgets everything fed so far (after a jump in the stream).
    void reset();
    // Sample rate of the frames decoded last, 0 before the first.
    long sampleRate() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
