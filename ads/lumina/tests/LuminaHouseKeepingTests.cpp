// The cache folders' housekeeping never reads or removes a folder on the
// main thread: the folder is read on a worker (held here on a latch), the
// stores judge its names on the main loop, which keeps turning meanwhile,
// and each path keeps and removes what it always did. Also: a download chain
// writing the store meanwhile, the server let go meanwhile, and two runs at
// once.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaCacheFolder.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"

namespace lumina {
namespace {

using platform::Date;
using sim::LuminaAdHost;

// Holds every cache folder read, once it has read, until released; counts
// the reads and where they ran.
class ReadLatch {
public:
    ReadLatch() {
        SetCacheFolderReadHookForTesting([this](const std::string& folder) {
            std::unique_lock lock(mutex_);
            ++reads_;
            if (platform::Thread::isMainThread()) ++onMain_;
            folders_.push_back(folder);
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        });
    }
    ~ReadLatch() {
        release();
        SetCacheFolderReadHookForTesting({});
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int onMain() {
        std::lock_guard lock(mutex_);
        return onMain_;
    }
    std::vector<std::string> folders() {
        std::lock_guard lock(mutex_);
        return folders_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int reads_ = 0;
    int onMain_ = 0;
    std::vector<std::string> folders_;
};

class HouseKeepingTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        files().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.start());
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        // Opened (and its folder made) before any item is put there.
        ASSERT_TRUE(db().dbOK());
        ASSERT_TRUE(LuminaCachedCloseButtonDatabase::sharedInstance().dbOK());
    }
    void TearDown() override {
        latch_.reset();
        // Whatever is still on its way ends before the next case.
        platform::testing::PumpUntil([] { return false; }, 0.05);
        LuminaAdServer::resetShared();
        platform::RunLoop::main().reset();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaTest::TearDown();
    }

    static platform::FileManager& files() { return platform::FileManager::defaultManager(); }
    std::string adCache() { return link_->cachedAdsFolderPath(); }
    std::string buttonCache() { return link_->cachedCloseButtonsFolderPath(); }
    std::set<std::string> ids() {
        const auto all = db().retrieveAllAdIDs().value_or(std::vector<std::string>{});
        return {all.begin(), all.end()};
    }
    std::vector<std::string> items(const std::string& folder) {
        return testing::WithoutStoreLogs(files().contentsOfDirectory(folder));
    }
    void folderIn(const std::string& folder, const std::string& name) {
        ASSERT_TRUE(files().createDirectory(platform::Paths::join(folder, name + "/inner"), true));
        ASSERT_TRUE(files().writeAtomically(platform::Paths::join(folder, name + "/inner/file.html"),
                                            platform::Data::fromString("<html></html>")));
    }
    void fileIn(const std::string& folder, const std::string& name) {
        ASSERT_TRUE(files().writeAtomically(platform::Paths::join(folder, name), platform::Data::fromString("x")));
    }
    // A stored ad with its folder; `endsIn` seconds from now (nothing: never).
    void storeAd(const std::string& id, std::optional<double> endsIn = std::nullopt) {
        MMCachedAd ad;
        ad.adID = id;
        ad.adSlotType = 3;
        ad.width = 320;
        ad.height = 50;
        if (endsIn) ad.endDate = Date::fromTimeIntervalSince1970(platform::Clock::now() + *endsIn);
        ASSERT_TRUE(db().insertCachedAd(ad));
        folderIn(adCache(), id);
    }
    // The ad cache as every case starts it: what housekeeping keeps, and what it removes.
    void fillAdCache() {
        storeAd("kept");
        storeAd("endless-later", 3600);
        storeAd("expired", -1);
        folderIn(adCache(), "orphan");
        fileIn(adCache(), "stray.txt");
        folderIn(adCache(), ".lumina-unzip-left");  // an expansion of a run that died
    }
    static const std::vector<std::string>& TidyAdCache() {
        static const std::vector<std::string> tidy{"MMAdCache.sql", "endless-later", "kept"};
        return tidy;
    }
    void startLatch() { latch_ = std::make_unique<ReadLatch>(); }
    bool waitForReads(int count) {
        return platform::testing::PumpUntil([&] { return latch_->reads() >= count; }, 30);
    }
    static bool Pump(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); }
    std::string packageURL(const std::string& adID) {
        return server_.url(std::string(LuminaAdHost::kPackagePrefix) + adID + ".zip");
    }

    sim::Server server_;
    std::unique_ptr<ReadLatch> latch_;
};

