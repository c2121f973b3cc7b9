// Against the simulator's Vireo host: the signed playlist request, the
// answer stored with its trackers, creatives cached (and refused), the new
// playlist swapped in, expiry under manual time, and trackers that fire.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

using vireo::PropertyHandler;
using platform::Value;

class CacheTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        VireoTest::SetUp();
        engine->appKey = "app";
        state = sim::ServiceState<sim::VireoState>::Of(server);
    }
    void TearDown() override {
        VireoTest::TearDown();
        unsetenv("TavioVireoAdServerURL");
    }
    // Runs a request and waits for its caching pass.
    void requestAndCache() {
        const unsigned passes = engine->cachingPasses();
        engine->setLoaded(false);
        OnEngineWorker(*engine, [&] { engine->requestAds(); });
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return engine->cachingPasses() > passes && !engine->cachingThreadRunning(); }, 30));
    }
    std::string creative(const std::string& name) { return server.url("/adserver/vireo/creative/" + name); }
    Value ad(int ci, const std::string& file) {
        return Value::dict({{"at", "preapp"}, {"ci", ci}, {"ai", ci}, {"fu", creative(file)}});
    }
    sim::Server server;
    std::shared_ptr<sim::VireoState> state;
};

TEST_F(CacheTest, APlaylistIsFetchedSignedAndItsCreativesCached) {
    requestAndCache();
    {
        std::lock_guard lock(state->mutex);
        ASSERT_EQ(state->requests.size(), 1u);
        EXPECT_NE(state->requests[0].find("ak=app"), std::string::npos);
    }
    const auto playlist = PropertyHandler::propsObjectForKey("current_playlist");
    ASSERT_TRUE(playlist.isDictionary()) << "the signature was accepted and the answer stored";
    EXPECT_EQ(PropertyHandler::propsObjectForKey("chsettings")["forcepreappafter"], Value(300));
    EXPECT_FALSE(playlist.contains("chsettings"));
    ASSERT_EQ(playlist["ads"].size(), 3u);
    for (const auto& record : *playlist["ads"].array()) {
        SCOPED_TRACE(record["ci"].asInt());
        EXPECT_EQ(record["cached"], Value(1));
        EXPECT_FALSE(record.contains("tvi")) << "the tracker template is kept once, in the playlist";
        EXPECT_FALSE(engine->isStale(record["fu"].asString()));
    }
    const auto picked = engine->checkForAd("preapp");
    EXPECT_EQ(picked.value_or(Value())["ci"], Value(1));
    EXPECT_EQ(picked.value_or(Value())["tvi"].size(), 1u) << "the ad picked has its trackers";

    // Already cached: not fetched again.
    std::size_t asked = 0;
    {
        std::lock_guard lock(state->mutex);
        asked = state->creatives.size();
    }
    requestAndCache();
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->creatives.size(), asked);
}

TEST_F(CacheTest, OnlyWholeSuccessfulCreativesAreCachedAndNamesStayInside) {
    struct Case {
        const char* name;
        std::string address;
        bool cached;
    };
    for (const Case& c : {
             Case{"image", creative("ok.png"), true},
             Case{"not found", creative("missing.png"), false},
             Case{"error page with 200", creative("error.png"), false},
             // Served by the host, and kept inside the cache all the same.
             Case{"dot-dot name", creative("sub/..") , true},
             Case{"empty last component", creative(""), true},
             Case{"unreachable", "http://127.0.0.1:1/x.png", false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OffMain([&] { return engine->cacheFile(c.address); }), c.cached);
        const std::string path = engine->cachePath(c.address);
        EXPECT_EQ(platform::Paths::deletingLastComponent(path), engine->tmpPath()) << path;
        EXPECT_EQ(platform::FileManager::defaultManager().fileExists(path), c.cached);
        EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(path + ".tmp"));
    }
}

TEST_F(CacheTest, ANewPlaylistWaitsForItsFilesAndOldFilesExpire) {
    sim::VireoService::SetPlaylist(server, Value::dict({{"valid", 1}, {"ads", Value::array({ad(1, "old.mp4")})}}));
    requestAndCache();
    const std::string oldFile = engine->cachePath(creative("old.mp4"));
    ASSERT_TRUE(platform::FileManager::defaultManager().fileExists(oldFile));

    // A week on, a playlist of other creatives (one of them failing).
    platform::Clock::advance(vireo::AnalyticsNVIRAds::kCacheExpirySeconds + 1);
    sim::VireoService::SetPlaylist(
        server, Value::dict({{"valid", 1}, {"ads", Value::array({ad(2, "new.mp4"), ad(3, "missing.mp4")})}}));
    requestAndCache();
    EXPECT_EQ(PropertyHandler::propsObjectForKey("current_playlist")["ads"][0]["ci"], Value(2))
        << "swapped in though one download failed";
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(oldFile)) << "expired";
    EXPECT_TRUE(platform::FileManager::defaultManager().fileExists(engine->cachePath(creative("new.mp4"))));
    const auto list = PropertyHandler::propsObjectForKey("cached_list");
    EXPECT_FALSE(list.contains(creative("old.mp4")));
    EXPECT_TRUE(list.contains(creative("new.mp4")));
    EXPECT_FALSE(list.contains(creative("missing.mp4")));
    const auto playlist = PropertyHandler::propsObjectForKey("current_playlist");
    EXPECT_EQ(playlist["ads"][0]["cached"], Value(1));
    EXPECT_FALSE(playlist["ads"][1].contains("cached"));
}

