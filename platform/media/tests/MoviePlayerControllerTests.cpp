// What every movie player does, on the scripted player in manual time: the
// notices and their order, time running with the platform clock, one end
// per playback, and the factory that hands scripted players to the code
// under test.

#include "platform/media/MoviePlayerController.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/media/ScriptedMoviePlayer.h"
#include "platform/media/tests/MovieNoticeLog.h"
#include "platform/ui/Device.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace platform::media {
namespace {

using testing::MovieNoticeLog;

const net::URL kMovie = *net::URL::fromString("http://127.0.0.1:9/ads/spot.mp4");

// Time moves only when a test runs the main loop for some seconds, so every playback time below is
// exact. The factory lives as long as the fixture, and the players that create() hands out in a
// test body are scripted ones with its 10 second duration. TearDown restores the device so that a
// system version set by one test does not reach the next.
class MoviePlayerControllerTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::useManualTime(); }
    void TearDown() override { ui::Device::resetCurrent(); }

    ScriptedMoviePlayer::Factory factory{10.0};
};

TEST_F(MoviePlayerControllerTest, TheFactoryHandsOutScriptedPlayers) {
    auto player = MoviePlayerController::create(kMovie);
    ASSERT_TRUE(player);
    EXPECT_EQ(player, factory.last());
    EXPECT_EQ(player->contentURL().absoluteString(), kMovie.absoluteString());

    auto controller = MoviePlayerViewController::create(kMovie);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->moviePlayer(), factory.last());
    EXPECT_EQ(controller->view(), std::static_pointer_cast<ui::View>(controller->moviePlayer()->view()));
    // One player was made directly and one inside the view controller, so both ways of creating a
    // player go through the factory.
    EXPECT_EQ(factory.made().size(), 2u);
}

// Follows one playback from loading to its natural end and then starts it again. Playback time
// must add up only while playing, and the notices must arrive in the order in which the states
// changed.
TEST_F(MoviePlayerControllerTest, PlaysInPlatformTimeAndEndsOnceAtItsDuration) {
    auto made = std::static_pointer_cast<ScriptedMoviePlayer>(MoviePlayerController::create(kMovie));
    MovieNoticeLog log(made.get());
    // Before loading finishes the time is not a number, which compares unequal even to itself,
    // hence isnan; the duration reads 0 until then.
    EXPECT_TRUE(std::isnan(made->currentPlaybackTime()));
    EXPECT_EQ(made->duration(), 0);

    made->finishLoading();
    made->play();
    EXPECT_EQ(log.names(), std::vector<std::string>{});  // notices come on a later turn
    RunLoop::main().runFor(4);
    EXPECT_DOUBLE_EQ(made->currentPlaybackTime(), 4);
    made->pause();
    RunLoop::main().runFor(3);
    // The 3 seconds spent paused do not count: the clock stands at 7, the movie still at 4.
    EXPECT_DOUBLE_EQ(made->currentPlaybackTime(), 4);
    made->play();
    RunLoop::main().runFor(5.9);
    EXPECT_EQ(log.finishedCount(), 0);
    // The movie had reached 4 + 5.9 = 9.9 seconds, still short of its end. Another 0.2 takes it
    // past 10, where the time stops at the duration and not at 10.1. The 5 seconds after that
    // would show up a second finished notice.
    RunLoop::main().runFor(0.2);
    RunLoop::main().runFor(5);

    // The first three notices come from finishLoading, one state change follows for each play or
    // pause, and the end posts its own state change before the finished notice.
    EXPECT_EQ(log.names(), (std::vector<std::string>{
                               kMoviePlayerLoadStateDidChangeNotification,
                               kMediaPlaybackIsPreparedToPlayDidChangeNotification,
                               kMoviePlayerContentPreloadDidFinishNotification,
                               kMoviePlayerPlaybackStateDidChangeNotification,  // playing
                               kMoviePlayerPlaybackStateDidChangeNotification,  // paused
                               kMoviePlayerPlaybackStateDidChangeNotification,  // playing
                               kMoviePlayerPlaybackStateDidChangeNotification,  // stopped
                               kMoviePlayerPlaybackDidFinishNotification,
                           }));
    EXPECT_EQ(log.finishReason(), static_cast<int>(MovieFinishReason::PlaybackEnded));
    EXPECT_DOUBLE_EQ(made->currentPlaybackTime(), 10);
    EXPECT_EQ(made->playbackState(), MoviePlaybackState::Stopped);
    // Only the commands given by the caller are recorded: the movie reaching its end adds no
    // "stop", and finishLoading is not listed either.
    EXPECT_EQ(made->calls(), (std::vector<std::string>{"play", "pause", "play"}));

    // Play after the end starts the movie again.
    made->play();
    // One second of playing gives 1, so the second play began from 0 and not from the end at 10.
    RunLoop::main().runFor(1);
    EXPECT_DOUBLE_EQ(made->currentPlaybackTime(), 1);
    EXPECT_EQ(made->playbackState(), MoviePlaybackState::Playing);
}

