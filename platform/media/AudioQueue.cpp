/*
 * Plays buffers of PCM or MP3 through an audio sink, with one worker thread for each queue.
 * enqueueBuffer() puts a buffer at the back of the play order; the worker decodes the front one,
 * writes it to the sink in chunks and emits an event, which deliver() turns into the caller's
 * callback, on a run loop or on the worker itself. The play state sits in State under `cond`,
 * which is released around decoding, sink calls and callbacks, so the worker checks everything
 * afresh after them. The queue object and the worker both hold the State, and shutdown() ends the
 * worker.
 */
#include "platform/media/AudioQueue.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/media/AudioSession.h"
#include "platform/media/AudioSink.h"
#include "platform/media/Mp3Decoder.h"

namespace platform::media {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// What the queue keeps behind a buffer it hands out. The caller's pointer is the address of
// `buffer`, so a record must not move. Only while `enqueued` and `returning` are both false may it
// be enqueued or freed.
struct BufferRecord {
    AudioQueueBuffer buffer;
    std::unique_ptr<std::uint8_t[]> data;
    std::unique_ptr<AudioPacketDescription[]> descriptions;
    std::vector<AudioPacketDescription> enqueuedDescriptions;
    bool enqueued = false;    // waiting to be played, or playing
    bool returning = false;   // played or flushed; its callback has not run yet
    std::uint64_t ticket = 0; // new on every enqueue, so that a stale return is recognised
    // The size at enqueue, so that the byte total falls by what it rose, even if the caller has
    // changed audioDataByteSize since.
    std::uint32_t enqueuedBytes = 0;
    bool decoded = false;
    std::vector<std::int16_t> pcm;
    std::size_t played = 0;   // frames of pcm played
};

struct Event {
    enum class Kind { BufferDone, PropertyChanged } kind = Kind::BufferDone;
    AudioQueueBuffer* buffer = nullptr;
    std::uint64_t ticket = 0;
    AudioQueuePropertyID property = 0;
};

struct Listener {
    AudioQueuePropertyID id;
    AudioQueue::PropertyListener fn;
    void* userData;
};

// The queues whose callback is running on this thread (dispose() from inside
// a callback must not wait for that callback).
thread_local std::vector<const void*> tCallbacksRunning;

bool validFormat(const AudioStreamFormat& f) {
    // Written as a negation so that a NaN rate, which fails both comparisons, is refused.
    if (!(f.sampleRate >= 1000 && f.sampleRate <= 384000)) return false;
    if (f.channelsPerFrame < 1 || f.channelsPerFrame > 2) return false;
    if (f.formatID == kAudioFormatMPEGLayer3) return true;
    if (f.formatID == kAudioFormatLinearPCM) {
        // The one PCM layout decode() reads: packed 16-bit signed little-endian, so 2 bytes a
        // frame for mono and 4 for stereo.
        return f.bitsPerChannel == 16 && (f.formatFlags & kAudioFormatFlagIsSignedInteger) &&
               !(f.formatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) &&
               f.bytesPerFrame == 2 * f.channelsPerFrame;
    }
    return false;
}

}  // namespace

// Held by the AudioQueue and by the worker's closure, so it lives on when the worker has to be
// detached. The format, rate and callback are set before the worker starts and do not change, so
// they may be read without the lock.
struct AudioQueue::State : std::enable_shared_from_this<State> {
    enum class Run { Stopped, Running, Paused };

    AudioStreamFormat format;
    int channels = 2;
    double rate = 44100;
    OutputCallback callback;
    void* userData = nullptr;
    platform::RunLoop* runLoop = nullptr;
    std::unique_ptr<AudioSink> sink;       // touched by the worker only, once it runs
    std::unique_ptr<Mp3Decoder> decoder;   // likewise
    std::string sinkKind;
    std::thread worker;
    std::mutex joinMutex;  // one thread at a time joins or detaches the worker
    std::atomic<int> clockListener{-1};

