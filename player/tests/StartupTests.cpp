// Start-up: the splash, the 2.0 s pause, the database, the network gate and
// the tab bar, against the simulator's services on loopback.

#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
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
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CPropertyListMigrate.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/DefaultStationMgr.h"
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
    // Opened on the worker begun at launch; handed over on the main loop.
    EXPECT_TRUE(PumpUntil([&] { return app->database() != nullptr; }));
    EXPECT_FALSE(app->window()->viewWithTag(StationPlayerAppDelegate::kSplashImageTag));

    ASSERT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr && siteIDs > 0 && logins > 0; }));
    radio::CEventMgr::Unregister(this);
    EXPECT_TRUE(server.waitForRequest(sim::ConfigService::kProductionPath));

    // The configuration's limits reached the hub on the main thread.
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    EXPECT_EQ(app->nMaxStationFav(), std::atoi(config->kFavStationNo().c_str()));
    EXPECT_EQ(radio::CHistorySongsMgr::Instance()->SongMaxNum(), std::atoi(config->kHisSongNo().c_str()));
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

// The history grows by itself with every song played: the configuration
// sets its length up to a ceiling, and a number past an int's range is no
// fault either.
TEST_F(StartupTest, TheHistoryKeepsWhatTheConfigurationAsksUpToItsCeiling) {
    const std::string asked = "<HistorySongNo>100</HistorySongNo>";
    const std::string file = sim::ConfigService::ProductionFile();
    ASSERT_NE(file.find(asked), std::string::npos);
    server.respond("GET", sim::ConfigService::kProductionPath,
                   sim::Response::xml(platform::ReplaceAll(file, asked, "<HistorySongNo>99999999999</HistorySongNo>")));
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr; }, 30, 0.5));
    EXPECT_EQ(radio::CHistorySongsMgr::Instance()->SongMaxNum(), StationPlayerAppDelegate::kMaximumHistorySongs);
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

// --- the database, opened off the main loop ---

