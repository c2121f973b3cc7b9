// Ad packages fetched from the simulated Lumina ad host, expanded into the
// ad cache and recorded, and the packages the cache must refuse.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "ads/lumina/LuminaDownloadFile.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "tracking/LuminaTrackedEventDatabase.h"

namespace lumina {
namespace {

using sim::LuminaAdHost;
using sim::LuminaPackage;
using sim::LuminaZipEntry;
using Report = testing::RecordingLink::Report;

LuminaZipEntry AdFile(std::string name, std::string content) {
    return {std::move(name), std::move(content), LuminaZipEntry::Kind::File, std::nullopt};
}

platform::Dictionary Control(const std::string& adID, int version, int maxImpressions = 50) {
    return *platform::Value::dict({{"adID", platform::Value(adID)},
                                   {"adVersion", platform::Value(version)},
                                   {"adSlotType", platform::Value(3)},
                                   {"mainFile", platform::Value("index.html")},
                                   {"maxImpressions", platform::Value(maxImpressions)}})
                .dictionary();
}

class AdLoaderTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.start());
        host_ = LuminaAdHost::Of(server_);
        files().removeItem(cache());
        platform::NotificationCenter::defaultCenter().addObserver(
            this, kNewAdDidDownloadNotification, nullptr, [this](const platform::Notification& n) {
                announced_.push_back(static_cast<const MMCachedAd*>(n.object)->adID.value_or("?"));
            });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        server_.releaseStalls();
        server_.stop();
        LuminaTest::TearDown();
    }

    static platform::FileManager& files() { return platform::FileManager::defaultManager(); }
    static std::string cache() { return platform::Paths::join(platform::Paths::library(), "Lumina/MMAdCache"); }
    std::string url(const std::string& adID) { return server_.url(std::string(LuminaAdHost::kPackagePrefix) + adID + ".zip"); }
    std::string read(const std::string& relative) {
        const auto data = files().contentsAtPath(cache() + "/" + relative);
        return data ? data->toString() : "<missing>";
    }
    bool waitForReports(std::size_t count) {
        return platform::testing::PumpUntil([&] { return link_->reports.size() >= count; });
    }
    // Download files still lying in the temporary folder, once the
    // removals asked are done.
    static std::vector<std::string> leftovers() {
        LuminaDownloadFile::drainRemovals();
        auto names = files().contentsOfDirectory(platform::Paths::temporary()).value_or(std::vector<std::string>{});
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.find(".zip.") == std::string::npos; }),
                    names.end());
        return names;
    }
    // The store thread has answered a loader's cache check and the main loop
    // applied it (the download started, or the server was told).
    static void checked() {
        LuminaStoreThread::drain();
        platform::RunLoop::main().runPending();
    }
    void download(const std::string& adID, int version, std::optional<platform::Dictionary> control = std::nullopt) {
        const std::size_t before = link_->reports.size();
        auto loader = MMCachedAdLoader::create();
        ASSERT_TRUE(loader->downloadAd(adID, version, std::move(control), url(adID)));
        ASSERT_TRUE(waitForReports(before + 1));
    }

    sim::Server server_;
    std::shared_ptr<LuminaAdHost> host_;
    std::vector<std::string> announced_;
};

TEST_F(AdLoaderTest, APackageIsFetchedExpandedRecordedAndAnnounced) {
    auto loader = MMCachedAdLoader::create();
    ASSERT_TRUE(loader->downloadAd("ad-1", 3, Control("ad-1", 3), url("ad-1")));
    checked();
    EXPECT_TRUE(loader->loading());
    // Received under the URL's last component, in a file of its own.
    EXPECT_EQ(platform::Paths::lastComponent(loader->filePath()).rfind("ad-1.zip.", 0), 0u);
    LuminaDownloadFile::drainRemovals();  // the file is made on the received files' writer
    EXPECT_TRUE(files().fileExists(loader->filePath()));
    ASSERT_TRUE(waitForReports(1));

    EXPECT_EQ(link_->reports[0], (Report{"ad-1", true, true}));
    EXPECT_FALSE(loader->loading());
    EXPECT_EQ(loader->filePath(), "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_NE(read("ad-1/index.html").find("Lumina ad ad-1"), std::string::npos);
    EXPECT_TRUE(files().fileExists(cache() + "/ad-1/ad.png"));
    EXPECT_TRUE(db().haveAdWithIDAndVersion("ad-1", 3));
    const auto ad = db().adWithID("ad-1");
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->maxImpressions, 50);
    EXPECT_EQ(ad->mainFile, "index.html");
    EXPECT_EQ(announced_, std::vector<std::string>{"ad-1"});
}

