// Station switching: the preroll gate and the road between the engines.

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "player/PrerollGate.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CBaseXMLService.h"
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

// "tavio://<station id>": a station the player knows plays at once; one it
// has not seen (a link from another machine's mail) is looked up in the
// guide by its id and plays once found; a station the guide does not have,
// or a guide that cannot be reached, is said in the window; anything else is
// accepted and ignored. Each link's answer comes once.
TEST_F(SwitchingTest, StationLinksPlayKnownAndLookedUpStationsAndSayWhenThereIsNone) {
    auto known = MakeStation(4242, false);
    radio::CStationGuideService::Instance()->AddStationInfo(known);
    struct Case {
        const char* name;
        const char* url;
        bool taken;          // OpenStationLink's answer at once
        unsigned plays;      // the station on the player screen after; 0: none
        const char* alert;   // the window's message; null: none
        bool guideDown = false;
    };
    const Case cases[] = {
        {"unknown to the guide", "tavio://999", true, 0, "This link is to station 999, which does not exist."},
        {"no host", "tavio:", false, 0, nullptr},
        {"not a number", "tavio://abc", false, 0, nullptr},
        {"station zero", "tavio://0", false, 0, nullptr},
        {"past the ids", "tavio://4294968297", false, 0, nullptr},
        {"known station id", "tavio://4242", true, 4242, nullptr},
        {"a station the player has not seen", "tavio://1001", true, 1001, nullptr},
        {"the guide cannot be reached", "tavio://1002", true, 0,
         "The station guide cannot be reached to open this link.  Please try again later.", true},
    };
    auto& application = platform::ui::Application::sharedApplication();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ui::AlertView::dismissAllSilently();
        const auto showing = [&]() -> unsigned {
            const auto shown = app->playerViewController() ? app->playerViewController()->stationInfo() : nullptr;
            return shown ? shown->stationID() : 0u;
        };
        // A link that plays nothing leaves the station on the screen as it was.
        const unsigned expected = c.plays ? c.plays : showing();
        if (c.guideDown) setenv("TavioGuideServiceURL", "http://127.0.0.1:1", 1);
        std::vector<bool> answers;
        EXPECT_EQ(app->OpenStationLink(c.url, [&](bool opened) { answers.push_back(opened); }), c.taken);
        ASSERT_TRUE(PumpUntil([&] { return !answers.empty() && showing() == expected; }, 30));
        PumpUntil([] { return false; }, 0.1);
        EXPECT_EQ(answers, std::vector<bool>{c.plays != 0});
        EXPECT_FALSE(app->lookingUpStationLink());
        EXPECT_EQ(showing(), expected);
        const auto alerts = platform::ui::AlertView::visibleAlerts();
        if (c.alert) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts.front()->title(), "Station Link");
            EXPECT_EQ(alerts.front()->message(), c.alert);
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        if (c.guideDown) setenv("TavioGuideServiceURL", server.baseURL().c_str(), 1);
        // The platform's own entry accepts every link.
        EXPECT_EQ(app->handleOpenURL(application, "tavio:"), std::optional<bool>(true));
    }
    // The looked-up station is in the directory under the guide's name.
    auto found = radio::CStationGuideService::Instance()->GetStationForID(1001);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), "Hits 101");
    // With its streams: the answer's streams come before the end of its station.
    ASSERT_TRUE(found->station());
    EXPECT_FALSE(found->station()->highSpeedURL().empty());
    EXPECT_FALSE(found->station()->lowSpeedURL().empty());
}

// Links that come while a station is looked up: the same link again waits
// for the same answer; another link wins, and the earlier one is not opened.
TEST_F(SwitchingTest, ALaterStationLinkWinsOverOneStillLookedUp) {
    std::vector<std::pair<std::string, bool>> answers;
    const auto answer = [&](const char* link) {
        return [&answers, link](bool opened) { answers.emplace_back(link, opened); };
    };
    EXPECT_TRUE(app->OpenStationLink("tavio://1001", answer("first")));
    EXPECT_TRUE(app->OpenStationLink("tavio://1001", answer("again")));
    EXPECT_TRUE(app->OpenStationLink("tavio://1002", answer("later")));
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"first", false}, {"again", false}}));
    ASSERT_TRUE(PumpUntil([&] {
        return answers.size() == 3 && app->playerViewController() && app->playerViewController()->stationInfo();
    }, 30));
    EXPECT_EQ(answers.back(), (std::pair<std::string, bool>{"later", true}));
    // The first lookup's answer, later or sooner, changes nothing.
    EXPECT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
    PumpUntil([] { return false; }, 0.2);
    ASSERT_TRUE(app->playerViewController());
    EXPECT_EQ(app->playerViewController()->stationInfo()->stationID(), 1002u);
    EXPECT_EQ(answers.size(), 3u);
    for (const auto& alert : platform::ui::AlertView::visibleAlerts())
        EXPECT_NE(alert->title(), "Station Link") << alert->message();
}

TEST_F(SwitchingTest, WithoutAdsThereIsNoAdSupport) {
    EXPECT_FALSE(app->doesSupportAds());
}

}  // namespace
}  // namespace player::testing
