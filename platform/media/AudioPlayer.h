#pragma once
// Plays a WAV file through an output queue (and so to the same sink), once
// or in a loop, at a volume: the background keep-alive loops a silent sound
// at volume 0 with it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/media/AudioTypes.h"
#include "platform/media/WavFile.h"

namespace platform::media {

class AudioQueue;
struct AudioQueueBuffer;

class AudioPlayer {
public:
    // Nothing (with `error` set when given) when the file is missing, not a
    // PCM WAV file, or empty. Reads and decodes the whole file on the calling
    // thread, which must not be the main thread (its check: "sound decoding").
    static std::shared_ptr<AudioPlayer> withContentsOfFile(const std::string& path,
                                                           platform::Error* error = nullptr);
    // The same on a worker, for the main loop: `done` gets the player, or
    // nothing and why, on the main run loop. The caller's `done` holds what
    // it needs weakly and checks it is still the one meant.
    using Loaded = std::function<void(std::shared_ptr<AudioPlayer> player, const platform::Error& error)>;
    static void loadContentsOfFile(const std::string& path, Loaded done);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Creates the output queue; play() does it when needed.
    bool prepareToPlay();
    // Starts, or resumes after pause(). False when the queue cannot start
    // (an audio interruption).
    bool play();
    void pause();
    // Ends playback; the next play() starts from the beginning.
    void stop();
    bool isPlaying() const;

    // 0 plays once, n plays n + 1 times, a negative number loops until stopped.
    void setNumberOfLoops(int loops);
    int numberOfLoops() const;
    void setVolume(float volume);  // 0.0 ... 1.0
    float volume() const;

    double duration() const { return wav_.duration(); }
    // Seconds played into the sound (within the current pass of a loop).
    double currentTime() const;

private:
    explicit AudioPlayer(WavFile wav);
    // With mutex_ held: fills and enqueues `buffer` with the next stretch of
    // the sound; false at the end.
    bool fill(AudioQueueBuffer* buffer);
    void fillFreeBuffers();
    void bufferDone(AudioQueueBuffer* buffer);

    WavFile wav_;
    std::shared_ptr<AudioQueue> queue_;

    mutable std::mutex mutex_;  // the fields below; the queue calls back on its own thread
    std::size_t position_ = 0;  // next frame to enqueue
    int loopsLeft_ = 0;
    int numberOfLoops_ = 0;
    float volume_ = 1.0f;
    bool playing_ = false;
    bool primed_ = false;
    int outstanding_ = 0;       // buffers enqueued and not yet back
    std::vector<AudioQueueBuffer*> free_;  // buffers back from the queue
};

}  // namespace platform::media
