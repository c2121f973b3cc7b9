// The ad runtime's stores on their own thread: every path the main loop
// takes through them with the largest store it accepts stays a short task
// and runs no statement on the main thread; two processes share one store
// without holding each other's commits; and the cache folder's clean-up
// never takes a loader's work in progress.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ads/lumina/LuminaAdManager.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMSlotData.h"
#include "ads/lumina/LuminaCacheFolder.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/foundation/Thread.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "platform/web/WebView.h"
#include "sim/Server.h"

extern char** environ;

namespace lumina {
namespace {

using tracking::LuminaAnalyticsManager;

// The largest store the paths below are measured with.
constexpr int kAds = 2000;

std::string Id(int i) { return "ad-" + std::to_string(i); }

// Counts the statements the stores run on the main thread while set.
std::atomic<int> gMainThreadStatements{0};

int CountMainThreadStatement(unsigned, void*, void*, void*) {
    if (platform::Thread::isMainThread()) ++gMainThreadStatements;
    return 0;
}

class StoreThreadTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.start());
        host_ = sim::LuminaAdHost::Of(server_);
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        // Every statement of both stores is watched from here on.
        LuminaStoreThread::run([] {
            sqlite3_trace_v2(MMCachedAdDatabase::sharedInstance().database(), SQLITE_TRACE_STMT,
                             CountMainThreadStatement, nullptr);
            sqlite3_trace_v2(LuminaCachedCloseButtonDatabase::sharedInstance().database(), SQLITE_TRACE_STMT,
                             CountMainThreadStatement, nullptr);
        });
        gMainThreadStatements = 0;
    }
    void TearDown() override {
        LuminaAdServer::resetShared();
        platform::RunLoop::main().reset();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaTest::TearDown();
    }

    std::string cache() const { return link_->cachedAdsFolderPath(); }

    // kAds stored ads of slot type 3, each with a picture and its folder,
    // written in the test body (one transaction on the store thread).
    void storeManyAds() {
        const auto png = platform::ui::Image::blank(320, 50)->pngRepresentation();
        ASSERT_TRUE(png);
        auto& files = platform::FileManager::defaultManager();
        for (int i = 0; i < kAds; ++i) ASSERT_TRUE(files.createDirectory(cache() + "/" + Id(i), true));
        const bool stored = LuminaStoreThread::run([&] {
            bool all = true;
            db().inOneTransaction([&] {
                for (int i = 0; i < kAds; ++i) {
                    MMCachedAd ad;
                    ad.adID = Id(i);
                    ad.adVersion = 1;
                    ad.adSlotType = 3;
                    ad.width = 320;
                    ad.height = 50;
                    ad.maxImpressions = 1000;
                    ad.adWeight = 1;
                    ad.imageData = *png;
                    all = db().insertCachedAd(ad) && all;
                }
            });
            return all;
        });
        ASSERT_TRUE(stored);
    }

    // A configuration listing every stored ad at its version, each control
    // raising its impression limit to `limit`.
    MMSlotZeroResponse ConfigurationOfAll(int limit) {
        std::vector<MMAdDownload> downloads;
        for (int i = 0; i < kAds; ++i) {
            MMAdDownload d;
            d.setAdID(Id(i));
            d.setAdVersion(1);
            d.setBundleURL(server_.url("/ad/packages/" + Id(i) + ".zip"));
            d.setAdControlPlist("{adID = \"" + Id(i) + "\"; adVersion = 1; adSlotType = 3; width = 320; height = 50; "
                                "maxImpressions = " + std::to_string(limit) + ";}");
            downloads.push_back(std::move(d));
        }
        MMSlotZeroResponse configuration;
        configuration.setAdDownloads(std::move(downloads));
        return configuration;
    }

    static bool Wait(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 120, 0); }

    sim::Server server_{0};
    std::shared_ptr<sim::LuminaAdHost> host_;
};