// Ends a playback in three ways and checks that the first end wins. Each case gets a new player
// and a new log, so the counts start from zero.
TEST_F(MoviePlayerControllerTest, EveryEndPostsFinishedOnceWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(ScriptedMoviePlayer&)> end;
        MovieFinishReason reason;
        std::optional<Error> error;
    };
    // The failure case captures this error by reference, so it has to outlive the table and the
    // loop.
    const Error bad(kMoviePlayerErrorDomain, kMovieErrorBadContent, "The movie could not be played");
    const Case cases[] = {
        {"stop", [](ScriptedMoviePlayer& p) { p.stop(); }, MovieFinishReason::PlaybackEnded, std::nullopt},
        {"failure", [&](ScriptedMoviePlayer& p) { p.fail(bad); }, MovieFinishReason::PlaybackError, bad},
        {"viewer leaves", [](ScriptedMoviePlayer& p) { p.exitByUser(); }, MovieFinishReason::UserExited,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = ScriptedMoviePlayer::create(kMovie, 10);
        MovieNoticeLog log(player.get());
        player->finishLoading();
        player->play();
        RunLoop::main().runFor(2);
        c.end(*player);
        c.end(*player);  // a second end of the same playback does nothing
        // A plain stop after the tested end must not add a finished notice or replace the reason
        // already given.
        player->stop();
        // Only 8 of the 10 seconds were left to play, so 20 is well past the point where the movie
        // would have ended by itself.
        RunLoop::main().runFor(20);  // and the movie's own end does not come either

        EXPECT_EQ(log.finishedCount(), 1);
        EXPECT_EQ(log.finishReason(), static_cast<int>(c.reason));
        const Value info = log.last(kMoviePlayerPlaybackDidFinishNotification);
        // A missing error and an unreadable one both come back as no error, so the next line
        // checks the key itself as well.
        EXPECT_EQ(MovieErrorFromValue(info["error"]), c.error);
        EXPECT_EQ(info.contains("error"), c.error.has_value());
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
        // None of the three ends moves the playback time: it stays at the 2 seconds that were
        // played.
        EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 2);
    }
}

// Loading and stopping both queue notices, but the loop has not run when the player is released.
// The log was given a plain pointer, so it does not keep the player alive, and nothing may be
// delivered once the loop runs.
TEST_F(MoviePlayerControllerTest, NoticesOfAReleasedPlayerAreDropped) {
    auto player = ScriptedMoviePlayer::create(kMovie, 10);
    MovieNoticeLog log(player.get());
    player->finishLoading();
    player->stop();
    player.reset();
    RunLoop::main().runFor(1);
    EXPECT_EQ(log.names(), std::vector<std::string>{});
}