// Every path that tidies a cache folder: its read is a worker's, the main
// loop runs on while the read is held, and it keeps and removes what it
// always did.
TEST_F(HouseKeepingTest, EveryFolderTidyReadsOnAWorkerAndKeepsWhatItAlwaysKept) {
    struct Case {
        const char* name;
        std::function<void(std::function<void()> done)> run;
        std::vector<std::string> adCacheAfter;
        std::vector<std::string> buttonCacheAfter;
        int reads;
    };
    const std::vector<std::string> untouchedButtons{"MMCloseButtonCache.sql", "RoundRed", "RoundRed.plist", "orphan"};
    const Case cases[] = {
        {"the server's housekeeping",
         [](auto done) { LuminaAdServer::create()->houseKeeping(std::move(done)); }, TidyAdCache(), untouchedButtons,
         1},
        {"the ad store's clean-up", [this](auto done) { db().cleanUpCacheFolder(std::move(done)); },
         // Expired ads are the housekeeping's: the clean-up alone keeps them.
         {"MMAdCache.sql", "endless-later", "expired", "kept"}, untouchedButtons, 1},
        {"the ad store's emptying", [this](auto done) { db().emptyCacheFolder(std::move(done)); },
         {"MMAdCache.sql"}, untouchedButtons, 1},
        {"the close-button store's clean-up",
         [](auto done) { LuminaCachedCloseButtonDatabase::sharedInstance().cleanUpCacheFolder(std::move(done)); },
         {".lumina-unzip-left", "MMAdCache.sql", "endless-later", "expired", "kept", "orphan", "stray.txt"},
         {"MMCloseButtonCache.sql", "RoundRed"}, 1},
        // Each folder judged before its store is emptied, as always: the
        // stored ads' folders stay until the next housekeeping.
        {"deleting every ad artifact", [](auto done) { LuminaAdServer::create()->deleteAllAdArtifacts(std::move(done)); },
         {"MMAdCache.sql", "endless-later", "expired", "kept"}, {"MMCloseButtonCache.sql", "RoundRed"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LuminaAdServer::resetShared();
        restart();
        LuminaCachedCloseButtonDatabase::resetShared();
        files().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        ASSERT_TRUE(db().dbOK());
        fillAdCache();
        LuminaCachedCloseButton button;
        button.closebuttonName = "RoundRed";
        ASSERT_TRUE(LuminaCachedCloseButtonDatabase::sharedInstance().insertCachedCloseButton(button));
        folderIn(buttonCache(), "RoundRed");
        fileIn(buttonCache(), "RoundRed.plist");  // a descriptor, until the next clean-up
        folderIn(buttonCache(), "orphan");

        startLatch();
        int done = 0;
        c.run([&] { ++done; });
        ASSERT_TRUE(waitForReads(1));
        // The read is held on its worker: the main loop turns on.
        bool turned = false;
        platform::RunLoop::main().post([&] { turned = true; });
        EXPECT_TRUE(Pump([&] { return turned; }));
        EXPECT_EQ(done, 0);
        latch_->release();
        ASSERT_TRUE(Pump([&] { return done == 1; }));
        EXPECT_EQ(latch_->reads(), c.reads);
        EXPECT_EQ(latch_->onMain(), 0);
        EXPECT_EQ(items(adCache()), c.adCacheAfter);
        EXPECT_EQ(items(buttonCache()), c.buttonCacheAfter);
        latch_.reset();
    }
}

TEST_F(HouseKeepingTest, AdsAreServedAsBeforeWhileTheFolderIsRead) {
    fillAdCache();
    startLatch();
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    bool done = false;
    server->houseKeeping([&] { done = true; });
    ASSERT_TRUE(waitForReads(1));
    // The store's own work is done already; only the folder waits.
    EXPECT_TRUE(server->nextAdForAdViewWithIDWithoutSlot("kept"));
    EXPECT_FALSE(server->nextAdForAdViewWithIDWithoutSlot("expired"));
    EXPECT_FALSE(files().fileExists(platform::Paths::join(adCache(), "expired")));
    EXPECT_TRUE(server->nextAdForSlotType(3));
    EXPECT_FALSE(done);
    // A timer of the main loop fires meanwhile.
    bool fired = false;
    platform::RunLoop::main().performAfterDelay(this, "tick", {}, 0, [&] { fired = true; });
    EXPECT_TRUE(Pump([&] { return fired; }));
    latch_->release();
    ASSERT_TRUE(Pump([&] { return done; }));
    EXPECT_EQ(items(adCache()), TidyAdCache());
    EXPECT_TRUE(server->nextAdForAdViewWithIDWithoutSlot("kept"));
}

// The store's part runs in one transaction (one commit, however many ads
// expired): every expired ad still goes whole, and the store takes writes
// afterwards.
TEST_F(HouseKeepingTest, ManyExpiredAdsGoWholeInOneRun) {
    fillAdCache();
    for (int i = 0; i < 40; ++i) storeAd("gone-" + std::to_string(i), -10);
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    bool done = false;
    server->houseKeeping([&] { done = true; });
    ASSERT_TRUE(Pump([&] { return done; }));
    EXPECT_EQ(items(adCache()), TidyAdCache());
    EXPECT_EQ(ids(), (std::set<std::string>{"kept", "endless-later"}));
    EXPECT_TRUE(db().updateAppImpressionData(1, 1, 1, 1));
    restart();
    EXPECT_EQ(ids(), (std::set<std::string>{"kept", "endless-later"}));
}

TEST_F(HouseKeepingTest, ADownloadChainWritingTheStoreMeanwhileKeepsItsAds) {
    fillAdCache();
    folderIn(adCache(), "recorded-meanwhile");  // read, then recorded before the judgement
    folderIn(adCache(), "being-loaded");        // a loader works on this ad
    startLatch();
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    bool done = false;
    server->houseKeeping([&] { done = true; });
    ASSERT_TRUE(waitForReads(1));

    // A chain downloads, expands and records an ad while the read is held.
    auto loader = MMCachedAdLoader::create();
    ASSERT_TRUE(loader->loadAd("fresh", std::nullopt, packageURL("fresh")));
    loader.reset();
    ASSERT_TRUE(Pump([&] { return db().haveAdWithID("fresh") && !MMCachedAdLoader::isLoadingAd("fresh"); }));
    MMCachedAd recorded;
    recorded.adID = "recorded-meanwhile";
    ASSERT_TRUE(db().insertCachedAd(recorded));
    // Another one stalls on its way: its ad is being worked on.
    server_.setMisbehaviour(std::string(LuminaAdHost::kPackagePrefix) + "being-loaded", sim::Misbehaviour::stallAfterHead());
    auto stalled = MMCachedAdLoader::create();
    ASSERT_TRUE(stalled->loadAd("being-loaded", std::nullopt, packageURL("being-loaded")));
    ASSERT_TRUE(MMCachedAdLoader::isLoadingAd("being-loaded"));

    latch_->release();
    ASSERT_TRUE(Pump([&] { return done; }));
    EXPECT_EQ(items(adCache()), (std::vector<std::string>{"MMAdCache.sql", "being-loaded", "endless-later", "fresh",
                                                          "kept", "recorded-meanwhile"}));
    const auto fresh = db().adWithID("fresh");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->availableInCacheFolder());
    stalled->cancel();
}

TEST_F(HouseKeepingTest, TheServerLetGoMeanwhileLeavesTheFolderTidied) {
    fillAdCache();
    startLatch();
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    bool done = false;
    server->start();
    server->houseKeeping([&] { done = true; });
    ASSERT_TRUE(waitForReads(1));
    std::weak_ptr<LuminaAdServer> watch = server;
    LuminaAdServer::resetShared();
    server.reset();
    // A store job under way at the reset holds the server until it ends; the
    // hold is then let go on the main loop (where the server lives), so it
    // is gone after a turn or two, not at once.
    ASSERT_TRUE(Pump([&] { return watch.expired(); }));
    latch_->release();
    ASSERT_TRUE(Pump([&] { return done; }));
    EXPECT_EQ(items(adCache()), TidyAdCache());
}

TEST_F(HouseKeepingTest, TheStoreClosedMeanwhileJudgesNothing) {
    fillAdCache();
    startLatch();
    bool done = false;
    db().cleanUpCacheFolder([&] { done = true; });
    ASSERT_TRUE(waitForReads(1));
    // A restart: the names read were the old store's to judge.
    restart();
    latch_->release();
    ASSERT_TRUE(Pump([&] { return done; }));
    EXPECT_TRUE(files().fileExists(platform::Paths::join(adCache(), "orphan")));
    bool again = false;
    db().cleanUpCacheFolder([&] { again = true; });
    ASSERT_TRUE(Pump([&] { return again; }));
    EXPECT_FALSE(files().fileExists(platform::Paths::join(adCache(), "orphan")));
}

TEST_F(HouseKeepingTest, TwoRunsAtOnceEachEndOnceAndLeaveOneTidyFolder) {
    fillAdCache();
    startLatch();
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    std::vector<std::string> heard;
    server->houseKeeping([&] { heard.push_back("first"); });
    ASSERT_TRUE(waitForReads(1));
    // Under way already: no second read, the caller hears when it is over.
    server->houseKeeping([&] { heard.push_back("joined"); });
    // Asked for again (an immediate download), and by a restarted server:
    // each reads the folder itself.
    server->resetForImmediateAdDownload();
    server->houseKeeping([&] { heard.push_back("again"); });
    LuminaAdServer::resetShared();
    auto other = LuminaAdServer::create();
    ASSERT_TRUE(other);
    other->houseKeeping([&] { heard.push_back("restarted"); });
    ASSERT_TRUE(waitForReads(3));
    EXPECT_TRUE(heard.empty());
    latch_->release();
    ASSERT_TRUE(Pump([&] { return heard.size() == 4; }));
    platform::testing::PumpUntil([] { return false; }, 0.1);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"again", "first", "joined", "restarted"}));
    EXPECT_EQ(latch_->reads(), 3);
    EXPECT_EQ(items(adCache()), TidyAdCache());
    EXPECT_FALSE(log_.contains("error deleting"));
    // Done: a later call hears at once, reading nothing.
    bool later = false;
    other->houseKeeping([&] { later = true; });
    EXPECT_TRUE(later);
    EXPECT_EQ(latch_->reads(), 3);
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