// Each path the main loop takes through a store of kAds ads with pictures:
// its answer is right, and no statement of the stores ran on the main
// thread (their statements say so by kind, whatever the store's size).
TEST_F(StoreThreadTest, EveryPathThroughTheLargestStoreLeavesTheMainLoopShort) {
    storeManyAds();
    // A listing reads no picture, only its bytes.
    {
        const auto all = db().retrieveAllAds();
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), static_cast<std::size_t>(kAds));
        EXPECT_FALSE(all->front()->image);
        EXPECT_TRUE(all->front()->imageData);
    }
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    settle();
    struct Case {
        const char* name;
        // Starts the path on the main loop (a posted task) and answers
        // whether its result is there yet.
        std::function<std::function<bool()>()> start;
    };
    std::shared_ptr<MMCachedAd> picked;
    const MMSlotZeroResponse rewrite = ConfigurationOfAll(kAds + 7);  // built here, not in a loop task
    const Case cases[] = {
        {"request naming the cached ads",
         [&] {
             platform::RunLoop::main().post([&] { server->startCacheLoad(); });
             return std::function<bool()>([&] { return !host_->configurationRequests().empty(); });
         }},
        {"pick",
         [&] {
             platform::RunLoop::main().post([&] {
                 LuminaAdSlot slot;
                 slot.adSlotType = 3;
                 server->nextAdForAdView(slot, [&](std::shared_ptr<MMCachedAd> ad) { picked = std::move(ad); });
             });
             return std::function<bool()>([&] { return picked != nullptr; });
         }},
        {"impression",
         [&] {
             platform::RunLoop::main().post([&] {
                 ASSERT_TRUE(picked);
                 EXPECT_TRUE(picked->recordSelection());
                 EXPECT_TRUE(picked->recordImpression());
                 EXPECT_TRUE(picked->recordImpressionForCap());
             });
             return std::function<bool()>([&] {
                 LuminaStoreThread::drain();
                 return db().runImpressionsForAdID(*picked->adID) == 1;
             });
         }},
        {"configuration rewrite",
         [&] {
             platform::RunLoop::main().post([&] { server->downloadAdsFromAdServer(rewrite); });
             return std::function<bool()>([&] {
                 const auto pass = LuminaAdServer::passState();
                 return pass.passSize == kAds && pass.finished == kAds;
             });
         }},
    };
    host_->setConfiguration(sim::LuminaConfiguration{});  // the request's answer lists nothing
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gMainThreadStatements = 0;
        const auto done = c.start();
        ASSERT_TRUE(Wait(done));
        settle();
        EXPECT_EQ(gMainThreadStatements.load(), 0) << "statements of the stores ran on the main thread";
    }
    // The answers.
    for (int i : {0, kAds / 2, kAds - 1}) {
        const auto ad = db().storedAdWithID(Id(i));
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->maxImpressions, kAds + 7) << "the configuration's control was applied";
    }
    EXPECT_EQ(LuminaAdServer::passState().toComplete.size(), 0u) << "cached ads end without a transfer";
    EXPECT_TRUE(host_->served().empty()) << "no package was fetched";
    const std::string query = host_->configurationRequests()[0];
    EXPECT_NE(query.find(Id(0) + "+1+"), std::string::npos);
    EXPECT_NE(query.find(Id(kAds - 1) + "+1+"), std::string::npos);
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->image) << "the ad handed out has its picture, decoded off the main loop";
    const auto shown = db().storedAdWithID(*picked->adID);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->impressions, 1);
    EXPECT_TRUE(shown->lastDisplayDate);
    EXPECT_EQ(db().retreiveAdCapImpressions()->size(), 1u);
}

