// The engine's start and stop with its workers busy (a creative download
// stalled at the simulator), the application's notices, banner rotation
// under manual time and the banner view drawn into an image.

#include <cstdlib>

#include "ads/vireo/BannerView.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/VireoService.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::PropertyHandler;

// Counts the engine's callbacks.
struct Recorder : vireo::AnalyticsNVIRAdsDelegate {
    std::vector<std::string> calls;
    void noPreApp() override { calls.push_back("noPreApp"); }
    void noInApp() override { calls.push_back("noInApp"); }
    void playedPreApp() override { calls.push_back("playedPreApp"); }
    void playedInApp() override { calls.push_back("playedInApp"); }
    void bannerTapEnded() override { calls.push_back("bannerTapEnded"); }
    void bannerTapStarted() override { calls.push_back("bannerTapStarted"); }
    void noBanner() override { calls.push_back("noBanner"); }
    void displayedBanner() override { calls.push_back("displayedBanner"); }
    void noVIRAd() override { calls.push_back("noVIRAd"); }
    void playedVIRAd() override { calls.push_back("playedVIRAd"); }
    int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
};

// A banner image: a red square.
platform::Data RedPNG(int width, int height) {
    namespace ui = platform::ui;
    ui::GraphicsContext::beginImageContext({double(width), double(height)}, true);
    ui::GraphicsContext::current()->setFillColor(ui::Color{1, 0, 0, 1});
    ui::GraphicsContext::current()->fillRect(ui::Rect(0, 0, width, height));
    auto image = ui::GraphicsContext::imageFromCurrentImageContext();
    ui::GraphicsContext::endImageContext();
    return *image->pngRepresentation();
}

class LifeCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.installService("vireo"));
        setenv("TavioVireoAdServerURL", server.baseURL().c_str(), 1);
        platform::Clock::useManualTime(kStart);
        vireo::vir_Reachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        (void)platform::FileManager::defaultManager().removeItem(
            platform::Paths::join(platform::Paths::caches(), vireo::kVireoStoreFileName));
    }
    void TearDown() override {
        if (engine) engine->uninit(true);
        engine.reset();
        platform::net::Reachability::clearOverrides();
        vireo::vir_Reachability::resetShared();
        platform::Clock::useRealTime();
        unsetenv("TavioVireoAdServerURL");
    }
    std::shared_ptr<vireo::AnalyticsNVIRAds> start(const std::string& key, bool banners = false) {
        auto made = vireo::AnalyticsNVIRAds::create({0, 0, 320, 48});
        made->setDelegate(recorder);
        made->initializeWithAppKey(key, banners, false);
        return made;
    }
    // The default playlist with one creative whose download never ends.
    void stallOneCreative() {
        auto playlist = sim::VireoService::DefaultPlaylist(server.baseURL());
        platform::Array ads = *playlist["ads"].array();
        ads.insert(ads.begin(), Value::dict({{"at", "preapp"}, {"ci", 90}, {"ai", 90},
                                             {"fu", server.url("/adserver/vireo/creative/slow.jpg")}}));
        playlist.set("ads", std::move(ads));
        sim::VireoService::SetPlaylist(server, std::move(playlist));
        server.respond("GET", "/adserver/vireo/creative/slow.jpg", sim::Response::text("x").stalled());
    }
    sim::Server server;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<vireo::AnalyticsNVIRAds> engine;
};

TEST_F(LifeCycleTest, StopCancelsAndJoinsBusyWorkersAndTheEngineStartsAgain) {
    stallOneCreative();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        server.clearRequests();
        engine = start("app");
        // The fetch thread has asked for the playlist and the caching thread
        // hangs in the stalled download.
        ASSERT_TRUE(server.waitForRequest("/adserver/vireo/creative/slow.jpg", 30));
        EXPECT_TRUE(engine->cachingThreadRunning());
        EXPECT_GE(engine->workerCount(), 1u);
        // No clock advance: the stop must not wait for platform time to pass.
        engine->uninit(true);
        EXPECT_EQ(engine->workerCount(), 0u) << "every worker joined";
        EXPECT_FALSE(engine->cachingThreadRunning());
        EXPECT_TRUE(PropertyHandler::returnPropList().dictionary()->empty()) << "the store is emptied";
        EXPECT_FALSE(engine->startWorker("late", [] {})) << "nothing starts on a stopped engine";
        EXPECT_FALSE(engine->bannerTimer()) << "the banner tick is gone";
        engine->uninit(true);  // a second stop is harmless
        engine.reset();
    }
}

TEST_F(LifeCycleTest, DummyKeyNeverContactsTheServer) {
    engine = start("dummyInit");
    EXPECT_EQ(engine->workerCount(), 0u);
    EXPECT_EQ(engine->getPubMessage(), "Loading App");
    EXPECT_EQ(engine->pzSecret().size(), 32u);
    engine->uninit(false);
    EXPECT_EQ(server.requestsTo("/adserver/iphone.php").size(), 0u);
}

