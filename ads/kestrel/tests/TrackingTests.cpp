// What an ad page makes the client send and count: however many tracking
// URLs its header names, the pings go through the pixel queue within its
// caps, in one short main-loop turn; a banner nobody sees neither refreshes
// nor counts; and an interstitial tells whoever counts it that its screen is
// up, from the platform's word, not from a watch that can miss it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADViewController.h"
#include "ads/kestrel/KestrelNetworkAdapter.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/PixelQueue.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;

class KestrelTrackingTest : public testing::ServedKestrelTest {
protected:
    std::shared_ptr<KADBannerView> Banner() {
        return MakeBanner("a14e5f", events_, false);
    }
    // The ad page names `count` tracking URLs ("/kads/px?i=N").
    void ServeTrackingURLs(int count) {
        server_.route("GET", "/kads/px", [](const sim::Request&) { return sim::Response::text(""); });
        server_.route("GET", "/kads/ad", [this, count](const sim::Request&) {
            std::string urls;
            for (int i = 0; i < count; ++i) {
                if (i) urls += ' ';
                urls += server_.url("/kads/px?i=" + std::to_string(i));
            }
            sim::Response response = sim::Response::text(
                "<html><body><a href=\"" + server_.url("/kads/landing?ad=1") + "\">ad</a></body></html>",
                "text/html; charset=utf-8");
            if (count > 0) response.withHeader("X-Kads-Tracking-Urls", urls);
            response.withHeader("X-Kads-Refresh-Rate", "30");
            return response;
        });
    }

    std::shared_ptr<testing::BannerEvents> events_ = std::make_shared<testing::BannerEvents>();
};

// From no tracking URL to far more than the queue takes for one ad: the ad
// shows, the pings made and sent are the ones the queue takes for one ad
// (the header's other addresses are not taken), no more run at once than
// its caps, and no main-loop turn is long.
TEST_F(KestrelTrackingTest, EveryLengthOfTheTrackingHeaderStaysWithinThePixelQueuesCaps) {
    const auto limits = platform::net::PixelQueue::shared().limits();
    const int perAd = static_cast<int>(limits.maximumTransfersPerOwner + limits.maximumQueuedPerOwner);
    struct Case {
        const char* name;
        int urls;
    };
    const Case cases[] = {
        {"none", 0},
        {"one", 1},
        {"as many as one ad may have sent", perAd},
        {"one more than that", perAd + 1},
        {"1000", 1000},
        // Near the longest header line the client takes (100 KiB) of these URLs.
        {"the longest header of them", 2400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        ServeTrackingURLs(c.urls);
        platform::net::PixelQueue::shared().resetPeakRunning();
        auto banner = Banner();
        root_->view()->addSubview(banner);
        const int received = events_->received;
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return events_->received > received; }, 60));
        const std::size_t expected = static_cast<std::size_t>(std::min(c.urls, perAd));
        // The impression has been counted: a ping is made for each address
        // the queue can take for the ad, none for the rest (each would cost
        // the main loop a tracker, a refusal and a clean-up of them all).
        EXPECT_LE(banner->core().pendingTrackers(), expected) << "pings made that the queue would refuse";
        // Every tracker has its outcome: the taken ones answered, the rest refused.
        ASSERT_TRUE(PumpUntil([&] { return banner->core().pendingTrackers() == 0 && Hits("/kads/px") >= expected; },
                              60));
        Settle();
        EXPECT_EQ(Hits("/kads/px"), expected);
        EXPECT_LE(platform::net::PixelQueue::shared().peakRunning(), limits.maximumTransfers);
        EXPECT_EQ(platform::net::PixelQueue::shared().running(), 0u);
        banner->removeFromSuperview();
    }
}

