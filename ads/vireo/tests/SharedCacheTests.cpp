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

platform::Data RedPNG() {
    namespace ui = platform::ui;
    ui::GraphicsContext::beginImageContext({320, 48}, true);
    ui::GraphicsContext::current()->setFillColor(ui::Color::colorWithRed(1, 0, 0, 1));
    ui::GraphicsContext::current()->fillRect(ui::Rect{0, 0, 320, 48});
    auto image = ui::GraphicsContext::imageFromCurrentImageContext();
    ui::GraphicsContext::endImageContext();
    return *image->pngRepresentation();
}

// One engine picks banners without pause (each pick stores the playlist
// back with its rotation marks) while the other's caching pass swaps in
// new playlists: every swap stays.
TEST_F(SharedCacheTest, APickOfOneEngineNeverWritesTheOldPlaylistBackOverTheOthersSwap) {
    constexpr int kSwaps = 100;
    const platform::Data png = RedPNG();
    platform::Array ads;
    for (int i = 0; i < 4; ++i) {
        const std::string address = "http://creatives.invalid/shared-" + std::to_string(i) + ".png";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(engine->cachePath(address), png));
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