    mutable platform::Condition cond;  // guards everything below
    AudioQueue* owner = nullptr;
    std::map<AudioQueueBuffer*, std::unique_ptr<BufferRecord>> buffers;
    std::deque<BufferRecord*> order;  // enqueued buffers in play order
    std::deque<Event> outbox;         // callbacks the worker delivers (no run loop)
    std::vector<Listener> listeners;
    Run run = Run::Stopped;
    bool stopWhenDrained = false;
    // Set by dispose(false): once the queue has stopped, the worker ends too.
    bool quitWhenDrained = false;
    bool disposed = false;   // calls are refused
    bool silenced = false;   // callbacks are dropped
    bool quit = false;       // the worker ends
    // This and discardSink are requests to the worker, since no other thread may touch the decoder
    // or the sink.
    bool resetDecoder = false;
    bool discardSink = false;
    double base = 0;         // monotonic time at which frame 0 of the timeline plays
    double pausedAt = 0;
    // Frames handed to the sink since the start; with `base` and `rate` it tells when the next one
    // is due.
    std::int64_t framesPlayed = 0;
    float volume = 1.0f;
    // Includes buffers that are played but whose callback has not begun.
    std::uint32_t enqueuedCount = 0;
    std::uint64_t enqueuedBytes = 0;
    std::uint64_t nextTicket = 1;
    int callbacksRunning = 0;

    ~State() {
        // The last reference may be the worker's own, and a thread cannot join itself.
        if (worker.joinable()) {
            if (worker.get_id() == std::this_thread::get_id()) worker.detach();
            else worker.join();
        }
    }

    // --- with `cond` held ---

    void emit(const Event& event) {
        if (silenced) return;
        if (runLoop) {
            // Weak, so that a task waiting in the run loop does not keep the State alive.
            std::weak_ptr<State> weak = shared_from_this();
            runLoop->post([weak, event] {
                if (auto state = weak.lock()) state->deliver(event);
            });
        } else {
            outbox.push_back(event);
            cond.broadcast();
        }
    }

    // The buffer stays counted and refused for enqueueing until deliver() clears `returning`.
    // Taking the record off `order` is left to the caller.
    void returnBuffer(BufferRecord* record) {
        record->enqueued = false;
        record->returning = true;
        record->decoded = false;
        record->pcm.clear();
        record->played = 0;
        Event event;
        event.kind = Event::Kind::BufferDone;
        event.buffer = &record->buffer;
        event.ticket = record->ticket;
        emit(event);
    }

    void runningChanged() {
        Event event;
        event.kind = Event::Kind::PropertyChanged;
        event.property = kAudioQueuePropertyIsRunning;
        emit(event);
    }

    // Time stands still while paused, so no further frames come due.
    double effectiveNow() const { return run == Run::Paused ? pausedAt : platform::Clock::monotonic(); }

    // --- without `cond` held ---

    void deliver(const Event& event) {
        std::unique_lock lock(cond);
        if (silenced || !owner) return;
        AudioQueue* queue = owner;
        if (event.kind == Event::Kind::BufferDone) {
            auto it = buffers.find(event.buffer);
            if (it == buffers.end()) return;
            BufferRecord& record = *it->second;
            if (!record.returning || record.ticket != event.ticket) return;
            // Cleared before the callback, so that the callback can enqueue or free this same
            // buffer.
            record.returning = false;
            --enqueuedCount;
            enqueuedBytes -= record.enqueuedBytes;
            OutputCallback fn = callback;
            void* data = userData;
            // Counted before the lock is released: shutdown() waits on this count, so the queue
            // object cannot be destroyed by another thread during the callback.
            ++callbacksRunning;
            lock.unlock();
            tCallbacksRunning.push_back(this);
            fn(data, *queue, event.buffer);
            tCallbacksRunning.pop_back();
            lock.lock();
        } else {
            // A copy, so that listeners can be added or removed during the calls; one removed
            // meanwhile may still hear this change.
            std::vector<Listener> matching;
            for (const auto& l : listeners) {
                if (l.id == event.property) matching.push_back(l);
            }
            if (matching.empty()) return;
            ++callbacksRunning;
            lock.unlock();
            tCallbacksRunning.push_back(this);
            for (auto& l : matching) l.fn(l.userData, *queue, event.property);
            tCallbacksRunning.pop_back();
            lock.lock();
        }
        --callbacksRunning;
        cond.broadcast();
    }

