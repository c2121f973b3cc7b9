// The ad server against the simulated Lumina ad host: the configuration
// fetched, cached and reloaded; rejected answers; the retry while offline;
// the download passes with a failing host; and the ad manager started as the
// application starts it, its tracking reaching the simulated collector.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "ads/lumina/LuminaAdManager.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaCachedCloseButtonLoader.h"
#include "ads/lumina/LuminaDownloadFile.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/LuminaAdPage.h"
#include "ads/lumina/LuminaPicture.h"
#include "ads/lumina/MMAudioPlayer.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/media/tests/Mp3TestData.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/ClockHold.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "sim/Server.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/sim/TrackingCollectorService.h"

namespace lumina {
namespace {

using sim::LuminaAdHost;
using sim::LuminaConfiguration;
using sim::LuminaConfiguredAd;
using tracking::LuminaAnalyticsManager;

platform::Value ControlValue(const std::string& adID, int version, int maxImpressions = 50) {
    return platform::Value::dict({{"adID", platform::Value(adID)},
                                  {"adVersion", platform::Value(version)},
                                  {"adSlotType", platform::Value(3)},
                                  {"width", platform::Value(320)},
                                  {"height", platform::Value(50)},
                                  {"mainFile", platform::Value("index.html")},
                                  {"maxImpressions", platform::Value(maxImpressions)}});
}

LuminaConfiguredAd Ad(const std::string& adID, int version = 1, int maxImpressions = 50) {
    return {adID, static_cast<std::int16_t>(version), ControlValue(adID, version, maxImpressions), ""};
}

class RecordingDelegate : public AdServerDelegate {
public:
    void adRequestCompleted() override { ++completed; }
    void adRequestFailed() override { ++failed; }
    void downloadingAd(int number, int of) override { downloads.emplace_back(number, of); }
    int completed = 0;
    int failed = 0;
    std::vector<std::pair<int, int>> downloads;
};

class AdServerTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        LuminaAdServer::resetShared();
        LuminaAdManager::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(platform::Paths::library(), "Lumina"));
        for (const char* key : {kLastCacheLoadDateKey, kAttemptsSinceLastCacheLoadKey}) {
            platform::UserDefaults::standard().removeObjectForKey(key);
        }
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.installService("tracking"));
        ASSERT_TRUE(server_.start());
        host_ = LuminaAdHost::Of(server_);
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        setEnv("TavioLuminaTrackingServerURL", server_.url(""));
    }
    void TearDown() override {
        // What the store thread still does for this test (it logs through
        // the tracker) ends before the tracker is made anew.
        LuminaStoreThread::drain();
        LuminaAdManager::resetShared();
        LuminaAdServer::resetShared();
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        LuminaAnalyticsManager::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::RunLoop::main().reset();
        server_.releaseStalls();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        platform::ui::Application::resetShared();
        LuminaTest::TearDown();
    }

    LuminaAnalyticsManager& tracker() { return LuminaAnalyticsManager::sharedInstance(); }
    // What was logged, for a failure to say why.
    std::string LogText() const {
        std::string text;
        for (const auto& line : log_.lines()) text += line + "\n";
        return text;
    }
    std::size_t requests() const { return host_->configurationRequests().size(); }
    // Runs the main loop, the clock moving a second a step, until `done`.
    // The clock stands still while the simulator has a request under way:
    // a second a step reaches the client's 60 s idle time-out after 60 ms
    // of real time, which a busy machine's answer may take.
    bool Pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::RunLoop::main().runPending();
            if (done()) break;
            // Not while a request is asked for and not yet connected either
            // (the simulator's clock hold): on a busy machine a second a
            // millisecond spent its time-out before it reached the host.
            if (server_.busyConnections() == 0 && !platform::testing::ClockHolds::holding())
                platform::Clock::advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Runs the main loop without moving the clock until `done`.
    static bool Wait(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 60, 0); }
    // The same for half a second of real time: for what must not happen.
    static bool Briefly(const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 0.5, 0); }
    std::shared_ptr<LuminaAdServer> startServer() {
        auto server = LuminaAdServer::create();
        if (server) {
            server->setDelegate(delegateOwner_);
            server->start();
        }
        return server;
    }
    bool answered(int count) {
        return Wait([&] { return delegate_.completed + delegate_.failed >= count; });
    }
    int served(const std::string& path) {
        const auto all = host_->served();
        const auto it = all.find(path);
        return it == all.end() ? 0 : it->second;
    }
    static std::vector<std::string> Listed(const LuminaAdServer& server) {
        std::vector<std::string> ids;
        if (server.lastConfiguration()) {
            for (const auto& d : server.lastConfiguration()->adDownloads().value_or(std::vector<MMAdDownload>{})) {
                ids.push_back(d.adID().value_or(""));
            }
        }
        return ids;
    }

    sim::Server server_;
    std::shared_ptr<LuminaAdHost> host_;
    // The server holds its delegate weakly: the fixture owns it.
    std::shared_ptr<RecordingDelegate> delegateOwner_ = std::make_shared<RecordingDelegate>();
    RecordingDelegate& delegate_ = *delegateOwner_;
};

TEST_F(AdServerTest, TheConfigurationIsFetchedCachedAndReloadedAfterItsInterval) {
    LuminaConfiguration configuration;
    configuration.ads = {Ad("ad-1"), Ad("ad-2", 4)};
    configuration.appSettings = platform::Value::dict({{"appCapImpressionMax", platform::Value(3)},
                                                       {"appCapImpressionTime", platform::Value(12)},
                                                       {"appCapImpressionTimeType", platform::Value(1)},
                                                       {"internalEventUploadInterval", platform::Value(30)}});
    host_->setConfiguration(configuration);
    tracker().initializeWithAppID("app-1", "1.0", false);
    auto server = startServer();
    ASSERT_TRUE(server);

    // Nothing before the first-attempt delay.
    platform::RunLoop::main().runFor(4.5);
    EXPECT_EQ(requests(), 0u);
    ASSERT_TRUE(Pump([&] { return db().haveAdWithIDAndVersion("ad-1", 1) && db().haveAdWithIDAndVersion("ad-2", 4); }));
    ASSERT_EQ(requests(), 1u);
    const std::string query = host_->configurationRequests()[0];
    EXPECT_EQ(query.rfind("appID=app-1&appv=1.0&p=1&d=", 0), 0u) << query;
    EXPECT_NE(query.find("&build=2.4.8.0&udid=" + tracker().md5DeviceID() + "&lat=0.000000&lon=0.000000"
                         "&AR=320x480&SR=320x480&c="),
              std::string::npos)
        << query;
    EXPECT_EQ(query.substr(query.size() - 3), "&c=");  // nothing cached yet
    EXPECT_TRUE(log_.contains("never connected - attempting cache load"));
    EXPECT_EQ(delegate_.completed, 1);
    const auto loaded = server->lastCacheLoadDate();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(server->cacheLoadAttemptsSinceLastConnect(), 0);
    EXPECT_EQ(Listed(*server), (std::vector<std::string>{"ad-1", "ad-2"}));
    // The application settings: the cap and the upload mode, also stored.
    EXPECT_EQ(server->appCapImpressionMax(), 3);
    EXPECT_EQ(server->internalEventUploadInterval(), 30);
    EXPECT_EQ(tracker().broadcastInterval(), 30);  // internal events go up every 30 s
    EXPECT_TRUE(tracker().broadcastTimerScheduled());
    const auto cap = db().getAppImpressionCapData();
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->appCapImpressionTime, 12);
    EXPECT_EQ(cap->internalEventUploadInterval, 30);

    // Within the interval a new attempt of the same process loads nothing.
    log_.clear();
    server->attemptCacheLoad();
    EXPECT_TRUE(log_.contains("skipping cache load - time since last update is less than 7200.00 seconds"));
    EXPECT_FALSE(server->loadingConfiguration());

    // A restart: the first attempt of a process loads (its interval is 0
    // until it has built a request), listing the cached ads.
    LuminaAdServer::resetShared();
    restart();
    platform::Clock::advance(100);
    server = startServer();
    ASSERT_TRUE(Pump([&] { return requests() == 2u && !server->loadingConfiguration(); }));
    const std::string second = host_->configurationRequests()[1];
    const std::string cached = second.substr(second.find("&c=") + 3);
    // Each cached ad as id+version+fetch seconds, joined by "~" in the store's order.
    const auto tilde = cached.find('~');
    ASSERT_NE(tilde, std::string::npos) << cached;
    std::vector<std::string> entries{cached.substr(0, tilde), cached.substr(tilde + 1)};
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries[0].rfind("ad-1+1+", 0), 0u) << cached;
    EXPECT_EQ(entries[1].rfind("ad-2+4+", 0), 0u) << cached;
    EXPECT_EQ(entries[1].find('~'), std::string::npos) << cached;
    EXPECT_NE(entries[0].find('.'), std::string::npos) << cached;  // seconds with six decimals
    ASSERT_TRUE(server->lastCacheLoadDate());
    EXPECT_GT(server->lastCacheLoadDate()->timeIntervalSince1970(), loaded->timeIntervalSince1970());

    // After the interval an attempt loads again.
    platform::Clock::advance(7201);
    server->attemptCacheLoad();
    EXPECT_TRUE(log_.contains("max time between cache updates reached - attempting cache load"));
    ASSERT_TRUE(Wait([&] { return requests() == 3u && !server->loadingConfiguration(); }));
}

