// Two engines (the player holds two) on the one store and the one creative
// cache of the process, each case repeated so that a race between them
// would show: one caching thread in the process downloads each creative
// once, whole, and a banner pick of one engine never writes its old
// playlist back over the other's swap.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/Pump.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::PropertyHandler;

constexpr std::size_t kCreativeBytes = 256 * 1024;

class SharedCacheTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        // Large creatives, counted by name: two downloads of one at once
        // would share its temporary file.
        server.routePrefix("GET", "/big/", [this](const sim::Request& request) {
            {
                std::lock_guard lock(mutex);
                ++asked[request.path];
            }
            return sim::Response::text(std::string(kCreativeBytes, 'c'), "video/mp4");
        });
        // A creative whose answer is held until the test ends.
        server.routePrefix("GET", "/held/", [this](const sim::Request& request) {
            std::unique_lock lock(mutex);
            ++asked[request.path];
            released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            return sim::Response::text("late", "video/mp4");
        });
        // A creative whose answer is held until the test lets it go (open).
        server.routePrefix("GET", "/gate/", [this](const sim::Request& request) {
            std::unique_lock lock(mutex);
            ++asked[request.path];
            released.wait_for(lock, std::chrono::seconds(20), [&] { return release || opened.count(request.path) > 0; });
            return sim::Response::text("late", "video/mp4");
        });
        server.routePrefix("GET", "/small/", [](const sim::Request&) { return sim::Response::text("small", "video/mp4"); });
        VireoTest::SetUp();
        other = AnalyticsNVIRAds::create({0, 0, 320, 48});
        other->initializeWithAppKey("dummyInit", false, false);
        ASSERT_TRUE(WaitForStore(*other));
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        other->uninit(true);
        other.reset();
        VireoTest::TearDown();
    }
    void open(const std::string& path) {
        {
            std::lock_guard lock(mutex);
            opened.insert(path);
        }
        released.notify_all();
    }
    std::map<std::string, int> askedNow() {
        std::lock_guard lock(mutex);
        return asked;
    }
    bool cachingIdle() const { return !engine->cachingThreadRunning() && !other->cachingThreadRunning(); }

    std::shared_ptr<AnalyticsNVIRAds> other;
    sim::Server server;
    std::mutex mutex;
    std::map<std::string, int> asked;
    std::condition_variable released;
    bool release = false;
    std::set<std::string> opened;
};

TEST_F(SharedCacheTest, OneCachingThreadInTheProcessDownloadsEachCreativeOnceAndWhole) {
    constexpr int kRounds = 10;
    constexpr int kCreatives = 3;
    auto& files = platform::FileManager::defaultManager();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        platform::Array ads;
        std::vector<std::string> addresses;
        for (int i = 0; i < kCreatives; ++i) {
            const std::string address = server.url("/big/r" + std::to_string(round) + "c" + std::to_string(i) + ".mp4");
            addresses.push_back(address);
            ads.push_back(Value::dict({{"at", "preapp"}, {"ci", i + 1}, {"ai", i + 1}, {"fu", address}}));
        }
        PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", Value(std::move(ads))}}), "current_playlist");
        // Both engines ask for a pass at once, as two playlist answers do.
        engine->runCachingThread();
        other->runCachingThread();
        const bool done = platform::testing::PumpUntil(
            [&] {
                if (!cachingIdle()) return false;
                return std::all_of(addresses.begin(), addresses.end(),
                                   [&](const std::string& a) { return files.fileExists(engine->cachePath(a)); });
            },
            30);
        ASSERT_TRUE(done) << "the creatives never came";
        // A second pass asked for meanwhile finds them cached.
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return cachingIdle(); }, 30));
        const auto counts = askedNow();
        for (const auto& address : addresses) {
            SCOPED_TRACE(address);
            const std::string path = address.substr(address.find("/big/"));
            EXPECT_EQ(counts.count(path) ? counts.at(path) : 0, 1) << "downloaded by more than one caching thread";
            const auto bytes = files.contentsAtPath(engine->cachePath(address));
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(bytes->length(), kCreativeBytes) << "a half-written file was put in place";
            EXPECT_FALSE(files.fileExists(engine->cachePath(address) + ".tmp"));
        }
        const Value playlist = PropertyHandler::propsObjectForKey("current_playlist");
        for (const auto& ad : *playlist["ads"].array()) EXPECT_EQ(ad["cached"], Value(1));
    }
}