// While another connection (another player) holds a read open on the
// store, this player's impressions and its configuration still commit at
// once: the write-ahead log keeps readers and the writer apart.
TEST_F(StoreThreadTest, AnotherPlayersOpenReadHoldsNoCommit) {
    {
        MMCachedAd ad;
        ad.adID = "shared";
        ad.maxImpressions = 100;
        ASSERT_TRUE(db().insertCachedAd(ad));
    }
    const std::string path = tracking::MMSQLite3DB::pathForDatabase("MMAdCache", "Lumina/MMAdCache");
    std::atomic<bool> reading{false}, release{false};
    std::thread reader([&] {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        sqlite3_exec(other, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(other, "SELECT count(*) FROM cachedAds", -1, &select, nullptr);
        sqlite3_step(select);  // the read lock is held from here
        reading = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sqlite3_finalize(select);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // A commit the read held would wait out the busy time-out and fail:
        // the reader lets go only after the last of them.
        EXPECT_TRUE(db().countImpressionForAdWithID("shared"));
        MMCachedAd shown;
        shown.adID = "shared";
        EXPECT_TRUE(db().saveCapImpressionDataForAd(shown));
    }
    release = true;
    reader.join();
    EXPECT_EQ(db().storedAdWithID("shared")->impressions, 5);
    EXPECT_EQ(db().retreiveAdCapImpressions()->size(), 5u) << "impressions of one moment keep a row each";
}

// A wait for the store thread is the caller's fault inside a main-loop task
// (said before the wait), and allowed in a test's body and on workers.
TEST_F(StoreThreadTest, AWaitForTheStoreThreadInsideAMainLoopTaskIsReported) {
    platform::testing::MainThreadViolations violations;
    EXPECT_EQ(LuminaStoreThread::run([] { return 7; }), 7);
    EXPECT_EQ(platform::testing::OnWorker([] { return LuminaStoreThread::run([] { return 8; }); }), 8);
    EXPECT_TRUE(violations.take().empty()) << "a test's body and a worker may wait";
    int answer = 0;
    platform::RunLoop::main().post([&] { answer = LuminaStoreThread::run([] { return 9; }); });
    ASSERT_TRUE(Wait([&] { return answer != 0; }));
    EXPECT_EQ(answer, 9);
    EXPECT_EQ(violations.take(),
              (std::vector<std::string>{"a main-loop task's wait for the Lumina store thread"}));
    // On the store thread itself a job runs its own work at once.
    platform::RunLoop::main().post([&] {
        LuminaStoreThread::perform([&] { answer = LuminaStoreThread::run([] { return 10; }); });
    });
    ASSERT_TRUE(Wait([&] { return answer == 10; }));
    EXPECT_TRUE(violations.take().empty());
}

// The view's notices that end a request, counted.
class CountingDelegate : public LuminaAdViewDelegate {
public:
    bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override {
        ++noAd;
        return true;
    }
    int noAd = 0;
};

// The store thread held (a big job, another process's lock): every public
// path that asks it something from the main loop hands its work over and
// returns; the main loop keeps turning with short tasks meanwhile, and
// each path answers, once, when the thread is free again.
TEST_F(StoreThreadTest, WhileTheStoreThreadIsHeldTheMainLoopTurnsAndEveryPathAnswersOnceAfter) {
    auto& files = platform::FileManager::defaultManager();
    const auto stored = std::make_shared<MMCachedAd>();
    stored->adID = "ad-1";
    stored->adVersion = 1;
    stored->adSlotType = 3;
    stored->width = 320;
    stored->height = 50;
    stored->maxImpressions = 100;
    stored->avcClassName = "LuminaAdViewController";  // the plain controller: no format's own work
    stored->userAgent = "Old/1";
    ASSERT_TRUE(db().insertCachedAd(*stored));
    ASSERT_TRUE(files.createDirectory(cache() + "/ad-1", true));
    // The tracker runs (the views prepare only then), with its own host.
    sim::Server trackingHost;
    ASSERT_TRUE(trackingHost.installService("tracking"));
    ASSERT_TRUE(trackingHost.start());
    setEnv("TavioLuminaTrackingServerURL", trackingHost.url(""));
    LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    // The main thread's copy of the qualified ads, read before the thread is held.
    LuminaAdServer::refreshPickSnapshot();
    settle();
    ASSERT_TRUE(LuminaAdServer::hasPickSnapshot());
    // The loaders report to the recording side from here on.
    const auto registration = MMAdServerLink::registerLink(link_);

    // A host page with its registered slot, loaded before the thread is held.
    auto webView = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
    const std::string key = LuminaAdManager::webViewKey(webView.get());
    (void)db().incrementWebViewLocatingForAdSlotID("page-slot", "", 3, {320, 50}, {}, {}, key);
    webView->loadHTMLString("<p>host</p>", std::nullopt);
    ASSERT_TRUE(Wait([&] { return webView->request().valueForHTTPHeaderField("User-Agent").has_value(); }));
    const std::string pageAgent = *webView->request().valueForHTTPHeaderField("User-Agent");
    ASSERT_NE(pageAgent, "Old/1");

    auto delegate = std::make_shared<CountingDelegate>();
    const auto view = [&](platform::ui::Rect frame) {
        auto v = std::make_shared<LuminaAdView>(frame);
        v->setDelegate(delegate);
        return v;
    };
    const auto loaded = [](const std::shared_ptr<LuminaAdView>& v) { return v->adVC() && v->adVC()->ad() ? 1 : 0; };
    auto picking = view({0, 0, 0, 0});
    auto pickingWithKeywords = view({0, 0, 0, 0});
    auto byID = view({0, 0, 0, 0});
    auto fixed = view({0, 0, 320, 50});
    auto onPage = view({0, 0, 320, 50});
    auto html = MMHTMLAdViewController::create();
    html->setAd(std::make_shared<MMCachedAd>(*stored));

    bool open = false;  // the store thread is free again
    struct Row {
        const char* name;
        std::function<void()> ask;     // on the main loop
        std::function<int()> answers;  // on the main loop, how often it was answered
        int atOnce = 0;                // answered from the main thread's copy, in the call
    };
    int qualified = 0, fits = 0, valid = 0, listed = 0, picked = 0, request = 0;
    const auto count = [](int& n, bool expected) { return [&n, expected](bool answer) { n += answer == expected ? 1 : 100; }; };
    const auto countAd = [](int& n) {
        return [&n](std::shared_ptr<MMCachedAd> ad) { n += ad && ad->adID == std::optional<std::string>("ad-1") ? 1 : 100; };
    };
    const Row rows[] = {
        {"pick (prepare now), from the copy",
         [&] { EXPECT_TRUE(picking->prepareWithSlotType(3, "top", {}, {}, std::nullopt, true)); },
         [&] { return loaded(picking); }, 1},
        {"pick with keywords (prepare now)",
         [&] { EXPECT_TRUE(pickingWithKeywords->prepareWithSlotType(3, "top", {"news"}, {}, std::nullopt, true)); },
         [&] { return loaded(pickingWithKeywords); }},
        {"lookup (load by id)", [&] { EXPECT_TRUE(byID->loadAdWithID("ad-1", std::nullopt)); },
         [&] { return loaded(byID); }},
        {"lookup and qualification (prepare by id), from the copy",
         [&] { EXPECT_TRUE(fixed->prepareWithadID("slot", "ad-1")); }, [&] { return loaded(fixed); }, 1},
        {"host page's ad (slot, lookup, fit)",
         [&] { EXPECT_TRUE(onPage->populateWithadID(*webView, "ad-1")); },
         [&] { return onPage->webPageView() ? 1 : 0; }},
        {"qualifiedAd", [&] { server->qualifiedAd(stored, "", count(qualified, true)); }, [&] { return qualified; }},
        {"adFitsSlot",
         [&] {
             MMSlotData slot;
             slot.adSlotType = 3;
             slot.adSlotID = "top";
             server->adFitsSlot(slot, "ad-1", count(fits, true));
         },
         [&] { return fits; }},
        {"isAdValidForSlot", [&] { server->isAdValidForSlot(stored, "", {}, {}, count(valid, true)); },
         [&] { return valid; }},
        {"nextAdFromList", [&] { server->nextAdFromList({stored}, "", {}, {}, countAd(listed)); },
         [&] { return listed; }},
        {"nextAdForAdView",
         [&] {
             LuminaAdSlot slot;
             slot.adSlotType = 3;
             server->nextAdForAdView(slot, countAd(picked));
         },
         [&] { return picked; }},
        {"loader's cache check",
         [&] {
             EXPECT_TRUE(MMCachedAdLoader::create()->downloadAd("ad-1", 1, std::nullopt,
                                                                server_.url("/ad/packages/ad-1.zip")));
         },
         [&] { return static_cast<int>(link_->reports.size()); }},
        {"configuration request's cache list",
         [&] {
             server->slotZeroURLRequest([&](platform::net::URLRequest r) {
                 request += r.url().absoluteString().find("&c=ad-1+1+") != std::string::npos ? 1 : 100;
             });
         },
         [&] { return request; }},
        // Its answer is the store's record, read once the thread is free.
        {"user agent of an HTML ad's page", [&] { html->webViewDidFinishLoad(*webView); },
         [&] { return open && db().storedAdWithID("ad-1")->userAgent == std::optional<std::string>(pageAgent) ? 1 : 0; }},
    };

    // Held as a long job or another process's lock would hold it; it lets
    // go by itself after a bound, so that a path that still waited fails
    // (the wait is reported) instead of hanging.
    std::mutex mutex;
    std::condition_variable opened;
    platform::TestGate gate;
    gate.set([&] {
        std::unique_lock lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    });
    std::atomic<bool> held{false};
    LuminaStoreThread::perform([&] {
        held = true;
        gate.pass();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (const auto& row : rows) platform::RunLoop::main().post([&row] { row.ask(); });
    // The main loop goes on, counted in turns, not timed: work posted after
    // the asks runs, turn after turn, and a timer fires. A path that waited
    // for the held thread is reported by kind (checkWaits) before it waits.
    bool turned = false, fired = false;
    int turns = 0;
    std::function<void()> turn = [&] {
        if (++turns < 50) platform::RunLoop::main().post(turn);
    };
    platform::RunLoop::main().post([&] { turned = true; });
    platform::RunLoop::main().post(turn);
    platform::RunLoop::main().performAfterDelay(this, "held", {}, 1, [&] { fired = true; });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return turned && fired && turns >= 50; }, 15, 0.25));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.answers(), row.atOnce) << "answered before the store thread was free, or not from the copy";
    }
    EXPECT_TRUE(pickingWithKeywords->loadPending() && byID->loadPending() && onPage->loadPending());
    EXPECT_FALSE(picking->loadPending() || fixed->loadPending());
    EXPECT_EQ(html->ad()->userAgent, std::optional<std::string>(pageAgent)) << "the page's own record takes it at once";

    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(Wait([&] {
        return std::all_of(std::begin(rows), std::end(rows), [](const Row& row) { return row.answers() > 0; });
    }));
    settle();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.answers(), 1) << "answered once, with the right answer";
    }
    EXPECT_EQ(delegate->noAd, 0) << "no request ended without its ad";
    EXPECT_EQ(link_->reports.back(), (testing::RecordingLink::Report{"ad-1", true, false}));
    EXPECT_EQ(db().storedAdWithID("ad-1")->userAgent, std::optional<std::string>(pageAgent));
    onPage->dismissWebViewAd();
    for (const auto& v : {picking, pickingWithKeywords, byID, fixed, onPage}) v->setAdVC(nullptr);
    LuminaAdServer::resetShared();
    lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
    LuminaAnalyticsManager::resetShared();
    trackingHost.stop();
}