    // Ends the queue now: no callback after this returns (except one running
    // on this very thread), the worker is gone or going.
    void shutdown() {
        {
            std::unique_lock lock(cond);
            disposed = true;
            quit = true;
            owner = nullptr;  // no callback starts from here on
            outbox.clear();
            cond.broadcast();
            // Callbacks lower on this thread's own stack cannot finish while it waits, so they are
            // allowed for: with 2 running and 1 of them here, it waits until 1 is left.
            const auto mine = std::count(tCallbacksRunning.begin(), tCallbacksRunning.end(), this);
            while (callbacksRunning > mine) cond.wait();
            // Only now: a callback that was already running may still read the
            // queue's properties, as it could a moment before.
            silenced = true;
            // Drops what was emitted while the wait had released the lock.
            outbox.clear();
        }
        // The exchange hands the id to one caller, so the listener is removed once.
        if (const int id = clockListener.exchange(-1); id >= 0) platform::Clock::removeAdvanceListener(id);
        std::lock_guard join(joinMutex);
        if (worker.joinable()) {
            // A callback on the worker may dispose its own queue, and a join would then wait for
            // itself. The detached worker still holds the State and ends when it next sees `quit`.
            if (worker.get_id() == std::this_thread::get_id()) worker.detach();
            else worker.join();
        }
    }

    // Called with `cond` held; the copy lets decode() run without it. MP3 packets are laid end to
    // end and the bytes between them left out: packets of 417 bytes at offsets 0 and 500 give 834
    // bytes.
    void gatherInput(const BufferRecord& record, std::vector<std::uint8_t>& input) const {
        input.clear();
        const auto* bytes = static_cast<const std::uint8_t*>(record.buffer.audioData);
        if (record.enqueuedDescriptions.empty() || format.formatID != kAudioFormatMPEGLayer3) {
            input.assign(bytes, bytes + record.enqueuedBytes);
            return;
        }
        for (const auto& d : record.enqueuedDescriptions) {
            input.insert(input.end(), bytes + d.startOffset, bytes + d.startOffset + d.dataByteSize);
        }
    }