// The database worker held on a latch: a slow disk. Let go at the latest when
// it goes, so a failed test never leaves the delegate joining it for ever.
class HeldOpening {
public:
    ~HeldOpening() { open(); }
    std::function<StationPlayerAppDelegate::DatabaseOpening()> body() {
        return [released = released_, entered = entered_] {
            *entered = true;
            released.wait();
            return StationPlayerAppDelegate::OpenDatabaseAndRead();
        };
    }
    bool entered() const { return *entered_; }
    void open() {
        if (!opened_.exchange(true)) release_.set_value();
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::shared_ptr<std::atomic<bool>> entered_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> opened_{false};
};

// What a run before this one left in the database: two favourites, three
// stations played, a song played and the default station.
void StoreEarlierRun() {
    platform::testing::OnWorker([] {
        ASSERT_TRUE(radio::LocalDatabase::CopySeedIfMissing());
        sqlite3* db = radio::LocalDatabase::Open();
        ASSERT_NE(db, nullptr);
        for (const char* sql : {
                 "INSERT INTO favorites (id, name, slogan, orderNumber) VALUES (1001, 'Kept One', 's', 1)",
                 "INSERT INTO favorites (id, name, slogan, orderNumber) VALUES (1002, 'Kept Two', 's', 2)",
                 "INSERT INTO history (id, name, slogan) VALUES (2001, 'Played One', 's')",
                 "INSERT INTO history (id, name, slogan) VALUES (2002, 'Played Two', 's')",
                 "INSERT INTO history (id, name, slogan) VALUES (2003, 'Played Three', 's')",
                 "INSERT INTO HistorySongs (id, songName, artist, ablumImageFlag, stationID) "
                 "VALUES (7, 'Song', 'Artist', 0, 2001)",
                 "INSERT INTO DefaultStation (StationId) VALUES (1002)",
             }) {
            char* message = nullptr;
            EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
            sqlite3_free(message);
        }
        sqlite3_close(db);
    });
}

struct ListCounts {
    unsigned favorites = 0, history = 0, historySongs = 0;
    int defaultStation = 0;
    bool operator==(const ListCounts&) const = default;
};
ListCounts CurrentLists() {
    return {radio::CFavoriteMgr::Instance()->GetStationCount(), radio::CHistoryMgr::Instance()->GetStationCount(),
            radio::CHistorySongsMgr::Instance()->GetSongCount(), radio::DefaultStationMgr::shard()->SelectStationId()};
}
void PrintTo(const ListCounts& c, std::ostream* os) {
    *os << "{favorites " << c.favorites << ", history " << c.history << ", songs " << c.historySongs << ", default "
        << c.defaultStation << "}";
}
constexpr ListCounts kEarlierRun{2, 3, 1, 1002};

// While the database worker is held: start-up has run, the main loop turns
// (posted work and timers), the splash stands, and no screen is made.
void ExpectSplashTurningWithoutScreens(StationPlayerAppDelegate& app, const CountingScreens& screens) {
    bool posted = false, fired = false;
    platform::RunLoop::main().post([&] { posted = true; });
    auto timer = platform::Timer::scheduled(0.5, false, [&](platform::Timer&) { fired = true; });
    EXPECT_TRUE(PumpUntil([&] { return posted && fired; }, 5, 0.1)) << "the main loop waits for the worker";
    timer->invalidate();
    EXPECT_TRUE(app.bStartupComplete());
    EXPECT_TRUE(app.splashView()->superview()) << "the splash stays up";
    EXPECT_FALSE(app.splashView()->isHidden());
    EXPECT_EQ(screens.tabBuilds, 0) << "a screen made before the lists";
    EXPECT_FALSE(app.tabBarController());
    EXPECT_EQ(radio::LocalDatabase::Current(), nullptr);
}

// The lists and the configuration come in any order: the tabs are made once,
// after both, with the stored rows already in their lists, and a worker held
// on a slow disk never holds the main loop.
struct OrderCase {
    const char* name;
    bool holdOpen;              // the worker waits until the test lets it go
    bool listsBeforeAnswer;     // let go before the configuration answers (stalled until then)
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class StartOrderTest : public PlayerTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StartOrderTest, NoScreenBeforeTheListsAndTheMainLoopNeverWaits) {
    const OrderCase& c = GetParam();
    StoreEarlierRun();
    HeldOpening held;
    if (c.holdOpen) openDatabase = held.body();
    if (c.listsBeforeAnswer) {
        auto answer = sim::Response::xml(sim::ConfigService::ProductionFile());
        answer.stalled();
        server.respond("GET", sim::ConfigService::kProductionPath, answer);
    }
    std::optional<ListCounts> atTabs;
    screens->onMakeTabRoots = [&] { atTabs = CurrentLists(); };

    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bStartupComplete(); }, 30, 0.5));
    ASSERT_TRUE(server.waitForRequest(sim::ConfigService::kProductionPath, 30));
    if (c.holdOpen) {
        ASSERT_TRUE(PumpUntil([&] { return held.entered(); }));
        ExpectSplashTurningWithoutScreens(*app, *screens);
        if (!c.listsBeforeAnswer) {
            // The configuration's answer is in and handled; the tabs still wait.
            ASSERT_TRUE(PumpUntil([&] { return !app->listenerSession().empty(); }));
            ExpectSplashTurningWithoutScreens(*app, *screens);
        }
        held.open();
    }
    if (c.listsBeforeAnswer) {
        ASSERT_TRUE(PumpUntil([] { return CurrentLists() == kEarlierRun; }));
        EXPECT_EQ(screens->tabBuilds, 0) << "no tabs before the configuration";
        server.releaseStalls();
    }
    ASSERT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr; }));
    ASSERT_TRUE(atTabs);
    EXPECT_EQ(*atTabs, kEarlierRun) << "the tabs were made before the lists were in";
    EXPECT_EQ(screens->tabBuilds, 1);
    EXPECT_NE(radio::LocalDatabase::Current(), nullptr);
    EXPECT_EQ(radio::LocalDatabase::Current(), app->database());
    EXPECT_EQ(app->splashView()->superview(), nullptr);
    auto kept = radio::CStationGuideService::Instance()->GetStationForID(1002);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->favorite());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StartOrderTest,
    ::testing::Values(OrderCase{"ListsBeforeTheStartUp", false, false},
                      OrderCase{"ListsAfterTheConfiguration", true, false},
                      OrderCase{"ListsBetweenStartUpAndConfiguration", true, true}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Every failure the database can meet at start: the same alert and log lines
// as ever, and the player goes on to its tabs without stored lists.
struct StartFailureCase {
    const char* name;
    std::function<void(const std::string& home)> prepare;  // before the launch
    std::optional<std::string> alertPrefix;                // the "Failure" alert's text begins so
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public PlayerTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, AlertAndLogAsEverAndThePlayerGoesOn) {
    const StartFailureCase& c = GetParam();
    // The resource folder is the process's: the next test gets it back.
    struct KeepResources {
        const char* kept = std::getenv("TAVIO_RESOURCES");
        std::string value = kept ? kept : "";
        ~KeepResources() {
            if (kept) setenv("TAVIO_RESOURCES", value.c_str(), 1); else unsetenv("TAVIO_RESOURCES");
            platform::Bundle::resetMain();
        }
    } keepResources;
    c.prepare(std::getenv("TAVIO_HOME"));
    platform::LogCapture log;
    LaunchToTabs();
    EXPECT_TRUE(log.contains("Failed to open database: ")) << "the open's failure is logged";
    std::vector<std::string> failures;
    for (const auto& alert : platform::ui::AlertView::visibleAlerts())
        if (alert->title() == "Failure") failures.push_back(alert->message());
    if (c.alertPrefix) {
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].rfind(*c.alertPrefix, 0), 0u) << failures[0];
    } else {
        EXPECT_TRUE(failures.empty());
    }
    EXPECT_EQ(app->database(), nullptr);
    EXPECT_EQ(CurrentLists(), ListCounts{});
    // The stores have no connection: a favourite is kept in memory only.
    auto station = MakeStation(4242, false);
    radio::CStationGuideService::Instance()->AddStationInfo(station);
    radio::CFavoriteMgr::Instance()->ToggleFavorite(station, 0);
    EXPECT_EQ(radio::CFavoriteMgr::Instance()->GetStationCount(), 1u);
}

