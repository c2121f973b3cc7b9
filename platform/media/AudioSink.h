#pragma once
// Where an output queue's decoded audio goes: 16-bit interleaved PCM at a
// fixed rate and channel count. TAVIO_AUDIO chooses the sink:
//   pulse     the desktop sound server (the default); when it cannot be
//             reached the failure is logged and the null sink is used
//   null      discards the audio
//   wav:FILE  writes what would be heard to a PCM WAV file (a video ad's
//             sound goes to a file of its own beside it, "FILE-movie-N")
// Null and WAV sinks take frames at once; the queue paces them by
// platform::Clock so that they play in platform time like a device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::media {

class AudioSink {
public:
    // Opens the sink that TAVIO_AUDIO names.
    static std::unique_ptr<AudioSink> open(int sampleRate, int channels);

    virtual ~AudioSink() = default;

    virtual std::string kind() const = 0;  // "null", "wav", "pulse"
    // True when write() returns at once and the caller must pace by the clock;
    // false when write() blocks until the device has room, as a device does.
    virtual bool pacedByClock() const = 0;
    virtual void write(const std::int16_t* samples, std::size_t frames) = 0;
    // Drops audio held by the device (stop at once).
    virtual void discard() {}
    // Waits until audio held by the device has played.
    virtual void drain() {}
};

}  // namespace platform::media