// --- two processes ---

constexpr const char* kChildHome = "TAVIO_LUMINA_STORE_CHILD_HOME";
constexpr const char* kChildRounds = "TAVIO_LUMINA_STORE_CHILD_ROUNDS";
constexpr int kChildImpressions = 150;

std::string Getenv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Run in a child process of this binary by the case below; skipped in an
// ordinary run. Counts impressions of one shared ad and rewrites a
// configuration of 50 ads, each a transaction of its own, as a second
// player would; every one must commit.
TEST(LuminaStoreChildProcess, Run) {
    const std::string home = Getenv(kChildHome);
    if (home.empty()) GTEST_SKIP() << "runs only as a child of the two-process case";
    setenv("TAVIO_HOME", home.c_str(), 1);
    std::vector<MMAdDownload> downloads;
    for (int i = 0; i < 50; ++i) {
        MMAdDownload d;
        d.setAdID(Id(i));
        d.setAdVersion(1);
        d.setAdControlPlist("{adID = \"" + Id(i) + "\"; adVersion = 1; maxImpressions = 9;}");
        downloads.push_back(std::move(d));
    }
    for (int i = 0; i < kChildImpressions; ++i) {
        ASSERT_TRUE(MMCachedAdDatabase::sharedInstance().countImpressionForAdWithID("shared")) << i;
        MMCachedAd shown;
        shown.adID = "shared";
        ASSERT_TRUE(MMCachedAdDatabase::sharedInstance().saveCapImpressionDataForAd(shown)) << i;
        if (i % 30 == 0) (void)LuminaAdServer::prepareDownloads(downloads, false);
    }
    LuminaStoreThread::drain();
}