    void decode(const std::vector<std::uint8_t>& input, bool reset, std::vector<std::int16_t>& pcm) {
        pcm.clear();
        if (format.formatID == kAudioFormatMPEGLayer3) {
            // MP3 frames can draw on earlier ones, so the decoder runs on from buffer to buffer
            // and is reset only after a stop.
            if (reset) decoder->reset();
            decoder->decode(input.data(), input.size(), pcm);
            return;
        }
        // A partial frame at the end is dropped: 10 bytes of stereo make 2 frames.
        const std::size_t frames = input.size() / format.bytesPerFrame;
        pcm.resize(frames * std::size_t(channels));
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            // Low byte first on any machine: the bytes 0x34 0x12 become 0x1234.
            pcm[i] = std::int16_t(std::uint16_t(input[2 * i]) | (std::uint16_t(input[2 * i + 1]) << 8));
        }
    }

    // Takes one step a turn (a callback, a discard, a decode, a return or a write) and starts
    // again from the top, because what it checked may have changed while `cond` was released. It
    // waits only when no step is left; whatever gives it work is set under `cond` and followed by
    // a broadcast, so no wake-up is lost.
    void workerLoop() {
        std::vector<std::uint8_t> input;
        std::vector<std::int16_t> decoded;
        std::vector<std::int16_t> chunk;
        std::unique_lock lock(cond);
        while (!quit) {
            // Callbacks go first: they bring in the next buffers, and a draining queue must
            // deliver its last events before the worker ends just below.
            if (!outbox.empty()) {
                const Event event = outbox.front();
                outbox.pop_front();
                lock.unlock();
                deliver(event);
                lock.lock();
                continue;
            }
            if (quitWhenDrained && run == Run::Stopped) break;
            if (discardSink) {
                discardSink = false;
                lock.unlock();
                sink->discard();
                lock.lock();
                continue;
            }

            double deadline = kNever;
            if (run != Run::Stopped && !order.empty()) {
                BufferRecord* record = order.front();
                const std::uint64_t ticket = record->ticket;
                if (!record->decoded) {
                    gatherInput(*record, input);
                    const bool reset = resetDecoder;
                    resetDecoder = false;
                    lock.unlock();
                    decode(input, reset, decoded);
                    lock.lock();
                    // A stop during the decode may have returned this buffer, and the caller may
                    // have freed or re-enqueued it. Comparing with the front of `order` first
                    // means a freed record is not read; a new ticket means other contents, so the
                    // result is dropped.
                    if (!order.empty() && order.front() == record && record->ticket == ticket) {
                        record->pcm.swap(decoded);
                        record->decoded = true;
                        record->played = 0;
                    }
                    continue;
                }
                const std::size_t total = record->pcm.size() / std::size_t(channels);
                // This also returns a buffer that decoded to no frames at all.
                if (record->played >= total) {
                    order.pop_front();
                    returnBuffer(record);
                    continue;
                }
                const std::size_t left = total - record->played;
                std::size_t frames = 0;
                if (sink->pacedByClock()) {
                    // Play what is due by the clock (to the nearest frame, so
                    // that rounding of the clock's value never stalls a frame);
                    // wait for the next twentieth of a second, as a device
                    // takes it, so that the current time moves on smoothly.
                    const double position = (effectiveNow() - base) * rate;
                    // At 44100 Hz with base 10.0 and nothing played yet, a clock at 10.05 makes
                    // 2205 frames due. After a late wake-up more are due, and what this buffer
                    // cannot supply comes from the next one on a later turn.
                    const double due = std::floor(position + 0.5) - double(framesPlayed);
                    if (due >= 1) {
                        frames = std::size_t(std::min(double(left), due));
                    } else if (run == Run::Running) {
                        const auto step = std::int64_t(std::min(double(left), std::max(1.0, std::floor(rate / 20))));
                        // Wakes a quarter frame early, which the rounding above still counts: for
                        // a step of 2205 frames the position is then 2204.75, and floor(2204.75 +
                        // 0.5) is 2205. A paused queue sets no deadline and sleeps until a
                        // broadcast.
                        deadline = base + (double(framesPlayed + step) - 0.25) / rate;
                    }
                } else if (run == Run::Running) {
                    // The device blocks: hand it a twentieth of a second at a time.
                    frames = std::min(left, std::size_t(rate / 20));
                }
                if (frames > 0) {
                    const std::size_t first = record->played * std::size_t(channels);
                    const std::size_t count = frames * std::size_t(channels);
                    // A copy, because a stop during the write clears pcm.
                    chunk.assign(record->pcm.begin() + std::ptrdiff_t(first),
                                 record->pcm.begin() + std::ptrdiff_t(first + count));
                    // Both factors lie between 0 and 1, so a scaled sample stays in range: 0.5 *
                    // 0.5 turns 1000 into 250. They are read for each chunk, so a change applies
                    // from the next one.
                    const float gain = volume * AudioQueue::outputVolume();
                    if (gain < 1.0f) {
                        for (auto& s : chunk) s = std::int16_t(std::lround(float(s) * gain));
                    }
                    // Counted before the lock is released: a stop during the write sets
                    // framesPlayed back to 0, and the record may then be freed, so neither may be
                    // updated afterwards.
                    record->played += frames;
                    framesPlayed += std::int64_t(frames);
                    lock.unlock();
                    sink->write(chunk.data(), frames);
                    lock.lock();
                    continue;
                }
            } else if (run == Run::Running && order.empty() && stopWhenDrained) {
                lock.unlock();
                sink->drain();
                lock.lock();
                // Asked again, because a new buffer, a start() or a pause() may have come during
                // the drain, and the queue must then not stop here.
                if (run == Run::Running && order.empty() && stopWhenDrained) {
                    stopWhenDrained = false;
                    run = Run::Stopped;
                    resetDecoder = true;
                    runningChanged();
                }
                continue;
            }
            if (deadline == kNever) cond.wait();
            else cond.waitUntil(deadline);
        }
        lock.unlock();
        sink.reset();  // closes a WAV file with its final header
        decoder.reset();
    }
};

