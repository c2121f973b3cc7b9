// Every fetch the engine makes for itself on its workers (the playlist
// request and a creative's download; the pictures, trackers and query
// uploads keep the platform's default bounds) against a server in each
// misbehaving mode: each comes to an outcome by its bound on the platform
// clock, keeps nothing half-made, and the next attempt works.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "ads/vireo/tests/VireoTestSupport.h"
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
    double bound;  // platform-clock seconds
    // Runs the fetch once on this thread; true when it got what it asked for.
    std::function<bool(AnalyticsNVIRAds&, const std::string& address)> run;
};

class BoundsTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        server.respond("GET", "/bounds/creative.jpg", sim::Response::text(std::string(4096, 'j'), "image/jpeg"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        VireoTest::SetUp();
    }
    void TearDown() override {
        VireoTest::TearDown();
        unsetenv("TavioVireoAdServerURL");
    }
    // Runs `fetch` on a worker of the engine; once its request has reached
    // the server, the platform clock moves past `bound`. Answers whether it
    // ended (real time only lets the threads run; the bound is the clock's).
    bool runBounded(const std::function<void()>& fetch, const char* route, double bound) {
        std::atomic<bool> done{false};
        server.clearRequests();
        EXPECT_TRUE(engine->startWorker("bounds-test", [&] {
            fetch();
            done = true;
        }));
        (void)server.waitForRequest(route, 10);
        for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) platform::Clock::advance(bound + 1);
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done;
    }
    sim::Server server;
};

TEST_F(BoundsTest, EveryFetchPathInEveryMisbehavingModeEndsByItsBoundAndWorksNextTime) {
    const std::vector<Path> paths = {
        {"playlist request", "/adserver/iphone.php", AnalyticsNVIRAds::kPlaylistDeadline,
         [](AnalyticsNVIRAds& e, const std::string&) {
             PropertyHandler::removePropsObjectForKey("current_playlist");
             e.getAdsAndReport("refresh");
             return PropertyHandler::propsObjectForKey("current_playlist").isDictionary();
         }},
        {"creative download", "/bounds/creative.jpg", AnalyticsNVIRAds::kCreativeDeadline,
         [](AnalyticsNVIRAds& e, const std::string& address) { return e.cacheFile(address); }},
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
            ASSERT_TRUE(runBounded([&] { got = path.run(*engine, address); }, path.route, path.bound)) << "no outcome";
            EXPECT_FALSE(got);
            EXPECT_LE(platform::Clock::now() - start, path.bound + 1) << "ended by its bound";
            EXPECT_FALSE(files.fileExists(engine->cachePath(address))) << "nothing half-made is kept";
            EXPECT_FALSE(files.fileExists(engine->cachePath(address) + ".tmp"));

            server.clearMisbehaviours();
            ASSERT_TRUE(runBounded([&] { got = path.run(*engine, address); }, path.route, path.bound));
            EXPECT_TRUE(got) << "works on the next attempt";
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