// A resource folder with everything but the shipped database.
void WithoutShippedDatabase(const std::string& home) {
    const std::string resources = platform::Bundle::main().resourcePath();
    const std::string without = home + "/resources-without-db";
    std::filesystem::create_directories(without);
    for (const auto& entry : std::filesystem::directory_iterator(resources)) {
        if (entry.path().filename() == radio::LocalDatabase::kFileName) continue;
        std::filesystem::create_symlink(entry.path(), without + "/" + entry.path().filename().string());
    }
    setenv("TAVIO_RESOURCES", without.c_str(), 1);
    platform::Bundle::resetMain();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"NoShippedDatabase", WithoutShippedDatabase,
                    "An error was encountered attempting to create a writable database file. Message: '"},
        StartFailureCase{"DatabaseIsAFolder",
                    [](const std::string&) {
                        std::filesystem::create_directories(radio::LocalDatabase::Path() + "/not-a-file");
                    },
                    std::nullopt}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

// The application quits while the worker still opens the database: the
// worker is joined, the delegate that went is never touched, and the
// connection it opened is closed, whether the delegate terminated first or
// simply went.
TEST_F(StartupTest, QuittingWhileTheDatabaseOpensJoinsTheWorkerAndClosesItsConnection) {
    struct Case {
        const char* name;
        bool terminate;
    };
    for (const Case& c : {Case{"terminated", true}, Case{"released", false}}) {
        SCOPED_TRACE(c.name);
        StoreEarlierRun();
        HeldOpening held;
        openDatabase = held.body();
        Launch();
        ASSERT_TRUE(PumpUntil([&] { return app->bStartupComplete() && held.entered(); }, 30, 0.5));
        std::weak_ptr<StationPlayerAppDelegate> gone = app;
        // Let go while the main thread quits: it joins the worker.
        std::thread letGo([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            held.open();
        });
        if (c.terminate) platform::ui::Application::sharedApplication().terminate();
        EXPECT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
        platform::ui::AlertView::dismissAllSilently();
        platform::ui::Application::resetShared();
        app.reset();
        letGo.join();
        EXPECT_TRUE(gone.expired());
        // The worker's result reaches no delegate and closes its connection.
        platform::RunLoop::main().runPending();
        EXPECT_EQ(OpenDescriptorsOn(radio::LocalDatabase::Path()), 0);
        EXPECT_EQ(radio::LocalDatabase::Current(), nullptr);
        EXPECT_EQ(CurrentLists(), ListCounts{});
        EXPECT_EQ(screens->tabBuilds, 0);
        openDatabase = nullptr;
    }
}

