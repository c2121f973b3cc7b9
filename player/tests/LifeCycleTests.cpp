// The background keep-alive and audio interruptions.

#include <thread>

#include "platform/media/AudioPlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Responder.h"
#include "player/CGenreTableViewController.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CEventMgr.h"
#include "radio/CStation.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"

namespace player::testing {
namespace {

using V = std::vector<std::string>;

// Each test starts with the app launched to its tabs, then moves it through life-cycle steps on
// the shared Application. Results are read from the engines' log, the app's silent audio player
// and the recorded calls to the player screen. The log and the call list are emptied between
// steps, so each expectation covers one step only.
class LifeCycleTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        LaunchToTabs();
        // An empty lookup sends no pre-play answer, so no such event disturbs the steps below; the
        // player screen's test puts in one that does answer.
        app->setPrePlayLookup([](const radio::CStationInfo&) {});
    }
    // Plays station 2 on the interactive path or station 1 on the live one, then drops what the
    // start logged, so the next take() holds only what the test itself causes. An ASSERT that
    // fails in here leaves this helper alone, not the calling test.
    void PlayStation(bool interactive) {
        auto station = MakeStation(interactive ? 2 : 1, interactive);
        if (interactive) {
            ASSERT_TRUE(app->PlayInteractiveRadio(station->station()));
        } else {
            app->PlayRadio(station->station());
        }
        engines->log->take();
    }
    platform::ui::Application& application() { return platform::ui::Application::sharedApplication(); }
};

TEST_F(LifeCycleTest, BackgroundLoopsSilenceOnlyWhileAStationPlays) {
    application().enterBackground();
    EXPECT_FALSE(app->audioPlayer()) << "nothing plays: no loop";
    application().enterForeground();
    application().becomeActive();

    PlayStation(false);
    application().enterBackground();
    ASSERT_TRUE(app->audioPlayer());
    EXPECT_TRUE(app->audioPlayer()->isPlaying());
    EXPECT_EQ(app->audioPlayer()->volume(), 0.0f);
    EXPECT_EQ(app->audioPlayer()->numberOfLoops(), -1);

    // Coming back takes both calls, and the loop is checked only after the second.
    application().enterForeground();
    application().becomeActive();
    EXPECT_FALSE(app->audioPlayer()->isPlaying());
}

// The player screen hears what the life cycle and the remote control ask of it.
TEST_F(LifeCycleTest, ThePlayerScreenHearsTheRemoteControlSheetsAndArtworkCalls) {
    auto station = MakeStation(7, false);
    // The first change after launch asks the pre-play service: it answers with a failure.
    app->setPrePlayLookup([](const radio::CStationInfo&) {
        // The event is fired from a worker that is joined, so it has been sent by the time the
        // lookup returns; the check of offMainCalls at the end shows that the screen was still
        // called on the main thread only.
        std::thread([] { radio::CEventMgr::FireEvent(nullptr, radio::kStationInfoPrerollByIDFailedEvent); }).join();
    });
    app->ShowPlayerForStation(station);
    ASSERT_TRUE(PumpUntil([&] { return app->playerViewController() != nullptr; }));
    auto& calls = *screens->playerCalls;
    // Drops the calls made while the screen was opening.
    calls.clear();

    app->StopButtonPress();
    app->SkipButtonPress();
    EXPECT_EQ(calls, (V{"stop", "skip"}));
    calls.clear();
    // Back on the tabs, the media keys reach the browse tab, which takes the
    // events once its appearance has run (a later turn of the main loop) and
    // hands them to the player screen: the same two.
    app->mainController()->popToRootViewControllerAnimated(false);
    ASSERT_TRUE(PumpUntil([] {
        auto* first = platform::ui::Responder::firstResponder();
        return first && dynamic_cast<CGenreTableViewController*>(first) != nullptr;
    }));
    using platform::ui::EventSubtype;
    for (auto key : {EventSubtype::RemoteControlTogglePlayPause, EventSubtype::RemoteControlNextTrack})
        application().sendEvent(platform::ui::Event::remoteControlEvent(key));
    EXPECT_EQ(calls, (V{"stop", "skip"}));
    calls.clear();

    application().enterBackground();
    EXPECT_EQ(calls, V{"dismiss sheet"});
    calls.clear();

    struct Case {
        const char* name;
        bool loadingVisible;
        V calls;
    };
    for (const Case& c : {Case{"loading view up", true, {"refresh artwork"}}, Case{"playing", false, {}}}) {
        SCOPED_TRACE(c.name);
        // Going to the background records a "dismiss sheet" of its own, cleared here, so that
        // calls then holds only what the return causes: one artwork refresh with the loading view
        // up, nothing without it.
        application().enterBackground();
        calls.clear();
        *screens->loadingVisible = c.loadingVisible;
        application().enterForeground();
        application().becomeActive();
        EXPECT_EQ(calls, c.calls);
    }
    EXPECT_EQ(*screens->offMainCalls, 0);
}

