// Start-up: the splash, the 2.0 s pause, the database, the network gate and
// the tab bar, against the simulator's services on loopback.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "player/NetworkGate.h"
#include "player/tests/PlayerTestSupport.h"
#include "radio/CBaseXMLService.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CUtil.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/LocalDatabase.h"
#include "radio/RadioEvents.h"
#include "radio/CEventMgr.h"
#include "sim/ConfigService.h"
#include "sim/Response.h"

namespace player::testing {
namespace {

using StartupTest = PlayerTest;

// Descriptors of this process open on the file at `path`.
int OpenDescriptorsOn(const std::string& path) {
    int count = 0;
    std::error_code ec;
    const auto wanted = std::filesystem::canonical(path, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target == wanted) ++count;
    }
    return count;
}

TEST_F(StartupTest, RunsTwoSecondsAfterLaunchThenFetchesConfigurationSiteIdsLoginAndBuildsTabs) {
    platform::Clock::useManualTime();
    int siteIDs = 0, logins = 0;
    radio::CEventMgr::Register(this, [&](const platform::Notification&) { ++siteIDs; }, radio::kSiteIDCompleteEvent);
    radio::CEventMgr::Register(this, [&](const platform::Notification&) { ++logins; }, radio::kUserAuthCompleteEvent);

    Launch();
    ASSERT_TRUE(app->window());
    auto splash = std::dynamic_pointer_cast<platform::ui::ImageView>(
        app->window()->viewWithTag(StationPlayerAppDelegate::kSplashImageTag));
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->image()) << "splash.png";
    auto version = std::dynamic_pointer_cast<platform::ui::Label>(
        app->window()->viewWithTag(StationPlayerAppDelegate::kVersionLabelTag));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), "0.1");
    EXPECT_FALSE(version->isHidden());
    platform::RunLoop::main().runFor(StationPlayerAppDelegate::kStartUpDelay - 0.1);
    EXPECT_EQ(radio::StationPlayerAppDelegate::Instance(), nullptr) << "the hub answers only after start-up";
    EXPECT_FALSE(app->bStartupComplete());

    platform::RunLoop::main().runFor(0.2);
    EXPECT_TRUE(app->bStartupComplete());
    EXPECT_EQ(radio::StationPlayerAppDelegate::Instance(), app.get());
    EXPECT_NE(app->database(), nullptr);
    EXPECT_FALSE(app->window()->viewWithTag(StationPlayerAppDelegate::kSplashImageTag));

    ASSERT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr && siteIDs > 0 && logins > 0; }));
    radio::CEventMgr::Unregister(this);
    EXPECT_TRUE(server.waitForRequest(sim::ConfigService::kProductionPath));

    // The configuration's limits reached the hub on the main thread.
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    EXPECT_EQ(app->nMaxStationFav(), std::atoi(config->kFavStationNo().c_str()));
    EXPECT_FALSE(app->listenerSession().empty());

    // The four tabs, on the root of the main controller, and the splash gone.
    const auto& tabs = app->tabBarController()->viewControllers();
    ASSERT_EQ(tabs.size(), 4u);
    std::vector<std::string> titles;
    for (const auto& tab : tabs) titles.push_back(tab->tabBarItem()->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Stations", "Favorites", "History", "Locals"}));
    ASSERT_EQ(app->mainController()->viewControllers().size(), 1u);
    EXPECT_EQ(app->mainController()->viewControllers()[0], app->tabBarController());
    EXPECT_EQ(app->splashView()->superview(), nullptr);
    EXPECT_TRUE(app->loadingView());
}

// The fetch waits on the network for up to its time-out: the main loop keeps
// turning meanwhile, and the tabs come once the answer does.
TEST_F(StartupTest, ConfigurationFetchDoesNotHoldTheMainThread) {
    auto answer = sim::Response::xml(sim::ConfigService::ProductionFile());
    answer.stalled();
    server.respond("GET", sim::ConfigService::kProductionPath, answer);
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bStartupComplete(); }, 30, 0.5));
    ASSERT_TRUE(server.waitForRequest(sim::ConfigService::kProductionPath, 30));

    bool turned = false;
    platform::RunLoop::main().post([&] { turned = true; });
    ASSERT_TRUE(PumpUntil([&] { return turned; }, 5));
    EXPECT_FALSE(app->tabBarController()) << "no tabs before the configuration";

    server.releaseStalls();
    EXPECT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr; }));
}

// A configuration that forces an upgrade: the alert, and no tabs.
TEST_F(StartupTest, ForcedUpgradeStopsBeforeTheTabs) {
    server.respond("GET", sim::ConfigService::kProductionPath,
                   sim::Response::xml(sim::ConfigService::ProductionFile("99.0", true)));
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bForcedUpgrade(); }, 30, 0.5));
    ASSERT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
    PumpUntil([] { return false; }, 0.3);
    auto alerts = platform::ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Upgrade");
    EXPECT_FALSE(app->tabBarController());
    EXPECT_TRUE(app->mainController()->viewControllers().empty());
}

TEST_F(StartupTest, OpensTheDatabaseOnce) {
    LaunchToTabs();
    EXPECT_EQ(OpenDescriptorsOn(radio::LocalDatabase::Path()), 1);
    EXPECT_EQ(app->database(), radio::LocalDatabase::Current());
}