TEST_F(AdServerTest, RejectedAnswersKeepTheLastGoodConfigurationAndCountAsFailures) {
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"an HTML page", 200, "<html><body>maintenance</body></html>"},
        {"an error status with a plain body", 503, "Service Unavailable"},
        {"an error status carrying a record", 500, std::nullopt},
        {"bytes that set no field", 200, std::string("\x00", 1)},
        {"an empty answer", 200, ""},
    };
    setDefault("MMCacheDebugLevel", kCacheDebugCode);  // load on every attempt
    LuminaConfiguration good;
    good.ads = {Ad("ad-1")};
    host_->setConfiguration(good);
    tracker().initializeWithAppID("app-1", "1.0", false);
    LuminaAdServer::setCacheLoadAttemptIntervalToZero();
    auto server = startServer();
    ASSERT_TRUE(Pump([&] { return delegate_.completed == 1; }));
    const auto loaded = server->lastCacheLoadDate();
    ASSERT_TRUE(loaded);
    int attempts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LuminaConfiguration bad;
        bad.ads = {Ad("ad-9")};
        bad.status = c.status;
        bad.body = c.body;
        host_->setConfiguration(bad);
        platform::Clock::advance(60);
        const int before = delegate_.completed;
        server->attemptCacheLoad();
        ASSERT_TRUE(Wait([&] { return delegate_.completed == before + 1; }));
        EXPECT_EQ(server->cacheLoadAttemptsSinceLastConnect(), ++attempts);
        ASSERT_TRUE(server->lastCacheLoadDate());
        EXPECT_EQ(server->lastCacheLoadDate()->timeIntervalSince1970(), loaded->timeIntervalSince1970());
        EXPECT_EQ(Listed(*server), std::vector<std::string>{"ad-1"});
    }
    // A good answer clears the count.
    host_->setConfiguration(good);
    const int before = delegate_.completed;
    server->attemptCacheLoad();
    ASSERT_TRUE(Wait([&] { return delegate_.completed == before + 1; }));
    EXPECT_EQ(server->cacheLoadAttemptsSinceLastConnect(), 0);
    EXPECT_GT(server->lastCacheLoadDate()->timeIntervalSince1970(), loaded->timeIntervalSince1970());
    // The listed ad's download ends before the case does.
    ASSERT_TRUE(Wait([&] {
        const auto pass = LuminaAdServer::passState();
        return db().haveAdWithID("ad-1") && pass.finished >= pass.passSize;
    }));
}

TEST_F(AdServerTest, OddAdIdsTravelEscapedAndARequestThatCannotBeBuiltIsRetriedLater) {
    // Ids stored by an earlier run: the URL cannot carry them as they are.
    for (const char* id : {"ad 1", "50%off", "caf\xc3\xa9", "a&c=x"}) {
        auto ad = MMCachedAd::initWithDictionary(*ControlValue(id, 2).dictionary());
        ad->fetchDate = platform::Date::fromTimeIntervalSince1970(100);
        ASSERT_TRUE(db().insertCachedAd(*ad));
    }
    setDefault("MMCacheDebugLevel", kCacheDebugCode);
    tracker().initializeWithAppID("app-1", "1.0", false);
    LuminaAdServer::setCacheLoadAttemptIntervalToZero();
    auto server = startServer();
    ASSERT_TRUE(Pump([&] { return delegate_.completed == 1; }));
    ASSERT_EQ(requests(), 1u);
    const std::string query = host_->configurationRequests()[0];
    const std::string c = query.substr(query.find("&c=") + 3);
    EXPECT_NE(c.find("ad%201+2+100.000000"), std::string::npos) << c;
    EXPECT_NE(c.find("50%25off+2+"), std::string::npos) << c;
    EXPECT_NE(c.find("caf%C3%A9+2+"), std::string::npos) << c;
    EXPECT_NE(c.find("a%26c%3Dx+2+"), std::string::npos) << c;

    // An address no request can be made of: logged, never an empty request,
    // and tried again after the retry delay.
    setDefault("LuminaAdServerURL", "http://bad host:99999/ad");
    const std::size_t before = requests();
    server->attemptCacheLoad();
    settle();  // the request waits for the store's list of cached ads
    EXPECT_TRUE(log_.contains("the configuration request cannot be built"));
    setDefault("LuminaAdServerURL", server_.url("/ad"));
    Briefly([&] { return requests() > before; });
    EXPECT_EQ(requests(), before);
    ASSERT_TRUE(Pump([&] { return requests() > before; }));
}

TEST_F(AdServerTest, AFailureCountsOnTopOfAnotherPlayersFailuresOnTheSameHome) {
    // The count was set to what this process last read plus one: another
    // player's failures stored meanwhile in the same file were lost.
    setDefault("MMCacheDebugLevel", kCacheDebugCode);
    LuminaConfiguration good;
    good.ads = {Ad("ad-1")};
    host_->setConfiguration(good);
    tracker().initializeWithAppID("app-1", "1.0", false);
    LuminaAdServer::setCacheLoadAttemptIntervalToZero();
    auto server = startServer();
    ASSERT_TRUE(Pump([&] { return delegate_.completed == 1; }));
    ASSERT_EQ(server->cacheLoadAttemptsSinceLastConnect(), 0);
    LuminaConfiguration html;
    html.body = "<html><body>maintenance</body></html>";
    host_->setConfiguration(html);
    const std::string file = platform::Paths::join(platform::Paths::preferences(), "defaults.plist");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The other player fails twice meanwhile and stores its count.
        platform::UserDefaults::standard().waitForSaves();
        auto stored = platform::PropertyList::readFile(file);
        ASSERT_TRUE(stored && stored->isDictionary());
        platform::Dictionary values = *stored->dictionary();
        values.insert_or_assign(kAttemptsSinceLastCacheLoadKey,
                                platform::Value(platform::Value(values[kAttemptsSinceLastCacheLoadKey]).asInt(0) + 2));
        ASSERT_TRUE(platform::PropertyList::writeFile(platform::Value(values), file,
                                                      platform::PropertyList::Format::Binary));
        platform::Clock::advance(60);
        const int before = delegate_.completed;
        server->attemptCacheLoad();
        ASSERT_TRUE(Wait([&] { return delegate_.completed == before + 1; }));
        // The save (on the save queue's worker) reads back what the other stored.
        platform::UserDefaults::standard().waitForSaves();
        EXPECT_EQ(server->cacheLoadAttemptsSinceLastConnect(), 3 * round);
        EXPECT_EQ(platform::PropertyList::readFile(file).value_or(platform::Value())[kAttemptsSinceLastCacheLoadKey],
                  platform::Value(3 * round));
    }
}

TEST_F(AdServerTest, AConfigurationAnswerLargerThanAllowedIsRefused) {
    setDefault("MMCacheDebugLevel", kCacheDebugCode);
    LuminaConfiguration good;
    good.ads = {Ad("ad-1")};
    host_->setConfiguration(good);
    tracker().initializeWithAppID("app-1", "1.0", false);
    LuminaAdServer::setCacheLoadAttemptIntervalToZero();
    auto server = startServer();
    ASSERT_TRUE(Pump([&] { return delegate_.completed == 1; }));
    // The first pass's package is in before the next answer: nothing of it is
    // still loading when the test ends.
    ASSERT_TRUE(Pump([&] { return platform::testing::OnWorker([&] { return server->cachedAdPaths(); }).size() == 1; }));
    LuminaConfiguration huge;
    huge.body = std::string(kMaxConfigurationBytes + 1, 'x');
    host_->setConfiguration(huge);
    server->attemptCacheLoad();
    ASSERT_TRUE(Wait([&] { return delegate_.failed + delegate_.completed >= 2; }));
    EXPECT_EQ(delegate_.failed, 1);
    EXPECT_TRUE(log_.contains("larger than 1048576 bytes"));
    EXPECT_EQ(server->cacheLoadAttemptsSinceLastConnect(), 1);
    EXPECT_EQ(Listed(*server), std::vector<std::string>{"ad-1"});
}