// The engine reports the interruption through the hub, from its own thread.
TEST_F(LifeCycleTest, InterruptionBeginAndEnd) {
    struct Case {
        const char* name;
        bool interactive;
        bool background;
        V atBegin, atEnd;
    };
    const Case cases[] = {
        {"live in the background", false, true, {"live:Stop"}, {"live:Play"}},
        {"interactive in the background", true, true, {"interactive:pause"}, {"interactive:resume"}},
        {"live in the foreground: the engine handles it", false, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayStation(c.interactive);
        if (c.background) application().enterBackground();
        auto engine = app->radio();
        ASSERT_TRUE(engine);
        // Read before the interruption, because InterruptionEnd is handed the state the engine had
        // when it began.
        const int state = engine->state();
        auto* hub = radio::StationPlayerAppDelegate::Instance();
        ASSERT_EQ(hub, app.get());

        std::thread([hub] { hub->InterruptionBegin(); }).join();
        // The join only shows that the hub's call has returned; the flag is waited for while the
        // main loop runs.
        ASSERT_TRUE(PumpUntil([&] { return engine->playbackWasInterrupted(); }));
        EXPECT_EQ(engine->inBackgroundOnInterruption(), c.background);
        EXPECT_EQ(engines->log->take(), c.atBegin);
        // The silent loop pauses along with the station and plays again after the end.
        if (c.background) {
            EXPECT_FALSE(app->audioPlayer()->isPlaying());
        }

        std::thread([hub, state] { hub->InterruptionEnd(state); }).join();
        if (c.background) {
            ASSERT_TRUE(PumpUntil([&] { return !engine->playbackWasInterrupted(); }));
            EXPECT_TRUE(app->audioPlayer()->isPlaying());
        } else {
            // A condition that is never true runs the loop for the full 0.2 seconds, giving an
            // unwanted resume time to show itself.
            PumpUntil([] { return false; }, 0.2);
            EXPECT_TRUE(engine->playbackWasInterrupted()) << "left to the engine in the foreground";
            // Nothing else clears the flag in this case, so the test does it.
            engine->setPlaybackWasInterrupted(false);
        }
        EXPECT_EQ(engines->log->take(), c.atEnd);
        if (c.background) {
            application().enterForeground();
            application().becomeActive();
        }
        // Drops what the return to the foreground logged, so the next case starts with an empty
        // log.
        engines->log->take();
    }
}

}  // namespace
}  // namespace player::testing

namespace player::testing {
namespace {

// Both kinds of station are played first, so that termination has two engines to stop: the live
// one, then the interactive one. The log is emptied between terminate() and shutdown(), so an
// empty log afterwards shows that the second call stopped nothing again.
TEST_F(LifeCycleTest, TerminationStopsTheEnginesOnce) {
    PlayStation(true);
    PlayStation(false);
    platform::ui::Application::sharedApplication().terminate();
    EXPECT_TRUE(app->bShutdown());
    EXPECT_EQ(engines->log->take(), (V{"live:Stop", "interactive:ConnectStop"}));
    app->shutdown();
    EXPECT_EQ(engines->log->take(), V{}) << "a second shutdown does nothing";
}

}  // namespace
}  // namespace player::testing