// A new playlist left waiting for its files (its pass cut short by a stop)
// is older than any answer that comes after it: an answer stored as the
// current playlist (some of its creatives are cached) is not swept aside by
// the next pass swapping the older one in.
TEST_F(CacheTest, AnAnswerStoredAsCurrentIsNotReplacedByAnOlderWaitingNewPlaylist) {
    sim::VireoService::SetPlaylist(server, Value::dict({{"valid", 1}, {"ads", Value::array({ad(1, "kept.mp4")})}}));
    requestAndCache();
    StorePlaylist(Value::dict({{"valid", 1}, {"ads", Value::array({ad(9, "older.mp4")})}}), "new_playlist");

    sim::VireoService::SetPlaylist(
        server, Value::dict({{"valid", 1}, {"ads", Value::array({ad(1, "kept.mp4"), ad(2, "fresh.mp4")})}}));
    requestAndCache();
    const auto playlist = PropertyHandler::propsObjectForKey("current_playlist");
    ASSERT_EQ(playlist["ads"].size(), 2u) << "the older playlist was swapped in over the answer";
    EXPECT_EQ(playlist["ads"][0]["ci"], Value(1));
    EXPECT_EQ(playlist["ads"][1]["ci"], Value(2));
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("new_playlist").isNull());
    EXPECT_TRUE(platform::FileManager::defaultManager().fileExists(engine->cachePath(creative("fresh.mp4"))));
}

TEST_F(CacheTest, AnswersThatDoNotFitChangeNothing) {
    requestAndCache();
    const auto before = PropertyHandler::propsObjectForKey("current_playlist");
    struct Case {
        const char* name;
        Value answer;
    };
    for (const Case& c : {
             Case{"root is an array", Value::array({1})},
             Case{"ads is a dictionary", Value::dict({{"valid", 1}, {"ads", Value::dict({{"a", 1}})}})},
             Case{"valid is text", Value::dict({{"valid", "1"}, {"ads", Value::array({})}})},
             Case{"valid 0 keeps the playlist", Value::dict({{"valid", 0}, {"chsettings", Value::dict({{"kTimer", 3}})}})},
         }) {
        SCOPED_TRACE(c.name);
        sim::VireoService::SetPlaylist(server, c.answer);
        requestAndCache();
        EXPECT_EQ(PropertyHandler::propsObjectForKey("current_playlist")["ads"].size(), before["ads"].size());
    }
    EXPECT_EQ(vireo::AnalyticsNVIRAds::returnAdBufferKillTimer(), 3) << "settings still taken from a valid 0 answer";

    // Records of the wrong shape are dropped, the rest kept.
    sim::VireoService::SetPlaylist(
        server, Value::dict({{"valid", 1}, {"ads", Value::array({Value("x"), Value::dict({{"at", "preapp"}, {"ci", "one"}}),
                                                                  ad(9, "ok9.mp4")})}}));
    requestAndCache();
    const auto playlist = PropertyHandler::propsObjectForKey("current_playlist");
    ASSERT_EQ(playlist["ads"].size(), 1u);
    EXPECT_EQ(playlist["ads"][0]["ci"], Value(9));

    sim::VireoService::SetPlaylist(server, Value::dict({{"valid", -1}}));
    requestAndCache();
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("current_playlist").isNull());
    EXPECT_FALSE(engine->checkForAd("preapp"));
}

TEST_F(CacheTest, NoBandwidthTestFileIsNoEdgeNetwork) {
    // The host serves no bandwidth-test image: zero bytes are no slow network.
    EXPECT_FALSE(OffMain([] { return vireo::AnalyticsNVIRAds::isEdgeNetwork(); }));
    EXPECT_TRUE(server.waitForRequest("/files/bwtiny.jpg", 10));
}