TEST_F(StoreThreadTest, TwoProcessesOnOneStoreLoseNoImpression) {
    {
        MMCachedAd ad;
        ad.adID = "shared";
        ad.maxImpressions = 1000000;
        ASSERT_TRUE(db().insertCachedAd(ad));
        for (int i = 0; i < 50; ++i) {
            MMCachedAd listed;
            listed.adID = Id(i);
            listed.adVersion = 1;
            ASSERT_TRUE(db().insertCachedAd(listed));
        }
    }
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string home = platform::Paths::home();
    // Rounds, so that a race between the two has its chances to show.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<pid_t> pids;
        std::vector<std::string> outputs;
        for (int p = 0; p < 2; ++p) {
            std::string filter = "--gtest_filter=LuminaStoreChildProcess.Run";
            char* argv[] = {exe, filter.data(), nullptr};
            std::vector<std::string> env{std::string(kChildHome) + "=" + home, std::string(kChildRounds) + "=1"};
            for (char** e = environ; *e; ++e) env.emplace_back(*e);
            std::vector<char*> envp;
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            const std::string out = home + "/child-" + std::to_string(round) + "-" + std::to_string(p) + ".txt";
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            pid_t pid = -1;
            if (posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
            posix_spawn_file_actions_destroy(&actions);
            ASSERT_GT(pid, 0);
            pids.push_back(pid);
            outputs.push_back(out);
        }
        // This process reads and counts meanwhile, as a third player.
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(db().countImpressionForAdWithID("shared"));
            EXPECT_TRUE(db().retrieveAllAds());
        }
        for (std::size_t p = 0; p < pids.size(); ++p) {
            int status = 0;
            ASSERT_EQ(::waitpid(pids[p], &status, 0), pids[p]);
            const std::string output = platform::FileManager::defaultManager()
                                           .contentsAtPath(outputs[p])
                                           .value_or(platform::Data())
                                           .toString();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        output.find("[  PASSED  ] 1 test.") != std::string::npos)
                << output;
        }
        const int expected = (round + 1) * (2 * kChildImpressions + 50);
        EXPECT_EQ(db().storedAdWithID("shared")->impressions, expected) << "no impression lost";
        EXPECT_EQ(db().retreiveAdCapImpressions()->size(), static_cast<std::size_t>((round + 1) * 2 * kChildImpressions));
    }
    EXPECT_EQ(db().storedAdWithID(Id(3))->maxImpressions, 9) << "the other players' configuration was applied";
}