TEST_F(AdServerTest, WithoutAConnectionTheAttemptIsRetriedAfterAtLeastTheMinimumDelay) {
    platform::net::Reachability::setOverrideFlags(0);
    tracking::MMReachability::resetShared();
    setDefault("MMCacheLoadRetryDelay", 0);
    tracker().initializeWithAppID("app-1", "1.0", false);
    auto server = startServer();
    ASSERT_TRUE(server);
    auto skipped = [&] {
        const auto lines = log_.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("skipping cache load - no connection to server") != std::string::npos;
        });
    };
    platform::RunLoop::main().runFor(5.5);
    EXPECT_EQ(skipped(), 1);
    EXPECT_EQ(delegate_.failed, 1);
    // A zero delay is raised to the minimum: no attempt before it.
    platform::RunLoop::main().runFor(kMinimumCacheLoadRetryDelay - 1);
    EXPECT_EQ(skipped(), 1);
    platform::RunLoop::main().runFor(1.5);
    EXPECT_EQ(skipped(), 2);
    EXPECT_EQ(requests(), 0u);

    // Once the network is back, the next retry loads.
    platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
    tracking::MMReachability::resetShared();
    // The retry falls due on the clock; its request is then answered in real
    // time with the clock standing still: moved on meanwhile, it would run
    // out the request's own time-out (which counts on that clock) whenever a
    // loaded machine answers slower than the steps move it.
    const int failedBefore = delegate_.failed;
    platform::RunLoop::main().runFor(kMinimumCacheLoadRetryDelay);
    ASSERT_TRUE(Wait([&] { return delegate_.completed == 1 || delegate_.failed > failedBefore; }));
    EXPECT_EQ(delegate_.completed, 1) << LogText();
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(skipped(), 2);
}

class DownloadPassTest : public AdServerTest {
protected:
    void SetUp() override {
        AdServerTest::SetUp();
        server_ptr_ = LuminaAdServer::create();
        ASSERT_TRUE(server_ptr_);
        server_ptr_->setDelegate(delegateOwner_);
    }
    MMSlotZeroResponse Configuration(const std::vector<LuminaConfiguredAd>& ads) {
        LuminaConfiguration configuration;
        configuration.ads = ads;
        host_->setConfiguration(configuration);
        std::string base = server_.url("");
        while (!base.empty() && base.back() == '/') base.pop_back();
        return tracking::Decode<MMSlotZeroResponse>(
            platform::Data::fromString(host_->configurationReply("", base).body));
    }
    bool passOver() {
        return Wait([] {
            const auto pass = LuminaAdServer::passState();
            return pass.finished >= pass.passSize && pass.toComplete.empty();
        });
    }
    static std::string Package(const std::string& id) { return std::string(LuminaAdHost::kPackagePrefix) + id + ".zip"; }

    // Hands the configuration over; its pass begins once the store's answer
    // is back on the main loop.
    void startPass(const MMSlotZeroResponse& configuration) {
        server_ptr_->downloadAdsFromAdServer(configuration);
        settle();
    }

    std::shared_ptr<LuminaAdServer> server_ptr_;
};

TEST_F(DownloadPassTest, AFailedDownloadIsRetriedInANewPassAfterTheOthersHaveFinished) {
    sim::LuminaPackage missing;
    missing.fault = sim::LuminaPackage::Fault::NotFound;
    host_->setAdPackage("ad-3", missing);
    const auto configuration = Configuration({Ad("ad-1"), Ad("ad-2"), Ad("ad-3"), Ad("ad-4"), Ad("ad-5")});
    startPass(configuration);
    // Three chains start at once.
    EXPECT_EQ(delegate_.downloads, (std::vector<std::pair<int, int>>{{1, 5}, {1, 5}, {1, 5}}));
    ASSERT_TRUE(Wait([&] { return served(Package("ad-3")) >= 1 && LuminaAdServer::passState().finished >= 5; }));
    for (const char* id : {"ad-1", "ad-2", "ad-4", "ad-5"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(db().haveAdWithIDAndVersion(id, 1));
        EXPECT_EQ(served(Package(id)), 1);
    }
    // Only the failed ad is tried again, pass after pass, until it comes.
    host_->setAdPackage("ad-3", LuminaAdHost::DefaultAdPackage("ad-3"));
    ASSERT_TRUE(Pump([] {
        const auto pass = LuminaAdServer::passState();
        return pass.finished >= pass.passSize && pass.toComplete.empty();
    }));
    EXPECT_TRUE(db().haveAdWithIDAndVersion("ad-3", 1));
    EXPECT_GE(served(Package("ad-3")), 2);
    EXPECT_EQ(served(Package("ad-1")), 1);
}

TEST_F(DownloadPassTest, FailedAdsAreRetriedAfterADoublingDelayAndOnlyAFewTimesPerConfiguration) {
    // A 404, a refused package and no package URL at all.
    sim::LuminaPackage missing;
    missing.fault = sim::LuminaPackage::Fault::NotFound;
    host_->setAdPackage("gone", missing);
    sim::LuminaPackage refused;
    refused.entries = {{"refused/index.html", "x", sim::LuminaZipEntry::Kind::File, std::nullopt},
                       {"../evil", "x", sim::LuminaZipEntry::Kind::File, std::nullopt}};
    host_->setAdPackage("refused", refused);
    auto noURL = Ad("no-url");
    auto configuration = Configuration({Ad("gone"), Ad("refused"), noURL, Ad("fine")});
    auto downloads = *configuration.adDownloads();
    downloads[2].setBundleURL("");
    configuration.setAdDownloads(downloads);
    auto fetchFailures = [&] {
        const auto lines = log_.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("the package of ad gone was not expanded") != std::string::npos;
        });
    };
    startPass(configuration);
    ASSERT_TRUE(Wait([&] { return LuminaAdServer::passState().finished >= 4 && db().haveAdWithID("fine"); }));
    EXPECT_EQ(served(Package("gone")), 1);
    EXPECT_EQ(served(Package("refused")), 1);
    // While the clock stands still nothing is tried again.
    Briefly([] { return false; });
    EXPECT_EQ(served(Package("gone")), 1);
    EXPECT_EQ(served(Package("refused")), 1);
    EXPECT_EQ(fetchFailures(), 1);

    // Each retry pass waits twice as long as the one before.
    double delay = kFirstRetryPassDelay;
    for (int pass = 2; pass <= kMaxDownloadPasses; ++pass) {
        SCOPED_TRACE(pass);
        platform::Clock::advance(delay - 1);
        platform::RunLoop::main().runPending();
        Briefly([&] { return served(Package("gone")) >= pass; });
        EXPECT_EQ(served(Package("gone")), pass - 1);
        platform::Clock::advance(1);
        ASSERT_TRUE(Wait([&] {
            const auto state = LuminaAdServer::passState();
            return served(Package("gone")) >= pass && served(Package("refused")) >= pass && state.finished >= 4 + 3 * (pass - 1);
        }));
        delay = std::min(delay * 2, kMaxRetryPassDelay);
    }
    // Then the configuration's passes are over: hours later nothing more comes.
    for (int hour = 0; hour < 24; ++hour) {
        platform::Clock::advance(3600);
        platform::RunLoop::main().runPending();
    }
    Briefly([&] { return served(Package("gone")) > kMaxDownloadPasses; });
    EXPECT_EQ(served(Package("gone")), kMaxDownloadPasses);
    EXPECT_EQ(served(Package("refused")), kMaxDownloadPasses);
    EXPECT_EQ(fetchFailures(), kMaxDownloadPasses);
    EXPECT_TRUE(log_.contains("ad no-url has no package URL"));
    EXPECT_EQ(LuminaAdServer::passState().toComplete, (std::vector<std::string>{"gone", "refused", "no-url"}));

    // A new configuration starts afresh (and its first pass ends before the case does).
    startPass(configuration);
    ASSERT_TRUE(Wait([&] {
        return served(Package("gone")) > kMaxDownloadPasses && LuminaAdServer::passState().finished >= 4;
    }));
}