// A second start on the same data: no copy over the stored file, the lists
// the first run stored are read back before the tabs, once each.
TEST_F(StartupTest, ASecondStartReadsBackWhatTheFirstStored) {
    LaunchToTabs();
    auto station = MakeStation(3003, false);
    radio::CStationGuideService::Instance()->AddStationInfo(station);
    radio::CFavoriteMgr::Instance()->ToggleFavorite(station, 0);
    radio::CHistoryMgr::Instance()->AddStationByID(3003);
    ASSERT_EQ(radio::CFavoriteMgr::Instance()->GetStationCount(), 1u);

    std::optional<ListCounts> atTabs;
    screens = std::make_shared<CountingScreens>();
    screens->onMakeTabRoots = [&] { atTabs = CurrentLists(); };
    Relaunch();
    ASSERT_TRUE(PumpUntil([&] { return app->tabBarController() != nullptr; }, 30, 0.5));
    ASSERT_TRUE(atTabs);
    EXPECT_EQ(*atTabs, (ListCounts{1, 1, 0}));
    EXPECT_EQ(CurrentLists(), (ListCounts{1, 1, 0}));
    auto back = radio::CStationGuideService::Instance()->GetStationForID(3003);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->favorite());
    EXPECT_EQ(OpenDescriptorsOn(radio::LocalDatabase::Path()), 1);
}

// A stored file holds as many rows as another player, or a damaged file,
// put there: each list goes in a bounded number of rows a turn of the main
// loop, whatever the file's size, and a station stored twice is listed once.
TEST_F(StartupTest, LongStoredListsGoInABoundedNumberOfRowsATurn) {
    constexpr unsigned kRows = 3 * StationPlayerAppDelegate::kStoredRowsPerTurn + 7;
    platform::testing::OnWorker([] {
        ASSERT_TRUE(radio::LocalDatabase::CopySeedIfMissing());
        sqlite3* db = radio::LocalDatabase::Open();
        ASSERT_NE(db, nullptr);
        auto exec = [db](const std::string& sql) {
            char* message = nullptr;
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
                << (message ? message : "");
            sqlite3_free(message);
        };
        exec("BEGIN");
        for (unsigned i = 0; i < kRows; ++i) {
            const std::string id = std::to_string(10000 + i);
            exec("INSERT INTO favorites (id, name, slogan, orderNumber) VALUES (" + id + ", 'F', 's', " +
                 std::to_string(i + 1) + ")");
            exec("INSERT INTO history (id, name, slogan) VALUES (" + id + ", 'H', 's')");
            exec("INSERT INTO HistorySongs (id, songName, artist, ablumImageFlag, stationID) VALUES (" + id +
                 ", 'Song', 'Artist', 0, " + id + ")");
        }
        // The first station once more, in both lists.
        exec("INSERT INTO favorites (id, name, slogan, orderNumber) VALUES (10000, 'F', 's', " +
             std::to_string(kRows + 1) + ")");
        exec("INSERT INTO history (id, name, slogan) VALUES (10000, 'H', 's')");
        exec("COMMIT");
        sqlite3_close(db);
    });
    HeldOpening held;
    openDatabase = held.body();
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bStartupComplete() && held.entered(); }, 30, 0.5));
    ASSERT_TRUE(PumpUntil([&] { return !app->listenerSession().empty(); }));

    // Each turn of the main loop: how many rows the lists gained since the last.
    auto rowsIn = [] {
        const ListCounts now = CurrentLists();
        return std::size_t{now.favorites} + now.history + now.historySongs;
    };
    std::size_t last = rowsIn(), most = 0;
    int partialTurns = 0;
    bool ticking = true;
    std::function<void()> tick = [&] {
        if (!ticking) return;
        const std::size_t now = rowsIn();
        most = std::max(most, now - last);
        if (now != last && now < 3 * std::size_t{kRows}) ++partialTurns;
        last = now;
        platform::RunLoop::main().post(tick);
    };
    platform::RunLoop::main().post(tick);
    held.open();
    const bool tabs = PumpUntil([&] { return app->tabBarController() != nullptr; });
    ticking = false;
    platform::RunLoop::main().runPending();
    ASSERT_TRUE(tabs);
    most = std::max(most, rowsIn() - last);  // the turn that made the tabs
    EXPECT_LE(most, std::size_t{StationPlayerAppDelegate::kStoredRowsPerTurn});
    EXPECT_GE(partialTurns, 2) << "the main loop turned while the lists went in";
    EXPECT_EQ(CurrentLists(), (ListCounts{kRows, kRows, kRows, 0}));
}

