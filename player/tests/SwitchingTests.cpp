// Station switching: the preroll gate and the road between the engines.

#include <algorithm>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "player/PrerollGate.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CEventMgr.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"

namespace player::testing {
namespace {

using V = std::vector<std::string>;

TEST(PrerollGateTest, DecidesByCounterPeriodSwitchesAndWiFi) {
    using D = PrerollDecision;
    struct Case {
        const char* name;
        PrerollGateInput in;
        D expected;
    };
    const Case cases[] = {
        {"first change, switched off", {0, 5, false, false, false}, D::kPreroll},
        {"first change, switched on", {0, 5, true, false, false}, D::kPreroll},
        {"off period", {3, 5, true, false, true}, D::kSkipAndHideLoading},
        {"on period", {5, 5, true, false, true}, D::kPreroll},
        {"on period, switched off", {5, 5, false, false, true}, D::kSkip},
        {"period 1 after the first", {4, 1, true, false, true}, D::kSkipAndHideLoading},
        {"period 0 taken as 1", {4, 0, true, false, true}, D::kSkipAndHideLoading},
        {"negative period taken as 1", {0, -3, true, false, true}, D::kPreroll},
        {"Wi-Fi only without Wi-Fi", {5, 5, true, true, false}, D::kSkip},
        {"Wi-Fi only with Wi-Fi", {5, 5, true, true, true}, D::kPreroll},
        {"first change, Wi-Fi only without Wi-Fi", {0, 5, false, true, false}, D::kSkip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecidePreroll(c.in), c.expected);
    }
}

// The pre-play answer comes as the service sends it: from a worker.
void AnswerPrePlayFromAWorker(StationPlayerAppDelegate& app, std::atomic<int>& prerolls) {
    app.setPrePlayLookup([&prerolls](const radio::CStationInfo&) {
        ++prerolls;
        std::thread([] { radio::CEventMgr::FireEvent(nullptr, radio::kStationInfoPrerollByIDFailedEvent); }).join();
    });
}

// Switches and waits until the player screen shows the station.
void SwitchTo(StationPlayerAppDelegate& app, const std::shared_ptr<radio::CStationInfo>& station) {
    app.ShowPlayerForStation(station);
    ASSERT_TRUE(PumpUntil([&] {
        return app.playerViewController() && app.playerViewController()->stationInfo() == station;
    }));
}

class SwitchingTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        LaunchToTabs();
        AnswerPrePlayFromAWorker(*app, prerolls);
        // Only the first change after launch takes the preroll path.
        app->setShowPreroll(false);
    }
    void Switch(const std::shared_ptr<radio::CStationInfo>& station) { SwitchTo(*app, station); }
    std::atomic<int> prerolls{0};
};

using PrerollSequenceTest = PlayerTest;

TEST_F(PrerollSequenceTest, PrerollComesEveryPeriodOfStationChanges) {
    struct Case {
        const char* name;
        int period;
        bool showPreroll, onlyOnWiFi, wifi;
        std::vector<int> prerolled;  // 1-based station changes that took the preroll path
    };
    const Case cases[] = {
        {"every fourth change (P 5)", 5, true, false, true, {1, 5, 9}},
        {"every second change (P 3)", 3, true, false, true, {1, 3, 5, 7, 9}},
        {"only the first (P 1)", 1, true, false, true, {1}},
        {"switched off: only the first", 5, false, false, true, {1}},
        {"Wi-Fi only, no Wi-Fi: none", 5, true, true, false, {}},
    };
    unsigned id = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationPlayerAppDelegate::Seams seams;
        seams.engines = engines;
        seams.screens = screens;
        auto player = StationPlayerAppDelegate::Create(seams);
        std::atomic<int> prerolls{0};
        AnswerPrePlayFromAWorker(*player, prerolls);
        player->setM_perturns(c.period);
        player->setShowPreroll(c.showPreroll);
        player->setShowPrerollOnlyOnWiFi(c.onlyOnWiFi);
        radio::CUtil::SetFlagsProbe([wifi = c.wifi](const std::string&) -> std::optional<std::uint32_t> {
            return wifi ? radio::CUtil::kReachable | radio::CUtil::kIsDirect
                        : radio::CUtil::kReachable | radio::CUtil::kIsWWAN;
        });
        std::vector<int> prerolled;
        for (int change = 1; change <= 10; ++change) {
            const int before = prerolls;
            SwitchTo(*player, MakeStation(++id, false));
            if (prerolls > before) prerolled.push_back(change);
        }
        EXPECT_EQ(prerolled, c.prerolled);
    }
}