TEST_F(DownloadPassTest, HostilePackagesReplaceNothingButTheirOwnAd) {
    using sim::LuminaZipEntry;
    using Kind = LuminaZipEntry::Kind;
    const std::string cache = server_ptr_->cachedAdsFolderPath();
    startPass(Configuration({Ad("victim")}));
    ASSERT_TRUE(passOver());
    const auto victimPage = platform::FileManager::defaultManager().contentsAtPath(cache + "/victim/index.html");
    ASSERT_TRUE(victimPage);

    sim::LuminaPackage storeAtTop;
    storeAtTop.entries = {{"store/index.html", "x", Kind::File, std::nullopt},
                          {"MMAdCache.sql", "not a store", Kind::File, std::nullopt},
                          {"MMAdCache.sql-journal", "not a journal", Kind::File, std::nullopt}};
    host_->setAdPackage("store", storeAtTop);
    sim::LuminaPackage otherAd;
    otherAd.entries = {{"thief/index.html", "x", Kind::File, std::nullopt},
                       {"victim/index.html", "taken over", Kind::File, std::nullopt}};
    host_->setAdPackage("thief", otherAd);
    sim::LuminaPackage duplicate;
    duplicate.entries = {{"dup/index.html", "first", Kind::File, std::nullopt},
                         {"dup/index.html", "second", Kind::File, std::nullopt}};
    host_->setAdPackage("dup", duplicate);
    startPass(Configuration({Ad("store"), Ad("thief"), Ad("dup")}));
    ASSERT_TRUE(Wait([&] { return LuminaAdServer::passState().finished >= 3; }));
    for (const char* id : {"store", "thief", "dup"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(db().haveAdWithID(id));
        EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(cache + "/" + id));
    }
    EXPECT_EQ(platform::FileManager::defaultManager().contentsAtPath(cache + "/victim/index.html"), victimPage);
    for (const char* item : {"/MMAdCache.sql", "/MMAdCache.sql-journal"}) {
        SCOPED_TRACE(item);
        const auto bytes = platform::FileManager::defaultManager().contentsAtPath(cache + item);
        const std::string text = bytes ? bytes->toString() : "";
        EXPECT_EQ(text.find("not a"), std::string::npos);
    }
    // The store reads as it did, opened again too.
    EXPECT_TRUE(db().haveAdWithID("victim"));
    restart();
    EXPECT_TRUE(db().haveAdWithID("victim"));
}

