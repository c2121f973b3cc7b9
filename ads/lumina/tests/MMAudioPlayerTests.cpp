// The ad sound player: its buffer sizes and file-type hints, files it cannot
// play, and sounds played once to the WAV sink in manual time and measured
// as they would be heard.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ads/lumina/MMAudioPlayer.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/media/WavFile.h"
#include "platform/testing/Pump.h"
#include "platform/media/tests/Mp3TestData.h"
#include "platform/media/testing/AudioAnalysis.h"

namespace lumina {
namespace {

using platform::media::FourCC;

// Makes interleaved 16-bit samples with the same value in each channel. The amplitude is a share
// of full scale, so 0.5 peaks near 16384. Rounding the frame count, 4410 for 0.1 s at 44100 Hz,
// keeps a product that falls just short of a whole number from losing a frame.
std::vector<std::int16_t> Tone(int sampleRate, int channels, double seconds, double frequency, double amplitude) {
    std::vector<std::int16_t> samples;
    const int frames = int(std::lround(seconds * sampleRate));
    for (int i = 0; i < frames; ++i) {
        const auto v = std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / sampleRate)));
        for (int c = 0; c < channels; ++c) samples.push_back(v);
    }
    return samples;
}

// Asks the player for its state inside the callback, so the list shows what a delegate would see
// at each change.
class StateLog : public MMAudioPlayerDelegate {
public:
    void audioQueueStateChangeCallback(MMAudioPlayer& player) override { running.push_back(player.isRunning()); }
    std::vector<bool> running;
};

class AdSoundTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        platform::media::AudioSession::shared().reset();
        home_ = platform::Paths::home();
        heard_ = home_ + "/heard.wav";
        // The sink is chosen before a player is made, so the sound goes into a file that the test
        // can read back.
        setEnv("TAVIO_AUDIO", "wav:" + heard_);
    }
    void TearDown() override {
        platform::media::AudioSession::shared().reset();
        LuminaTest::TearDown();
    }
    std::string wav(const std::string& name, int rate, int channels, double seconds, double frequency = 440) {
        const std::string path = home_ + "/" + name;
        mediatest::WriteWav(path, rate, channels, Tone(rate, channels, seconds, frequency, 0.5));
        return path;
    }
    std::string mp3(const std::string& name, double seconds, double frequency) {
        mediatest::Tone tone;
        tone.seconds = seconds;
        tone.frequency = frequency;
        const auto bytes = mediatest::EncodeTone(tone);
        const std::string path = home_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Read and decoded on a worker (the main thread doing it fails the
    // test), the player made on the main loop.
    static std::shared_ptr<MMAudioPlayer> Open(const std::string& path) {
        // The outer optional tells whether the callback has come, the inner pointer whether a
        // player could be made. A plain pointer could not tell a failed opening from one still
        // under way.
        std::optional<std::shared_ptr<MMAudioPlayer>> opened;
        platform::OffLoopWork opening;
        MMAudioPlayer::open(opening, platform::net::URL::fileURLWithPath(path),
                            [&](std::shared_ptr<MMAudioPlayer> player) { opened = std::move(player); });
        // The callback writes to a local variable, so the loop is pumped here until it has run.
        // Running out of the 15 seconds fails the test and also gives null.
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return opened.has_value(); }, 15));
        return opened ? *opened : nullptr;
    }
    // Plays to the end in manual time; the output file is whole once the player is gone.
    void playThrough(std::shared_ptr<MMAudioPlayer>& player, double seconds,
                     const std::function<bool()>& heardEnd = [] { return true; }) {
        // The player comes in by reference, so the reset at the end lets go of the caller's own
        // pointer; a copy would keep the player alive and the output file unfinished.
        player->play();
        EXPECT_TRUE(player->isRunning());
        platform::Clock::advance(seconds + 1);
        // Moving the clock does not mean the queue has caught up, so the end is waited for.
        // heardEnd lets a test also wait for callbacks that may come later than the change of
        // state.
        EXPECT_TRUE(mediatest::WaitUntil([&] { return !player->isRunning() && heardEnd(); }));
        player.reset();
    }
    std::optional<platform::media::WavFile> heard() { return platform::media::WavFile::read(heard_); }

    std::string home_, heard_;
};

