// One ad's road through the real pieces with the simulator behind them: the
// ad server downloads an image ad from the simulated host, an ad view loads
// it for its slot, the visibility monitor sees it on screen, the impression
// is counted and the tracking pixel fetched once, and the end of the showing
// reaches the tracker's store as an "MMAdViewed" event.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <algorithm>

#include "ads/lumina/LuminaAdManager.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaMutableURLRequest.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/MMImageAdViewController.h"
#include "ads/lumina/sim/LuminaAdHostService.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"

namespace lumina {
namespace {

using platform::Value;
using tracking::LuminaAnalyticsManager;

// Runs image ads from a simulated host to a view on screen and checks what reaches the pixel
// address and the event store. The fixture clears shared state, starts the simulator and points
// the ad, library and tracking addresses at it. Each test then sets the host's configuration,
// starts the tracker and the ad server, waits until the ad is stored, and only then lets a view
// load it. Loading and fetching finish later on other threads or turns of the loop, so the tests
// pump until a condition holds before they check results.
class AdFlowTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        LuminaAdServer::resetShared();
        LuminaCachedCloseButtonDatabase::resetShared();
        tracking::MMBroadcaster::resetShared();
        // Stored files and the two defaults below outlast a test, so they are removed to keep an
        // earlier run's ads and load history from deciding what happens here.
        platform::FileManager::defaultManager().removeItem(platform::Paths::join(platform::Paths::library(), "Lumina"));
        for (const char* key : {kLastCacheLoadDateKey, kAttemptsSinceLastCacheLoadKey}) {
            platform::UserDefaults::standard().removeObjectForKey(key);
        }
        ASSERT_TRUE(server_.installService("lumina"));
        ASSERT_TRUE(server_.installService("tracking"));
        server_.respond("GET", "/pixel/impression", sim::Response::text(""));
        ASSERT_TRUE(server_.start());
        // All three addresses lead to the simulator and are set before a test creates its ad
        // server.
        setEnv("TavioLuminaAdServerURL", server_.url(""));
        setEnv("TavioLuminaLibServerURL", server_.url(""));
        setEnv("TavioLuminaTrackingServerURL", server_.url(""));
    }
    // The order matters: the ad server goes first, the store thread is drained while the tracker
    // still exists, and only then are the tracker and the broadcaster reset. The base class comes
    // last, mirroring SetUp, where it comes first.
    void TearDown() override {
        LuminaAdServer::resetShared();
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        LuminaAnalyticsManager::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::RunLoop::main().reset();
        server_.releaseStalls();
        server_.stop();
        LuminaCachedCloseButtonDatabase::resetShared();
        LuminaViewTest::TearDown();
    }

    // A new fixture is made for each test, so the recorded requests start empty and can be counted
    // from zero.
    sim::Server server_;
};

