#pragma once
// Discards the audio; the queue paces it by platform::Clock.

#include "platform/media/AudioSink.h"

namespace platform::media {

class NullAudioSink : public AudioSink {
public:
    std::string kind() const override { return "null"; }
    bool pacedByClock() const override { return true; }
    void write(const std::int16_t*, std::size_t) override {}
};

}  // namespace platform::media