TEST_F(DownloadPassTest, APackageLargerThanAllowedIsCutOffAndNotStored) {
    // Bytes that do not compress, so the archive itself is as large as they are.
    std::string noise(kMaxPackageDownloadBytes + 1024, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (auto& c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    sim::LuminaPackage big;
    big.entries = {{"big/index.html", "x", sim::LuminaZipEntry::Kind::File, std::nullopt},
                   {"big/noise.bin", noise, sim::LuminaZipEntry::Kind::File, std::nullopt}};
    host_->setAdPackage("big", big);
    startPass(Configuration({Ad("big"), Ad("small")}));
    ASSERT_TRUE(Wait([&] { return LuminaAdServer::passState().finished >= 2; }));
    EXPECT_TRUE(db().haveAdWithID("small"));
    EXPECT_FALSE(db().haveAdWithID("big"));
    EXPECT_TRUE(log_.contains("the package of ad big is larger than"));
}

TEST_F(DownloadPassTest, CachedAdsAndZeroLimitsEndAtOnceAndTheOthersStillCome) {
    // ad-1 is cached at its listed version; ad-2 may never be shown.
    startPass(Configuration({Ad("ad-1")}));
    ASSERT_TRUE(passOver());
    ASSERT_TRUE(db().haveAdWithIDAndVersion("ad-1", 1));
    setDefault("LuminaConsecutiveMediaDownloadKey", 1);
    delegate_.downloads.clear();
    startPass(
        Configuration({Ad("ad-1"), Ad("ad-2", 1, 0), Ad("ad-3"), Ad("ad-4")}));
    ASSERT_TRUE(passOver());
    EXPECT_TRUE(db().haveAdWithIDAndVersion("ad-3", 1));
    EXPECT_TRUE(db().haveAdWithIDAndVersion("ad-4", 1));
    EXPECT_EQ(served(Package("ad-1")), 1);  // not fetched again
    EXPECT_EQ(served(Package("ad-2")), 0);
    EXPECT_FALSE(db().haveAdWithID("ad-2"));
    EXPECT_EQ(LuminaAdServer::passState().finished, 4);

    // No chains at all: the pass ends at once instead of waiting for ever.
    setDefault("LuminaConsecutiveMediaDownloadKey", 0);
    startPass(Configuration({Ad("ad-5")}));
    const auto pass = LuminaAdServer::passState();
    EXPECT_EQ(pass.passSize, 0);
    EXPECT_TRUE(pass.toComplete.empty());
    EXPECT_TRUE(log_.contains("no parallel media downloads allowed"));
    platform::RunLoop::main().runPending();
    EXPECT_EQ(served(Package("ad-5")), 0);

    // A configuration without ads starts nothing.
    setDefault("LuminaConsecutiveMediaDownloadKey", 3);
    delegate_.downloads.clear();
    startPass(Configuration({}));
    EXPECT_TRUE(delegate_.downloads.empty());
    EXPECT_EQ(LuminaAdServer::passState().passSize, 0);
}

TEST_F(DownloadPassTest, ACachedLastAdDoesNotSkipTheFirstAdOfTheRetryPass) {
    // One chain: ad-1 fails, ad-2 is cached, so ad-2's answer (from inside
    // its own start) begins the retry pass of ad-1.
    startPass(Configuration({Ad("ad-2")}));
    ASSERT_TRUE(passOver());
    setDefault("LuminaConsecutiveMediaDownloadKey", 1);
    sim::LuminaPackage missing;
    missing.fault = sim::LuminaPackage::Fault::NotFound;
    host_->setAdPackage("ad-1", missing);
    startPass(Configuration({Ad("ad-1"), Ad("ad-2")}));
    ASSERT_TRUE(Pump([&] { return served(Package("ad-1")) >= 2; }));
    host_->setAdPackage("ad-1", LuminaAdHost::DefaultAdPackage("ad-1"));
    ASSERT_TRUE(Pump([] {
        const auto pass = LuminaAdServer::passState();
        return pass.finished >= pass.passSize && pass.toComplete.empty();
    }));
    EXPECT_TRUE(db().haveAdWithIDAndVersion("ad-1", 1));
}

TEST_F(DownloadPassTest, AControlThatIsNoDictionaryEndsItsChainAndTheOthersGoOn) {
    auto configuration = Configuration({Ad("bad"), Ad("ad-2")});
    auto downloads = *configuration.adDownloads();
    downloads[0].setAdControlPlist("(\"a list\", \"not a control\")");
    configuration.setAdDownloads(downloads);
    setDefault("LuminaLogLevel", "DEBUG");
    startPass(configuration);
    EXPECT_TRUE(log_.contains("Exception Handled: InvalidAdControl"));
    // Stored, and its loader's report back on the main loop.
    ASSERT_TRUE(Wait([&] { return db().haveAdWithID("ad-2") && !MMCachedAdLoader::isLoadingAd("ad-2"); }));
    EXPECT_EQ(served(Package("bad")), 0);
    EXPECT_EQ(LuminaAdServer::passState().toComplete, std::vector<std::string>{"bad"});
}

TEST_F(DownloadPassTest, ManualModePausesAndResumesTheDownloads) {
    // Outside manual mode pausing changes nothing.
    server_ptr_->pauseMediaDownload();
    startPass(Configuration({Ad("ad-1")}));
    ASSERT_TRUE(passOver());
    EXPECT_TRUE(db().haveAdWithID("ad-1"));

    setDefault("MMManualMediaDownload", true);
    server_ptr_->pauseMediaDownload();
    startPass(Configuration({Ad("ad-2")}));
    platform::RunLoop::main().runPending();
    EXPECT_EQ(served(Package("ad-2")), 0);
    EXPECT_TRUE(LuminaAdServer::passState().toComplete == std::vector<std::string>{"ad-2"});
}

TEST_F(DownloadPassTest, AnyNumberOfAdsThatEndAtOnceWalkInALoopNotDownTheStack) {
    // Each of these ends its download at once, inside the step that takes it:
    // walked by recursion, two or three frames an ad overflow the stack.
    constexpr int kAds = 12000;
    startPass(Configuration({Ad("cached")}));
    ASSERT_TRUE(passOver());
    const MMAdDownload cached = Configuration({Ad("cached")}).adDownloads()->front();
    // Cached ads keep their stored data: no store write per listed ad.
    setDefault("LuminaDisableAdDataOverride", true);
    MMAdDownload empty = cached;
    empty.setBundleURL("");
    const MMAdDownload zeroLimit = Configuration({Ad("zero", 1, 0)}).adDownloads()->front();
    struct Case {
        const char* name;
        MMAdDownload listed;
        std::size_t leftToComplete;  // the ads a retry pass would try again
    };
    const Case cases[] = {
        {"no package URL", empty, kAds},
        {"cached at its version", cached, 0},
        {"impression limit 0", zeroLimit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MMAdDownload> downloads(kAds, c.listed);
        MMSlotZeroResponse configuration;
        configuration.setAdDownloads(downloads);
        startPass(configuration);
        // The walk goes on in slices of the loop's turns.
        ASSERT_TRUE(Wait([] { return LuminaAdServer::passState().finished >= kAds; }));
        const auto pass = LuminaAdServer::passState();
        EXPECT_EQ(pass.finished, kAds);
        EXPECT_EQ(pass.toComplete.size(), c.leftToComplete);
    }
    // The server goes on working: the next configuration downloads.
    startPass(Configuration({Ad("after")}));
    ASSERT_TRUE(passOver());
    EXPECT_TRUE(db().haveAdWithIDAndVersion("after", 1));
}

// One loader per ad at a time, and a pass's counts only from its own
// loaders, for each way a pass can meet a loader it did not start, or start
// two on one ad.
TEST_F(DownloadPassTest, OneLoaderWorksOnAnAdAndAPassCountsOnlyItsOwnLoaders) {
    struct Case {
        const char* name;
        // Starts the first pass (its "slow" package held), then whatever
        // replaces it while that loader runs.
        std::function<void()> replace;
        std::vector<const char*> listed;  // the pass that runs in the end
    };
    const Case cases[] = {
        {"a configuration naming the ad twice",
         [this] {
             startPass(Configuration({Ad("slow"), Ad("slow"), Ad("other")}));
         },
         {"slow", "slow", "other"}},
        {"a new configuration while the loader runs",
         [this] {
             startPass(Configuration({Ad("slow")}));
             ASSERT_TRUE(server_.waitForRequest(Package("slow"), 10));
             startPass(Configuration({Ad("other"), Ad("slow")}));
         },
         {"other", "slow"}},
        {"the same configuration again while the loader runs",
         [this] {
             const auto configuration = Configuration({Ad("slow"), Ad("other")});
             startPass(configuration);
             ASSERT_TRUE(server_.waitForRequest(Package("slow"), 10));
             startPass(configuration);
         },
         {"slow", "other"}},
        {"pause and resume while the loader runs",
         [this] {
             setDefault("MMManualMediaDownload", true);
             startPass(Configuration({Ad("slow"), Ad("other")}));
             ASSERT_TRUE(server_.waitForRequest(Package("slow"), 10));
             server_ptr_->pauseMediaDownload();
             server_ptr_->resumeMediaDownload();
             settle();
         },
         {"slow", "other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().deleteAllAds();
        for (const char* id : {"slow", "other"}) {
            platform::FileManager::defaultManager().removeItem(
                platform::Paths::join(server_ptr_->cachedAdsFolderPath(), id));
        }
        sim::LuminaPackage stalled = LuminaAdHost::DefaultAdPackage("slow");
        stalled.fault = sim::LuminaPackage::Fault::Stalled;
        host_->setAdPackage("slow", stalled);
        const int before = served(Package("slow"));
        c.replace();
        // Whatever the passes did meanwhile, no second loader took the ad.
        Briefly([&] { return served(Package("slow")) > before + 1; });
        EXPECT_EQ(served(Package("slow")), before + 1);
        EXPECT_TRUE(MMCachedAdLoader::isLoadingAd("slow"));
        host_->setAdPackage("slow", LuminaAdHost::DefaultAdPackage("slow"));
        server_.releaseStalls();
        ASSERT_TRUE(passOver());
        ASSERT_TRUE(Wait([] { return !MMCachedAdLoader::isLoadingAd("slow"); }));
        platform::RunLoop::main().runPending();
        const auto pass = LuminaAdServer::passState();
        EXPECT_EQ(pass.finished, static_cast<std::int32_t>(c.listed.size()));
        EXPECT_EQ(pass.passSize, static_cast<std::int32_t>(c.listed.size()));
        EXPECT_TRUE(pass.toComplete.empty());
        EXPECT_EQ(served(Package("slow")), before + 1);
        EXPECT_TRUE(db().haveAdWithIDAndVersion("slow", 1));
        EXPECT_TRUE(db().haveAdWithIDAndVersion("other", 1));
        // Only whole ads are listed, never an expansion under way.
        for (const auto& path : platform::testing::OnWorker([&] { return server_ptr_->cachedAdPaths(); })) {
            SCOPED_TRACE(path);
            EXPECT_NE(platform::Paths::lastComponent(path)[0], '.');
        }
        setDefault("MMManualMediaDownload", false);
    }
}

TEST_F(DownloadPassTest, AnAdOrCloseButtonNamedLikeAStoreFileIsRefusedAndTheStoresStayReadable) {
    const std::string adCache = server_ptr_->cachedAdsFolderPath();
    const std::string buttonCache = server_ptr_->cachedCloseButtonsFolderPath();
    startPass(Configuration({Ad("kept")}));
    ASSERT_TRUE(passOver());
    server_ptr_->verfiyThenDownloadCloseButtonByName("cb-kept");
    auto& buttons = LuminaCachedCloseButtonDatabase::sharedInstance();
    ASSERT_TRUE(Wait([&] { return buttons.haveCloseButtonWithName("cb-kept"); }));

    const char* suffixes[] = {"", "-journal", "-wal", "-shm"};
    std::vector<LuminaConfiguredAd> ads;
    for (const char* suffix : suffixes) {
        ads.push_back(Ad(std::string("MMAdCache.sql") + suffix));
        ads.push_back(Ad(std::string("mmadcache.SQL") + suffix));
        ads.push_back(Ad(std::string("MMCloseButtonCache.sql") + suffix));
    }
    startPass(Configuration(ads));
    for (const char* suffix : suffixes) {
        server_ptr_->verfiyThenDownloadCloseButtonByName(std::string("MMCloseButtonCache.sql") + suffix);
        server_ptr_->verfiyThenDownloadCloseButtonByName(std::string("MMAdCache.sql") + suffix);
    }
    ASSERT_TRUE(Wait([&] { return LuminaAdServer::passState().finished >= static_cast<int>(ads.size()); }));
    platform::RunLoop::main().runFor(1);
    auto& files = platform::FileManager::defaultManager();
    for (const auto& ad : ads) {
        SCOPED_TRACE(ad.adID);
        EXPECT_FALSE(db().haveAdWithID(ad.adID));
        EXPECT_FALSE(files.isDirectory(platform::Paths::join(adCache, ad.adID)));
        EXPECT_FALSE(files.isDirectory(platform::Paths::join(buttonCache, ad.adID)));
    }
    // Both stores read as they did and take writes, opened again too.
    EXPECT_TRUE(db().haveAdWithID("kept"));
    EXPECT_TRUE(buttons.haveCloseButtonWithName("cb-kept"));
    restart();
    LuminaCachedCloseButtonDatabase::resetShared();
    auto& reopened = LuminaCachedCloseButtonDatabase::sharedInstance();
    EXPECT_TRUE(db().haveAdWithID("kept"));
    EXPECT_TRUE(reopened.haveCloseButtonWithName("cb-kept"));
    startPass(Configuration({Ad("later")}));
    ASSERT_TRUE(passOver());
    EXPECT_TRUE(db().haveAdWithID("later"));
}

// Every fetch the ad server makes, against a server that misbehaves in each
// way: the fetch fails within its bound (the clock moved past the transfer's
// deadline, no real wait), holds no more than its limit (nothing of it is
// left behind), and the next attempt on that path works.
TEST_F(DownloadPassTest, EveryFetchEndsWithinItsBoundAndTheNextAttemptWorks) {
    const double deadline = platform::net::URLRequest(server_.url("/")).transferDeadline();
    setDefault("LuminaLogLevel", "DEBUG");  // a close button's failure is told at debug level
    const std::pair<const char*, sim::Misbehaviour> modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody()},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    struct Path {
        const char* name;
        std::string path;  // the route put in the mode
        std::function<void(int)> start;
        std::function<bool(int)> failed;
        std::function<bool(int)> nextWorks;
    };
    auto& buttons = LuminaCachedCloseButtonDatabase::sharedInstance();
    LuminaConfiguration listed;
    listed.ads = {Ad("listed")};
    const Path paths[] = {
        {"configuration", "/ad",
         [&](int) {
             host_->setConfiguration(listed);
             server_ptr_->startCacheLoad();
         },
         [&](int) { return delegate_.failed > 0 && !server_ptr_->loadingConfiguration(); },
         [&](int) {
             server_ptr_->startCacheLoad();
             return Wait([&] { return delegate_.completed > 0; }) && Listed(*server_ptr_) == std::vector<std::string>{"listed"};
         }},
        {"ad package", Package("pkg"),
         [&](int) { startPass(Configuration({Ad("pkg")})); },
         [&](int) { return LuminaAdServer::passState().finished >= 1 && !MMCachedAdLoader::isLoadingAd("pkg"); },
         [&](int) {
             if (db().haveAdWithID("pkg")) return false;  // the failed fetch stored nothing
             startPass(Configuration({Ad("pkg")}));
             const bool stored = passOver() && db().haveAdWithIDAndVersion("pkg", 1);
             (void)db().deleteAllAds();
             return stored;
         }},
        {"close-button package", "/lib/closebuttons/",
         [&](int mode) { server_ptr_->verfiyThenDownloadCloseButtonByName("cb-" + std::to_string(mode)); },
         [&](int mode) { return log_.contains("could not fetch close button cb-" + std::to_string(mode) + " from server"); },
         [&](int mode) {
             if (buttons.haveCloseButtonWithName("cb-" + std::to_string(mode))) return false;
             const std::string next = "cb-" + std::to_string(mode) + "-next";
             server_ptr_->verfiyThenDownloadCloseButtonByName(next);
             return Wait([&] { return buttons.haveCloseButtonWithName(next); });
         }},
    };
    auto leftovers = [] {
        LuminaDownloadFile::drainRemovals();  // the removals asked are done
        std::vector<std::string> left;
        for (const auto& name : platform::FileManager::defaultManager()
                                    .contentsOfDirectory(platform::Paths::temporary())
                                    .value_or(std::vector<std::string>{})) {
            if (name.rfind("pkg.zip.", 0) == 0 || name.rfind("cb-", 0) == 0) left.push_back(name);
        }
        return left;
    };
    for (const auto& path : paths) {
        for (int mode = 0; mode < static_cast<int>(std::size(modes)); ++mode) {
            SCOPED_TRACE(std::string(path.name) + ", " + modes[mode].first);
            delegate_ = RecordingDelegate{};
            server_.clearRequests();
            server_.setMisbehaviour(path.path, modes[mode].second);
            path.start(mode);
            ASSERT_TRUE(Wait([&] {
                return server_.waitForRequest([&](const sim::Request& r) { return r.path.rfind(path.path, 0) == 0; }, 0)
                    .has_value();
            }));
            // The clock jumps past the deadline. A transfer may still be
            // starting its count when the request is seen, so it gets one
            // more deadline at most: the fetch fails within two, never later.
            platform::Clock::advance(deadline + 1);
            if (!Briefly([&] { return path.failed(mode); })) platform::Clock::advance(deadline + 1);
            EXPECT_TRUE(Wait([&] { return path.failed(mode); }));
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            server_.clearMisbehaviours();
            EXPECT_TRUE(path.nextWorks(mode));
        }
    }
}

// Packages that misbehave hold no chain for longer than their bound: with
// one on each chain, the ads listed behind them are stored, the pass ends,
// and its retry takes the misbehaving ones once they answer. Close buttons
// beside misbehaving ones are fetched, and each misbehaving one ends.
TEST_F(DownloadPassTest, MisbehavingPackagesEndAtTheirBoundAndTheChainsBehindThemGoOn) {
    const double deadline = platform::net::URLRequest(server_.url("/")).transferDeadline();
    setDefault("LuminaLogLevel", "DEBUG");  // a close button's failure is told at debug level
    const std::pair<const char*, sim::Misbehaviour> modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody()},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    auto& buttons = LuminaCachedCloseButtonDatabase::sharedInstance();
    for (int mode = 0; mode < static_cast<int>(std::size(modes)); ++mode) {
        SCOPED_TRACE(modes[mode].first);
        const std::string tag = std::to_string(mode);
        (void)db().deleteAllAds();
        server_.clearRequests();
        server_.setMisbehaviour(std::string(LuminaAdHost::kPackagePrefix) + "bad-", modes[mode].second);
        server_.setMisbehaviour("/lib/closebuttons/bad-", modes[mode].second);
        // Three chains, each of which meets a misbehaving package first.
        startPass(
            Configuration({Ad("bad-1"), Ad("bad-2"), Ad("bad-3"), Ad("good-1"), Ad("good-2")}));
        for (const char* name : {"bad-1", "bad-2", "bad-3", "good"}) {
            server_ptr_->verfiyThenDownloadCloseButtonByName(std::string(name) + "-" + tag);
        }
        ASSERT_TRUE(Wait([&] {
            for (const char* id : {"bad-1", "bad-2", "bad-3"}) {
                if (server_.requestsTo(Package(id)).empty()) return false;
            }
            return true;
        }));
        EXPECT_TRUE(Wait([&] { return buttons.haveCloseButtonWithName("good-" + tag); }));
        // Past the bound (a transfer seen starting may count one more).
        platform::Clock::advance(deadline + 1);
        auto ended = [&] {
            for (const char* name : {"bad-1", "bad-2", "bad-3"}) {
                if (!log_.contains("could not fetch ad " + std::string(name) + " from server") ||
                    !log_.contains("could not fetch close button " + std::string(name) + "-" + tag + " from server")) {
                    return false;
                }
            }
            return true;
        };
        if (!Briefly(ended)) platform::Clock::advance(deadline + 1);
        ASSERT_TRUE(Wait(ended));
        log_.clear();
        // The chains went on to the ads behind, and the pass ended.
        ASSERT_TRUE(Wait([] { return LuminaAdServer::passState().finished >= 5; }));
        // A jump of the clock can also end a fetch of one of those that
        // had started but not yet reached the server (a busy machine; a
        // package that fails at its head frees its chain at once): it is
        // then left for the retry with the others. Either way its chain
        // reached it.
        const auto left = LuminaAdServer::passState().toComplete;
        for (const char* id : {"good-1", "good-2"}) {
            const bool retried = std::find(left.begin(), left.end(), std::string(id)) != left.end();
            EXPECT_TRUE(!server_.requestsTo(Package(id)).empty() || retried) << id;
        }
        ASSERT_GE(left.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(left.begin(), left.begin() + 3),
                  (std::vector<std::string>{"bad-1", "bad-2", "bad-3"}));
        for (const char* name : {"bad-1", "bad-2", "bad-3"}) {
            EXPECT_FALSE(buttons.haveCloseButtonWithName(std::string(name) + "-" + tag));
        }
        // They answer again: the retry pass takes them.
        server_.clearMisbehaviours();
        platform::Clock::advance(kMaxRetryPassDelay + 1);
        ASSERT_TRUE(passOver());
        for (const char* id : {"bad-1", "bad-2", "bad-3", "good-1", "good-2"}) {
            EXPECT_TRUE(db().haveAdWithIDAndVersion(id, 1)) << id;
        }
    }
}

// A server that keeps an eye on the loaders it makes, without holding them.
class WatchingServer : public LuminaAdServer {
public:
    static std::shared_ptr<WatchingServer> create() {
        return std::static_pointer_cast<WatchingServer>(createShared([] { return new WatchingServer(); }));
    }
    std::shared_ptr<MMCachedAdLoader> mmCachedAdLoader() override {
        auto loader = LuminaAdServer::mmCachedAdLoader();
        made.push_back(loader);
        return loader;
    }
    std::shared_ptr<LuminaCachedCloseButtonLoader> luminaCachedCloseButtonLoader() override {
        auto loader = LuminaAdServer::luminaCachedCloseButtonLoader();
        made.push_back(loader);
        return loader;
    }
    std::vector<std::weak_ptr<LuminaPackageLoader>> made;
};

// Loaders whose packages trickle in end with the server that started them:
// nothing of them (connection, loader, received file, claim on the ad) is
// left when it is let go, and a new server takes the same ads.
TEST_F(DownloadPassTest, LoadersEndWithTheServerThatStartedThemWhileTheirPackagesTrickle) {
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<WatchingServer>&)> letGo;
    };
    const Case cases[] = {
        {"the server let go",
         [](std::shared_ptr<WatchingServer>& server) {
             LuminaAdServer::resetShared();
             server.reset();
         }},
        {"the shared server forgotten, its object still held",
         [](std::shared_ptr<WatchingServer>&) { LuminaAdServer::resetShared(); }},
    };
    auto leftovers = [] {
        LuminaDownloadFile::drainRemovals();  // the removals asked are done
        std::vector<std::string> left;
        for (const auto& name : platform::FileManager::defaultManager()
                                    .contentsOfDirectory(platform::Paths::temporary())
                                    .value_or(std::vector<std::string>{})) {
            if (name.rfind("slow-", 0) == 0) left.push_back(name);
        }
        return left;
    };
    server_ptr_->setDelegate({});
    LuminaAdServer::resetShared();
    server_ptr_.reset();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string button = "slow-cb-" + std::to_string(++round);
        server_.setMisbehaviour(Package("slow-"), sim::Misbehaviour::trickle(1));
        server_.setMisbehaviour("/lib/closebuttons/slow-", sim::Misbehaviour::trickle(1));
        auto server = WatchingServer::create();
        ASSERT_TRUE(server);
        server->downloadAdsFromAdServer(Configuration({Ad("slow-1")}));
        server->verfiyThenDownloadCloseButtonByName(button);
        ASSERT_TRUE(Wait([&] {
            return !server_.requestsTo(Package("slow-1")).empty() &&
                   !server_.requestsTo("/lib/closebuttons/" + button + ".zip").empty();
        }));
        auto made = server->made;
        ASSERT_EQ(made.size(), 2u);
        c.letGo(server);
        // Gone at once, not when the trickle ends.
        EXPECT_TRUE(platform::testing::PumpUntil(
            [&] { return std::all_of(made.begin(), made.end(), [](const auto& w) { return w.expired(); }); }, 5, 0));
        EXPECT_FALSE(MMCachedAdLoader::isLoadingAd("slow-1"));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        server_.clearMisbehaviours();
        // A new server takes the same ad.
        server.reset();
        server_ptr_ = LuminaAdServer::create();
        ASSERT_TRUE(server_ptr_);
        startPass(Configuration({Ad("slow-1")}));
        ASSERT_TRUE(passOver());
        EXPECT_TRUE(db().haveAdWithIDAndVersion("slow-1", 1));
        (void)db().deleteAllAds();
        LuminaAdServer::resetShared();
        server_ptr_.reset();
    }
}

