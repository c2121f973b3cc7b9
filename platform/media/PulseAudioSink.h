#pragma once
// Plays to the desktop sound server through its simple blocking interface.
// The server's client library is loaded at run time on the first connection,
// so a process that never plays to it never maps it. After a write failure the sink discards audio and asks to be paced by the
// clock, so that playback timing goes on.

#include <memory>

#include "platform/media/AudioSink.h"

namespace platform::media {

class PulseAudioSink : public AudioSink {
public:
    // Connects; answers null with `error` set when the server cannot be reached.
    static std::unique_ptr<PulseAudioSink> connect(int sampleRate, int channels, std::string* error);
    ~PulseAudioSink() override;
    // Whether the server's client library is mapped into this process.
    static bool isLibraryLoaded();

    std::string kind() const override { return "pulse"; }
    bool pacedByClock() const override;
    void write(const std::int16_t* samples, std::size_t frames) override;
    void discard() override;
    void drain() override;

private:
    struct Impl;
    explicit PulseAudioSink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