// Removing the received file waits on the disk (a file system that discards
// freed blocks at once makes each unlink milliseconds, and a configuration
// fetches thousands of packages): the load ends on the main loop without
// that wait, whether the package was stored or refused. The unlink is held
// here as a slow disk holds it; the hold lets go by itself after a bound, so
// that a main loop that still waited fails instead of hanging.
TEST_F(AdLoaderTest, TheReceivedFileIsRemovedOffTheMainLoop) {
    struct Row {
        const char* name;
        const char* adID;
        std::optional<sim::Misbehaviour> misbehaviour;
        bool stored;
    };
    const Row rows[] = {
        {"stored", "held-1", std::nullopt, true},
        {"refused for its size", "held-2", sim::Misbehaviour::hugeDeclaredLength(), false},
    };
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> passed{0};
    std::atomic<bool> onMain{false}, timedOut{false};
    LuminaDownloadFile::removalGateForTesting().set([&] {
        if (platform::Thread::isMainThread()) onMain = true;
        ++passed;
        std::unique_lock lock(mutex);
        if (!released.wait_for(lock, std::chrono::seconds(5), [&] { return release; })) timedOut = true;
    });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string adID = row.adID;
        if (row.misbehaviour) server_.setMisbehaviour(std::string(LuminaAdHost::kPackagePrefix), *row.misbehaviour);
        onMain = timedOut = false;
        const std::size_t before = link_->reports.size();
        const int removals = passed;
        auto loader = MMCachedAdLoader::create();
        ASSERT_TRUE(loader->downloadAd(adID, 1, Control(adID, 1), url(adID)));
        ASSERT_TRUE(waitForReports(before + 1));
        EXPECT_EQ(db().haveAdWithIDAndVersion(adID, 1), row.stored);
        EXPECT_FALSE(loader->loading());
        EXPECT_FALSE(onMain) << "the main loop removed the received file itself";
        EXPECT_FALSE(timedOut) << "the load ended only once the held removal let go";
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return passed > removals; }, 15)) << "the file's removal never came";
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        LuminaDownloadFile::drainRemovals();
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        std::lock_guard lock(mutex);
        release = false;
        server_.clearMisbehaviours();
    }
    LuminaDownloadFile::removalGateForTesting().set({});
}

TEST_F(AdLoaderTest, ANewVersionOfAnAdThatUsedUpItsImpressionsKeepsItsCounts) {
    auto stored = MMCachedAd::initWithDictionary(Control("capped", 1));
    stored->maxImpressions = 3;
    stored->impressions = 3;
    stored->capImpressionMax = 2;
    stored->fetchDate = platform::Date::fromTimeIntervalSince1970(1000);
    ASSERT_TRUE(db().insertCachedAd(*stored));
    ASSERT_FALSE(db().adWithID("capped"));  // used up: no longer shown
    download("capped", 2);
    EXPECT_EQ(link_->reports.back(), (Report{"capped", true, true}));
    EXPECT_TRUE(db().haveAdWithIDAndVersion("capped", 2));
    EXPECT_FALSE(db().adWithID("capped"));  // still used up
    const auto row = db().storedAdWithID("capped");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->impressions, 3);
    EXPECT_EQ(row->maxImpressions, 3);
    EXPECT_EQ(row->capImpressionMax, 2);
    EXPECT_EQ(row->fetchDate, platform::Date::fromTimeIntervalSince1970(1000));
    EXPECT_EQ(row->mainFile, "index.html");
}