// The listener leaves the screen that shows the banner (or it is hidden):
// refreshes that come due fetch nothing and count nothing; back on screen,
// the banner refreshes at once and counts that ad.
TEST_F(KestrelTrackingTest, ABannerOffScreenNeitherRefreshesNorCounts) {
    struct Case {
        const char* name;
        std::function<void(KADBannerView&, platform::ui::View& screen)> hide;
        std::function<void(KADBannerView&, platform::ui::View& screen)> show;
        // Whether the banner hears of its return (else the next interval finds it).
        bool toldOfReturn;
    };
    const Case cases[] = {
        {"taken from the window",
         [](KADBannerView& b, platform::ui::View&) { b.removeFromSuperview(); },
         [](KADBannerView& b, platform::ui::View& screen) { screen.addSubview(b.shared_from_this()); }, true},
        {"hidden",
         [](KADBannerView& b, platform::ui::View&) { b.setHidden(true); },
         [](KADBannerView& b, platform::ui::View&) { b.setHidden(false); }, true},
        {"its screen hidden",
         [](KADBannerView&, platform::ui::View& screen) { screen.setHidden(true); },
         [](KADBannerView&, platform::ui::View& screen) { screen.setHidden(false); }, false},
    };
    ServeTrackingURLs(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, 480});
        root_->view()->addSubview(screen);
        auto banner = Banner();
        screen->addSubview(banner);
        const int received = events_->received;
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return events_->received == received + 1 && Hits("/kads/px") > 0; }, 60));
        Settle();
        server_.clearRequests();

        c.hide(*banner, *screen);
        for (int i = 0; i < 3; ++i) {  // 93 s on the station list
            platform::Clock::advance(31);
            Settle();
        }
        EXPECT_EQ(Hits("/kads/ad"), 0u);
        EXPECT_EQ(Hits("/kads/px"), 0u) << "an impression of a banner nobody sees";
        EXPECT_EQ(events_->received, received + 1);

        c.show(*banner, *screen);
        if (!c.toldOfReturn) platform::Clock::advance(31);
        ASSERT_TRUE(PumpUntil([&] { return events_->received == received + 2 && Hits("/kads/px") > 0; }, 60));
        Settle();
        EXPECT_EQ(Hits("/kads/ad"), 1u);
        EXPECT_EQ(Hits("/kads/px"), 1u);
        screen->removeFromSuperview();
        banner->removeFromSuperview();
    }
}

TEST_F(KestrelTrackingTest, ABannerLoadedOffScreenCountsOnlyOnceSeen) {
    ServeTrackingURLs(1);
    auto banner = Banner();
    ASSERT_TRUE(banner->loadRequest(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return events_->received == 1; }, 60));
    Settle();
    EXPECT_EQ(Hits("/kads/px"), 0u);
    root_->view()->addSubview(banner);
    ASSERT_TRUE(PumpUntil([&] { return Hits("/kads/px") == 1; }, 60));
    banner->setHidden(true);
    banner->setHidden(false);
    Settle();
    EXPECT_EQ(Hits("/kads/px"), 1u) << "seen again, the same ad counts once";
    EXPECT_EQ(Hits("/kads/ad"), 1u);
}

struct PingOutcomes : KADClickTrackerDelegate {
    std::vector<std::string> heard;
    bool trackerDidFailWithError(KADClickTracker&, const std::optional<platform::Error>&) override {
        heard.push_back("failed");
        return true;
    }
    bool trackerDidRedirect(KADClickTracker&, const platform::net::URL& url) override {
        heard.push_back(url.absoluteString());
        return true;
    }
};

