#pragma once
// The audio output queue: the client allocates buffers, fills them with MP3
// packets (or 16-bit PCM) and enqueues them; once started, the queue decodes
// them in order, plays them to the sink that TAVIO_AUDIO names (see
// AudioSink.h) and hands each buffer back through the output callback when
// its audio has been played.
//
// Callbacks (buffers coming back, property changes) run on the queue's own
// thread, or, when a run loop is given, on that run loop. Null and WAV sinks
// are paced by platform::Clock: a buffer's audio takes its play duration of
// platform time, so in manual time it plays as the test advances the clock.
//
// Every operation is safe from any thread. After dispose() every call that
// changes the queue answers kAudioQueueErrorDisposed; the queries go on
// answering while a dispose after queued data plays them out. After an
// immediate dispose no callback runs: dispose() waits for a callback running
// on another thread to return.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/AudioTypes.h"

namespace platform {
class RunLoop;
}

namespace platform::media {

class AudioQueue;

// A buffer allocated by a queue. The client writes audioData (up to
// audioDataBytesCapacity bytes) and sets audioDataByteSize before enqueuing;
// the queue owns the memory.
struct AudioQueueBuffer {
    std::uint32_t audioDataBytesCapacity = 0;
    void* audioData = nullptr;
    std::uint32_t audioDataByteSize = 0;
    void* userData = nullptr;
    std::uint32_t packetDescriptionCapacity = 0;
    AudioPacketDescription* packetDescriptions = nullptr;
    std::uint32_t packetDescriptionCount = 0;
};

class AudioQueue {
public:
    using OutputCallback = std::function<void(void* userData, AudioQueue& queue, AudioQueueBuffer* buffer)>;
    using PropertyListener =
        std::function<void(void* userData, AudioQueue& queue, AudioQueuePropertyID propertyID)>;

    // Creates an output queue for MP3 (kAudioFormatMPEGLayer3, 1 or 2 channels)
    // or 16-bit signed little-endian interleaved PCM. Without `callbackRunLoop`
    // the callbacks run on the queue's own thread.
    static OSStatus newOutput(const AudioStreamFormat& format, OutputCallback callback, void* userData,
                              platform::RunLoop* callbackRunLoop, std::shared_ptr<AudioQueue>* outQueue);
    ~AudioQueue();  // disposes at once unless already disposed
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    OSStatus allocateBuffer(std::uint32_t byteCapacity, AudioQueueBuffer** outBuffer);
    OSStatus allocateBufferWithPacketDescriptions(std::uint32_t byteCapacity,
                                                  std::uint32_t packetDescriptionCapacity,
                                                  AudioQueueBuffer** outBuffer);
    // Frees a buffer that is not enqueued (inside the output callback is fine).
    OSStatus freeBuffer(AudioQueueBuffer* buffer);
    // The descriptions, when given, say where the packets lie in audioData;
    // bytes outside them are not played.
    OSStatus enqueueBuffer(AudioQueueBuffer* buffer, std::uint32_t packetDescriptionCount = 0,
                           const AudioPacketDescription* packetDescriptions = nullptr);

    // Starts or resumes playing. Answers kAudioQueueErrorCannotStart while
    // the audio session is interrupted (see AudioSession::canStartOutput).
    OSStatus start();
    // Holds playback; enqueued buffers stay enqueued and the time stands still.
    OSStatus pause();
    // At once: playback ends and every enqueued buffer comes back through the
    // callback unplayed. Otherwise: the queue plays what is enqueued, then stops.
    OSStatus stop(bool immediate);
    // At once: ends everything now, no more callbacks. Otherwise: plays what is
    // enqueued (with callbacks) and then goes away.
    OSStatus dispose(bool immediate);

    // The system's output volume, 0.0 ... 1.0 (1.0 from the start): what the
    // volume control of a screen sets. Every queue's sound is scaled by it as
    // well as by the queue's own volume, from the next samples on; it stays
    // for the life of the process, whatever queues come and go.
    static void setOutputVolume(float volume);
    static float outputVolume();

    OSStatus setParameter(AudioQueueParameterID parameterID, float value);
    OSStatus getParameter(AudioQueueParameterID parameterID, float* value) const;

    // Sample frames played since the queue was started from the stopped
    // state. kAudioQueueErrorInvalidRunState while stopped.
    OSStatus getCurrentTime(double* sampleTime, bool* discontinuity = nullptr) const;

    OSStatus getProperty(AudioQueuePropertyID propertyID, void* outData, std::uint32_t* ioDataSize) const;
    OSStatus addPropertyListener(AudioQueuePropertyID propertyID, PropertyListener listener, void* userData);
    // Removes the listeners registered for this property with this user data.
    OSStatus removePropertyListener(AudioQueuePropertyID propertyID, void* userData);

    bool isRunning() const;
    bool isDisposed() const;
    // Buffers enqueued and not yet handed back, and their bytes. Kept under
    // the queue's lock, so any thread may read them.
    std::uint32_t enqueuedBufferCount() const;
    std::uint64_t enqueuedByteCount() const;
    const AudioStreamFormat& format() const;
    std::string sinkKind() const;  // "null", "wav" or "pulse"

    struct State;

private:
    explicit AudioQueue(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform::media
