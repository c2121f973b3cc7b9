/*
 * Plays a short generated tone through an audio player and checks what was heard by reading back
 * the WAV file the sink wrote. Time is manual: a test advances the clock, then waits for the
 * player to catch up, because playback goes on apart from the test's thread. The sink is chosen by
 * the environment variable TAVIO_AUDIO, so it has to be set before a player is made. The audio
 * session is shared by the whole process and is reset around the fixture's tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioSession.h"
#include "platform/media/SystemSound.h"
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
    // OnWorker hands back the lambda's result, so the lambda has finished by then and may capture
    // the arguments by reference.
    return platform::testing::OnWorker([&] { return WavFile::read(path, error); });
}
std::shared_ptr<AudioPlayer> PlayerOnWorker(const std::string& path, platform::Error* error = nullptr) {
    return platform::testing::OnWorker([&] { return AudioPlayer::withContentsOfFile(path, error); });
}

// A 0.16 s tone (7,056 frames at 44.1 kHz) played to a WAV sink in manual time.
class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is made manual and the session reset before a test can make a player, so
        // playback starts from a known state.
        Clock::useManualTime();
        AudioSession::shared().reset();
        home_ = std::getenv("TAVIO_HOME");
        output_ = home_ + "/heard.wav";
        setenv("TAVIO_AUDIO", ("wav:" + output_).c_str(), 1);
        // 500 Hz for 0.16 s is exactly 80 cycles, so a repeated pass joins the one before it
        // without a jump in the wave.
        for (int i = 0; i < 7056; ++i) tone_.push_back(std::int16_t(std::lround(8000 * std::sin(2 * M_PI * 500 * i / 44100.0))));
        sound_ = home_ + "/sound.wav";
        mediatest::WriteWav(sound_, 44100, 1, tone_);
    }
    void TearDown() override {
        setenv("TAVIO_AUDIO", "null", 1);
        AudioSession::shared().reset();
    }

    std::vector<std::int16_t> heard() {
        auto wav = ReadOnWorker(output_);
        // EXPECT, not ASSERT: gtest's ASSERT macros need a function returning void. After a
        // failure the empty vector keeps the caller from dereferencing a missing file.
        EXPECT_TRUE(wav.has_value());
        return wav ? wav->samples() : std::vector<std::int16_t>{};
    }

    std::string home_, output_, sound_;
    std::vector<std::int16_t> tone_;
};

TEST_F(AudioPlayerTest, LoopsAtItsVolumeUntilStopped) {
    auto player = PlayerOnWorker(sound_);
    ASSERT_NE(player, nullptr);
    EXPECT_DOUBLE_EQ(player->duration(), 0.16);
    player->setNumberOfLoops(-1);
    player->setVolume(0);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());

    // 44,100 frames: six passes and 0.04 s into the seventh. (The queue plays
    // in 0.25 s buffers, and no earlier buffer end is 0.04 s into a pass.)
    Clock::advance(1.0);
    ASSERT_TRUE(WaitUntil([&] { return std::abs(player->currentTime() - 0.04) < 1e-9; }));
    EXPECT_TRUE(player->isPlaying());
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    // The test lets go of the player before the sink's file is read back.
    player.reset();

    const auto samples = heard();
    // One second of manual time gives exactly one second of mono samples, even though the loop
    // would go on without end.
    EXPECT_EQ(samples.size(), 44100u);
    EXPECT_EQ(mediatest::Rms(samples), 0.0);  // volume 0: silence
}

TEST_F(AudioPlayerTest, PlaysTheGivenNumberOfPassesThenStops) {
    // The loop count is the number of repeats after the first pass: 0 plays 0.16 s and 2 plays
    // 0.48 s, both well within the 2 s advanced below.
    for (int loops : {0, 2}) {
        SCOPED_TRACE(loops);
        // Each count writes to a file of its own, so the second round cannot read the first one's
        // output.
        setenv("TAVIO_AUDIO", ("wav:" + output_ + std::to_string(loops)).c_str(), 1);
        auto player = PlayerOnWorker(sound_);
        ASSERT_NE(player, nullptr);
        player->setNumberOfLoops(loops);
        ASSERT_TRUE(player->play());
        Clock::advance(2.0);
        ASSERT_TRUE(WaitUntil([&] { return !player->isPlaying(); }));
        player.reset();

        auto wav = ReadOnWorker(output_ + std::to_string(loops));
        ASSERT_TRUE(wav.has_value());
        std::vector<std::int16_t> expected;
        // The bound is inclusive, giving loops + 1 copies: 7,056 samples for 0 and 21,168 for 2.
        for (int i = 0; i <= loops; ++i) expected.insert(expected.end(), tone_.begin(), tone_.end());
        EXPECT_EQ(wav->samples(), expected);
    }
}

TEST_F(AudioPlayerTest, PauseAndResume) {
    auto player = PlayerOnWorker(sound_);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->play());
    Clock::advance(0.05);
    player->pause();
    ASSERT_TRUE(WaitUntil([&] { return std::abs(player->currentTime() - 0.05) < 1e-9; }));
    EXPECT_FALSE(player->isPlaying());
    Clock::advance(3.0);
    // The condition is never true, so this only lets 0.05 s go by, in which a player that ignored
    // the pause would move on.
    WaitUntil([] { return false; }, 0.05);
    EXPECT_NEAR(player->currentTime(), 0.05, 1e-9);
    ASSERT_TRUE(player->play());
    // 0.11 s of the tone is left, so 0.2 s is enough to finish it.
    Clock::advance(0.2);
    ASSERT_TRUE(WaitUntil([&] { return !player->isPlaying(); }));
    player.reset();
    // An exact match shows that the 3 s pause left neither a gap nor a lost or repeated sample at
    // 0.05 s.
    EXPECT_EQ(heard(), tone_);
}

TEST_F(AudioPlayerTest, RefusesMissingAndForeignFilesAndAnInterruptedSession) {
    platform::Error error;
    EXPECT_EQ(PlayerOnWorker(home_ + "/missing.wav", &error), nullptr);
    EXPECT_EQ(error.code, 260);
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
        home_ + "/song.mp3", platform::Data::fromString("ID3 not a wave file")));
    EXPECT_EQ(PlayerOnWorker(home_ + "/song.mp3", &error), nullptr);
    EXPECT_EQ(error.code, 259);

    auto player = PlayerOnWorker(sound_);
    ASSERT_NE(player, nullptr);
    // The interruption begins after the player was made, so it is play() that refuses and not the
    // loading.
    AudioSession::shared().beginInterruption();
    EXPECT_FALSE(player->play());
    EXPECT_FALSE(player->isPlaying());
}

// The main loop's way to a player: the file is read and decoded on a worker
// (the reader's check fails the test on the main thread) and the player, or
// why there is none, comes back on the main loop.
TEST_F(AudioPlayerTest, AFileLoadedFromTheMainLoopIsReadOnAWorker) {
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
        home_ + "/song.mp3", platform::Data::fromString("ID3 not a wave file")));
    const struct {
        const char* name;
        std::string path;
        int code;  // 0: a player
    } cases[] = {
        {"a WAV file", sound_, 0},
        {"a missing file", home_ + "/missing.wav", 260},
        {"a foreign file", home_ + "/song.mp3", 259},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set by the callback, so that the wait below ends for a failed load too, where the player
        // stays null.
        bool heard = false;
        std::shared_ptr<AudioPlayer> loaded;
        platform::Error why;
        AudioPlayer::loadContentsOfFile(c.path, [&](std::shared_ptr<AudioPlayer> player, const platform::Error& error) {
            EXPECT_TRUE(platform::RunLoop::isMainThread());
            heard = true;
            loaded = std::move(player);
            why = error;
        });
        ASSERT_TRUE(WaitUntil([&] { return heard; }));
        // Compares two truths: a player must come exactly when the expected code is 0, and then
        // the error's code is 0 as well.
        EXPECT_EQ(loaded != nullptr, c.code == 0);
        EXPECT_EQ(why.code, c.code);
    }
}

TEST(SystemSound, PlayingRecordsTheSound) {
    // The record of played sounds is static, so it is emptied before and after; it keeps the order
    // of the calls.
    SystemSound::reset();
    SystemSound::play(kSystemSoundIDVibrate);
    SystemSound::play(1000);
    EXPECT_EQ(SystemSound::played(), (std::vector<SystemSoundID>{4095, 1000}));
    SystemSound::reset();
    EXPECT_TRUE(SystemSound::played().empty());
}

}  // namespace