AudioQueue::AudioQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Dropping state_ alone would not end the worker, which holds the State too. After dispose(false)
// this cuts off what is still playing, so the queue object must be kept until the sound has played
// out.
AudioQueue::~AudioQueue() {
    if (state_) state_->shutdown();
}

OSStatus AudioQueue::newOutput(const AudioStreamFormat& format, OutputCallback callback, void* userData,
                               platform::RunLoop* callbackRunLoop, std::shared_ptr<AudioQueue>* outQueue) {
    if (!outQueue || !callback) return kAudioParameterError;
    *outQueue = nullptr;
    if (!validFormat(format)) return kAudioQueueErrorUnsupportedFormat;

    auto state = std::make_shared<State>();
    state->format = format;
    state->channels = int(format.channelsPerFrame);
    state->rate = format.sampleRate;
    state->callback = std::move(callback);
    state->userData = userData;
    state->runLoop = callbackRunLoop;
    if (format.formatID == kAudioFormatMPEGLayer3) {
        state->decoder = std::make_unique<Mp3Decoder>(state->channels);
        if (!state->decoder->isValid()) return kAudioQueueErrorUnsupportedFormat;
    }
    state->sink = AudioSink::open(int(std::lround(format.sampleRate)), state->channels);
    // Kept separately because the sink belongs to the worker once it runs, while sinkKind() may be
    // asked from other threads.
    state->sinkKind = state->sink->kind();

    std::shared_ptr<AudioQueue> queue(new AudioQueue(state));
    // Set before the worker starts, since deliver() drops events while there is no owner.
    state->owner = queue.get();
    // A manual clock advance wakes the worker, so that paced audio plays as
    // time passes. The listener is removed (waiting for a call in progress)
    // before the state can go away.
    State* raw = state.get();
    state->clockListener = platform::Clock::addAdvanceListener([raw] { raw->cond.broadcast(); });
    state->worker = std::thread([state] { state->workerLoop(); });
    *outQueue = std::move(queue);
    return kAudioNoError;
}

OSStatus AudioQueue::allocateBuffer(std::uint32_t byteCapacity, AudioQueueBuffer** outBuffer) {
    return allocateBufferWithPacketDescriptions(byteCapacity, 0, outBuffer);
}

OSStatus AudioQueue::allocateBufferWithPacketDescriptions(std::uint32_t byteCapacity,
                                                          std::uint32_t packetDescriptionCapacity,
                                                          AudioQueueBuffer** outBuffer) {
    if (!outBuffer) return kAudioParameterError;
    *outBuffer = nullptr;
    if (byteCapacity == 0) return kAudioQueueErrorInvalidParameter;
    // Everything is allocated before the lock is taken, so that a large buffer does not hold up
    // the worker.
    auto record = std::make_unique<BufferRecord>();
    record->data.reset(new (std::nothrow) std::uint8_t[byteCapacity]);
    if (!record->data) return kAudioQueueErrorInvalidParameter;
    if (packetDescriptionCapacity > 0) {
        record->descriptions.reset(new (std::nothrow) AudioPacketDescription[packetDescriptionCapacity]);
        if (!record->descriptions) return kAudioQueueErrorInvalidParameter;
    }
    record->buffer.audioDataBytesCapacity = byteCapacity;
    record->buffer.audioData = record->data.get();
    record->buffer.packetDescriptionCapacity = packetDescriptionCapacity;
    record->buffer.packetDescriptions = record->descriptions.get();

    std::lock_guard lock(state_->cond);
    if (state_->disposed) return kAudioQueueErrorDisposed;
    AudioQueueBuffer* buffer = &record->buffer;
    state_->buffers.emplace(buffer, std::move(record));
    *outBuffer = buffer;
    return kAudioNoError;
}