TEST_F(AdFlowTest, AnImageAdIsDownloadedLoadedSeenCountedAndTracked) {
    // The random macro appears twice on purpose: filling in only the first, or drawing a new
    // number for the second, would fail the checks on "r" and "again".
    const std::string pixel = server_.url("/pixel/impression?d=[MM_DEVICEID]&r=[MM_RARIAM]&again=[MM_RARIAM]");
    sim::LuminaConfiguration configuration;
    // Version 2 here is what the wait below looks for. The limit of 50 impressions leaves ample
    // room for the two showings this test counts.
    configuration.ads = {{"img-1", 2,
                          Value::dict({{"adID", Value("img-1")},
                                       {"adVersion", Value(2)},
                                       {"adType", Value(1)},
                                       {"adSlotType", Value(3)},
                                       {"width", Value(320)},
                                       {"height", Value(50)},
                                       {"mainFile", Value("ad.png")},
                                       {"maxImpressions", Value(50)},
                                       {"trackingPixels", Value::array({Value(pixel)})}}),
                          ""}};
    // Set before the ad server starts, so its first load already finds the ad.
    sim::LuminaAdHost::Of(server_)->setConfiguration(configuration);
    auto& tracker = LuminaAnalyticsManager::sharedInstance();
    tracker.initializeWithAppID("app-1", "1.0", false);
    LuminaAdServer::setCacheLoadAttemptIntervalToZero();
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    server->start();
    // The view must not ask before this holds, as the store would have no such ad to pick.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return db().haveAdWithIDAndVersion("img-1", 2); }, 60, 1));

    // The host's banner slot asks for an ad.
    auto adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 100, 0, 0});
    adView->setAdSlotKey("banner");
    // Setting the type gives the view its size: the frame goes from 0 by 0 to 320 by 50 and keeps
    // its origin at (0, 100).
    adView->setAdSlotType(LuminaBanner320x50);
    EXPECT_EQ(adView->frame(), platform::ui::Rect(0, 100, 320, 50));
    window_->addSubview(adView);
    ASSERT_TRUE(adView->loadAd());
    // Picked on the store thread, loaded when the answer is back.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView->loadPending(); }));
    // The cast also checks that adType 1 led to the image controller.
    auto controller = std::dynamic_pointer_cast<MMImageAdViewController>(adView->adVC());
    ASSERT_TRUE(controller);
    // The package's picture, decoded on a worker.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->imageView()->image() != nullptr; }));
    // The frame is in the ad view's own coordinates, hence the origin (0, 0) and not (0, 100).
    EXPECT_EQ(controller->imageView()->frame(), platform::ui::Rect(0, 0, 320, 50));
    EXPECT_TRUE(controller->loaded());

    // On screen at once: one impression and one pixel with its macros filled.
    EXPECT_TRUE(controller->visible());
    EXPECT_EQ(impressions("img-1"), 1);
    std::optional<sim::Request> request;
    ASSERT_TRUE(platform::testing::PumpUntil([&] {
        for (const auto& r : server_.requests()) {
            // The path is compared without its query, which holds the filled macros and is checked
            // afterwards.
            if (r.path == "/pixel/impression") request = r;
        }
        return request.has_value();
    }));
    const std::string random = std::to_string(controller->ad()->randomValue);
    EXPECT_EQ(request->queryValue("d"), LuminaAnalyticsManager::deviceID());
    EXPECT_EQ(request->queryValue("r"), random);
    EXPECT_EQ(request->queryValue("again"), random);
    // This ad names no agent of its own, so the default one is sent; the next test covers an ad
    // that does.
    EXPECT_EQ(request->header("User-Agent"), kDefaultUserAgent);

    // Away and back: neither counted nor fetched again.
    auto cover = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, 480});
    // The cover spans y 0 to 480 and so hides the whole banner at y 100 to 150. Visibility changes
    // on the monitor's ticks, which is why Ticks follows both adding and removing it.
    window_->addSubview(cover);
    Ticks(2);
    EXPECT_FALSE(controller->visible());
    cover->removeFromSuperview();
    Ticks(2);
    EXPECT_TRUE(controller->visible());
    // Pixels are not counted at this point; one fetched again here would make three at the end,
    // where exactly two are expected.
    EXPECT_EQ(impressions("img-1"), 1);

    // The slot loads again: the ad shown is dismissed (faded out) and the
    // next showing is seen in full.
    ASSERT_TRUE(adView->loadAd());
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView->loadPending(); }));
    // The store holds a single ad, so the second showing is of the same ad under a new controller.
    // The count must therefore rise to 2 although the ad's id has not changed.
    ASSERT_NE(adView->adVC(), controller);
    EXPECT_EQ(adView->alpha(), 1);
    EXPECT_FALSE(controller->loaded());
    Ticks(1);
    EXPECT_TRUE(adView->adVC()->visible());
    EXPECT_EQ(impressions("img-1"), 2);

    // The showings end: their events are queued for upload.
    adView->setAdVC(nullptr);
    auto* store = tracker.trackedEventDB();
    ASSERT_TRUE(store);
    // The store is read on a worker while the test waits for the result.
    const auto queued = platform::testing::OnWorker([&] { return store->retrieveQueuedEvents(); });
    ASSERT_TRUE(queued);
    // These pointers refer to elements of queued, which stays unchanged and alive to the end of
    // the test.
    std::vector<const tracking::LuminaTrackedEvent*> viewed;
    for (const auto& e : *queued) {
        if (e.eventType == std::optional<std::string>(tracking::MMAdViewedKey)) viewed.push_back(&e);
    }
    ASSERT_EQ(viewed.size(), 2u);
    std::vector<int> exits;
    for (const auto* e : viewed) {
        EXPECT_EQ(e->adID, std::optional<std::string>("img-1"));
        EXPECT_EQ(e->stringValues.at(tracking::MMAdSlotKey), "banner");
        exits.push_back(e->adExit);
    }
    // The order of the queued events is not part of the check, so the exits are sorted. The
    // expected list must then be in rising numeric order, with kAdExitEnded below
    // kAdExitDismissed.
    std::sort(exits.begin(), exits.end());
    EXPECT_EQ(exits, (std::vector<int>{kAdExitEnded, kAdExitDismissed}));
    // One pixel per showing.
    EXPECT_TRUE(platform::testing::PumpUntil([&] {
        int pixels = 0;
        for (const auto& r : server_.requests()) pixels += r.path == "/pixel/impression" ? 1 : 0;
        // Waiting for the count alone could miss a fetch still on its way, so nothing may be in
        // flight either. A third pixel already recorded would keep the equality false until the
        // wait runs out.
        return pixels == 2 && LuminaAdViewController::pixelsInFlight() == 0;
    }));
}

