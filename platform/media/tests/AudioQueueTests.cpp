/*
 * Checks when an audio queue hands its buffers back, how its playing time moves, and how it
 * starts, pauses, stops and is disposed of. A test makes a queue, enqueues MP3 frames, starts it,
 * advances the manual clock and waits for the queue to catch up. Callbacks come on the queue's own
 * thread, or on a run loop if one was given, and record what they saw under a mutex for the test
 * to read. The last tests need no fixture: they check which sink TAVIO_AUDIO selects and which
 * libraries that brings into the process.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MpvLibrary.h"
#include "platform/media/PulseAudioSink.h"
#include "platform/media/tests/Mp3TestData.h"

using namespace platform::media;
using mediatest::WaitUntil;
using platform::Clock;

namespace {

// 44.1 kHz mono MP3; ten frames are 11,520 samples, 0.2612 s.
class AudioQueueTest : public ::testing::Test {
protected:
    // The size is copied while the callback runs, because the callback may free the buffer right
    // afterwards; later code may compare the pointer but should not count on reading through it.
    struct Returned {
        AudioQueueBuffer* buffer;
        bool onMainThread;
        std::uint32_t bytes;
    };

    void SetUp() override {
        setenv("TAVIO_AUDIO", "null", 1);
        Clock::useManualTime();
        AudioSession::shared().reset();
        frames_ = mediatest::SplitFrames(mediatest::EncodeTone({44100, 1, 128, 2.0, 440, 0.5}));
        // The real-time test puts sixty frames into a single buffer, and enqueue() does not check
        // its range.
        ASSERT_GE(frames_.size(), 60u);
    }

    void TearDown() override {
        // The callbacks use this fixture's mutex and lists. The queue is declared before them, so
        // left to the destructor it would outlive them; it is released here while they still
        // exist.
        queue.reset();
        AudioSession::shared().reset();
    }

    // Without a run loop the callbacks come on the queue's own thread. The listener is added
    // before a test can start the queue, so the first change to running is recorded too.
    void makeQueue(platform::RunLoop* runLoop = nullptr) {
        AudioStreamFormat format;
        format.sampleRate = 44100;
        format.formatID = kAudioFormatMPEGLayer3;
        format.framesPerPacket = 1152;
        format.channelsPerFrame = 1;
        ASSERT_EQ(AudioQueue::newOutput(
                      format,
                      [](void* self, AudioQueue& q, AudioQueueBuffer* buffer) {
                          // The callback is a plain function pointer, so the lambda captures
                          // nothing and gets the fixture through the user data pointer.
                          static_cast<AudioQueueTest*>(self)->bufferReturned(q, buffer);
                      },
                      this, runLoop, &queue),
                  kAudioNoError);
        ASSERT_EQ(queue->sinkKind(), "null");
        ASSERT_EQ(queue->addPropertyListener(
                      kAudioQueuePropertyIsRunning,
                      [](void* self, AudioQueue& q, AudioQueuePropertyID id) {
                          // 9 is neither running nor stopped, so a getProperty() that wrote
                          // nothing would show up in the recorded changes.
                          std::uint32_t running = 9, size = sizeof running;
                          EXPECT_EQ(q.getProperty(id, &running, &size), kAudioNoError);
                          auto* t = static_cast<AudioQueueTest*>(self);
                          std::lock_guard lock(t->mutex_);
                          t->runningChanges_.push_back(running);
                      },
                      this),
                  kAudioNoError);
    }

    // Records the return first and only then frees or disposes, since the record reads the
    // buffer's size. The inner block ends the lock before the queue is called, so no call into the
    // queue is made from here with mutex_ held.
    void bufferReturned(AudioQueue& q, AudioQueueBuffer* buffer) {
        {
            std::lock_guard lock(mutex_);
            returned_.push_back({buffer, platform::RunLoop::isMainThread(), buffer->audioDataByteSize});
        }
        if (freeInCallback_) {
            EXPECT_EQ(q.freeBuffer(buffer), kAudioNoError);
        }
        if (disposeInCallback_) {
            EXPECT_EQ(q.dispose(true), kAudioNoError);
        }
    }

    // Enqueues frames [first, first + count) as one buffer with packet descriptions.
    AudioQueueBuffer* enqueue(std::size_t first, std::size_t count) {
        const auto data = mediatest::Join(frames_, first, count);
        AudioQueueBuffer* buffer = nullptr;
        // Room is asked for exactly the joined bytes and one description per frame, so a buffer
        // made here is always full.
        EXPECT_EQ(queue->allocateBufferWithPacketDescriptions(std::uint32_t(data.size()), std::uint32_t(count), &buffer),
                  kAudioNoError);
        if (!buffer) return nullptr;
        std::memcpy(buffer->audioData, data.data(), data.size());
        buffer->audioDataByteSize = std::uint32_t(data.size());
        // Each description gives where its frame starts in the joined data and how long it is.
        // Frames of 417, 418 and 418 bytes would start at 0, 417 and 835.
        std::uint32_t offset = 0;
        for (std::size_t i = 0; i < count; ++i) {
            buffer->packetDescriptions[i] = {offset, 0, std::uint32_t(frames_[first + i].size())};
            offset += std::uint32_t(frames_[first + i].size());
        }
        EXPECT_EQ(queue->enqueueBuffer(buffer, std::uint32_t(count), buffer->packetDescriptions), kAudioNoError);
        return buffer;
    }

    std::size_t returnedCount() {
        std::lock_guard lock(mutex_);
        return returned_.size();
    }
    // Returns a copy made under the lock, so a test can index into it while the queue's thread
    // goes on adding.
    std::vector<Returned> returned() {
        std::lock_guard lock(mutex_);
        return returned_;
    }
    std::vector<std::uint32_t> runningChanges() {
        std::lock_guard lock(mutex_);
        return runningChanges_;
    }
    double played() {
        // The result of getCurrentTime() is not checked; -1 is no valid position, so a call that
        // fails without writing cannot pass for one.
        double t = -1;
        queue->getCurrentTime(&t);
        return t;
    }
    // Waits until the queue has caught up with the clock at this many frames.
    bool playedReaches(double frames) {
        // Comparing doubles for equality works because the positions are whole frame counts, such
        // as 0.1 s × 44,100 = 4,410.
        return WaitUntil([&] { return played() == frames; });
    }

    std::shared_ptr<AudioQueue> queue;
    std::vector<std::vector<std::uint8_t>> frames_;
    // Guards returned_ and runningChanges_, which callbacks fill while the test's thread reads
    // them.
    std::mutex mutex_;
    std::vector<Returned> returned_;
    std::vector<std::uint32_t> runningChanges_;
    // The two flags are read in the callback without the lock, so a test sets them before it
    // starts the queue.
    bool freeInCallback_ = false;
    bool disposeInCallback_ = false;
};

TEST_F(AudioQueueTest, BuffersComeBackWhenTheirFramesHavePlayedInPlatformTime) {
    makeQueue();
    AudioQueueBuffer* a = enqueue(0, 10);
    AudioQueueBuffer* b = enqueue(10, 10);
    EXPECT_EQ(queue->enqueuedBufferCount(), 2u);
    ASSERT_EQ(queue->start(), kAudioNoError);

    Clock::advance(0.2);
    // 0.2 s is 8,820 frames, short of the first buffer's 11,520. Waiting for the position first
    // gives the check for no returns its meaning: the queue has by then handled the new time.
    ASSERT_TRUE(playedReaches(8820));
    EXPECT_EQ(returnedCount(), 0u);

    Clock::advance(0.07);  // 0.27 s: past the first buffer's 0.2612 s
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == 1; }));
    EXPECT_EQ(returned()[0].buffer, a);
    EXPECT_FALSE(returned()[0].onMainThread);  // the queue's own thread
    EXPECT_EQ(queue->enqueuedBufferCount(), 1u);

    Clock::advance(0.25);  // 0.52 s: just short of both buffers' 0.5224 s
    // 22,932 frames, 108 short of the 23,040 in both buffers; the next 0.01 s adds 441 and passes
    // the end.
    ASSERT_TRUE(playedReaches(22932));
    EXPECT_EQ(returnedCount(), 1u);
    Clock::advance(0.01);
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == 2; }));
    EXPECT_EQ(returned()[1].buffer, b);
    EXPECT_TRUE(queue->isRunning());

    // Starved for a second: a new buffer takes its own duration from now on.
    Clock::advance(1.0);
    enqueue(20, 10);
    Clock::advance(0.25);
    // The position counts frames played, not time gone by: it stood at 23,040 through the starved
    // second and then grew by 0.25 s, or 11,025 frames.
    ASSERT_TRUE(playedReaches(23040 + 11025));
    EXPECT_EQ(returnedCount(), 2u);
    Clock::advance(0.02);
    EXPECT_TRUE(WaitUntil([&] { return returnedCount() == 3; }));
    // Running out of buffers is not a stop, so the listener has heard of the start alone.
    EXPECT_EQ(runningChanges(), std::vector<std::uint32_t>{1});
}

// The queue plays at the pace of the monotonic clock. The wall clock set
// back meanwhile (by the user, or by the network's time) must not silence it
// until the wall clock catches up, and set forward it must not hand back
// every buffer at once as if their time had passed.
TEST_F(AudioQueueTest, ItPlaysInStepWithTheMonotonicClockWhateverTheWallClockIsSetTo) {
    for (const double step : {-60.0, 60.0}) {
        SCOPED_TRACE(step < 0 ? "the wall clock set back a minute" : "the wall clock set forward a minute");
        // The old queue goes before the lists are cleared, so that none of its callbacks can add
        // to the new round's records.
        queue.reset();
        {
            std::lock_guard lock(mutex_);
            returned_.clear();
            runningChanges_.clear();
        }
        Clock::useManualTime();
        makeQueue();
        AudioQueueBuffer* a = enqueue(0, 10);
        enqueue(10, 10);
        ASSERT_EQ(queue->start(), kAudioNoError);
        Clock::advance(0.1);
        ASSERT_TRUE(WaitUntil([&] { return played() == 4410; }, 5.0));

        Clock::stepWallClock(step);
        Clock::advance(0.2);  // 0.3 s: past the first buffer's 0.2612 s, short of the second's 0.5224 s
        // 0.3 s is 13,230 frames; the minute's step must not appear in the position in either
        // direction.
        EXPECT_TRUE(WaitUntil([&] { return played() == 13230; }, 5.0)) << "played: " << played();
        ASSERT_TRUE(WaitUntil([&] { return returnedCount() >= 1; }, 5.0)) << "the first buffer comes back";
        EXPECT_EQ(returned()[0].buffer, a);
        EXPECT_EQ(returnedCount(), 1u) << "the second is still playing";

        // Paused and started again across a step: the pause lasts what it lasted.
        ASSERT_EQ(queue->pause(), kAudioNoError);
        Clock::advance(1.0);
        // The step is undone during the pause, so each round meets a jump both ways, one while
        // playing and one while paused.
        Clock::stepWallClock(-step);
        ASSERT_EQ(queue->start(), kAudioNoError);
        Clock::advance(0.2);  // 0.5 s played: still short of the second buffer's end
        // 0.1 + 0.2 + 0.2 s played is 22,050 frames; neither the paused second nor the steps
        // count. The 0.03 s below brings it to 23,373, past the second buffer's end at 23,040.
        EXPECT_TRUE(WaitUntil([&] { return played() == 22050; }, 5.0)) << "played: " << played();
        EXPECT_EQ(returnedCount(), 1u);
        Clock::advance(0.03);
        EXPECT_TRUE(WaitUntil([&] { return returnedCount() == 2; }, 5.0));
    }
}

TEST_F(AudioQueueTest, StopAtOnceReturnsEveryBufferInOrder) {
    makeQueue();
    AudioQueueBuffer* a = enqueue(0, 10);
    AudioQueueBuffer* b = enqueue(10, 10);
    AudioQueueBuffer* c = enqueue(20, 10);
    ASSERT_EQ(queue->start(), kAudioNoError);
    Clock::advance(0.1);
    ASSERT_TRUE(playedReaches(4410));

    // An immediate stop hands back the half-played buffer and the two untouched ones, in the order
    // they were enqueued.
    ASSERT_EQ(queue->stop(true), kAudioNoError);
    EXPECT_FALSE(queue->isRunning());
    double t = 0;
    // After a stop there is no current time to ask for, and the call says so with an error rather
    // than giving the last position.
    EXPECT_EQ(queue->getCurrentTime(&t), kAudioQueueErrorInvalidRunState);
    // isRunning() is already false above, but the returns and the listener's call come from the
    // queue's thread, so both are waited for.
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == 3 && runningChanges().size() == 2; }));
    const auto back = returned();
    EXPECT_EQ(back[0].buffer, a);
    EXPECT_EQ(back[1].buffer, b);
    EXPECT_EQ(back[2].buffer, c);
    EXPECT_EQ(runningChanges(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(queue->enqueuedBufferCount(), 0u);
    EXPECT_EQ(queue->enqueuedByteCount(), 0u);

    // A returned buffer can be enqueued again; the time starts over.
    ASSERT_EQ(queue->enqueueBuffer(a, 10, a->packetDescriptions), kAudioNoError);
    ASSERT_EQ(queue->start(), kAudioNoError);
    Clock::advance(0.27);
    EXPECT_TRUE(WaitUntil([&] { return returnedCount() == 4; }));
    // 0.27 s would be 11,907 frames, but the position ends with the data at 11,520. Had it carried
    // on from before the stop, it would be 4,410 higher.
    EXPECT_EQ(played(), 11520);
}

TEST_F(AudioQueueTest, PauseHoldsBuffersAndTime) {
    makeQueue();
    enqueue(0, 10);
    ASSERT_EQ(queue->start(), kAudioNoError);
    Clock::advance(0.1);
    ASSERT_EQ(queue->pause(), kAudioNoError);
    ASSERT_TRUE(playedReaches(4410));
    // A paused queue still counts as running; a pause is not a stop.
    EXPECT_TRUE(queue->isRunning());

    Clock::advance(5.0);
    // Nothing to wait for: give the worker a moment to (wrongly) play on.
    WaitUntil([] { return false; }, 0.05);
    EXPECT_EQ(returnedCount(), 0u);
    EXPECT_EQ(played(), 4410);

    ASSERT_EQ(queue->start(), kAudioNoError);
    Clock::advance(0.15);  // 0.25 s played in all: not yet
    // 4,410 frames before the pause and 6,615 after make 11,025, still under 11,520. Had the 5 s
    // pause counted, the buffer would be back already.
    ASSERT_TRUE(playedReaches(4410 + 6615));
    EXPECT_EQ(returnedCount(), 0u);
    Clock::advance(0.02);
    EXPECT_TRUE(WaitUntil([&] { return returnedCount() == 1; }));
}

TEST_F(AudioQueueTest, StopAfterQueuedDataPlaysThemOutThenStops) {
    makeQueue();
    enqueue(0, 10);
    enqueue(10, 10);
    ASSERT_EQ(queue->start(), kAudioNoError);
    // With false the stop only takes effect once the queued buffers have played, so the call
    // returns while the queue still runs.
    ASSERT_EQ(queue->stop(false), kAudioNoError);
    EXPECT_TRUE(queue->isRunning());
    Clock::advance(0.3);
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == 1; }));
    EXPECT_TRUE(queue->isRunning());
    // 0.6 s in all passes the 0.5224 s of both buffers, and the queue then stops by itself without
    // another call.
    Clock::advance(0.3);
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == 2 && runningChanges().size() == 2; }));
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(runningChanges(), (std::vector<std::uint32_t>{1, 0}));
}

TEST_F(AudioQueueTest, CallbacksRunOnTheGivenRunLoop) {
    makeQueue(&platform::RunLoop::main());
    enqueue(0, 10);
    ASSERT_EQ(queue->start(), kAudioNoError);
    Clock::advance(0.3);
    // The callbacks need the main thread, which is waiting here, so WaitUntil has to let the main
    // run loop work while it waits.
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == 1 && runningChanges().size() == 1; }));
    EXPECT_TRUE(returned()[0].onMainThread);
}

TEST_F(AudioQueueTest, DisposeEndsCallbacksAndLaterCallsFail) {
    makeQueue(&platform::RunLoop::main());
    AudioQueueBuffer* a = enqueue(0, 10);
    ASSERT_EQ(queue->start(), kAudioNoError);
    // Nothing may run the loop between this stop and the dispose below: the test needs the
    // callbacks still pending when the queue is disposed of.
    ASSERT_EQ(queue->stop(true), kAudioNoError);  // returns are posted to the run loop...
    ASSERT_EQ(queue->dispose(true), kAudioNoError);
    platform::RunLoop::main().runPending();       // ...and dropped
    EXPECT_EQ(returnedCount(), 0u);
    EXPECT_TRUE(runningChanges().empty());

    AudioQueueBuffer* buffer = nullptr;
    double t = 0;
    float volume = 0;
    // Being disposed comes before any check of the arguments, so each of these calls gives the
    // same error, a second dispose included. isRunning() has no error to give and simply answers
    // false.
    EXPECT_EQ(queue->dispose(true), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->start(), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->pause(), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->stop(true), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->enqueueBuffer(a), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->freeBuffer(a), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->allocateBuffer(100, &buffer), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->getCurrentTime(&t), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->setParameter(kAudioQueueParamVolume, 0.5f), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->getParameter(kAudioQueueParamVolume, &volume), kAudioQueueErrorDisposed);
    EXPECT_FALSE(queue->isRunning());
}

TEST_F(AudioQueueTest, DisposeAfterQueuedDataPlaysThemOutFirst) {
    makeQueue();
    enqueue(0, 10);
    ASSERT_EQ(queue->start(), kAudioNoError);
    // The queue refuses further calls at once but plays on to the end of its data. Unlike an
    // immediate dispose, it still delivers the buffer and both running changes.
    ASSERT_EQ(queue->dispose(false), kAudioNoError);
    EXPECT_EQ(queue->start(), kAudioQueueErrorDisposed);
    EXPECT_EQ(queue->dispose(true), kAudioQueueErrorDisposed);
    Clock::advance(0.3);
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == 1 && runningChanges().size() == 2; }));
    queue.reset();
}

// The callback runs on the thread that a dispose would have to end. A dispose that waited for that
// thread here would be waiting for itself and never return.
TEST_F(AudioQueueTest, DisposeFromInsideTheCallbackOnTheQueueThread) {
    makeQueue();
    disposeInCallback_ = true;
    enqueue(0, 10);
    enqueue(10, 10);
    ASSERT_EQ(queue->start(), kAudioNoError);
    // 2 s is past the end of both buffers, so the second would be due as well; only the dispose in
    // the first one's callback holds it back.
    Clock::advance(2.0);
    ASSERT_TRUE(WaitUntil([&] { return queue->isDisposed(); }));
    WaitUntil([] { return false; }, 0.05);
    EXPECT_EQ(returnedCount(), 1u);  // the second buffer never comes back
    queue.reset();                   // and the queue object goes away cleanly
}

TEST_F(AudioQueueTest, StartFailsWhileTheSessionIsInterrupted) {
    makeQueue();
    enqueue(0, 10);
    AudioSession& session = AudioSession::shared();
    // The refused starts must leave the queue and its buffer as they were, since the same queue
    // starts at the end with nothing enqueued anew. The end of the interruption is not enough: the
    // session has to be made active first.
    session.beginInterruption();
    EXPECT_EQ(queue->start(), kAudioQueueErrorCannotStart);
    session.endInterruption();
    EXPECT_EQ(queue->start(), kAudioQueueErrorCannotStart);  // not yet made active again
    ASSERT_EQ(session.setActive(true), kAudioNoError);
    EXPECT_EQ(queue->start(), kAudioNoError);
    EXPECT_TRUE(queue->isRunning());
}

TEST_F(AudioQueueTest, RefusesBadBuffersFormatsAndParameters) {
    makeQueue();
    AudioQueueBuffer* buffer = nullptr;
    ASSERT_EQ(queue->allocateBufferWithPacketDescriptions(1000, 2, &buffer), kAudioNoError);
    // A new buffer's byte count is 0 until the caller sets it, so this one counts as empty. The
    // next try claims 2,000 bytes in a buffer made for 1,000.
    EXPECT_EQ(queue->enqueueBuffer(buffer), kAudioQueueErrorBufferEmpty);
    buffer->audioDataByteSize = 2000;
    EXPECT_EQ(queue->enqueueBuffer(buffer), kAudioQueueErrorInvalidParameter);
    buffer->audioDataByteSize = 500;
    // The second packet covers bytes 400 to 600 while the buffer holds only 500. Announcing two
    // packets without any descriptions is refused too.
    const AudioPacketDescription outside[] = {{0, 0, 400}, {400, 0, 200}};
    EXPECT_EQ(queue->enqueueBuffer(buffer, 2, outside), kAudioQueueErrorInvalidParameter);
    EXPECT_EQ(queue->enqueueBuffer(buffer, 2, nullptr), kAudioQueueErrorInvalidParameter);
    std::memset(buffer->audioData, 0, 500);
    // The refusals above left the buffer free to be enqueued. The queue is not started, so the
    // buffer stays enqueued and the next two calls are sure to find it so.
    ASSERT_EQ(queue->enqueueBuffer(buffer), kAudioNoError);
    EXPECT_EQ(queue->enqueueBuffer(buffer), kAudioQueueErrorBufferEnqueued);
    EXPECT_EQ(queue->freeBuffer(buffer), kAudioQueueErrorBufferEnqueued);
    // A buffer this queue did not allocate; it can be neither enqueued nor freed here.
    AudioQueueBuffer foreign;
    EXPECT_EQ(queue->enqueueBuffer(&foreign), kAudioQueueErrorInvalidBuffer);
    EXPECT_EQ(queue->freeBuffer(&foreign), kAudioQueueErrorInvalidBuffer);
    EXPECT_EQ(queue->allocateBuffer(0, &buffer), kAudioQueueErrorInvalidParameter);

    float volume = -1;
    EXPECT_EQ(queue->getParameter(kAudioQueueParamVolume, &volume), kAudioNoError);
    EXPECT_EQ(volume, 1.0f);
    // A volume above the range is accepted without an error and reads back as 1.0.
    EXPECT_EQ(queue->setParameter(kAudioQueueParamVolume, 1.5f), kAudioNoError);
    EXPECT_EQ(queue->getParameter(kAudioQueueParamVolume, &volume), kAudioNoError);
    EXPECT_EQ(volume, 1.0f);
    EXPECT_EQ(queue->setParameter(99, 0.5f), kAudioQueueErrorInvalidParameter);
    std::uint32_t value = 0, size = sizeof value;
    EXPECT_EQ(queue->getProperty(FourCC("what"), &value, &size), kAudioQueueErrorInvalidProperty);

    AudioStreamFormat aac;
    aac.sampleRate = 44100;
    aac.formatID = FourCC("aac ");
    aac.channelsPerFrame = 2;
    AudioStreamFormat pcm8 = AudioStreamFormat::linearPCM16(44100, 2);
    pcm8.bitsPerChannel = 8;
    // Two channels of one byte each: the frame size agrees with the 8 bits, so the sample width is
    // what gets refused. The other two formats differ in codec and in number of channels.
    pcm8.bytesPerFrame = 2;
    AudioStreamFormat sixChannels = AudioStreamFormat::linearPCM16(44100, 6);
    auto noop = [](void*, AudioQueue&, AudioQueueBuffer*) {};
    for (const auto& format : {aac, pcm8, sixChannels}) {
        std::shared_ptr<AudioQueue> other;
        EXPECT_EQ(AudioQueue::newOutput(format, noop, nullptr, nullptr, &other), kAudioQueueErrorUnsupportedFormat);
        EXPECT_EQ(other, nullptr);
    }
    std::shared_ptr<AudioQueue> other;
    // The format is a good one here, so the error is for the missing callback.
    EXPECT_EQ(AudioQueue::newOutput(AudioStreamFormat::linearPCM16(44100, 2), nullptr, nullptr, nullptr, &other),
              kAudioParameterError);
}

TEST_F(AudioQueueTest, CountersStayExactWithBuffersReturningOnTheQueueThread) {
    makeQueue();
    freeInCallback_ = true;
    std::uint64_t enqueuedBytes = 0;
    const std::size_t kBuffers = 120;
    ASSERT_EQ(queue->start(), kAudioNoError);
    for (std::size_t i = 0; i < kBuffers; ++i) {
        // Frames are used again from the start once they run out, as there may be fewer than the
        // 120 buffers need.
        const std::size_t first = i % (frames_.size() - 1);
        AudioQueueBuffer* buffer = enqueue(first, 1);
        ASSERT_NE(buffer, nullptr);
        // The size is taken from the frame and not from the buffer, which the callback may have
        // played and freed by now.
        enqueuedBytes += frames_[first].size();
        if (i % 3 == 0) Clock::advance(0.05);  // returns race with enqueues
    }
    // The 120 frames last 3.13 s and the loop advanced 2 s in all, so 10 s more is ample for the
    // rest.
    Clock::advance(10.0);
    ASSERT_TRUE(WaitUntil([&] { return returnedCount() == kBuffers; }));
    EXPECT_EQ(queue->enqueuedBufferCount(), 0u);
    EXPECT_EQ(queue->enqueuedByteCount(), 0u);
    std::uint64_t returnedBytes = 0;
    for (const auto& r : returned()) returnedBytes += r.bytes;
    EXPECT_EQ(returnedBytes, enqueuedBytes);
}

// In real time nothing but the queue's own schedule wakes it: the current
// time must still move on with the frames played, not a whole buffer at once.
TEST_F(AudioQueueTest, InRealTimeTheCurrentTimeMovesOnWithinABuffer) {
    Clock::useRealTime();
    makeQueue();
    const double total = 60 * 1152;  // one buffer of 1.57 s
    enqueue(0, 60);
    ASSERT_EQ(queue->start(), kAudioNoError);
    std::vector<double> seen;
    ASSERT_TRUE(WaitUntil([&] {
        const double t = played();
        // Only changed positions are kept. A queue that moved its time on by whole buffers would
        // give the total of 69,120 as its first entry, which the checks below refuse.
        if (t > 0 && (seen.empty() || seen.back() != t)) seen.push_back(t);
        return returnedCount() == 1 || seen.size() >= 3;
    }));
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.front(), total);
    EXPECT_GE(seen.size(), 3u) << "the time jumped to " << seen.front();
}

// Whether a shared library is mapped into this process (without loading it).
bool IsMapped(const char* file) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded. That handle adds a
    // reference, which dlclose() gives back.
    void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST(AudioSinkChoice, NullAndFileSinksLoadNeitherTheSoundServerNorTheMovieLibrary) {
    // Each test runs in a process of its own: a player that plays sound and
    // makes no movie player carries neither library (nor libpulse, which
    // both would bring).
    const std::string wav = std::string(std::getenv("TAVIO_HOME")) + "/out.wav";
    for (const std::string& audio : std::vector<std::string>{"null", "wav:" + wav}) {
        SCOPED_TRACE(audio);
        setenv("TAVIO_AUDIO", audio.c_str(), 1);
        std::shared_ptr<AudioQueue> queue;
        // Atomic because, with no run loop given, the callback counts on the queue's thread while
        // the test reads.
        std::atomic<int> played{0};
        ASSERT_EQ(AudioQueue::newOutput(
                      AudioStreamFormat::linearPCM16(44100, 2),
                      [](void* count, AudioQueue&, AudioQueueBuffer*) { ++*static_cast<std::atomic<int>*>(count); },
                      &played, nullptr, &queue),
                  kAudioNoError);
        EXPECT_NE(queue->sinkKind(), "pulse");
        AudioQueueBuffer* buffer = nullptr;
        // 4,410 frames × 2 channels × 2 bytes is 17,640 bytes.
        const std::uint32_t bytes = 4410 * 2 * 2;  // a tenth of a second of silence
        ASSERT_EQ(queue->allocateBuffer(bytes, &buffer), kAudioNoError);
        std::memset(buffer->audioData, 0, bytes);
        buffer->audioDataByteSize = bytes;
        ASSERT_EQ(queue->enqueueBuffer(buffer), kAudioNoError);
        ASSERT_EQ(queue->start(), kAudioNoError);
        // The buffer has to come back first, so the library checks below follow real playing and
        // not just the making of a queue.
        ASSERT_TRUE(WaitUntil([&] { return played.load() == 1; }));
        // Callbacks must have ended before the counter they point to goes out of scope at the end
        // of this round.
        EXPECT_EQ(queue->dispose(true), kAudioNoError);

        EXPECT_FALSE(PulseAudioSink::isLibraryLoaded());
        EXPECT_FALSE(IsMapped("libpulse.so.0"));
        EXPECT_FALSE(MpvLibrary::isLoaded());
    }
    // Asked for, it is loaded (whether or not a server answers).
    setenv("PULSE_SERVER", "unix:/nonexistent/tavio-test-socket", 1);
    setenv("TAVIO_AUDIO", "pulse", 1);
    std::shared_ptr<AudioQueue> queue;
    ASSERT_EQ(AudioQueue::newOutput(AudioStreamFormat::linearPCM16(44100, 2),
                                    [](void*, AudioQueue&, AudioQueueBuffer*) {}, nullptr, nullptr, &queue),
              kAudioNoError);
    EXPECT_TRUE(PulseAudioSink::isLibraryLoaded());
    unsetenv("PULSE_SERVER");
    setenv("TAVIO_AUDIO", "null", 1);
}

// Neither an unreachable server nor an unknown name makes newOutput() fail: the caller gets a
// working queue on the null sink, and the reason is found only in the log.
TEST(AudioSinkChoice, UnreachableSoundServerAndUnknownChoiceFallBackToTheNullSink) {
    struct Case {
        const char* audio;
        const char* logged;
    };
    const Case cases[] = {
        {"pulse", "cannot connect to the sound server"},
        {"speakers", "unknown TAVIO_AUDIO value \"speakers\""},
    };
    setenv("PULSE_SERVER", "unix:/nonexistent/tavio-test-socket", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio);
        setenv("TAVIO_AUDIO", c.audio, 1);
        // The capture starts before the queue is made, as the message is expected from the choice
        // of the sink.
        platform::LogCapture log;
        std::shared_ptr<AudioQueue> queue;
        ASSERT_EQ(AudioQueue::newOutput(AudioStreamFormat::linearPCM16(44100, 2),
                                        [](void*, AudioQueue&, AudioQueueBuffer*) {}, nullptr, nullptr, &queue),
                  kAudioNoError);
        EXPECT_EQ(queue->sinkKind(), "null");
        EXPECT_TRUE(log.contains(c.logged));
    }
    // The environment belongs to the whole process, so both variables are put back to neutral
    // values at the end.
    unsetenv("PULSE_SERVER");
    setenv("TAVIO_AUDIO", "null", 1);
}

}  // namespace
