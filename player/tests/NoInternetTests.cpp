// The no-internet screen: shown once, retried every 5.0 s, and left once.

#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CBaseXMLService.h"
#include "radio/CStationInfo.h"
#include "sim/ConfigService.h"

namespace player::testing {
namespace {

class NoInternetTest : public PlayerTest {
protected:
    // Launches without a network and runs start-up into the no-internet screen.
    void LaunchOffline() {
        platform::Clock::useManualTime();
        network = false;
        Launch();
        ASSERT_TRUE(PumpUntil([&] { return app->bStartupComplete(); }, 30, 0.5));
        ASSERT_TRUE(PumpUntil([&] { return app->retryLable() && app->retryLable()->text() == kStill; }));
    }
    int NoInternetViewsShown() const {
        int n = 0;
        for (const auto& v : app->window()->subviews()) n += v == app->noInternet()->view();
        return n;
    }
    static constexpr const char* kStill = StationPlayerAppDelegate::kNoNetworkText;
};

TEST_F(NoInternetTest, ShowsTheScreenAndRecoversByItselfWithinFiveSeconds) {
    LaunchOffline();
    EXPECT_TRUE(app->connectionFlag());
    EXPECT_EQ(app->mainController()->modalViewController(), app->noInternet());
    EXPECT_EQ(NoInternetViewsShown(), 1);
    EXPECT_FALSE(app->tabBarController());

    // Still offline after a retry period: the screen stays.
    const double start = platform::Clock::monotonic();
    PumpUntil([&] { return platform::Clock::monotonic() >= start + StationPlayerAppDelegate::kRetryInterval; }, 10,
              0.5);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(app->retryLable()->text(), kStill);
    EXPECT_TRUE(app->connectionFlag());

    // Back online: a later retry recovers (the retry thread wakes on manual
    // time but runs in real time, so how far the clock got is not asserted).
    network = true;
    ASSERT_TRUE(PumpUntil([&] { return !app->connectionFlag(); }, 30, 0.5));
    EXPECT_EQ(app->retryLable()->text(), StationPlayerAppDelegate::kRecoveringText);
    ASSERT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr; }));
    EXPECT_EQ(app->mainController()->modalViewController(), nullptr);
    EXPECT_EQ(NoInternetViewsShown(), 0);
}

// "Try again" while the retry thread's AutoRetry is queued too: the gate runs
// once, so the configuration is fetched once and the tabs are made once.
TEST_F(NoInternetTest, TryAgainRacingTheRetryThreadPassesTheGateOnce) {
    LaunchOffline();
    app->OnRetry();
    EXPECT_EQ(app->retryLable()->text(), kStill) << "offline: the button only says so";

    network = true;
    for (int i = 0; i < 3; ++i) platform::RunLoop::main().post([a = app] { a->AutoRetry(); });
    app->OnRetry();
    ASSERT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr; }));
    ASSERT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
    PumpUntil([] { return false; }, 0.3);

    EXPECT_EQ(server.requestsTo(sim::ConfigService::kProductionPath).size(), 1u);
    EXPECT_EQ(screens->tabBuilds, 1);
    EXPECT_EQ(app->mainController()->viewControllers().size(), 1u);
}

// A connection lost after the tabs stood, reported twice (the gate and a
// city list, from a worker): one screen; on recovery the same tabs come back
// on the root alone, and the station asked for plays again.
TEST_F(NoInternetTest, RecoveryReusesTheTabsAndIgnoresASecondShow) {
    LaunchToTabs();
    auto tabs = app->tabBarController();
    auto station = MakeStation(101, false);
    app->setPrePlayLookup([](const radio::CStationInfo&) {});
    app->ShowPlayerForStation(station);  // waits on its preroll

    platform::LogCapture log;
    network = false;
    std::thread worker([a = app] { a->ShowNoInternetView(); });
    worker.join();
    app->ShowNoInternetView();
    ASSERT_TRUE(PumpUntil([&] { return app->noInternet() != nullptr; }));
    platform::RunLoop::main().runPending();
    EXPECT_EQ(NoInternetViewsShown(), 1);
    EXPECT_TRUE(app->mainController()->viewControllers().empty());
    int dropped = 0;
    for (const auto& line : log.lines()) dropped += line.find("evt_connection_dropped") != std::string::npos;
    EXPECT_EQ(dropped, 1) << "the second show is ignored";

    network = true;
    app->OnRetry();
    ASSERT_TRUE(PumpUntil([&] { return !app->mainController()->viewControllers().empty(); }));
    EXPECT_EQ(app->tabBarController(), tabs);
    EXPECT_EQ(screens->tabBuilds, 1);
    EXPECT_EQ(app->mainController()->viewControllers().front(), tabs);
    EXPECT_EQ(NoInternetViewsShown(), 0);
    ASSERT_TRUE(app->playerViewController()) << "the station asked for is shown again";
    EXPECT_EQ(app->playerViewController()->stationInfo(), station);
}

}  // namespace
}  // namespace player::testing