TEST_F(MoviePlayerControllerTest, AutoplayStartsWhenPreparedAndInterruptionHoldsTime) {
    auto player = ScriptedMoviePlayer::create(kMovie, 10);
    player->setShouldAutoplay(true);
    player->finishLoading();
    // The state is checked without running the loop: autoplay takes effect inside finishLoading,
    // and only the notices wait for a later turn.
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Playing);
    RunLoop::main().runFor(3);
    player->interrupt();
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Interrupted);
    // 30 seconds is longer than the whole movie, so a clock still running under the interruption
    // would have carried the time to the end instead of leaving it at 3.
    RunLoop::main().runFor(30);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 3);
    // The time can still be set while interrupted, and it reads back at once.
    player->setCurrentPlaybackTime(0);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 0);
}

// Mixes calls that change a setting with calls that repeat its present value. Of the two scaling
// calls only Fill posts; of the four fullscreen calls the first false and the second true post
// nothing, and the other two post a will and did pair each. The last three settings change without
// any notice.
TEST_F(MoviePlayerControllerTest, SettingsPostTheirNoticesOnlyOnChange) {
    auto player = ScriptedMoviePlayer::create(kMovie, 10);
    MovieNoticeLog log(player.get());
    EXPECT_EQ(player->scalingMode(), MovieScalingMode::AspectFit);
    player->setScalingMode(MovieScalingMode::AspectFit);
    player->setScalingMode(MovieScalingMode::Fill);
    player->setFullscreen(false);
    player->setFullscreen(true, true);
    EXPECT_TRUE(player->isFullscreen());
    player->setFullscreen(true);
    player->setFullscreen(false);
    player->setControlStyle(MovieControlStyle::None);
    player->setMovieControlMode(MovieControlMode::Hidden);
    player->setUseApplicationAudioSession(false);
    // Delivers the queued notices without moving the clock, so no playback event can mix with
    // them.
    RunLoop::main().runPending();

    EXPECT_EQ(log.names(), (std::vector<std::string>{
                               kMoviePlayerScalingModeDidChangeNotification,
                               kMoviePlayerWillEnterFullscreenNotification,
                               kMoviePlayerDidEnterFullscreenNotification,
                               kMoviePlayerWillExitFullscreenNotification,
                               kMoviePlayerDidExitFullscreenNotification,
                           }));
    EXPECT_EQ(player->controlStyle(), MovieControlStyle::None);
    EXPECT_EQ(player->movieControlMode(), MovieControlMode::Hidden);
    EXPECT_FALSE(player->useApplicationAudioSession());
}

TEST_F(MoviePlayerControllerTest, FullScreenCoversTheKeyWindowAndComesBack) {
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
    // Full screen puts the player's view in the key window, so there has to be one before
    // setFullscreen(true).
    window->makeKeyAndVisible();
    auto slot = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 100));
    auto above = std::make_shared<ui::View>();
    window->addSubview(slot);
    auto player = ScriptedMoviePlayer::create(kMovie, 10);
    // The player's view goes in before its sibling, at the bottom of the slot. Coming back by a
    // plain addSubview would leave it on top, which the check on the front subview would catch.
    slot->addSubview(player->view());
    slot->addSubview(above);
    // The frame differs from both the slot's and the window's bounds, so finding it again at the
    // end proves it was saved and restored.
    player->view()->setFrame(ui::Rect(10, 10, 160, 90));

    player->setFullscreen(true);
    EXPECT_EQ(player->view()->superviewPointer(), window.get());
    EXPECT_EQ(player->view()->frame(), window->bounds());
    player->setFullscreen(false);
    EXPECT_EQ(player->view()->superviewPointer(), slot.get());
    EXPECT_EQ(slot->subviews().front(), player->view());  // back under the view that was above it
    EXPECT_EQ(player->view()->frame(), ui::Rect(10, 10, 160, 90));
    ui::Application::resetShared();
}