TEST_F(LifeCycleTest, ApplicationNotices) {
    engine = start("dummyInit");
    auto* application = &platform::ui::Application::sharedApplication();
    auto& center = platform::NotificationCenter::defaultCenter();

    // Back within forcePreAppAfter (300 s): no new fetch, noPreApp.
    center.post(platform::ui::kApplicationWillResignActiveNotification, application);
    ASSERT_TRUE(server.waitForRequest("/adserver/iphone.php", 30)) << "the report is sent";
    server.clearRequests();
    platform::Clock::advance(100);
    center.post(platform::ui::kApplicationWillEnterForegroundNotification, application);
    EXPECT_EQ(recorder->count("noPreApp"), 1);

    // Away longer: a new playlist is fetched, no callback.
    center.post(platform::ui::kApplicationWillResignActiveNotification, application);
    platform::Clock::advance(301);
    center.post(platform::ui::kApplicationWillEnterForegroundNotification, application);
    EXPECT_EQ(recorder->count("noPreApp"), 1);
    EXPECT_TRUE(server.waitForRequest("/adserver/iphone.php", 30)) << "a new playlist is asked for";

    // Terminating stops the engine.
    center.post(platform::ui::kApplicationWillTerminateNotification, application);
    EXPECT_TRUE(engine->isExiting());
    EXPECT_EQ(engine->workerCount(), 0u);
}

class BannerTest : public VireoTest {
protected:
    void SetUp() override {
        VireoTest::SetUp();
        engine->setDelegate(recorder);
        engine->setLoaded(true);
    }
    // One cached banner of 320 x 48 whose file is a red image.
    void oneBanner() {
        const std::string address = "http://creatives.invalid/banner.png";
        ASSERT_TRUE(
            platform::FileManager::defaultManager().writeAtomically(engine->cachePath(address), RedPNG(320, 48)));
        PropertyHandler::setPropsObject(
            Value::dict({{"valid", 1},
                         {"ads", Value::array({Value::dict({{"at", "banner"}, {"ci", 3}, {"ai", 30}, {"cached", 1},
                                                            {"size", "320X48"}, {"fu", address}})})}}),
            "current_playlist");
    }
    void tick(double seconds) {
        platform::Clock::advance(seconds);
        platform::RunLoop::main().runPending();
    }
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(BannerTest, RotationPlacesABannerAndTicksUnderManualTime) {
    oneBanner();
    engine->setUserPauseBanners(false);
    engine->resumeBanners();
    tick(0.1);
    EXPECT_EQ(recorder->count("displayedBanner"), 1);
    ASSERT_TRUE(engine->bannerView());
    EXPECT_EQ(engine->bannerView()->superview(), engine);
    auto* timer = engine->bannerTimer();
    ASSERT_TRUE(timer);
    EXPECT_NEAR(timer->fireDate() - platform::Clock::monotonic(), 30.0, 0.01) << "next banner in 30 s";
    tick(29);
    EXPECT_EQ(recorder->count("displayedBanner"), 1);
    tick(1.5);
    EXPECT_EQ(recorder->count("displayedBanner"), 2);

    // Paused: the tick only polls.
    engine->pauseBanners();
    tick(30.5);
    tick(0.5);
    EXPECT_EQ(recorder->count("displayedBanner"), 2);
    EXPECT_NEAR(engine->bannerTimer()->fireDate() - platform::Clock::monotonic(), 0.5, 0.01);
}

TEST_F(BannerTest, RotateBannerStopsTheAutomaticRotationAndNoBannerIsToldOnce) {
    engine->setUserPauseBanners(false);
    engine->resumeBanners();
    tick(0.1);
    tick(0.5);
    tick(0.5);
    EXPECT_EQ(recorder->count("noBanner"), 1) << "later misses are silent";
    EXPECT_EQ(engine->alpha(), 0);

    oneBanner();
    engine->rotateBanner();
    EXPECT_EQ(recorder->count("displayedBanner"), 1);
    EXPECT_TRUE(engine->userPauseBanners());
    tick(31);
    tick(31);
    EXPECT_EQ(recorder->count("displayedBanner"), 1) << "no automatic rotation after rotateBanner";
}

TEST_F(BannerTest, BannerViewDrawsItsImageAndHidesAMissingOne) {
    oneBanner();
    auto banner = engine->getBannerOfSize("320X48");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->alpha(), 1);
    engine->addSubview(banner);
    auto image = banner->renderToImage();
    ASSERT_TRUE(image);
    const auto p = image->pixelAt(160, 24);
    EXPECT_GT(p.r, 200);
    EXPECT_LT(p.g, 50);

    // A cached record whose file is gone: NO, and the engine view is hidden.
    auto lost = vireo::BannerView::create({0, 0, 320, 48});
    lost->setDelegate(engine);
    engine->addSubview(lost);
    engine->setAlpha(1);
    EXPECT_FALSE(lost->showBannerAd(
        Value::dict({{"at", "banner"}, {"cached", 1}, {"fu", "http://creatives.invalid/none.png"}})));
    EXPECT_EQ(lost->alpha(), 0);
    EXPECT_EQ(engine->alpha(), 0);
    EXPECT_FALSE(lost->lastBannerAd());
}

}  // namespace
}  // namespace vireotest