// What an older version kept in the user defaults is read on the database
// worker, never in a task of the main loop (the check by kind would fail the
// test), and moved once the stored lists are in.
TEST_F(StartupTest, TheOldFavoritesAreReadOnTheDatabaseWorker) {
    platform::Value songs, stations;
    for (std::size_t i = 0; i <= radio::CPropertyListMigrate::kMaximumOldEntries; ++i) {
        const std::string n = std::to_string(i + 1);
        songs.push_back(platform::Value::dict({{"Title", "Old song " + n}, {"Artist", "Artist"}}));
        stations.push_back(platform::Value::dict({{"name", "Old " + n}, {"identifier", std::to_string(5000 + i)}}));
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(radio::CPropertyListMigrate::kOldSongsKey, songs);
    defaults.setObject(radio::CPropertyListMigrate::kOldStationsKey, stations);
    LaunchToTabs();
    EXPECT_GT(radio::CFavoriteSongsMgr::Instance()->GetSongCount(), 0u);
    EXPECT_GT(radio::CFavoriteMgr::Instance()->GetStationCount(), 0u);
    EXPECT_TRUE(defaults.objectForKey(radio::CPropertyListMigrate::kOldSongsKey).isNull());
    EXPECT_TRUE(defaults.objectForKey(radio::CPropertyListMigrate::kOldStationsKey).isNull());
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

// The check copies the shipped file: on a worker, as at start.
std::optional<std::string> CheckAndCreateOnWorker() {
    return platform::testing::OnWorker([] { return StationPlayerAppDelegate::CheckAndCreateDatabase(); });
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
    EXPECT_FALSE(CheckAndCreateOnWorker());
    ASSERT_TRUE(std::filesystem::exists(radio::LocalDatabase::Path()));
    const auto copied = std::filesystem::file_size(radio::LocalDatabase::Path());
    EXPECT_FALSE(CheckAndCreateOnWorker());
    EXPECT_EQ(std::filesystem::file_size(radio::LocalDatabase::Path()), copied);
    // A damaged one is set aside and copied again, and the alert says so.
    std::filesystem::resize_file(radio::LocalDatabase::Path(), 7);
    EXPECT_EQ(CheckAndCreateOnWorker(),
              radio::LocalDatabase::DamagedFileMessage(radio::LocalDatabase::Path() + ".damaged"));
    EXPECT_EQ(std::filesystem::file_size(radio::LocalDatabase::Path() + ".damaged"), 7u);
    EXPECT_EQ(std::filesystem::file_size(radio::LocalDatabase::Path()), copied);

    // A home where no Documents folder can be made (under a plain file).
    const std::string home = std::getenv("TAVIO_HOME");
    const std::string blocked = home + "/a-file";
    { std::ofstream(blocked) << "x"; }
    setenv("TAVIO_HOME", (blocked + "/home").c_str(), 1);
    EXPECT_EQ(CheckAndCreateOnWorker(),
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
    auto failure = CheckAndCreateOnWorker();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("An error was encountered attempting to create a writable database file. Message: '", 0), 0u);
    if (resources) setenv("TAVIO_RESOURCES", kept.c_str(), 1); else unsetenv("TAVIO_RESOURCES");
    platform::Bundle::resetMain();
}

}  // namespace
}  // namespace player::testing