TEST_F(CacheTest, TrackersFireSignedWithTheirDurations) {
    requestAndCache();
    // The ad as it is picked, with its trackers.
    const auto record = engine->checkForAd("preapp").value_or(Value());
    engine->adMetrics()->recordDateAndTime("ast", record);
    // The view's tracker is in before the clock moves on: its request's
    // 10 s time-out runs on this clock, and on a busy machine twelve seconds
    // moved at once would end it before the simulator had taken it.
    ASSERT_TRUE(platform::testing::PumpUntil([&] {
        std::lock_guard lock(state->mutex);
        return !state->trackers.empty();
    }, 30));
    platform::Clock::advance(12);
    engine->adMetrics()->recordDateAndTime("act", record);
    engine->adMetrics()->recordDateAndTime("aet", record);
    engine->adMetrics()->recordDateAndTime("aet", record);  // once only
    ASSERT_TRUE(platform::testing::PumpUntil([&] {
        std::lock_guard lock(state->mutex);
        return state->trackers.size() >= 3;
    }, 30));
    platform::Clock::useRealTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->trackers.size(), 3u) << "view, click, end";
    std::multiset<std::string> measures;
    for (const auto& target : state->trackers) {
        SCOPED_TRACE(target);
        const auto query = target.substr(target.find('?') + 1);
        const auto s = query.rfind("&s=");
        EXPECT_EQ(query.substr(s + 3), vireo::AdMetrics::simpleSign(query.substr(0, s)));
        EXPECT_NE(query.find("ts=1800000"), std::string::npos);
        measures.insert(query.substr(0, s));
    }
    EXPECT_EQ(measures.count("ci=1&m=vi&du=na&ts=1800000000"), 1u);
    EXPECT_EQ(measures.count("ci=1&m=cl&du=12&ts=1800000012"), 1u);
    EXPECT_EQ(measures.count("ci=1&m=ae&du=12&ts=1800000012"), 1u);
}

}  // namespace
}  // namespace vireotest

namespace vireotest {
namespace {

// A creative that comes slower than 10 KB/s: the download, written to its
// file as it comes, pauses 2 s (on the platform clock) once the speed check
// every 40 chunks sees it, and then finishes; a stop during the pause ends
// the download at once and leaves no file.
TEST_F(CacheTest, ASlowCreativePausesTwoSecondsAndAStopEndsThePause) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped in the pause" : "waited out");
        // Two pieces of 40 KB; the second waits for the test. The server's
        // thread asks once more for the end after the client has read both,
        // maybe after this round is over: the pieces' state is shared with it.
        struct Pieces {
            std::mutex lock;
            std::condition_variable moved;
            bool firstSent = false, secondAllowed = false;
            int piece = 0;
        };
        const auto pieces = std::make_shared<Pieces>();
        sim::Response slow;
        slow.headers.set("Content-Type", "image/jpeg");
        slow.headers.set("Content-Length", std::to_string(80 * 1024));
        slow.stream = [pieces]() -> std::optional<std::string> {
            std::unique_lock guard(pieces->lock);
            if (pieces->piece == 0) {
                ++pieces->piece;
                pieces->firstSent = true;
                pieces->moved.notify_all();
                return std::string(40 * 1024, 'a');
            }
            if (pieces->piece == 1) {
                pieces->moved.wait(guard, [&] { return pieces->secondAllowed; });
                ++pieces->piece;
                return std::string(40 * 1024, 'b');
            }
            return std::nullopt;
        };
        const std::string name = stop ? "slow-stopped.jpg" : "slow.jpg";
        server.respond("GET", "/adserver/vireo/creative/" + name, slow);
        const std::string address = creative(name);
        std::atomic<int> result{-1};
        std::thread caching([&] { result = engine->cacheFile(address) ? 1 : 0; });
        {
            std::unique_lock guard(pieces->lock);
            ASSERT_TRUE(pieces->moved.wait_for(guard, std::chrono::seconds(30), [&] { return pieces->firstSent; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first piece is read
        platform::Clock::advance(10);  // 40 KB in 10 s: too slow
        {
            std::lock_guard guard(pieces->lock);
            pieces->secondAllowed = true;
        }
        pieces->moved.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(result, -1) << "paused on the platform clock";
        if (stop) {
            engine->uninit(true);
        } else {
            platform::Clock::advance(2);
        }
        caching.join();
        EXPECT_EQ(result, stop ? 0 : 1);
        auto& files = platform::FileManager::defaultManager();
        if (stop) {
            EXPECT_FALSE(files.fileExists(engine->cachePath(address)));
            EXPECT_FALSE(files.fileExists(engine->cachePath(address) + ".tmp"));
        } else {
            auto bytes = files.contentsAtPath(engine->cachePath(address));
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->length(), 80u * 1024);
        }
    }
}

}  // namespace
}  // namespace vireotest