// --- the clean-up and the loaders' work ---

void SetChanged(const std::string& path, double secondsSince1970) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSince1970);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Items of the folder by age and kind: another process's work in progress
// (a staging folder being filled, an ad expanded and not yet recorded) is
// left alone while fresh; older leftovers are orphans.
TEST_F(StoreThreadTest, TheCleanUpLeavesWorkInProgressAloneAndTakesOldLeftovers) {
    auto& files = platform::FileManager::defaultManager();
    const double now = platform::Clock::now();
    struct Item {
        const char* name;
        double age;  // seconds before now
        bool kept;
    };
    const Item items[] = {
        {".lumina-unzip-other1", 5, true},                             // another process expanding
        {".lumina-unzip-crash1", kCacheItemFreshSeconds + 60, false},  // left by a crash
        {"expanded-elsewhere", 30, true},                              // expanded, not yet recorded
        {"orphan", kCacheItemFreshSeconds + 60, false},
    };
    for (const auto& item : items) {
        ASSERT_TRUE(files.createDirectory(cache() + "/" + item.name + "/inner", true));
        SetChanged(cache() + "/" + item.name, now - item.age);
    }
    bool done = false;
    db().cleanUpCacheFolder([&] { done = true; });
    ASSERT_TRUE(Wait([&] { return done; }));
    for (const auto& item : items) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(files.fileExists(cache() + "/" + item.name), item.kept);
    }
}