// The engine whose thread is the process's caching thread stops in the
// middle of a download, while the other engine has asked for a pass (its
// new playlist waits for it): the other engine runs that pass.
TEST_F(SharedCacheTest, APassAskedForWhileTheOtherEnginesThreadStopsIsRunByTheEngineLeft) {
    const std::string slow = server.url("/held/slow.mp4");
    PropertyHandler::setPropsObject(
        Value::dict({{"valid", 1}, {"ads", Value::array({Value::dict({{"at", "preapp"}, {"ci", 1}, {"ai", 1}, {"fu", slow}})})}}),
        "current_playlist");
    engine->runCachingThread();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return askedNow().count("/held/slow.mp4") > 0; }, 10));
    ASSERT_TRUE(engine->cachingThreadRunning());

    PropertyHandler::setPropsObject(
        Value::dict({{"valid", 1}, {"generation", 1}, {"ads", Value::array({})}}), "new_playlist");
    other->runCachingThread();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return other->workerCount() == 0 || !other->cachingThreadRunning(); }, 10));
    EXPECT_FALSE(other->cachingThreadRunning()) << "a second caching thread ran beside the first";

    engine->uninit(true);
    EXPECT_TRUE(platform::testing::PumpUntil(
        [&] { return PropertyHandler::propsObjectForKey("current_playlist")["generation"].asInt() == 1; }, 10))
        << "the other engine's new playlist was left waiting";
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return !other->cachingThreadRunning(); }, 10));
}

// Every way the engine whose thread is the process's caching thread can
// end while a pass is wanted, each repeated so that a race between the
// ending thread, the main loop and an engine starting would show: the pass
// is run in the end, by the engine left or the next one started, and the
// new playlist it is for is swapped in. Where the timing matters it is
// held: the ending thread's hand-over is waited for without turning the
// main loop, and the new engine's store read is held until the hand-over
// has been offered.
TEST_F(SharedCacheTest, APassHandedOverByAnEndingEnginesThreadIsNeverLost) {
    enum class Way { WhileItsPassRuns, WhileAPassIsQueued, TwoEndAtOnce, ANewEngineStartsDuringTheHandOver };
    const std::pair<Way, const char*> ways[] = {
        {Way::WhileItsPassRuns, "the engine ends while its pass runs"},
        {Way::WhileAPassIsQueued, "the engine ends while the other's pass is queued"},
        {Way::TwoEndAtOnce, "both engines end at once, then one starts again"},
        {Way::ANewEngineStartsDuringTheHandOver, "a new engine starts while the ending one hands over"},
    };
    constexpr int kRounds = 30;
    auto& cache = vireo::CreativeCache::shared();

    // The ending thread tells when it has handed its pass over.
    std::mutex signals;
    std::condition_variable signalled;
    int handOvers = 0;
    vireo::CreativeCache::setHandOverGateForTesting([&] {
        std::lock_guard lock(signals);
        ++handOvers;
        signalled.notify_all();
    });
    // A store read held until the test lets it go.
    bool holdReads = false;
    int readsHeld = 0;
    PropertyHandler::setReadGateForTesting([&] {
        std::unique_lock lock(signals);
        if (!holdReads) return;
        ++readsHeld;
        signalled.notify_all();
        (void)signalled.wait_for(lock, std::chrono::seconds(10), [&] { return !holdReads; });
    });
    auto waitFor = [&](const std::function<bool()>& done) {
        std::unique_lock lock(signals);
        return signalled.wait_for(lock, std::chrono::seconds(10), done);
    };
    auto running = [](const std::shared_ptr<AnalyticsNVIRAds>& e) {
        if (!e->isExiting()) return true;
        e->initializeWithAppKey("dummyInit", false, false);
        return WaitForStore(*e);
    };
    auto playlist = [](int generation, const std::string& creative) {
        return Value::dict({{"valid", 1},
                            {"generation", generation},
                            {"ads", Value::array({Value::dict({{"at", "preapp"}, {"ci", 1}, {"ai", 1}, {"fu", creative}})})}});
    };

    for (const auto& [way, name] : ways) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
            const std::string tag = std::to_string(static_cast<int>(way)) + "-" + std::to_string(round);
            const std::string heldPath = "/gate/" + tag + ".mp4";
            const std::string held = server.url(heldPath);
            const std::string small = server.url("/small/" + tag + ".mp4");
            ASSERT_TRUE(running(engine));
            ASSERT_TRUE(running(other));
            if (way == Way::ANewEngineStartsDuringTheHandOver) other->uninit(true);

            // The engine's thread runs a pass, held in a download.
            if (way == Way::WhileItsPassRuns) {
                StorePlaylist(playlist(0, small));
                StorePlaylist(playlist(round + 1, held), "new_playlist");
            } else {
                StorePlaylist(playlist(0, held));
            }
            engine->runCachingThread();
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return askedNow().count(heldPath) > 0; }, 10));
            // Another answer came meanwhile: its pass waits for the running one.
            if (way != Way::WhileItsPassRuns) {
                StorePlaylist(playlist(round + 1, small), "new_playlist");
                auto& asker = way == Way::ANewEngineStartsDuringTheHandOver ? engine : other;
                const std::size_t before = asker->workerCount();
                asker->runCachingThread();
                ASSERT_TRUE(platform::testing::PumpUntil([&] { return asker->workerCount() <= before; }, 10));
                ASSERT_TRUE(cache.asked());
            }

            int handedBefore = 0;
            {
                std::lock_guard lock(signals);
                handedBefore = handOvers;
                holdReads = way == Way::ANewEngineStartsDuringTheHandOver;
                readsHeld = 0;
            }
            engine->uninit(true);
            if (way == Way::TwoEndAtOnce) other->uninit(true);
            if (way == Way::ANewEngineStartsDuringTheHandOver) {
                // The ending thread has offered the pass on the main loop,
                // which has not turned since; the new engine starts, its
                // store on its way in when the offer runs.
                ASSERT_TRUE(waitFor([&] { return handOvers > handedBefore; })) << "the ending thread never handed over";
                other->initializeWithAppKey("dummyInit", false, false);
                ASSERT_TRUE(waitFor([&] { return readsHeld > 0; })) << "the new engine's store was not read";
                platform::RunLoop::main().runPending();
                {
                    std::lock_guard lock(signals);
                    holdReads = false;
                }
                signalled.notify_all();
                ASSERT_TRUE(WaitForStore(*other));
            }
            open(heldPath);
            if (way == Way::TwoEndAtOnce) {
                ASSERT_TRUE(running(engine));
            }

            const bool swapped = platform::testing::PumpUntil(
                [&] {
                    return PropertyHandler::propsObjectForKey("current_playlist")["generation"].asInt() == round + 1 &&
                           PropertyHandler::propsObjectForKey("new_playlist").isNull() && !cache.asked() &&
                           !cache.running();
                },
                10);
            ASSERT_TRUE(swapped) << "the pass was lost: generation "
                                 << PropertyHandler::propsObjectForKey("current_playlist")["generation"].asInt()
                                 << " is current, a new playlist "
                                 << (PropertyHandler::propsObjectForKey("new_playlist").isNull() ? "no longer" : "still")
                                 << " waits, a pass is " << (cache.asked() ? "" : "not ") << "asked for";
            if (way == Way::WhileItsPassRuns) {
                EXPECT_TRUE(platform::FileManager::defaultManager().fileExists(other->cachePath(held)))
                    << "the pass cut short was not run again";
            }
        }
    }
    vireo::CreativeCache::setHandOverGateForTesting({});
    PropertyHandler::setReadGateForTesting({});
}