// The server points at nothing it does not own: its stores closed and
// opened again, and its delegate gone, it goes on with what stands now.
TEST_F(DownloadPassTest, TheServerFollowsItsStoresAndForgetsADelegateThatWent) {
    server_ptr_->verfiyThenDownloadCloseButtonByName("cb-kept");
    ASSERT_TRUE(Wait([] { return LuminaCachedCloseButtonDatabase::sharedInstance().haveCloseButtonWithName("cb-kept"); }));
    startPass(Configuration({Ad("first")}));
    ASSERT_TRUE(passOver());
    LuminaCachedCloseButtonDatabase::resetShared();
    MMCachedAdDatabase::resetShared();
    EXPECT_FALSE(server_ptr_->blockedByCloseButtonNameAvailability("cb-kept"));
    EXPECT_TRUE(server_ptr_->blockedByCloseButtonNameAvailability("cb-other"));
    auto delegate = std::make_shared<RecordingDelegate>();
    server_ptr_->setDelegate(delegate);
    EXPECT_EQ(server_ptr_->delegate(), delegate);
    delegate.reset();
    EXPECT_EQ(server_ptr_->delegate(), nullptr);
    // A pass tells no delegate, and stores into the store open now.
    startPass(Configuration({Ad("second")}));
    ASSERT_TRUE(passOver());
    EXPECT_TRUE(MMCachedAdDatabase::sharedInstance().haveAdWithIDAndVersion("first", 1));
    EXPECT_TRUE(MMCachedAdDatabase::sharedInstance().haveAdWithIDAndVersion("second", 1));
}