// Samples three points per mode. AspectFit scales by 2 to 40 x 20, filling y 10 to 30 and leaving
// black above and below; AspectFill scales by 4 to 80 x 40 and Fill stretches to 40 x 40, so both
// cover the view. None keeps 20 x 10 in the middle, x 10 to 30 and y 15 to 25, so only the centre
// is red.
TEST_F(MoviePlayerControllerTest, TheViewPlacesTheFrameByScalingMode) {
    // A 20 x 10 red frame in a 40 x 40 view with a black background.
    auto pixels = ui::Image::Pixels::make(20, 10);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) pixels->row(y)[x] = 0xFFFF0000u;
    }
    auto player = ScriptedMoviePlayer::create(kMovie, 10);
    player->view()->setFrame(ui::Rect(0, 0, 40, 40));
    player->view()->setFrameImage(std::make_shared<ui::Image>(std::move(pixels)));
    struct Case {
        MovieScalingMode mode;
        bool redAtTop;    // (20, 2)
        bool redAtLeft;   // (2, 20)
        bool redCentre;   // (20, 20)
    };
    const Case cases[] = {
        {MovieScalingMode::None, false, false, true},
        {MovieScalingMode::AspectFit, false, true, true},
        {MovieScalingMode::AspectFill, true, true, true},
        {MovieScalingMode::Fill, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        player->setScalingMode(c.mode);
        auto shot = player->view()->renderToImage();
        ASSERT_TRUE(shot);
        const ui::PixelRGBA red{255, 0, 0, 255}, black{0, 0, 0, 255};
        EXPECT_EQ(shot->pixelAt(20, 2), c.redAtTop ? red : black);
        EXPECT_EQ(shot->pixelAt(2, 20), c.redAtLeft ? red : black);
        EXPECT_EQ(shot->pixelAt(20, 20), c.redCentre ? red : black);
    }
    // None keeps the frame's own size: 20 wide, so x = 8 is outside it.
    player->setScalingMode(MovieScalingMode::None);
    EXPECT_EQ(player->view()->renderToImage()->pixelAt(8, 20), (ui::PixelRGBA{0, 0, 0, 255}));
}

// Versions must compare number by number, not as text: "3.10" and "10.0" both sort before "3.2" as
// strings but are newer. "3.1.3" stays below 3.2 although it has more parts.
TEST_F(MoviePlayerControllerTest, ControlStylesFromSystemThreePointTwo) {
    struct Case {
        const char* version;
        bool styles;
    };
    const Case cases[] = {{"4.1", true}, {"3.2", true}, {"3.10", true}, {"3.1.3", false},
                          {"3.0", false}, {"2.2.1", false}, {"10.0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ui::Device::currentDevice().setSystemVersion(c.version);
        EXPECT_EQ(MoviePlayerController::supportsControlStyles(), c.styles);
    }
    ui::Device::resetCurrent();
    EXPECT_TRUE(MoviePlayerController::supportsControlStyles());  // the pinned version takes the newer path
}

// An error posted in a notice travels as a plain value and must come back equal to the original,
// here with user info attached. A value that is not a dictionary, or one that has a domain but no
// code, gives no error at all rather than a half-filled one.
TEST(MovieErrorValueTest, CarriesTheFailureThroughTheNotice) {
    const Error error(kMoviePlayerErrorDomain, kMovieErrorBadContent, "The movie could not be played",
                      Value::dict({{"NSErrorFailingURLStringKey", "file:///tmp/a.mp4"}}));
    EXPECT_EQ(MovieErrorFromValue(MovieErrorValue(error)), error);
    EXPECT_EQ(MovieErrorValue(error)["code"].asInt(), -50);
    EXPECT_EQ(MovieErrorFromValue(Value("error")), std::nullopt);
    EXPECT_EQ(MovieErrorFromValue(Value::dict({{"domain", "x"}})), std::nullopt);
}

}  // namespace
}  // namespace platform::media