TEST_F(AdFlowTest, AnAdsOwnWebKitAgentReachesItsPixelsRewritten) {
    // Installed before the ad server starts, so it is in place for the pixel request.
    LuminaMutableURLRequest::setupUserAgentOverwrite();
    sim::LuminaConfiguration configuration;
    configuration.ads = {{"img-ua", 1,
                          Value::dict({{"adID", Value("img-ua")},
                                       {"adVersion", Value(1)},
                                       {"adType", Value(1)},
                                       {"adSlotType", Value(3)},
                                       {"mainFile", Value("ad.png")},
                                       {"userAgent", Value("Mozilla/5.0 (Phone) AppleWebKit/528.18 (KHTML) Mobile")},
                                       {"trackingPixels", Value::array({Value(server_.url("/pixel/ua"))})}}),
                          ""}};
    sim::LuminaAdHost::Of(server_)->setConfiguration(configuration);
    LuminaAnalyticsManager::sharedInstance().initializeWithAppID("app-1", "1.0", false);
    LuminaAdServer::setCacheLoadAttemptIntervalToZero();
    auto server = LuminaAdServer::create();
    ASSERT_TRUE(server);
    server->start();
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return db().haveAdWithIDAndVersion("img-ua", 1); }, 60, 1));
    auto adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 100, 0, 0});
    // No slot key is set and the ad gives no width or height, so the slot's type has to be enough
    // to find it.
    adView->setAdSlotType(LuminaBanner320x50);
    window_->addSubview(adView);
    ASSERT_TRUE(adView->loadAd());
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return !adView->loadPending(); }));
    std::optional<sim::Request> request;
    ASSERT_TRUE(platform::testing::PumpUntil([&] {
        for (const auto& r : server_.requests()) {
            if (r.path == "/pixel/ua") request = r;
        }
        return request.has_value();
    }));
    // The ad's text arrives with " Safari/528.18" added, the same number that follows AppleWebKit/
    // in it.
    EXPECT_EQ(request->header("User-Agent"), "Mozilla/5.0 (Phone) AppleWebKit/528.18 (KHTML) Mobile Safari/528.18");
    // The count of pixels in flight is shared by all controllers, so the test lets the view's ad
    // go and waits for zero, leaving no request to run on into the teardown.
    adView->setAdVC(nullptr);
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return LuminaAdViewController::pixelsInFlight() == 0; }));
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
