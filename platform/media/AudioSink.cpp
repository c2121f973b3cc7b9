/*
 * Picks the audio sink from the environment on each open, falling back to the null sink so that
 * the caller gets a sink even when the sound server is unreachable or the value is unknown.
 */
#include "platform/media/AudioSink.h"

#include <cstdlib>

#include "platform/foundation/Log.h"
#include "platform/media/NullAudioSink.h"
#include "platform/media/PulseAudioSink.h"
#include "platform/media/WavAudioSink.h"

namespace platform::media {

std::unique_ptr<AudioSink> AudioSink::open(int sampleRate, int channels) {
    const char* env = std::getenv("TAVIO_AUDIO");
    // An empty variable counts as unset.
    const std::string choice = env && *env ? env : "pulse";
    if (choice == "null") return std::make_unique<NullAudioSink>();
    // Needs at least one character after the prefix: "wav:a.wav" writes to "a.wav", while a bare
    // "wav:" falls through to the unknown-value log.
    if (choice.rfind("wav:", 0) == 0 && choice.size() > 4) {
        return std::make_unique<WavAudioSink>(choice.substr(4), sampleRate, channels);
    }
    if (choice == "pulse") {
        std::string error;
        if (auto sink = PulseAudioSink::connect(sampleRate, channels, &error)) return sink;
        Logf("Audio: cannot connect to the sound server (%s); playing to the null sink", error.c_str());
        return std::make_unique<NullAudioSink>();
    }
    Logf("Audio: unknown TAVIO_AUDIO value \"%s\"; playing to the null sink", choice.c_str());
    return std::make_unique<NullAudioSink>();
}

}  // namespace platform::media