TEST_F(AdSoundTest, BuffersHoldHalfASecondWithinTheirLimits) {
    struct Case {
        const char* name;
        // A function rather than a path, so each sound is written only when its case runs.
        std::function<std::string()> file;
        std::uint32_t bytes;
        std::uint32_t packets;
    };
    // Half a second of 44.1 kHz mono is 22050 frames of 2 bytes, 44100 bytes. Stereo would need
    // 88200 and is held to 65536, or 16384 packets of 4 bytes. At 8 kHz the 8000 bytes are raised
    // to 16384. The MP3 needs about 8000 too, and 16384 / 418 gives 39 whole packets. The sounds
    // last only 0.1 or 0.5 s, so the sizes follow the format and not the length.
    const Case cases[] = {
        {"44.1 kHz mono: 2-byte packets", [&] { return wav("a.wav", 44100, 1, 0.1); }, 44100, 22050},
        {"44.1 kHz stereo: 4-byte packets, at the upper limit", [&] { return wav("b.wav", 44100, 2, 0.1); }, 65536,
         16384},
        {"8 kHz mono: raised to the lower limit", [&] { return wav("c.wav", 8000, 1, 0.1); }, 16384, 8192},
        {"MP3 at 128 kbit/s: raised to the lower limit", [&] { return mp3("d.mp3", 0.5, 440); }, 16384, 16384 / 418},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = Open(c.file());
        ASSERT_NE(player, nullptr);
        player->calculateSizesFor(MMAudioPlayer::kBufferSeconds);
        EXPECT_EQ(player->bufferByteSize(), c.bytes);
        EXPECT_EQ(player->numPacketsToRead(), c.packets);
    }
}

