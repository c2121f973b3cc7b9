/*
 * Encodes test tones as MP3, plays them through the stream parser and the audio queue into WAV
 * files, then reads those files back to check length, format, pitch and loudness. The parser's
 * callbacks create the queue and fill its buffers, and the queue's callback frees them, all
 * sharing one Player through the context pointer. Playback runs on a manual clock, so a tone
 * finishes when the test advances time. TAVIO_AUDIO names the output file and has to be set before
 * a stream is fed, because feeding is what creates the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/media/WavFile.h"
#include "platform/media/tests/Mp3TestData.h"
#include "platform/testing/Pump.h"

using namespace platform::media;
using mediatest::WaitUntil;
using platform::Clock;

namespace {

// Sound files are read on workers, as the program reads them (on the main
// thread the reader's check fails the test).
std::optional<WavFile> ReadOnWorker(const std::string& path, platform::Error* error = nullptr) {
    return platform::testing::OnWorker([&] { return WavFile::read(path, error); });
}

// TAVIO_HOME must be set: a std::string cannot be built from the null that getenv returns
// otherwise.
std::string HomePath(const std::string& name) { return std::string(std::getenv("TAVIO_HOME")) + "/" + name; }

// Drives the parser and the queue the way a stream engine does: the queue is
// made when the parser is ready, each packet batch becomes one buffer, and
// returned buffers are freed.
struct Player {
    std::shared_ptr<AudioFileStream> parser;
    std::shared_ptr<AudioQueue> queue;
    AudioStreamFormat format;
    // Applied once, when the listener makes the queue, so a test sets it before playOut().
    float volume = 1.0f;
    std::atomic<int> enqueued{0};
    std::atomic<int> returned{0};

    // The parser, and later the queue, keep this object's address as their context, so a Player
    // must stay where it was built. EXPECT is used because a fatal assertion cannot return from a
    // constructor.
    Player() {
        EXPECT_EQ(AudioFileStream::open(this, &Player::listener, &Player::packets, kAudioFileMP3Type, &parser),
                  kAudioNoError);
    }

    static void listener(void* self, AudioFileStream& stream, AudioFileStreamPropertyID id, std::uint32_t*) {
        auto& p = *static_cast<Player*>(self);
        // The format has to be announced before readiness, since the queue is made from the copy
        // stored here.
        if (id == kAudioFileStreamPropertyDataFormat) {
            std::uint32_t size = sizeof p.format;
            EXPECT_EQ(stream.getProperty(id, &size, &p.format), kAudioNoError);
        } else if (id == kAudioFileStreamPropertyReadyToProducePackets) {
            ASSERT_EQ(AudioQueue::newOutput(p.format, &Player::output, self, nullptr, &p.queue), kAudioNoError);
            p.queue->setParameter(kAudioQueueParamVolume, p.volume);
        }
    }

    static void packets(void* self, std::uint32_t bytes, std::uint32_t count, const void* data,
                        const AudioPacketDescription* descriptions) {
        auto& p = *static_cast<Player*>(self);
        // The buffer is sized for exactly this batch, and both the bytes and the packet
        // descriptions are copied into it, so nothing queued points into the parser's memory.
        AudioQueueBuffer* buffer = nullptr;
        ASSERT_EQ(p.queue->allocateBufferWithPacketDescriptions(bytes, count, &buffer), kAudioNoError);
        std::memcpy(buffer->audioData, data, bytes);
        buffer->audioDataByteSize = bytes;
        std::memcpy(buffer->packetDescriptions, descriptions, count * sizeof *descriptions);
        ASSERT_EQ(p.queue->enqueueBuffer(buffer, count, buffer->packetDescriptions), kAudioNoError);
        ++p.enqueued;
    }

    static void output(void* self, AudioQueue& queue, AudioQueueBuffer* buffer) {
        EXPECT_EQ(queue.freeBuffer(buffer), kAudioNoError);
        ++static_cast<Player*>(self)->returned;
    }

    // Feeds the stream in 16 KiB pieces, plays it out in manual time and disposes of the queue.
    void playOut(const std::vector<std::uint8_t>& mp3, double seconds) {
        // The last piece is whatever remains: 40000 bytes go in as 16384, 16384 and 7232.
        for (std::size_t p = 0; p < mp3.size(); p += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, mp3.size() - p);
            ASSERT_EQ(parser->parseBytes(std::uint32_t(n), mp3.data() + p, 0), kAudioNoError);
        }
        ASSERT_NE(queue, nullptr);
        ASSERT_EQ(queue->start(), kAudioNoError);
        // Stopping with false lets what is already queued play out instead of cutting it off. It
        // comes before the clock moves, and the extra second leaves room for the stream running
        // longer than its nominal length.
        ASSERT_EQ(queue->stop(false), kAudioNoError);
        Clock::advance(seconds + 1.0);
        ASSERT_TRUE(WaitUntil([&] { return !queue->isRunning(); }));
        // Compared before dispose(), so the buffers must have come back through playing, not
        // through the teardown.
        EXPECT_EQ(returned.load(), enqueued.load());
        ASSERT_EQ(queue->dispose(true), kAudioNoError);
    }
};

class WavSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::useManualTime();
        AudioSession::shared().reset();
    }
    // Keeps a later test from writing into this test's file.
    void TearDown() override { setenv("TAVIO_AUDIO", "null", 1); }
};

TEST_F(WavSinkTest, DecodedStreamIsAToneOfTheEncodedFrequency) {
    struct Case {
        mediatest::Tone tone;
        float volume;
    };
    const Case cases[] = {
        {{44100, 1, 128, 1.0, 440, 0.5}, 1.0f},
        {{48000, 2, 192, 1.0, 1000, 0.5}, 1.0f},
        {{22050, 1, 64, 1.0, 300, 0.5}, 0.5f},  // MPEG-2, at half volume
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tone.frequency);
        // A path for each case, because a following queue of the same format would append to the
        // earlier file.
        const std::string path = HomePath("tone-" + std::to_string(n++) + ".wav");
        setenv("TAVIO_AUDIO", ("wav:" + path).c_str(), 1);
        const auto mp3 = mediatest::EncodeTone(c.tone);
        const std::size_t frameCount = mediatest::SplitFrames(mp3).size();

        Player player;
        player.volume = c.volume;
        player.playOut(mp3, c.tone.seconds);
        ASSERT_EQ(player.queue->sinkKind(), "wav");

        platform::Error error;
        const auto wav = ReadOnWorker(path, &error);
        ASSERT_TRUE(wav.has_value()) << error.description;
        EXPECT_EQ(wav->sampleRate(), c.tone.sampleRate);
        EXPECT_EQ(wav->channels(), c.tone.channels);
        // An MPEG-1 Layer III frame decodes to 1152 samples per channel, an MPEG-2 one to 576. The
        // 22050 Hz case takes the second: 40 frames would have to give exactly 23040, with no
        // padding trimmed.
        const std::size_t samplesPerFrame = c.tone.sampleRate >= 32000 ? 1152 : 576;
        EXPECT_EQ(wav->frameCount(), frameCount * samplesPerFrame);

        // Away from the encoder's start-up and tail, every channel holds the tone.
        for (int channel = 0; channel < c.tone.channels; ++channel) {
            // A fifth is dropped at each end: of 46080 samples, 9216 go on either side and 27648
            // are measured.
            const auto mono = mediatest::Channel(wav->samples(), wav->channels(), channel);
            const std::vector<std::int16_t> middle(mono.begin() + std::ptrdiff_t(mono.size() / 5),
                                                   mono.end() - std::ptrdiff_t(mono.size() / 5));
            EXPECT_NEAR(mediatest::ZeroCrossingFrequency(middle, c.tone.sampleRate), c.tone.frequency,
                        c.tone.frequency * 0.01);
            // A sine's RMS is its peak over the square root of two: amplitude 0.5 gives about
            // 11585 at full volume and 5792 at half.
            const double expectedRms = c.tone.amplitude * 32767 / std::sqrt(2.0) * c.volume;
            EXPECT_NEAR(mediatest::Rms(middle), expectedRms, expectedRms * 0.15);
        }
    }
}

TEST_F(WavSinkTest, FollowingQueuesAppendAndConcurrentOnesGetTheirOwnFile) {
    const std::string path = HomePath("session.wav");
    setenv("TAVIO_AUDIO", ("wav:" + path).c_str(), 1);
    const auto mp3 = mediatest::EncodeTone({44100, 1, 128, 0.5, 440, 0.5});
    const std::size_t samples = mediatest::SplitFrames(mp3).size() * 1152;
    {
        // The scope ends the first player before the second starts, so the file is free to be
        // appended to.
        Player first;
        first.playOut(mp3, 0.5);
    }
    {
        Player second;
        second.playOut(mp3, 0.5);
    }
    auto wav = ReadOnWorker(path);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->frameCount(), 2 * samples);

    // While one queue holds the file, another writes beside it.
    std::shared_ptr<AudioQueue> holder;
    // Creating the queue is enough to claim the file; it is never started and gets no buffers,
    // hence the empty callback.
    ASSERT_EQ(AudioQueue::newOutput(AudioStreamFormat::linearPCM16(8000, 1),
                                    [](void*, AudioQueue&, AudioQueueBuffer*) {}, nullptr, nullptr, &holder),
              kAudioNoError);
    {
        Player third;
        third.playOut(mp3, 0.5);
    }
    // Released before the main file is read again below.
    holder.reset();
    wav = ReadOnWorker(HomePath("session-2.wav"));
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->frameCount(), samples);
    // The holder had another format: the file starts over, empty.
    wav = ReadOnWorker(path);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->sampleRate(), 8000);
    EXPECT_EQ(wav->frameCount(), 0u);
}

}  // namespace
