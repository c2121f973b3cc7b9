// Every fetch the engine makes for itself on its workers (the playlist
// request and a creative's download) against a misbehaving server: each
// comes to an outcome by its bound on the platform clock, holds no more than
// its size limit, and the next attempt works.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::AnalyticsNVIRAds;
using vireo::PropertyHandler;

struct Mode {
    const char* name;
    std::function<sim::Response()> answer;
};

std::vector<Mode> Modes() {
    return {
        {"stalled after the headers", [] { return sim::Response::text("xx", "image/jpeg").stalled(); }},
        {"a huge declared length",
         [] { return sim::Response::text("xx", "image/jpeg").withHeader("Content-Length", "99999999999").stalled(); }},
        {"an endless body", [] { return sim::Response::endless([] { return std::string(64 * 1024, 'x'); }, "image/jpeg"); }},
        {"a trickle", [] { return sim::Response::endless([] { return std::string("x"); }, "image/jpeg", 0.05); }},
    };
}

struct Path {
    const char* name;
    const char* route;
    double bound;  // platform-clock seconds
    // Runs the fetch once on this thread; true when it got what it asked for.
    std::function<bool(AnalyticsNVIRAds&, const std::string& address)> run;
};

class BoundsTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        VireoTest::SetUp();
    }
    void TearDown() override {
        VireoTest::TearDown();
        unsetenv("TavioVireoAdServerURL");
    }
    // Runs `fetch` on a worker of the engine while the platform clock moves
    // on in steps; answers whether it ended, and by when (platform clock,
    // from its start).
    bool runBounded(const std::function<void()>& fetch, double bound, double* took) {
        std::atomic<bool> done{false};
        const double start = platform::Clock::now();
        double ended = 0;
        EXPECT_TRUE(engine->startWorker("bounds-test", [&] {
            fetch();
            done = true;
        }));
        // Real time only lets the transfer start and the watchdog notice the
        // advance; the bound itself is counted on the platform clock.
        for (int i = 0; i < 400 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (i >= 20 && platform::Clock::now() - start < bound + 10) platform::Clock::advance(1);
            if (done) break;
        }
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = platform::Clock::now() - start;
        *took = ended;
        return done;
    }
    sim::Server server;
};

TEST_F(BoundsTest, EveryFetchPathEndsByItsBoundHoldsItsLimitAndWorksNextTime) {
    const std::vector<Path> paths = {
        {"playlist request", "/adserver/iphone.php", AnalyticsNVIRAds::kPlaylistDeadline,
         [](AnalyticsNVIRAds& e, const std::string&) {
             e.setLoaded(false);
             e.getAdsAndReport("refresh");
             return PropertyHandler::propsObjectForKey("current_playlist").isDictionary();
         }},
        {"creative download", "/adserver/vireo/creative/bounds.jpg", AnalyticsNVIRAds::kCreativeDeadline,
         [](AnalyticsNVIRAds& e, const std::string& address) { return e.cacheFile(address); }},
    };
    for (const auto& path : paths) {
        for (const auto& mode : Modes()) {
            SCOPED_TRACE(std::string(path.name) + " / " + mode.name);
            PropertyHandler::removePropsObjectForKey("current_playlist");
            const std::string address = server.url("/adserver/vireo/creative/bounds.jpg");
            (void)platform::FileManager::defaultManager().removeItem(engine->cachePath(address));
            server.removeRoutes();
            server.respond("GET", path.route, mode.answer());
            bool got = true;
            double took = 0;
            ASSERT_TRUE(runBounded([&] { got = path.run(*engine, address); }, path.bound, &took))
                << "no outcome";
            EXPECT_FALSE(got);
            EXPECT_LE(took, path.bound + 10) << "ended by its bound";
            EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(engine->cachePath(address)))
                << "nothing half-made is kept";
            EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(engine->cachePath(address) + ".tmp"));

            // The next attempt, against a sound answer, works.
            server.removeRoutes();
            if (std::string(path.route) == "/adserver/iphone.php") {
                ASSERT_TRUE(server.installService("vireo"));
            } else {
                server.respond("GET", path.route, sim::Response::text(std::string(2048, 'j'), "image/jpeg"));
            }
            ASSERT_TRUE(runBounded([&] { got = path.run(*engine, address); }, path.bound, &took));
            EXPECT_TRUE(got) << "works on the next attempt";
        }
    }
}

// A creative over its size limit is refused however it comes.
TEST_F(BoundsTest, ACreativeOverSixteenMebibytesIsNotCached) {
    const std::string address = server.url("/adserver/vireo/creative/big.jpg");
    server.respond("GET", "/adserver/vireo/creative/big.jpg",
                   sim::Response::text(std::string(AnalyticsNVIRAds::kMaxCreativeBytes + 1, 'b'), "image/jpeg"));
    bool got = true;
    double took = 0;
    ASSERT_TRUE(runBounded([&] { got = engine->cacheFile(address); }, AnalyticsNVIRAds::kCreativeDeadline, &took));
    EXPECT_FALSE(got);
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(engine->cachePath(address)));
}

}  // namespace
}  // namespace vireotest