TEST_F(AdLoaderTest, RefusedPackagesKeepTheLastWholeOneAndItsVersion) {
    download("ad-1", 1, Control("ad-1", 1));
    ASSERT_EQ(link_->reports.back(), (Report{"ad-1", true, true}));
    const std::string whole = read("ad-1/index.html");
    const std::string outside = platform::Paths::join(platform::Paths::home(), "evil.txt");
    const std::string big(200000, 'z');

    auto withEntries = [](std::vector<LuminaZipEntry> extra) {
        LuminaPackage package;
        package.entries = {AdFile("ad-1/index.html", "replaced")};
        for (auto& e : extra) package.entries.push_back(std::move(e));
        return package;
    };
    auto withFault = [](LuminaPackage::Fault fault) {
        LuminaPackage package = LuminaAdHost::DefaultAdPackage("ad-1");
        package.entries.push_back(AdFile("ad-1/padding.bin", std::string(50000, 'p')));
        package.fault = fault;
        return package;
    };
    struct Case {
        const char* name;
        LuminaPackage package;
    };
    const std::vector<Case> cases = {
        {"traversal", withEntries({AdFile("ad-1/../../../evil.txt", "escaped")})},
        {"absolute name", withEntries({AdFile(outside, "escaped")})},
        {"symbolic link", withEntries({{"ad-1/link", outside, LuminaZipEntry::Kind::SymbolicLink, std::nullopt}})},
        {"entry larger than it declares", withEntries({{"ad-1/bomb", big, LuminaZipEntry::Kind::File, 16}})},
        {"truncated zip", withFault(LuminaPackage::Fault::Truncated)},
        {"connection dropped half way", withFault(LuminaPackage::Fault::Dropped)},
        {"404", withFault(LuminaPackage::Fault::NotFound)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_->setAdPackage("ad-1", c.package);
        announced_.clear();
        download("ad-1", 2, Control("ad-1", 2));
        EXPECT_EQ(link_->reports.back(), (Report{std::nullopt, true, true}));
        EXPECT_EQ(read("ad-1/index.html"), whole);
        EXPECT_EQ(files().contentsOfDirectory(cache() + "/ad-1"), (std::vector<std::string>{"ad.png", "index.html"}));
        EXPECT_TRUE(db().haveAdWithIDAndVersion("ad-1", 1));
        EXPECT_FALSE(db().haveAdWithIDAndVersion("ad-1", 2));
        EXPECT_TRUE(announced_.empty());
        EXPECT_FALSE(files().fileExists(outside));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    // Only the store and the ad's folder are in the cache: no staging folder stayed.
    EXPECT_EQ(testing::WithoutStoreLogs(files().contentsOfDirectory(cache())), (std::vector<std::string>{"MMAdCache.sql", "ad-1"}));
}

TEST_F(AdLoaderTest, APackageWithoutTheAdsFolderIsNotRecorded) {
    LuminaPackage package;
    package.entries = {AdFile("other/index.html", "misnamed")};
    host_->setAdPackage("ad-9", package);
    download("ad-9", 1);
    EXPECT_EQ(link_->reports.back(), (Report{std::nullopt, true, true}));
    EXPECT_FALSE(db().haveAdWithID("ad-9"));
    EXPECT_TRUE(announced_.empty());
}

TEST_F(AdLoaderTest, AnAdCachedAtTheListedVersionIsNotFetchedAgain) {
    download("ad-1", 4, Control("ad-1", 4));
    const std::size_t requests = server_.requestsTo("/ad/packages/ad-1.zip").size();

    auto loader = MMCachedAdLoader::create();
    EXPECT_TRUE(loader->downloadAd("ad-1", 4, Control("ad-1", 4, 9), url("ad-1")));
    checked();
    EXPECT_EQ(link_->reports.back(), (Report{"ad-1", true, false}));
    EXPECT_EQ(db().adWithID("ad-1")->maxImpressions, 9);

    // Asked on the main thread, the answer is that the check is under way;
    // asked on a worker, it waits and says the stored ad was left alone.
    link_->overrideDisabled = true;
    const std::size_t reports = link_->reports.size();
    EXPECT_TRUE(MMCachedAdLoader::create()->downloadAd("ad-1", 4, Control("ad-1", 4, 7), url("ad-1")));
    checked();
    ASSERT_EQ(link_->reports.size(), reports + 1);
    EXPECT_EQ(link_->reports.back(), (Report{"ad-1", true, false}));
    EXPECT_FALSE(platform::testing::OnWorker(
        [&] { return MMCachedAdLoader::create()->downloadAd("ad-1", 4, Control("ad-1", 4, 7), url("ad-1")); }));
    EXPECT_EQ(link_->reports.back(), (Report{"ad-1", true, false}));
    EXPECT_EQ(db().adWithID("ad-1")->maxImpressions, 9);
    EXPECT_EQ(server_.requestsTo("/ad/packages/ad-1.zip").size(), requests);
}

TEST_F(AdLoaderTest, TwoLoadersWhoseURLsEndAlikeEachKeepTheirOwnFile) {
    sim::Server other;
    ASSERT_TRUE(other.installService("lumina"));
    ASSERT_TRUE(other.start());
    LuminaPackage a = LuminaAdHost::DefaultAdPackage("ad-A");
    LuminaPackage b = LuminaAdHost::DefaultAdPackage("ad-B");
    // Big enough to arrive in several pieces, interleaved on the main loop.
    a.entries.push_back(AdFile("ad-A/noise.bin", std::string(300000, 'a')));
    b.entries.push_back(AdFile("ad-B/noise.bin", std::string(300000, 'b')));
    host_->setAdPackage("package", a);
    LuminaAdHost::Of(other)->setAdPackage("package", b);

    auto first = MMCachedAdLoader::create();
    auto second = MMCachedAdLoader::create();
    ASSERT_TRUE(first->downloadAd("ad-A", 1, std::nullopt, url("package")));
    ASSERT_TRUE(second->downloadAd("ad-B", 1, std::nullopt, other.url("/ad/packages/package.zip")));
    checked();
    EXPECT_NE(first->filePath(), second->filePath());
    first.reset();  // the connection keeps its loader alive
    second.reset();
    ASSERT_TRUE(waitForReports(2));

    std::vector<std::optional<std::string>> ids;
    for (const auto& r : link_->reports) ids.push_back(r.adID);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::optional<std::string>>{"ad-A", "ad-B"}));
    EXPECT_EQ(files().fileSize(cache() + "/ad-A/noise.bin"), 300000u);
    EXPECT_EQ(files().fileSize(cache() + "/ad-B/noise.bin"), 300000u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    other.stop();
}

TEST_F(AdLoaderTest, TheSynchronousLoadersDownloadOnTheCallingThread) {
    using platform::testing::OnWorker;
    auto persistent = MMCachedAdLoaderPersistent::create();
    EXPECT_TRUE(OnWorker([&] { return persistent->downloadAd("ad-S", 2, Control("ad-S", 2), url("ad-S")); }));
    EXPECT_TRUE(db().haveAdWithIDAndVersion("ad-S", 2));
    EXPECT_TRUE(files().isDirectory(cache() + "/ad-S"));
    EXPECT_FALSE(persistent->loading());
    // The persistent loader asks the database first; the other does not.
    const std::size_t requests = server_.requestsTo("/ad/packages/ad-S.zip").size();
    EXPECT_TRUE(OnWorker(
        [&] { return MMCachedAdLoaderPersistent::create()->downloadAd("ad-S", 2, Control("ad-S", 2), url("ad-S")); }));
    EXPECT_EQ(server_.requestsTo("/ad/packages/ad-S.zip").size(), requests);
    EXPECT_TRUE(OnWorker([&] {
        return MMCachedAdLoaderNonPersistent::create()->downloadAd("ad-S", 2, Control("ad-S", 2, 5), url("ad-S"));
    }));
    EXPECT_EQ(server_.requestsTo("/ad/packages/ad-S.zip").size(), requests + 1);
    EXPECT_EQ(db().adWithID("ad-S")->maxImpressions, 5);
    // They do not report to the server, and leave nothing behind.
    platform::RunLoop::main().runPending();
    EXPECT_EQ(link_->reports.size(), 1u);  // the cached-ad report of the persistent loader
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // A refused package is not recorded by them either.
    LuminaPackage refused = LuminaAdHost::DefaultAdPackage("ad-T");
    refused.fault = LuminaPackage::Fault::Truncated;
    host_->setAdPackage("ad-T", refused);
    EXPECT_TRUE(OnWorker(
        [&] { return MMCachedAdLoaderNonPersistent::create()->downloadAd("ad-T", 1, std::nullopt, url("ad-T")); }));
    EXPECT_FALSE(db().haveAdWithID("ad-T"));
}

// Asked on the main thread, which must never wait on a transfer, a
// synchronous loader answers at once: its download and expansion run on a
// worker, and the package is recorded back on the main loop, once.
TEST_F(AdLoaderTest, TheSynchronousLoadersAskedOnTheMainThreadLeaveItFree) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<MMCachedAdLoader>()> create;
    };
    const Case cases[] = {
        {"persistent", [] { return MMCachedAdLoaderPersistent::create(); }},
        {"non-persistent", [] { return MMCachedAdLoaderNonPersistent::create(); }},
    };
    int version = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++version;
        server_.setMisbehaviour(std::string(LuminaAdHost::kPackagePrefix), sim::Misbehaviour::stallAfterHead());
        announced_.clear();
        auto loader = c.create();
        std::weak_ptr<MMCachedAdLoader> watch = loader;
        EXPECT_TRUE(loader->downloadAd("ad-M", version, Control("ad-M", version), url("ad-M")));
        loader.reset();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return !server_.requestsTo("/ad/packages/ad-M.zip").empty(); }));
        // The package is on its way and the main loop runs on.
        EXPECT_TRUE(MMCachedAdLoader::isLoadingAd("ad-M"));
        EXPECT_TRUE(announced_.empty());
        // Stalled, that transfer ends at its bound (a transfer seen starting
        // may count one more), storing nothing; the next one is whole.
        const double deadline = platform::net::URLRequest(url("ad-M")).transferDeadline();
        platform::Clock::advance(deadline + 1);
        if (!platform::testing::PumpUntil([&] { return watch.expired(); }, 0.5)) platform::Clock::advance(deadline + 1);
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return watch.expired(); }));
        EXPECT_FALSE(MMCachedAdLoader::isLoadingAd("ad-M"));
        EXPECT_TRUE(announced_.empty());
        server_.clearMisbehaviours();
        EXPECT_TRUE(c.create()->downloadAd("ad-M", version, Control("ad-M", version), url("ad-M")));
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return db().haveAdWithIDAndVersion("ad-M", version); }));
        EXPECT_TRUE(platform::testing::PumpUntil([] { return !MMCachedAdLoader::isLoadingAd("ad-M"); }));
        platform::RunLoop::main().runPending();
        EXPECT_EQ(announced_, std::vector<std::string>{"ad-M"});
        EXPECT_EQ(link_->reports.size(), 0u);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(AdLoaderTest, TerminationDuringADownloadIsAFetchFailureOnce) {
    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    tracker.initializeWithAppID("app-1", "1.0", false);
    server_.respond("GET", "/stalled/ad.zip", sim::Response::text("never").stalled());
    auto count = [&] {
        int n = 0;
        // Read off the main thread, as the store's clients read it.
        const auto queued = platform::testing::OnWorker([&] { return tracker.trackedEventDB()->retrieveQueuedEvents(); });
        for (const auto& e : queued.value_or(std::vector<tracking::LuminaTrackedEvent>{})) {
            if (e.eventType == kAdFetchFailEvent) ++n;
        }
        return n;
    };
    auto loader = MMCachedAdLoader::create();
    ASSERT_TRUE(loader->downloadAd("ad-1", 1, std::nullopt, server_.url("/stalled/ad.zip")));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !server_.requestsTo("/stalled/ad.zip").empty(); }));
    platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationWillTerminateNotification,
                                                       &platform::ui::Application::sharedApplication());  // as the application posts it
    EXPECT_TRUE(loader->stopped());
    loader->setStopped(true);
    EXPECT_EQ(count(), 1);
    // A loader that is not downloading has nothing to report.
    MMCachedAdLoader::create()->setStopped(true);
    EXPECT_EQ(count(), 1);
    // The connection holds its loader until the answer has come and been refused.
    std::weak_ptr<MMCachedAdLoader> watch = loader;
    loader.reset();
    server_.releaseStalls();
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return watch.expired(); }));
    EXPECT_EQ(link_->reports.back(), (Report{std::nullopt, true, true}));
    lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
    tracking::LuminaAnalyticsManager::resetShared();
}

}  // namespace
}  // namespace lumina

#endif