// An extension without a type of its own, or none at all, falls back to "caff", which is what
// "wav" gets. Case matters, so "MP3" falls back too, and the dot in the folder name "a.b" does not
// count as an extension.
TEST_F(AdSoundTest, TheTypeHintComesFromTheExtensionAsWritten) {
    struct Case {
        const char* url;
        const char* hint;
    } cases[] = {{"file:///a/s.wav", "caff"}, {"file:///a/s.mp3", "MPG3"}, {"file:///a/s.MP3", "caff"},
                 {"file:///a/s.m4a", "m4af"}, {"file:///a/s.mp4", "mp4f"}, {"file:///a/s.aiff", "AIFF"},
                 {"file:///a/s.3gp", "3gpp"}, {"file:///a/s.amr", "amrf"}, {"file:///a/sound", "caff"},
                 {"file:///a.b/sound", "caff"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // FourCC takes an array of five characters, but the table holds pointers. The cast relies
        // on each hint being exactly four letters and a terminator, so a new row must keep to that
        // length.
        const char (&hint)[5] = *reinterpret_cast<const char (*)[5]>(c.hint);
        EXPECT_EQ(AudioFileTypeHintFor(c.url), FourCC(hint));
    }
}

TEST_F(AdSoundTest, ASoundItCannotReadMakesNoPlayer) {
    // The checks below read the log, so the level is lowered to let the player's messages through.
    setDefault("LuminaLogLevel", "DEBUG");
    std::ofstream(home_ + "/noise.ogg") << "OggS this is not a sound we play";
    struct Case {
        const char* name;
        std::string path;
        std::string logged;
    } cases[] = {
        {"another kind of file", home_ + "/noise.ogg", "with type: caff"},
        {"a missing file", home_ + "/missing.mp3", "returned -43 when opening"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, or the second could pass on the first one's "AudioFileOpenURL
        // returned".
        log_.clear();
        EXPECT_EQ(Open(c.path), nullptr);
        EXPECT_TRUE(log_.contains("AudioFileOpenURL returned"));
        EXPECT_TRUE(log_.contains(c.logged));
    }
}

TEST_F(AdSoundTest, AWavSoundPlaysOnceToTheEndAndTheDelegateHearsTheQueueStartAndStop) {
    auto player = Open(wav("tone.wav", 44100, 1, 1.3, 440));
    ASSERT_NE(player, nullptr);
    auto log = std::make_shared<StateLog>();
    // Set before play, since the start of the queue is one of the two changes expected.
    player->setNotificationDelegate(log);
    // Waits for both callbacks and not just for the player to stop, so the list is complete when
    // it is compared.
    playThrough(player, 1.3, [&] { return log->running.size() == 2; });
    EXPECT_EQ(log->running, (std::vector<bool>{true, false}));
    const auto out = heard();
    ASSERT_TRUE(out);
    const auto mono = mediatest::Channel(out->samples(), out->channels(), 0);
    EXPECT_NEAR(double(mono.size()) / out->sampleRate(), 1.3, 0.01);
    EXPECT_NEAR(mediatest::ZeroCrossingFrequency(mono, out->sampleRate()), 440, 5);
    // A sine's RMS is its peak divided by the square root of two, here about 11585. A sound played
    // at the wrong volume, or partly silent, would fall outside the margin of 300.
    EXPECT_NEAR(mediatest::Rms(mono), 0.5 * 32767 / std::sqrt(2.0), 300);
}

TEST_F(AdSoundTest, AShortSoundIsDoneWhilePrimingAndStillPlaysWhole) {
    auto player = Open(wav("short.wav", 44100, 1, 0.2, 880));
    ASSERT_NE(player, nullptr);
    player->play();
    // The sound is 17640 bytes and a buffer holds 44100, so the first read takes all of it and the
    // end of the file is met before any time has passed.
    EXPECT_TRUE(player->donePlayingFile());
    EXPECT_LE(player->allocatedBufferCount(), 2);
    platform::Clock::advance(1);
    ASSERT_TRUE(mediatest::WaitUntil([&] { return !player->isRunning(); }));
    // Releasing the player completes the output file, so this must come before heard().
    player.reset();
    const auto out = heard();
    ASSERT_TRUE(out);
    EXPECT_NEAR(out->duration(), 0.2, 0.01);
    EXPECT_NEAR(mediatest::ZeroCrossingFrequency(mediatest::Channel(out->samples(), out->channels(), 0), out->sampleRate()),
                880, 10);
}

TEST_F(AdSoundTest, AnMp3SoundPlaysThroughTheQueue) {
    auto player = Open(mp3("jingle.mp3", 1.0, 660));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->audioFormat().formatID, platform::media::kAudioFormatMPEGLayer3);
    playThrough(player, 1.0);
    const auto out = heard();
    ASSERT_TRUE(out);
    // Only a lower bound, because an MP3 encoder may add some silence around the sound.
    EXPECT_GT(out->duration(), 0.9);
    // Measured away from the encoder's quiet start and end.
    const auto mono = mediatest::Channel(out->samples(), out->channels(), 0);
    // Keeps the stretch from 0.2 to 0.8 s: at 44100 Hz, samples 8820 up to 35280.
    const std::vector<std::int16_t> middle(mono.begin() + out->sampleRate() / 5, mono.begin() + out->sampleRate() * 4 / 5);
    EXPECT_NEAR(mediatest::ZeroCrossingFrequency(middle, out->sampleRate()), 660, 7);
}

TEST_F(AdSoundTest, StoppingAtOnceSilencesTheSoundAndOtherwiseTheQueuedAudioPlaysOut) {
    struct Case {
        const char* name;
        bool immediately;
        // The limits cover the whole recording, including the 0.3 s before the stop. Three
        // half-second buffers make 1.5 s, which lies between 1.4 and 1.6.
        double minimum, maximum;  // seconds heard
    } cases[] = {
        // Stopped 0.3 s in: at once nothing more; otherwise the three primed
        // half-second buffers, less what has played, still play.
        {"at once", true, 0.25, 0.35},
        {"after the queued buffers", false, 1.4, 1.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = home_ + "/" + (c.immediately ? "now" : "later") + ".wav";
        // Each case records to its own file, and the sink has to be named before the player is
        // opened.
        setEnv("TAVIO_AUDIO", "wav:" + out);
        auto player = Open(wav("long.wav", 44100, 1, 4.0));
        ASSERT_NE(player, nullptr);
        player->play();
        platform::Clock::advance(0.3);
        // Waits until the queue itself has reached 0.3 s, frame 13230 at 44100 Hz. Stopping sooner
        // could cut off sound that the lower limit counts on.
        ASSERT_TRUE(mediatest::WaitUntil([&] {
            double t = 0;
            return player->queueObject()->getCurrentTime(&t) == 0 && t >= 0.3 * 44100;
        }));
        // The choice has to be made before stop(), which acts on it.
        player->setAudioPlayerShouldStopImmediately(c.immediately);
        player->stop();
        // Three seconds are more than the queued buffers need. If the player went on reading the
        // four-second file, the recording would pass the upper limit.
        platform::Clock::advance(3);
        ASSERT_TRUE(mediatest::WaitUntil([&] { return !player->isRunning(); }));
        player.reset();
        const auto wav = platform::media::WavFile::read(out);
        ASSERT_TRUE(wav);
        EXPECT_GE(wav->duration(), c.minimum);
        EXPECT_LE(wav->duration(), c.maximum);
    }
}

}  // namespace
}  // namespace lumina