TEST(NetworkGateTest, ServiceHostOnLoopbackCountsAsReachable) {
    struct Case {
        const char* name;
        const char* configurationURL;
        bool connected;
    };
    // What the interfaces say of the internet route is the machine's own
    // business; a loopback host is reachable whatever it says.
    const Case cases[] = {
        {"numeric loopback", "http://127.0.0.1:8080", true},
        {"other loopback address", "http://127.3.2.1", true},
        {"localhost", "http://localhost:9000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TavioConfigurationURL", c.configurationURL, 1);
        EXPECT_EQ(NetworkGate::IsConnected(), c.connected);
    }
    unsetenv("TavioConfigurationURL");
}

// With no route to the internet, a service host elsewhere is not reachable:
// the gate says no (and the player shows its no-internet screen); the same
// host with a route says yes.
TEST(NetworkGateTest, AHostElsewhereNeedsARoute) {
    struct Case {
        const char* name;
        const char* configurationURL;
        bool route;
        bool connected;
    };
    const Case cases[] = {
        {"remote host, no route", "http://config.tavio.example", false, false},
        {"remote address, no route", "http://192.0.2.7:8080", false, false},
        {"remote host, a route", "http://config.tavio.example", true, true},
        {"loopback, no route", "http://127.0.0.1:8080", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radio::CUtil::SetFlagsProbe([route = c.route](const std::string&) -> std::optional<std::uint32_t> {
            return route ? std::optional<std::uint32_t>(radio::CUtil::kReachable) : std::nullopt;
        });
        setenv("TavioConfigurationURL", c.configurationURL, 1);
        EXPECT_EQ(NetworkGate::IsConnected(), c.connected);
    }
    radio::CUtil::SetFlagsProbe({});
    unsetenv("TavioConfigurationURL");
}

// The model reported for the machine.
TEST(StartupNames, MachineNamesMapAsTheTableSays) {
    struct Case {
        const char* machine;
        const char* model;
    };
    const Case cases[] = {{"iPhone3,3", "Verizon iPhone 4"}, {"iPod4,1", "iPod Touch 4G"}, {"iPad2,2", "iPad 2 (GSM)"},
                          {"i386", "Simulator"},           {"x86_64", "x86_64"},           {"", ""},
                          {"iPhone9,9", "iPhone9,9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        EXPECT_EQ(StationPlayerAppDelegate::ConvertPlatformName(c.machine), c.model);
    }
}

// The database check: in place, copied, or one of the five failures' messages.
TEST(StartupDatabase, CheckAndCreateCopiesOnceAndNamesEveryFailure) {
    using Failure = StationPlayerAppDelegate::DatabaseFailure;
    EXPECT_EQ(StationPlayerAppDelegate::DatabaseFailureMessage(Failure::FileManagerInvalid),
              "An error was encountered validating the database. (fileManager invalid) Retry.  If the problem "
              "persists, please reinstall the application.");
    EXPECT_EQ(StationPlayerAppDelegate::DatabaseFailureMessage(Failure::PathsInvalid),
              "An error was encountered validating the database.  (paths invalid) Retry.  If the problem persists, "
              "please reinstall the application.");
    EXPECT_EQ(StationPlayerAppDelegate::DatabaseFailureMessage(Failure::CopyFailed, "disk full"),
              "An error was encountered attempting to create a writable database file. Message: 'disk full'.");
    EXPECT_EQ(StationPlayerAppDelegate::DatabaseFailureMessage(Failure::CopyFailed),
              "An error was encountered attempting to create a writable database file.");

    // A first start copies the shipped file; a second leaves it alone.
    EXPECT_FALSE(StationPlayerAppDelegate::CheckAndCreateDatabase());
    ASSERT_TRUE(std::filesystem::exists(radio::LocalDatabase::Path()));
    std::filesystem::resize_file(radio::LocalDatabase::Path(), 7);
    EXPECT_FALSE(StationPlayerAppDelegate::CheckAndCreateDatabase());
    EXPECT_EQ(std::filesystem::file_size(radio::LocalDatabase::Path()), 7u);

    // A home where no Documents folder can be made (under a plain file).
    const std::string home = std::getenv("TAVIO_HOME");
    const std::string blocked = home + "/a-file";
    { std::ofstream(blocked) << "x"; }
    setenv("TAVIO_HOME", (blocked + "/home").c_str(), 1);
    EXPECT_EQ(StationPlayerAppDelegate::CheckAndCreateDatabase(),
              StationPlayerAppDelegate::DatabaseFailureMessage(Failure::DocumentsMissing));
    EXPECT_NE(StationPlayerAppDelegate::DatabaseFailureMessage(Failure::DocumentsMissing)
                  .find("(document directory not located)"),
              std::string::npos);
    setenv("TAVIO_HOME", home.c_str(), 1);

    // No shipped database to copy: the copy fails with its reason.
    std::filesystem::remove(radio::LocalDatabase::Path());
    const char* resources = std::getenv("TAVIO_RESOURCES");
    const std::string kept = resources ? resources : "";
    setenv("TAVIO_RESOURCES", (home + "/no-resources").c_str(), 1);
    platform::Bundle::resetMain();
    auto failure = StationPlayerAppDelegate::CheckAndCreateDatabase();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("An error was encountered attempting to create a writable database file. Message: '", 0), 0u);
    if (resources) setenv("TAVIO_RESOURCES", kept.c_str(), 1); else unsetenv("TAVIO_RESOURCES");
    platform::Bundle::resetMain();
}

}  // namespace
}  // namespace player::testing