// One engine picks banners without pause (each pick stores the playlist
// back with its rotation marks) while the other's caching pass swaps in
// new playlists: every swap stays.
TEST_F(SharedCacheTest, APickOfOneEngineNeverWritesTheOldPlaylistBackOverTheOthersSwap) {
    constexpr int kSwaps = 100;
    const platform::Data png = vireotest::RedPNG();
    platform::Array ads;
    for (int i = 0; i < 4; ++i) {
        const std::string address = "http://creatives.invalid/shared-" + std::to_string(i) + ".png";
        ASSERT_TRUE(vireotest::PutCachedCreative(*engine, address, png));
        ads.push_back(Value::dict({{"at", "banner"}, {"ci", i + 1}, {"ai", i + 1}, {"cached", 1}, {"re", "320X48"},
                                   {"fu", address}}));
    }
    auto playlistOf = [&](int generation) {
        return Value::dict({{"valid", 1}, {"generation", generation}, {"ads", Value(ads)}});
    };
    PropertyHandler::setPropsObject(playlistOf(0), "current_playlist");
    engine->setLoaded(true);

    std::atomic<bool> stop{false};
    std::atomic<int> picks{0};
    std::atomic<int> chosen{0};
    std::thread picker([&] {
        while (!stop) {
            if (engine->checkForAd("banner", "320X48")) ++chosen;
            ++picks;
            // A breath between picks, so that the swaps get the lock too.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    int lost = 0;
    for (int generation = 1; generation <= kSwaps; ++generation) {
        PropertyHandler::setPropsObject(playlistOf(generation), "new_playlist");
        OffMain([&] { other->cachingThread(); });
        // Any pick that began before the swap has ended by now.
        const int seen = picks;
        while (picks < seen + 2) std::this_thread::yield();
        if (PropertyHandler::propsObjectForKey("current_playlist")["generation"].asInt() != generation) ++lost;
    }
    stop = true;
    picker.join();
    EXPECT_EQ(chosen, picks.load()) << "the picks chose nothing: the case proves nothing";
    EXPECT_EQ(lost, 0) << lost << " of " << kSwaps << " swaps were written over by a pick of the old playlist";
}

}  // namespace
}  // namespace vireotest
