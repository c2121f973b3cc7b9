#pragma once
// Writes what would be heard to a 16-bit PCM WAV file. The header's sizes are
// fixed up when the sink closes (when its queue is disposed).
//
// Queues that follow one another in a process with the same format append to
// the same file, so a session of songs ends up in one file. A queue opened
// while another still writes the file gets "NAME-2.wav", "NAME-3.wav", ...
// Other writers (a movie's sound) take files of their own (fileOfItsOwn).

#include <cstdio>
#include <string>

#include "platform/media/AudioSink.h"

namespace platform::media {

class WavAudioSink : public AudioSink {
public:
    WavAudioSink(const std::string& path, int sampleRate, int channels);
    ~WavAudioSink() override;

    std::string kind() const override { return "wav"; }
    bool pacedByClock() const override { return true; }
    void write(const std::int16_t* samples, std::size_t frames) override;

    const std::string& path() const { return path_; }

    // A file beside `path` for another writer of this process (a movie's
    // sound): "NAME-LABEL-N.wav" with the first N not used yet, set aside so
    // that no sink ever writes it.
    static std::string fileOfItsOwn(const std::string& path, const std::string& label);

private:
    void fixHeader();

    std::string path_;
    int sampleRate_;
    int channels_;
    std::FILE* file_ = nullptr;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace platform::media