OSStatus AudioQueue::freeBuffer(AudioQueueBuffer* buffer) {
    std::lock_guard lock(state_->cond);
    if (state_->disposed) return kAudioQueueErrorDisposed;
    auto it = state_->buffers.find(buffer);
    if (it == state_->buffers.end()) return kAudioQueueErrorInvalidBuffer;
    // `order` or a pending event still refers to the record.
    if (it->second->enqueued || it->second->returning) return kAudioQueueErrorBufferEnqueued;
    state_->buffers.erase(it);
    return kAudioNoError;
}

OSStatus AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer, std::uint32_t packetDescriptionCount,
                                   const AudioPacketDescription* packetDescriptions) {
    State& s = *state_;
    std::lock_guard lock(s.cond);
    if (s.disposed) return kAudioQueueErrorDisposed;
    // Looked up before it is read, so a pointer this queue does not hold answers an error.
    auto it = s.buffers.find(buffer);
    if (it == s.buffers.end()) return kAudioQueueErrorInvalidBuffer;
    BufferRecord& record = *it->second;
    if (record.enqueued || record.returning) return kAudioQueueErrorBufferEnqueued;
    if (buffer->audioDataByteSize == 0) return kAudioQueueErrorBufferEmpty;
    if (buffer->audioDataByteSize > buffer->audioDataBytesCapacity) return kAudioQueueErrorInvalidParameter;
    if (packetDescriptionCount > 0 && !packetDescriptions) return kAudioQueueErrorInvalidParameter;
    for (std::uint32_t i = 0; i < packetDescriptionCount; ++i) {
        const auto& d = packetDescriptions[i];
        // A negative offset is ruled out before the cast, and the sum is made in 64 bits so that
        // it does not wrap. With 1000 bytes in the buffer, a 200-byte packet at 900 would end at
        // 1100 and is refused; gatherInput() copies without checking again.
        if (d.startOffset < 0 || std::uint64_t(d.startOffset) + d.dataByteSize > buffer->audioDataByteSize) {
            return kAudioQueueErrorInvalidParameter;
        }
    }
    // Copied, so the caller's array need not outlive this call.
    record.enqueuedDescriptions.assign(packetDescriptions, packetDescriptions + packetDescriptionCount);
    buffer->packetDescriptionCount = packetDescriptionCount;
    record.enqueuedBytes = buffer->audioDataByteSize;
    record.enqueued = true;
    record.decoded = false;
    record.played = 0;
    record.ticket = s.nextTicket++;
    // A starved timeline picks up from now rather than rushing through the
    // time it spent empty.
    if (s.order.empty() && s.run != State::Run::Stopped) {
        // Makes the next frame due at this moment: with 44100 frames played at 44100 Hz and a time
        // of 12.0, base becomes 11.0. This has to come before the push, which makes `order`
        // non-empty.
        s.base = s.effectiveNow() - double(s.framesPlayed) / s.rate;
    }
    s.order.push_back(&record);
    ++s.enqueuedCount;
    s.enqueuedBytes += record.enqueuedBytes;
    s.cond.broadcast();
    return kAudioNoError;
}

