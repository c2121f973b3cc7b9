// Every fetch the client makes, against a server in each misbehaving mode:
// each comes to an outcome by its bound on the platform clock, keeps nothing
// half-made, and the next attempt works. The synchronous ones run on a
// worker (the playlist request and a creative's download with their own
// bounds; a query answer's upload and the bandwidth test with the
// platform's default ones); the pictures (the banner's, and the one way the
// interstitial's close button, the icons and the logo come) are fetched off
// the main thread and answered on it. Trackers and the stop's final report go
// through the pixel queue, with its bounds (TrackerQueueTests).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/BannerView.h"
#include "ads/vireo/PictureFetch.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/foundation/FileManager.h"
#include "sim/Misbehaviour.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::PropertyHandler;

struct Path {
    const char* name;
    const char* route;
    double bound;  // platform-clock seconds, for each load
    // Runs the fetch once on this thread; true when it got what it asked for.
    std::function<bool(AnalyticsNVIRAds&, const std::string& address)> run;
    int loads = 1;             // loads made one after the other
    bool tellsSuccess = true;  // whether `run` can say it got it
};

// The platform's default overall deadline for a 10 s idle time-out.
constexpr double kTenSecondLoadBound = 20;

class BoundsTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        server.respond("GET", "/bounds/creative.jpg", sim::Response::text(std::string(4096, 'j'), "image/jpeg"));
        server.respond("GET", "/bounds/track", sim::Response::text("ok"));
        server.respond("GET", "/bounds/query", sim::Response::text("success"));
        server.respond("GET", "/files/bwtiny.jpg", sim::Response::text(std::string(2048, 'b'), "image/jpeg"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        VireoTest::SetUp();
    }
    void TearDown() override {
        VireoTest::TearDown();
        unsetenv("TavioVireoAdServerURL");
    }
    // Runs `fetch` on a worker of the engine; once each of its `loads`
    // requests has reached the server, the platform clock moves past
    // `bound`. Answers whether it ended (real time only lets the threads
    // run; the bound is the clock's).
    bool runBounded(const std::function<void()>& fetch, const char* route, double bound, int loads = 1) {
        std::atomic<bool> done{false};
        server.clearRequests();
        EXPECT_TRUE(engine->startWorker("bounds-test", [&] {
            fetch();
            done = true;
        }));
        for (int load = 1; load <= loads && !done; ++load) {
            for (int i = 0; i < 1000 && !done && server.requestsTo(route).size() < std::size_t(load); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) platform::Clock::advance(bound + 1);
            for (int i = 0; i < 100 && !done && server.requestsTo(route).size() <= std::size_t(load); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return true;
        // Past its bound: the engine's stop cancels the transfer and lets the
        // worker go without a join; `fetch` refers to this frame, so the
        // frame is left only once the worker has left `fetch`.
        engine->uninit(true);
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    }
    sim::Server server;
    std::shared_ptr<platform::ui::View> keep;  // a banner whose picture is on its way
};

TEST_F(BoundsTest, EveryFetchPathInEveryMisbehavingModeEndsByItsBoundAndWorksNextTime) {
    const std::vector<Path> paths = {
        {"playlist request", "/adserver/iphone.php", AnalyticsNVIRAds::kPlaylistDeadline,
         [](AnalyticsNVIRAds& e, const std::string&) {
             {
                 // Under the playlist lock, as the engine's writers change it:
                 // a caching pass an earlier path started may be marking it.
                 std::lock_guard playlists(vireo::CreativeCache::shared().lock());
                 PropertyHandler::removePropsObjectForKey("current_playlist");
             }
             e.getAdsAndReport("refresh");
             return PropertyHandler::propsObjectForKey("current_playlist").isDictionary();
         }},
        {"creative download", "/bounds/creative.jpg", AnalyticsNVIRAds::kCreativeDeadline,
         [](AnalyticsNVIRAds& e, const std::string& address) { return e.cacheFile(address); }},
        {"query answer upload", "/bounds/query", kTenSecondLoadBound,
         [this](AnalyticsNVIRAds& e, const std::string&) {
             Value answer = Value::dict({{"var", "city"}, {"value", "Oslo"}, {"url", server.url("/bounds/query?v=%value%")}});
             return e.uploadQuery(answer);
         }},
        {"bandwidth test (two loads)", "/files/bwtiny.jpg", kTenSecondLoadBound,
         [](AnalyticsNVIRAds&, const std::string&) { return !AnalyticsNVIRAds::isEdgeNetwork(); }, 2, false},
    };
    const std::vector<std::pair<const char*, sim::Misbehaviour>> modes = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody()},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    const std::string address = server.url("/bounds/creative.jpg");
    auto& files = platform::FileManager::defaultManager();
    for (const auto& path : paths) {
        for (const auto& [mode, misbehaviour] : modes) {
            SCOPED_TRACE(std::string(path.name) + " / " + mode);
            (void)files.removeItem(engine->cachePath(address));
            server.setMisbehaviour(path.route, misbehaviour);
            const double start = platform::Clock::now();
            bool got = true;
            ASSERT_TRUE(runBounded([&] { got = path.run(*engine, address); }, path.route, path.bound, path.loads))
                << "no outcome";
            if (path.tellsSuccess) {
                EXPECT_FALSE(got);
            }
            EXPECT_LE(platform::Clock::now() - start, path.loads * (path.bound + 1)) << "ended by its bound";
            EXPECT_FALSE(files.fileExists(engine->cachePath(address))) << "nothing half-made is kept";
            EXPECT_FALSE(files.fileExists(engine->cachePath(address) + ".tmp"));

            server.clearMisbehaviours();
            ASSERT_TRUE(runBounded([&] { got = path.run(*engine, address); }, path.route, path.bound, path.loads));
            EXPECT_TRUE(got) << "works on the next attempt";
            EXPECT_FALSE(server.requestsTo(path.route).empty());
        }
    }
}

// The pictures are fetched off the main thread and answered on it: in every
// misbehaving mode the answer (no picture) comes by the load's bound, the
// main loop never waits, and the next fetch gets its picture.
TEST_F(BoundsTest, EveryPictureFetchInEveryMisbehavingModeIsAnsweredByItsBound) {
    namespace ui = platform::ui;
    ui::GraphicsContext::beginImageContext({320, 48}, true);
    ui::GraphicsContext::current()->setFillColor(ui::Color::colorWithRed(1, 0, 0, 1));
    ui::GraphicsContext::current()->fillRect(ui::Rect{0, 0, 320, 48});
    const auto png = *ui::GraphicsContext::imageFromCurrentImageContext()->pngRepresentation();
    ui::GraphicsContext::endImageContext();
    server.respond("GET", "/bounds/picture.png",
                   sim::Response::text(std::string(reinterpret_cast<const char*>(png.bytes()), png.length()), "image/png"));
    const std::string address = server.url("/bounds/picture.png");
    // Starts the fetch; `done` is told on the main loop whether a picture came.
    using Fetch = std::function<void(std::function<void(bool)> done)>;
    const std::vector<std::pair<const char*, Fetch>> fetches = {
        {"a picture (close button, icons, logo)",
         [address](std::function<void(bool)> done) {
             vireo::FetchPictureLater(address, [done](std::shared_ptr<ui::Image> picture) { done(picture != nullptr); });
         }},
        {"a banner's picture",
         [this, address](std::function<void(bool)> done) {
             engine->setLoaded(true);
             PropertyHandler::setPropsObject(
                 Value::dict({{"valid", 1},
                              {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 3}, {"ai", 30}, {"cached", 0},
                                                                 {"size", "320X48"}, {"fu", address}})})}}),
                 "current_playlist");
             auto banner = std::static_pointer_cast<vireo::BannerView>(engine->getBannerOfSize("320X48"));
             ASSERT_TRUE(banner);
             keep = banner;
             banner->fetchPicture(std::move(done));
         }},
    };
    const std::vector<std::pair<const char*, sim::Misbehaviour>> modes = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody()},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    auto fetchOnce = [&](const Fetch& fetch) -> std::optional<bool> {
        std::optional<bool> answer;
        server.clearRequests();
        const double start = platform::Clock::now();
        fetch([&answer](bool shown) { answer = shown; });
        (void)server.waitForRequest("/bounds/picture.png", 10);
        bool advanced = false;
        for (int i = 0; i < 1500 && !answer; ++i) {
            platform::RunLoop::main().runPending();
            if (i == 30 && !advanced) {
                platform::Clock::advance(kTenSecondLoadBound + 1);
                advanced = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_LE(platform::Clock::now() - start, kTenSecondLoadBound + 1) << "answered by its bound";
        return answer;
    };
    for (const auto& [name, fetch] : fetches) {
        for (const auto& [mode, misbehaviour] : modes) {
            SCOPED_TRACE(std::string(name) + " / " + mode);
            server.setMisbehaviour("/bounds/picture.png", misbehaviour);
            const auto answer = fetchOnce(fetch);
            ASSERT_TRUE(answer) << "no answer";
            EXPECT_FALSE(*answer) << "no picture";
            server.clearMisbehaviours();
            const auto next = fetchOnce(fetch);
            ASSERT_TRUE(next);
            EXPECT_TRUE(*next) << "the next fetch gets its picture";
        }
    }
}

// A creative over its size limit is refused, however fast it comes.
TEST_F(BoundsTest, ACreativeOverSixteenMebibytesIsNotCached) {
    const std::string address = server.url("/bounds/big.jpg");
    server.respond("GET", "/bounds/big.jpg",
                   sim::Response::text(std::string(AnalyticsNVIRAds::kMaxCreativeBytes + 1, 'b'), "image/jpeg"));
    bool got = true;
    ASSERT_TRUE(runBounded([&] { got = engine->cacheFile(address); }, "/bounds/big.jpg",
                           AnalyticsNVIRAds::kCreativeDeadline));
    EXPECT_FALSE(got);
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(engine->cachePath(address)));
}