// A ping its ad's full list refuses is told so a turn later; a tracker that
// pings another URL meanwhile hears only the outcome of that one.
TEST_F(KestrelTrackingTest, ATrackerHearsOnlyTheOutcomeOfItsCurrentPing) {
    ServeTrackingURLs(0);
    server_.setMisbehaviour("/kads/stall", sim::Misbehaviour::stallAfterHead());
    server_.route("GET", "/kads/stall", [](const sim::Request&) { return sim::Response::text(""); });
    auto& queue = platform::net::PixelQueue::shared();
    const auto full = platform::net::PixelQueue::makeOwner();
    const auto limits = queue.limits();
    for (std::size_t i = 0; i < limits.maximumTransfersPerOwner + limits.maximumQueuedPerOwner; ++i)
        ASSERT_NE(queue.enqueue(full, *platform::net::URL::fromString(server_.url("/kads/stall"))), 0u);

    auto outcomes = std::make_shared<PingOutcomes>();
    auto tracker = KADClickTracker::create();
    tracker->setDelegate(outcomes);
    tracker->setOwner(full);
    tracker->trackURL(*platform::net::URL::fromString(server_.url("/kads/px?i=refused")));
    tracker->setOwner(platform::net::PixelQueue::makeOwner());
    tracker->trackURL(*platform::net::URL::fromString(server_.url("/kads/px?i=sent")));
    ASSERT_TRUE(PumpUntil([&] { return !outcomes->heard.empty(); }, 30));
    Settle();
    EXPECT_EQ(outcomes->heard, std::vector<std::string>{server_.url("/kads/px?i=sent")});
    queue.cancelOwner(full);
    server_.releaseStalls();
}

// The mediation layer's side of a Kestrel interstitial.
struct Layer : broker::KestrelInterstitialDelegate {
    std::vector<std::string> heard;
    bool interstitialDidReceiveAd(broker::KestrelAd&) override { return heard.push_back("received"), true; }
    bool interstitialDidFailToReceiveAd(broker::KestrelAd&) override { return heard.push_back("failed"), true; }
    bool interstitialWillPresentScreen(broker::KestrelAd&) override { return heard.push_back("will present"), true; }
    bool interstitialDidPresentScreen(broker::KestrelAd&) override { return heard.push_back("did present"), true; }
    bool interstitialWillDismissScreen(broker::KestrelAd&) override { return heard.push_back("will dismiss"), true; }
    bool interstitialDidDismissScreen(broker::KestrelAd&) override { return heard.push_back("did dismiss"), true; }
};

// Closed in the very turn its screen came up, an interstitial is still
// counted by the layer exactly when the client counts it: both hear of it
// from the platform's word that the screen appeared.
TEST_F(KestrelTrackingTest, AnInterstitialTellsTheLayerWhenItsScreenIsUpAndWhenItIsGone) {
    ServeTrackingURLs(1);
    auto network = CreateKestrelNetwork();
    auto interstitial = network->interstitial();
    ASSERT_TRUE(interstitial->reportsScreenAppearance());
    auto layer = std::make_shared<Layer>();
    interstitial->setDelegate(layer);
    interstitial->setAdUnitID("a14e5f");
    interstitial->loadRequest({});
    ASSERT_TRUE(PumpUntil([&] { return interstitial->isReady(); }, 60));
    Settle();
    server_.clearRequests();

    // The screen is closed in the same turn as the layer hears it is up.
    layer->heard.clear();
    struct CloseAtOnce : Layer {
        std::shared_ptr<platform::ui::ViewController> root;
        bool interstitialDidPresentScreen(broker::KestrelAd& ad) override {
            Layer::interstitialDidPresentScreen(ad);
            if (auto screen = std::dynamic_pointer_cast<KADViewController>(root->modalViewController()))
                screen->relinquishScreen();
            return true;
        }
    };
    auto closer = std::make_shared<CloseAtOnce>();
    closer->root = root_;
    interstitial->setDelegate(closer);
    interstitial->presentFromRootViewController(root_);
    ASSERT_TRUE(PumpUntil([&] { return std::count(closer->heard.begin(), closer->heard.end(), "did dismiss") == 1; },
                          30));
    ASSERT_TRUE(PumpUntil([&] { return Hits("/kads/px") == 1; }, 30));
    Settle();
    EXPECT_EQ(closer->heard,
              (std::vector<std::string>{"will present", "did present", "will dismiss", "did dismiss"}));
    EXPECT_EQ(Hits("/kads/px"), 1u) << "the client counts it as often as the layer is told";
}

}  // namespace
}  // namespace ads::kestrel