TEST_F(SwitchingTest, TheSameStationAgainOnlyShowsThePlayer) {
    auto station = MakeStation(7, false);
    Switch(station);
    app->PlayRadio(station->station());
    engines->log->take();
    const int counter = app->stationCounter();
    const int before = prerolls;
    auto screen = app->playerViewController();

    app->ShowPlayerForStation(station);
    EXPECT_EQ(app->stationCounter(), counter);
    EXPECT_EQ(prerolls, before);
    EXPECT_EQ(engines->log->take(), V{}) << "the playing station is not stopped";
    EXPECT_EQ(app->playerViewController(), screen);
    const auto& stack = app->mainController()->viewControllers();
    EXPECT_EQ(std::count(stack.begin(), stack.end(), screen->controller()), 1);
}

TEST_F(SwitchingTest, LiveToInteractiveAndBack) {
    auto live = MakeStation(1, false), interactive = MakeStation(2, true), liveAgain = MakeStation(3, false);

    Switch(live);  // the first change goes by the (failing) preroll
    app->PlayRadio(live->station());
    EXPECT_EQ(engines->log->take(), (V{"live:Make", "live:Play"}));
    EXPECT_EQ(app->radio(), engines->live);

    Switch(interactive);
    EXPECT_EQ(engines->log->take(), (V{"live:Stop"}));
    ASSERT_TRUE(app->PlayInteractiveRadio(interactive->station()));
    EXPECT_EQ(engines->log->take(), (V{"interactive:Make", "interactive:Play"}));
    EXPECT_EQ(app->radio(), engines->interactive);

    // Leaving an interactive station is a station change for its engine.
    Switch(liveAgain);
    EXPECT_EQ(engines->log->take(), (V{"interactive:StationChange", "interactive:Stop", "interactive:ConnectStop",
                                       "interactive:StationChangeDone"}));
    app->PlayRadio(liveAgain->station());
    EXPECT_EQ(engines->log->take(), (V{"interactive:Stop", "live:Play"}));
    EXPECT_EQ(app->radio(), engines->live);
    EXPECT_EQ(engines->live->station(), liveAgain->station());

    // Back to the interactive station: its engine takes it as a new station.
    Switch(interactive);
    app->PlayInteractiveRadio(interactive->station());
    EXPECT_EQ(engines->log->take(),
              (V{"live:Stop", "interactive:ConnectStop", "live:Stop", "interactive:ChangeSong"}));
}

// "tavio://<station id>": a station the guide knows plays; anything else is
// accepted and ignored.
TEST_F(SwitchingTest, StationLinksPlayKnownStations) {
    auto known = MakeStation(4242, false);
    radio::CStationGuideService::Instance()->AddStationInfo(known);
    struct Case {
        const char* name;
        const char* url;
        bool shows;
    };
    const Case cases[] = {
        {"unknown station id", "tavio://999", false},
        {"no host", "tavio:", false},
        {"not a number", "tavio://abc", false},
        {"known station id", "tavio://4242", true},
    };
    auto& application = platform::ui::Application::sharedApplication();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app->handleOpenURL(application, c.url), std::optional<bool>(true));
        PumpUntil([] { return false; }, 0.1);
        const bool shown = app->playerViewController() && app->playerViewController()->stationInfo() == known;
        EXPECT_EQ(shown, c.shows);
    }
}

TEST_F(SwitchingTest, WithoutAdsThereIsNoAdSupport) {
    EXPECT_FALSE(app->doesSupportAds());
}

}  // namespace
}  // namespace player::testing