// The user-visible end of it: a creative trickled a byte every 10 s no
// longer holds the caching pass, so the new playlist waiting for it is
// swapped in once the download's deadline has passed.
TEST_F(BoundsTest, ATrickledCreativeNoLongerHoldsBackTheNewPlaylist) {
    server.setMisbehaviour("/bounds/creative.jpg", sim::Misbehaviour::trickle(10));
    const Value current = Value::dict(
        {{"valid", 1}, {"ads", Value::array({Value::dict({{"at", "preapp"}, {"ci", 1}, {"ai", 1}})})}});
    const Value next = Value::dict(
        {{"valid", 1},
         {"ads", Value::array({Value::dict({{"at", "preapp"}, {"ci", 2}, {"ai", 2},
                                            {"fu", server.url("/bounds/creative.jpg")}})})}});
    PropertyHandler::setPropsObject(current, "current_playlist");
    PropertyHandler::setPropsObject(next, "new_playlist");
    const unsigned passes = engine->cachingPasses();
    engine->runCachingThread();
    ASSERT_TRUE(server.waitForRequest("/bounds/creative.jpg", 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::Clock::advance(AnalyticsNVIRAds::kCreativeDeadline + 1);
    for (int i = 0; i < 1000 && engine->cachingPasses() == passes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(engine->cachingPasses(), passes) << "the pass ended by the deadline";
    EXPECT_TRUE(PropertyHandler::propsObjectForKey("new_playlist").isNull());
    EXPECT_EQ(PropertyHandler::propsObjectForKey("current_playlist")["ads"][0]["ci"], Value(2))
        << "the new playlist is in";
}

}  // namespace
}  // namespace vireotest