OSStatus AudioQueue::start() {
    State& s = *state_;
    std::lock_guard lock(s.cond);
    if (s.disposed) return kAudioQueueErrorDisposed;
    if (!AudioSession::shared().canStartOutput()) return kAudioQueueErrorCannotStart;
    const double now = platform::Clock::monotonic();
    switch (s.run) {
    case State::Run::Stopped:
        s.framesPlayed = 0;
        s.base = now;
        s.run = State::Run::Running;
        s.runningChanged();
        break;
    case State::Run::Paused:
        // Shifts the timeline by the length of the pause: base 10, paused at 12 and resumed at 15
        // gives base 13, still 2 seconds in. No event is sent, as a paused queue counts as
        // running.
        s.base += now - s.pausedAt;
        s.run = State::Run::Running;
        break;
    case State::Run::Running:
        break;
    }
    // Starting again calls off a stop(false) that is still waiting for the end.
    s.stopWhenDrained = false;
    s.cond.broadcast();
    return kAudioNoError;
}

OSStatus AudioQueue::pause() {
    State& s = *state_;
    std::lock_guard lock(s.cond);
    if (s.disposed) return kAudioQueueErrorDisposed;
    // A second pause() must not move pausedAt, or the resume would shift the timeline by too
    // little and rush ahead.
    if (s.run == State::Run::Running) {
        s.run = State::Run::Paused;
        s.pausedAt = platform::Clock::monotonic();
        s.cond.broadcast();
    }
    return kAudioNoError;
}

// Without `immediate` the enqueued buffers play out and the worker does the stopping. With it they
// all go back through their callbacks, played or not, even on a queue that was not started.
OSStatus AudioQueue::stop(bool immediate) {
    State& s = *state_;
    std::lock_guard lock(s.cond);
    if (s.disposed) return kAudioQueueErrorDisposed;
    if (!immediate) {
        if (s.run != State::Run::Stopped) s.stopWhenDrained = true;
        s.cond.broadcast();
        return kAudioNoError;
    }
    for (BufferRecord* record : s.order) s.returnBuffer(record);
    s.order.clear();
    s.resetDecoder = true;
    s.discardSink = true;
    s.stopWhenDrained = false;
    s.framesPlayed = 0;
    if (s.run != State::Run::Stopped) {
        s.run = State::Run::Stopped;
        s.runningChanged();
    }
    s.cond.broadcast();
    return kAudioNoError;
}

OSStatus AudioQueue::dispose(bool immediate) {
    State& s = *state_;
    {
        std::lock_guard lock(s.cond);
        if (s.disposed) return kAudioQueueErrorDisposed;
        // A paused queue would not drain, and an empty one has nothing left to play, so both are
        // shut down at once.
        if (!immediate && s.run == State::Run::Running && !s.order.empty()) {
            // Play out what is enqueued; the worker ends once the queue stops.
            s.disposed = true;
            // start() and pause() are refused from here on, so nothing can call off the drain,
            // while buffers still come back through their callbacks.
            s.stopWhenDrained = true;
            s.quitWhenDrained = true;
            s.cond.broadcast();
            return kAudioNoError;
        }
    }
    // Outside the block above, because shutdown() takes `cond` itself.
    s.shutdown();
    return kAudioNoError;
}

namespace {
// Shared by the workers of all queues, each of which holds only its own queue's lock, hence
// atomic.
std::atomic<float> gOutputVolume{1.0f};
}  // namespace

void AudioQueue::setOutputVolume(float volume) {
    // clamp() would let NaN through, and the worker's test for a gain below 1 would then fail and
    // leave the sound at full volume.
    if (std::isnan(volume)) return;
    gOutputVolume.store(std::clamp(volume, 0.0f, 1.0f));
}

float AudioQueue::outputVolume() { return gOutputVolume.load(); }

OSStatus AudioQueue::setParameter(AudioQueueParameterID parameterID, float value) {
    std::lock_guard lock(state_->cond);
    if (state_->disposed) return kAudioQueueErrorDisposed;
    if (parameterID != kAudioQueueParamVolume || std::isnan(value)) return kAudioQueueErrorInvalidParameter;
    state_->volume = std::clamp(value, 0.0f, 1.0f);
    return kAudioNoError;
}