TEST_F(DownloadPassTest, EachCloseButtonIsRequestedOncePerProcess) {
    // Two stored ads name one missing close button, a third one stored already.
    host_->setCloseButtonPackage("cb-missing", [] {
        sim::LuminaPackage p;
        p.fault = sim::LuminaPackage::Fault::NotFound;
        return p;
    }());
    for (const auto& [id, button] : std::vector<std::pair<std::string, std::string>>{
             {"ad-1", "cb-missing"}, {"ad-2", "cb-missing"}, {"ad-3", "cb-1"}}) {
        auto ad = MMCachedAd::initWithDictionary(*ControlValue(id, 1).dictionary());
        ad->closeButtonLibID = button;
        ASSERT_TRUE(db().insertCachedAd(*ad));
    }
    server_ptr_->verfiyThenDownloadCloseButtonByName("cb-1");
    ASSERT_TRUE(Wait([] { return LuminaCachedCloseButtonDatabase::sharedInstance().haveCloseButtonWithName("cb-1"); }));
    EXPECT_FALSE(server_ptr_->blockedByCloseButtonNameAvailability("cb-1"));
    EXPECT_TRUE(server_ptr_->blockedByCloseButtonNameAvailability("cb-missing"));
    server_ptr_->downloadAnyNewCloseButtons();
    server_ptr_->downloadAnyNewCloseButtons();
    ASSERT_TRUE(Wait([&] { return log_.contains("the package of close button cb-missing was not expanded"); }));
    server_ptr_->downloadAnyNewCloseButtons();  // still missing, but asked for already
    platform::RunLoop::main().runPending();
    EXPECT_EQ(served("/closebuttons/cb-missing.zip"), 1);
    EXPECT_EQ(served("/closebuttons/cb-1.zip"), 1);
}

TEST_F(DownloadPassTest, AFailedCloseButtonIsAskedForAgainByALaterConfigurationOnly) {
    host_->setCloseButtonPackage("cb-late", [] {
        sim::LuminaPackage p;
        p.fault = sim::LuminaPackage::Fault::NotFound;
        return p;
    }());
    auto ad = MMCachedAd::initWithDictionary(*ControlValue("ad-1", 1).dictionary());
    ad->closeButtonLibID = "cb-late";
    ASSERT_TRUE(db().insertCachedAd(*ad));
    const auto askedFor = [&](int times) {
        return platform::testing::PumpUntil([&] { return served("/closebuttons/cb-late.zip") >= times; }, 10, 0);
    };
    server_ptr_->downloadAnyNewCloseButtons();
    ASSERT_TRUE(askedFor(1));
    ASSERT_TRUE(Wait([&] { return log_.contains("the package of close button cb-late was not expanded"); }));
    ASSERT_TRUE(Wait([] { return LuminaAdServer::closeButtonFetchesUnderWay() == 0; })) << "its load has ended";
    // Under the same configuration the failure stands: no pick or
    // house-keeping run asks for it again.
    server_ptr_->downloadAnyNewCloseButtons();
    server_ptr_->verfiyThenDownloadCloseButtonByName("cb-late");
    LuminaStoreThread::drain();
    platform::RunLoop::main().runPending();
    EXPECT_EQ(served("/closebuttons/cb-late.zip"), 1);

    // The server has it now: the next configuration asks once and stores it.
    host_->setCloseButtonPackage("cb-late", LuminaAdHost::DefaultCloseButtonPackage("cb-late"));
    startPass(Configuration({}));
    server_ptr_->downloadAnyNewCloseButtons();
    server_ptr_->downloadAnyNewCloseButtons();
    ASSERT_TRUE(askedFor(2));
    ASSERT_TRUE(Wait([] { return LuminaCachedCloseButtonDatabase::sharedInstance().haveCloseButtonWithName("cb-late"); }));
    EXPECT_EQ(served("/closebuttons/cb-late.zip"), 2);
    // Stored, it is never asked for again.
    startPass(Configuration({}));
    server_ptr_->downloadAnyNewCloseButtons();
    LuminaStoreThread::drain();
    platform::RunLoop::main().runPending();
    EXPECT_EQ(served("/closebuttons/cb-late.zip"), 2);
}

// A close-button loader that counts the fetches under way, from the start
// of its download to the end of its load, and writes down how each ended.
struct CloseButtonFetchCount {
    int underWay = 0;
    int most = 0;
    std::map<std::string, std::string> ends;  // by name
};

class CountedCloseButtonLoader : public LuminaCachedCloseButtonLoader {
public:
    static std::shared_ptr<CountedCloseButtonLoader> create(std::shared_ptr<CloseButtonFetchCount> count) {
        std::shared_ptr<CountedCloseButtonLoader> loader(new CountedCloseButtonLoader());
        loader->count_ = std::move(count);
        return loader;
    }
    void startCloseButtonLoadFromURL(const std::string& url) override {
        count_->most = std::max(count_->most, ++count_->underWay);
        LuminaCachedCloseButtonLoader::startCloseButtonLoadFromURL(url);
    }

protected:
    void loadEnded(LoadEnd end, bool stored) override {
        --count_->underWay;
        count_->ends[closebuttonName()] = end == LoadEnd::Finished ? (stored ? "stored" : "not stored")
                                          : end == LoadEnd::Failed ? "failed"
                                          : end == LoadEnd::Cancelled ? "cancelled"
                                                                       : "not started";
        LuminaCachedCloseButtonLoader::loadEnded(end, stored);
    }

private:
    std::shared_ptr<CloseButtonFetchCount> count_;
};

class CountingServer : public LuminaAdServer {
public:
    static std::shared_ptr<CountingServer> create() {
        return std::static_pointer_cast<CountingServer>(createShared([] { return new CountingServer(); }));
    }
    std::shared_ptr<LuminaCachedCloseButtonLoader> luminaCachedCloseButtonLoader() override {
        return CountedCloseButtonLoader::create(count);
    }
    std::shared_ptr<CloseButtonFetchCount> count = std::make_shared<CloseButtonFetchCount>();
};