// A player starting (its housekeeping's clean-up) while a package of this
// process expands into the cache: the expansion's staging folder is never
// taken, however old the clock makes it look. Repeated, so that the
// clean-up meets the expansion at every step.
TEST_F(StoreThreadTest, ACleanUpRacingAnExpansionNeverTakesItsStagingFolder) {
    std::vector<sim::LuminaZipEntry> entries;
    for (int i = 0; i < 40; ++i) entries.push_back({"racer/file-" + std::to_string(i) + ".txt", std::string(4096, 'x'),
                                                      sim::LuminaZipEntry::Kind::File, std::nullopt});
    const std::string archive = platform::Paths::join(platform::Paths::home(), "racer.zip");
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
        archive, platform::Data::fromString(sim::LuminaAdHost::BuildZip(entries))));
    // The ad itself is stored (a loader would hold it): what is at stake is
    // the expansion's own staging folder.
    {
        MMCachedAd racer;
        racer.adID = "racer";
        ASSERT_TRUE(db().insertCachedAd(racer));
    }
    // The clock far from the files' times: only the running expansion keeps its folder.
    platform::Clock::useManualTime(platform::Clock::now() + 10 * kCacheItemFreshSeconds);
    constexpr int kExpansions = 40;
    std::atomic<int> expanded{0}, failed{0};
    std::thread expander([&] {
        for (int i = 0; i < kExpansions; ++i) {
            if (ExpandZipFileAtPath(archive, cache(), {"racer"}) == kUnzipOK) ++expanded;
            else ++failed;
        }
    });
    int cleanUps = 0;
    while (expanded + failed < kExpansions) {
        bool done = false;
        db().cleanUpCacheFolder([&] { done = true; });
        ASSERT_TRUE(Wait([&] { return done; }));
        ++cleanUps;
    }
    expander.join();
    EXPECT_EQ(failed.load(), 0) << "an expansion lost its staging folder to " << cleanUps << " clean-ups";
    EXPECT_EQ(expanded.load(), kExpansions);
}


// The main thread's copy of the qualified ads is read again when it is older
// than its time, measured on the clock that never goes back: with the wall
// clock set back (an ad that had looked ended runs again) or on (one that
// had not yet started runs), the next pick after that time asks for a new
// copy, which holds the ad.
TEST_F(StoreThreadTest, TheCopyIsReadAgainByItsAgeWhereverTheWallClockIsSet) {
    const struct {
        const char* name;
        double step;
        double startsIn;  // seconds from now, by the wall clock when stored
        double endsIn;
    } rows[] = {
        {"the wall clock set back an hour", -3600, -7200, -1800},
        {"the wall clock set on an hour", 3600, 1800, 7200},
    };
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    int made = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MMCachedAd stored;
        stored.adID = "dated-" + std::to_string(++made);
        stored.adVersion = 1;
        stored.adSlotType = 3;
        stored.width = 320;
        stored.height = 50;
        stored.maxImpressions = 100;
        stored.avcClassName = "LuminaAdViewController";
        const double now = platform::Date::now().timeIntervalSince1970();
        stored.startDate = platform::Date::fromTimeIntervalSince1970(now + row.startsIn);
        stored.endDate = platform::Date::fromTimeIntervalSince1970(now + row.endsIn);
        ASSERT_TRUE(db().insertCachedAd(stored));
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(cache() + "/" + *stored.adID, true));
        settle();
        LuminaAdServer::refreshPickSnapshot();
        settle();
        ASSERT_FALSE(server->cachedQualifiedAdWithID(*stored.adID)) << "outside its dates when the copy was read";

        platform::Clock::stepWallClock(row.step);
        platform::Clock::advance(LuminaAdServer::kPickSnapshotSeconds + 1);
        LuminaAdSlot slot;
        slot.adSlotType = 3;
        (void)server->cachedPick(slot);
        settle();
        EXPECT_TRUE(server->cachedQualifiedAdWithID(*stored.adID)) << "the old copy was kept";
    }
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