OSStatus AudioQueue::getParameter(AudioQueueParameterID parameterID, float* value) const {
    if (!value) return kAudioParameterError;
    std::lock_guard lock(state_->cond);
    // Tests `silenced` rather than `disposed`, so that the value stays readable while a disposed
    // queue plays out; getCurrentTime() and getProperty() do the same.
    if (state_->silenced) return kAudioQueueErrorDisposed;
    if (parameterID != kAudioQueueParamVolume) return kAudioQueueErrorInvalidParameter;
    *value = state_->volume;
    return kAudioNoError;
}

OSStatus AudioQueue::getCurrentTime(double* sampleTime, bool* discontinuity) const {
    if (!sampleTime) return kAudioParameterError;
    std::lock_guard lock(state_->cond);
    if (state_->silenced) return kAudioQueueErrorDisposed;
    // A paused queue still answers, with a time that stands still.
    if (state_->run == State::Run::Stopped) return kAudioQueueErrorInvalidRunState;
    *sampleTime = double(state_->framesPlayed);
    if (discontinuity) *discontinuity = false;
    return kAudioNoError;
}

OSStatus AudioQueue::getProperty(AudioQueuePropertyID propertyID, void* outData, std::uint32_t* ioDataSize) const {
    if (!outData || !ioDataSize) return kAudioParameterError;
    std::lock_guard lock(state_->cond);
    if (state_->silenced) return kAudioQueueErrorDisposed;
    if (propertyID != kAudioQueuePropertyIsRunning) return kAudioQueueErrorInvalidProperty;
    if (*ioDataSize < sizeof(std::uint32_t)) return kAudioQueueErrorInvalidParameter;
    // Paused reads as 1; only a stop makes it 0.
    const std::uint32_t running = state_->run != State::Run::Stopped ? 1 : 0;
    std::memcpy(outData, &running, sizeof running);
    *ioDataSize = sizeof running;
    return kAudioNoError;
}

OSStatus AudioQueue::addPropertyListener(AudioQueuePropertyID propertyID, PropertyListener listener,
                                         void* userData) {
    if (!listener) return kAudioParameterError;
    std::lock_guard lock(state_->cond);
    if (state_->disposed) return kAudioQueueErrorDisposed;
    if (propertyID != kAudioQueuePropertyIsRunning) return kAudioQueueErrorInvalidProperty;
    state_->listeners.push_back({propertyID, std::move(listener), userData});
    return kAudioNoError;
}

OSStatus AudioQueue::removePropertyListener(AudioQueuePropertyID propertyID, void* userData) {
    std::lock_guard lock(state_->cond);
    if (state_->disposed) return kAudioQueueErrorDisposed;
    // Function objects cannot be compared, so a listener is known by its property and userData,
    // and all those added with the same pair are removed.
    std::erase_if(state_->listeners,
                  [&](const Listener& l) { return l.id == propertyID && l.userData == userData; });
    return kAudioNoError;
}

bool AudioQueue::isRunning() const {
    std::lock_guard lock(state_->cond);
    // shutdown() leaves `run` as it was, so `silenced` has to be asked too.
    return !state_->silenced && state_->run != State::Run::Stopped;
}

bool AudioQueue::isDisposed() const {
    std::lock_guard lock(state_->cond);
    // True from dispose(false) on, although sound may still be playing.
    return state_->disposed;
}

std::uint32_t AudioQueue::enqueuedBufferCount() const {
    std::lock_guard lock(state_->cond);
    // Falls just before a buffer's callback starts, so the callback does not find its own buffer
    // counted.
    return state_->enqueuedCount;
}

std::uint64_t AudioQueue::enqueuedByteCount() const {
    std::lock_guard lock(state_->cond);
    return state_->enqueuedBytes;
}

// Needs no lock, as the format is fixed before the worker starts.
const AudioStreamFormat& AudioQueue::format() const { return state_->format; }

std::string AudioQueue::sinkKind() const { return state_->sinkKind; }

}  // namespace platform::media