// Each fetch of a close button holds a connection and a temporary file, and
// a configuration may name hundreds of buttons: they were all started in
// one main-loop task. A few run at once, the next starting as one ends
// (stored, failed or refused), until every one has been asked for once.
TEST_F(DownloadPassTest, ManyCloseButtonsAreFetchedAFewAtATime) {
    setDefault("LuminaLogLevel", "DEBUG");  // a close button's failure is told at debug level
    constexpr int kBound = static_cast<int>(LuminaAdServer::kMaximumCloseButtonFetches);
    struct Case {
        const char* name;
        int buttons;
        bool throughPass;          // named by the configuration's ads as they are stored
        std::set<int> missing;     // answered 404: nothing to store
        std::set<int> dropped;     // cut off half way: a failed fetch, tracked
    };
    const Case cases[] = {
        {"stored ads name them", 24, false, {}, {}},
        {"some missing and some cut off", 24, false, {2, 9}, {4, 5, 16}},
        {"the configuration's ads name them", 12, true, {}, {}},
    };
    auto& buttons = LuminaCachedCloseButtonDatabase::sharedInstance();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_ptr_->setDelegate({});
        LuminaAdServer::resetShared();
        server_ptr_.reset();
        (void)db().deleteAllAds();
        auto server = CountingServer::create();
        ASSERT_TRUE(server);
        server_ptr_ = server;
        const std::string prefix = "many-" + std::to_string(++round) + "-";
        std::vector<std::string> names;
        std::vector<LuminaConfiguredAd> ads;
        for (int i = 0; i < c.buttons; ++i) {
            names.push_back(prefix + std::to_string(i));
            sim::LuminaPackage package = LuminaAdHost::DefaultCloseButtonPackage(names.back());
            if (c.missing.count(i)) package.fault = sim::LuminaPackage::Fault::NotFound;
            if (c.dropped.count(i)) package.fault = sim::LuminaPackage::Fault::Dropped;
            host_->setCloseButtonPackage(names.back(), package);
            auto ad = Ad(prefix + "ad-" + std::to_string(i));
            ad.control.set("displaysCloseButton", platform::Value(true));
            ad.control.set("closeButtonLibID", platform::Value(names.back()));
            ads.push_back(ad);
        }
        if (c.throughPass) {
            startPass(Configuration(ads));
        } else {
            for (const auto& ad : ads) {
                auto cached = MMCachedAd::initWithDictionary(*ad.control.dictionary());
                cached->displaysCloseButton = false;  // stored without asking for its button
                ASSERT_TRUE(db().insertCachedAd(*cached));
            }
            server->downloadAnyNewCloseButtons();
        }
        ASSERT_TRUE(Wait([&] {
            return server->count->ends.size() == static_cast<std::size_t>(c.buttons) && server->count->underWay == 0;
        })) << server->count->underWay << " under way, " << server->count->ends.size() << " ended\n"
            << LogText();
        EXPECT_LE(server->count->most, kBound);
        // Asked for in one task, they overlap up to the bound.
        if (!c.throughPass) EXPECT_EQ(server->count->most, kBound);
        for (int i = 0; i < c.buttons; ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(served(std::string(LuminaAdHost::kCloseButtonPrefix) + names[i] + ".zip"), 1);
            const bool good = !c.missing.count(i) && !c.dropped.count(i);
            EXPECT_EQ(server->count->ends[names[i]], good ? "stored" : c.missing.count(i) ? "not stored" : "failed");
            EXPECT_EQ(buttons.haveCloseButtonWithName(names[i]), good);
            // A failed fetch is told (and tracked) as before.
            EXPECT_EQ(log_.contains("could not fetch close button " + names[i] + " from server"),
                      c.dropped.count(i) > 0);
        }
    }
}

class AdManagerTest : public AdServerTest {};

TEST_F(AdManagerTest, TheApplicationsStartFetchesTheConfigurationAndTracksToTheCollector) {
    // The shipped Info.plist, its service addresses pointed at this test's simulator.
    const auto shipped = platform::PropertyList::readFile(TAVIO_SHIPPED_INFO_PLIST);
    ASSERT_TRUE(shipped && shipped->isDictionary());
    useInfo(*shipped->dictionary());
    platform::UserDefaults::standard().removeObjectForKey("LuminaTrackingServerURL");
    LuminaConfiguration configuration;
    configuration.ads = {Ad("ad-1")};
    host_->setConfiguration(configuration);

    // Before the manager exists its forwarders do nothing.
    LuminaAdManager::resetShared();
    EXPECT_EQ(LuminaAdManager::existing(), nullptr);

    auto& manager = LuminaAdManager::sharedInstance();
    EXPECT_EQ(&LuminaAdManager::sharedInstance(), &manager);
    const auto lines = log_.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("starting ad server") != std::string::npos; }),
              1);

    // Registering before tracking starts writes nothing.
    int webView = 0;
    manager.registerWebView(3, "top", {"rock"}, {}, &webView);
    EXPECT_TRUE(log_.contains("Cannot prepare the ad"));
    EXPECT_FALSE(db().slotWithWebView(LuminaAdManager::webViewKey(&webView)));

    manager.initializeWithAppID("app-1", "1.0", nullptr, false);
    EXPECT_TRUE(tracker().isTracking());
    ASSERT_TRUE(Pump([&] { return db().haveAdWithID("ad-1"); }));
    EXPECT_EQ(requests(), 1u);

    manager.registerWebView(3, "top", {"rock"}, {"talk"}, &webView);
    const auto slot = db().slotWithWebView(LuminaAdManager::webViewKey(&webView));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->adSlotID, "top");
    EXPECT_EQ(slot->adSlotType, 3);
    EXPECT_EQ(slot->slotTargetKeywords, std::vector<std::string>{"rock"});

    // The termination uploads the run's events to the collector.
    auto collector = sim::TrackingCollector::Of(server_);
    platform::NotificationCenter::defaultCenter().post(platform::ui::kApplicationWillTerminateNotification,
                                                       &platform::ui::Application::sharedApplication());
    ASSERT_TRUE(Pump([&] { return !collector->uploads().empty(); }));
    EXPECT_EQ(collector->uploads()[0].path, "/event");
    EXPECT_EQ(collector->uploads()[0].error, "");
}

}  // namespace
}  // namespace lumina

namespace lumina {
namespace {

// Every way a server's answer or a stored file comes in, with an ordinary
// input, asked from a main-loop task as the program asks it: its reading,
// decoding and writing say so by kind (AssertOffMainThread), whatever the
// size, so each row fails if that work runs on the main thread. A row ends
// when its result has been applied on the main loop.
TEST_F(AdServerTest, WhatComesInIsReadDecodedAndWrittenOffTheMainLoopOnEveryPath) {
    auto& files = platform::FileManager::defaultManager();
    const std::string folder = platform::Paths::join(platform::Paths::home(), "came-in");
    ASSERT_TRUE(files.createDirectory(folder, true));
    mediatest::WriteWav(folder + "/tone.wav", 22050, 1, std::vector<std::int16_t>(22050 / 4, 1000));
    ASSERT_TRUE(files.writeAtomically(folder + "/ad.png", platform::Data::fromString(testing::GreyPNG(64, 32))));
    ASSERT_TRUE(files.writeAtomically(folder + "/main.html", platform::Data::fromString("<p>$$_ADID_$$</p>")));
    std::shared_ptr<LuminaAdServer> server;
    struct Row {
        const char* name;
        std::function<void()> ask;  // in a main-loop task
        std::function<bool()> done;
    };
    bool soundOpened = false, pictureDecoded = false, pageWritten = false;
    platform::OffLoopWork soundOpening;
    const Row rows[] = {
        {"the configuration answer (past what the main loop may be handed in pieces), its ad's package "
         "received and expanded",
         [&] {
             LuminaConfiguration configuration;
             configuration.ads = {Ad("came-1")};
             // A setting the runtime does not know makes the answer longer
             // than the connection hands a main-loop delegate piece by piece.
             configuration.appSettings = platform::Value::dict(
                 {{"appCapImpressionMax", platform::Value(3)},
                  {"padding", platform::Value(std::string(platform::net::URLConnection::kMainLoopBodyBytes * 2, 'p'))}});
             host_->setConfiguration(configuration);
             tracker().initializeWithAppID("app-1", "1.0", false);
             server = startServer();
         },
         [&] { return server && server->lastConfiguration() && db().haveAdWithIDAndVersion("came-1", 1); }},
        {"a page's sound file",
         [&] {
             MMAudioPlayer::open(soundOpening, platform::net::URL::fileURLWithPath(folder + "/tone.wav"),
                                 [&](std::shared_ptr<MMAudioPlayer> player) { soundOpened = player != nullptr; });
         },
         [&] { return soundOpened; }},
        {"an ad's picture",
         [&] {
             DecodePicture(folder + "/ad.png",
                           [&](std::shared_ptr<platform::ui::Image> image) { pictureDecoded = image != nullptr; });
         },
         [&] { return pictureDecoded; }},
        {"an ad's page",
         [&] {
             PrepareAdPage(
                 folder + "/main.html", folder + "/main.filled.html",
                 []() -> std::optional<AdPageFill> { return [](std::string text) { return text; }; },
                 [&](const std::optional<platform::Error>& failure) { pageWritten = !failure; });
         },
         [&] { return pageWritten; }},
    };
    platform::testing::MainThreadViolations violations;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::RunLoop::main().post([&row] { row.ask(); });
        ASSERT_TRUE(Pump(row.done)) << LogText();
        LuminaStoreThread::drain();
        LuminaDownloadFile::drainRemovals();
        platform::RunLoop::main().runPending();
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "done on the main thread";
    }
    files.removeItem(folder);
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
