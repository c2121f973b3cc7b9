// An ad's tracking pixels leave through the process's pixel queue: however
// many the configuration lists, a few run at once and the rest wait in
// order; the simulator holds each until the test lets it go and counts how
// many it holds at once. A showing that ends while its pixels wait sends no
// more of them, however it ends, and another showing alive at once keeps
// all of its own; a list past what the queue takes is cut, logged once; and
// a pixel longer than an address may usefully be is refused where the ad is
// read, the rest of the ad kept.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/MMMovieAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/net/PixelQueue.h"
#include "platform/testing/Pump.h"
#include "platform/web/WebView.h"
#include "sim/HeldRoute.h"
#include "sim/Server.h"

namespace lumina {
namespace {

class PixelQueueTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override {
        platform::testing::PumpUntil([] { return LuminaAdViewController::pixelsInFlight() == 0; }, 30);
        server_.stop();
        LuminaViewTest::TearDown();
    }
    static bool pump(const std::function<bool()>& done, double seconds) {
        return platform::testing::PumpUntil(done, seconds);
    }
    // An ad whose pixels are `count` addresses of `route`.
    std::shared_ptr<MMCachedAd> adWithPixels(const std::string& route, std::size_t count,
                                             std::vector<std::string>* expected) {
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = "pixels" + route;
        std::vector<std::string> pixels;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string target = route + "?n=" + std::to_string(i) + "&d=[MM_DEVICEID]";
            pixels.push_back(server_.url(target));
            if (expected) expected->push_back(target);
        }
        ad->trackingPixels = pixels;
        return ad;
    }
    // A controller showing such an ad.
    std::shared_ptr<LuminaAdViewController> showing(const std::string& route, std::size_t count,
                                                    std::vector<std::string>* expected) {
        auto controller = LuminaAdViewController::create();
        controller->setAd(adWithPixels(route, count, expected));
        return controller;
    }
    static std::vector<std::string> WithoutDevice(std::vector<std::string> targets) {
        for (auto& t : targets) t = t.substr(0, t.find("&d="));
        return targets;
    }

    sim::Server server_;
};

TEST_F(PixelQueueTest, AShowingsPixelsRunAFewAtOnceInOrderAndAControllerLetGoSendsNoMore) {
    const std::size_t bound = platform::net::PixelQueue::shared().limits().maximumTransfersPerOwner;
    constexpr std::size_t kPixels = 40;
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "the controller let go while pixels wait" : "every pixel fetched");
        const std::string route = letGo ? "/pixels-gone" : "/pixels";
        sim::HeldRoute held(server_, route, sim::Response::pixel());
        std::vector<std::string> expected;
        auto controller = showing(route, kPixels, &expected);
        platform::RunLoop::main().post([&] { controller->firstTimeDisplayed(); });
        if (!letGo) {
            const auto drained = held.drain(kPixels, bound, pump);
            EXPECT_TRUE(drained.complete);
            EXPECT_LE(drained.peak, bound);
            EXPECT_EQ(sim::HeldRoute::checkOrder(WithoutDevice(drained.arrivals), WithoutDevice(expected), bound), "");
            continue;
        }
        ASSERT_TRUE(pump([&] { return held.held() == bound; }, 30));
        bool turned = false;
        platform::RunLoop::main().post([&] { turned = true; });
        EXPECT_TRUE(pump([&] { return turned; }, 10)) << "the main loop turns meanwhile";
        controller.reset();
        held.release();
        pump([] { return false; }, 0.5);
        EXPECT_EQ(held.arrivalCount(), bound) << "what waited was dropped";
        held.open();
    }
}

// Every way a showing ends, with another showing's pixels waiting at the
// same time: the ended one's waiting pixels are never sent (those already
// under way end as they do), the other's all are, and the ended
// controller's next showing would start with none of the old ones.
TEST_F(PixelQueueTest, AShowingsWaitingPixelsGoWithItsEndHoweverItEndsAndAnotherKeepsItsOwn) {
    const std::size_t bound = platform::net::PixelQueue::shared().limits().maximumTransfersPerOwner;
    constexpr std::size_t kPixels = 12;
    constexpr std::size_t kOthers = 6;
    // The ad view a row shows its ad in, when it needs one.
    std::shared_ptr<LuminaAdView> adView;
    struct Way {
        const char* name;
        // The controller of the showing, its ad set.
        std::function<std::shared_ptr<LuminaAdViewController>(std::shared_ptr<MMCachedAd>)> make;
        // Ends the showing; the test still holds the controller (as a
        // browser, a timer or a page would) unless the row lets it go.
        std::function<void(std::shared_ptr<LuminaAdViewController>&)> end;
    };
    auto base = [](std::shared_ptr<MMCachedAd> ad) -> std::shared_ptr<LuminaAdViewController> {
        auto controller = LuminaAdViewController::create();
        controller->setAd(std::move(ad));
        return controller;
    };
    auto inAdView = [&](std::shared_ptr<MMCachedAd> ad) -> std::shared_ptr<LuminaAdViewController> {
        adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
        window_->addSubview(adView);
        auto controller = LuminaAdViewController::create();
        controller->setAd(std::move(ad));
        adView->setAdVC(controller);
        return controller;
    };
    auto page = [](std::shared_ptr<MMCachedAd> ad) -> std::shared_ptr<LuminaAdViewController> {
        auto controller = MMHTMLAdViewController::create();
        controller->setAd(std::move(ad));
        (void)controller->view();  // its page's web view
        return controller;
    };
    auto movie = [](std::shared_ptr<MMCachedAd> ad) -> std::shared_ptr<LuminaAdViewController> {
        auto controller = MMMovieAdViewController::create(nullptr);
        controller->setAd(std::move(ad));
        return controller;
    };
    const Way ways[] = {
        {"unloaded", base, [](auto& c) { c->unloadAdViewController(); }},
        {"unloaded by its format's own unload (a movie's Done)", movie,
         [](auto& c) { std::static_pointer_cast<MMMovieAdViewController>(c)->doneButtonAction(); }},
        {"replaced in its ad view by the next ad", inAdView,
         [&](auto&) { adView->setAdVC(LuminaAdViewController::create()); }},
        {"given another ad", base, [](auto& c) { c->setAd(std::make_shared<MMCachedAd>()); }},
        {"let go", base, [](auto& c) { c.reset(); }},
        {"nothing to show", base, [](auto& c) { c->adViewNo3rdPartyAdForDisplay(); }},
        {"its page unloaded for using too much of the main thread", page,
         [](auto& c) {
             auto html = std::static_pointer_cast<MMHTMLAdViewController>(c);
             const platform::Error unloaded(platform::web::kWebKitErrorDomain,
                                            platform::web::kWebKitErrorPageScriptsTooBusy, "unloaded");
             html->webViewDidFailLoadWithError(*html->webView(), unloaded);
         }},
    };
    int row = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string route = "/ended-" + std::to_string(row);
        const std::string otherRoute = "/other-" + std::to_string(row++);
        sim::HeldRoute held(server_, route, sim::Response::pixel());
        sim::HeldRoute other(server_, otherRoute, sim::Response::pixel());
        auto controller = way.make(adWithPixels(route, kPixels, nullptr));
        auto alive = showing(otherRoute, kOthers, nullptr);
        platform::RunLoop::main().post([&] {
            controller->firstTimeDisplayed();
            alive->firstTimeDisplayed();
        });
        ASSERT_TRUE(pump([&] { return held.held() == bound && other.held() == bound; }, 30));
        ASSERT_EQ(controller->showingPixels(), kPixels);
        way.end(controller);
        if (controller) EXPECT_EQ(controller->showingPixels(), 0u) << "nothing of the ended showing is left";
        held.open();
        other.open();
        EXPECT_TRUE(pump([&] { return other.arrivalCount() == kOthers; }, 30)) << "the other showing's all go";
        pump([] { return false; }, 0.3);
        EXPECT_EQ(held.arrivalCount(), bound) << "what waited was dropped";
        EXPECT_EQ(other.arrivalCount(), kOthers);
        if (adView) adView->removeFromSuperview();
        adView.reset();
    }
}

// The longest list a configuration can carry: what the queue can take for
// one owner is filled and handed over, the rest neither filled nor sent,
// with one line in the log.
TEST_F(PixelQueueTest, PastWhatTheQueueTakesTheRestOfAListIsNotSentAndLoggedOnce) {
    const auto& limits = platform::net::PixelQueue::shared().limits();
    const std::size_t most = limits.maximumTransfersPerOwner + limits.maximumQueuedPerOwner;
    sim::HeldRoute held(server_, "/many", sim::Response::pixel());
    held.open();
    platform::LogCapture log;
    auto controller = showing("/many", 3000, nullptr);
    platform::RunLoop::main().post([&] { controller->firstTimeDisplayed(); });
    ASSERT_TRUE(pump([&] { return held.arrivalCount() == most && LuminaAdViewController::pixelsInFlight() == 0; }, 30));
    pump([] { return false; }, 0.2);
    EXPECT_EQ(held.arrivalCount(), most);
    std::size_t lines = 0;
    for (const auto& line : log.lines()) lines += line.find("tracking pixels not sent") != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

TEST_F(PixelQueueTest, APixelLongerThanAnAddressMayBeIsRefusedWhereTheAdIsReadAndTheRestKept) {
    const std::string longPixel = "http://127.0.0.1:1/p?" + std::string(MMCachedAd::kMaximumTrackingPixelLength, 'x');
    const std::string atBound(MMCachedAd::kMaximumTrackingPixelLength, 'y');
    platform::Dictionary d;
    d["adID"] = platform::Value("long-pixel");
    d["adType"] = platform::Value(1);
    d["clickThroughURLString"] = platform::Value("http://example.invalid/click");
    d["trackingPixels"] = platform::Value::array(
        {platform::Value("http://127.0.0.1:1/first"), platform::Value(longPixel), platform::Value(atBound),
         platform::Value("http://127.0.0.1:1/last")});
    struct Read {
        const char* name;
        std::function<std::shared_ptr<MMCachedAd>()> read;
    };
    const Read reads[] = {
        {"a new ad", [&] { return MMCachedAd::initWithDictionary(d); }},
        {"an ad updated", [&] {
             auto ad = std::make_shared<MMCachedAd>();
             ad->adID = "long-pixel";
             ad->updateWithDictionary(d);
             return ad;
         }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        platform::LogCapture log;
        auto ad = r.read();
        ASSERT_TRUE(ad);
        ASSERT_TRUE(ad->trackingPixels);
        EXPECT_EQ(*ad->trackingPixels,
                  (std::vector<std::string>{"http://127.0.0.1:1/first", atBound, "http://127.0.0.1:1/last"}));
        EXPECT_EQ(ad->clickThroughURLString, std::optional<std::string>("http://example.invalid/click"));
        EXPECT_TRUE(log.contains("tracking pixels longer than"));
    }
}

}  // namespace
}  // namespace lumina

#endif  // TAVIO_LUMINA_TESTS_HAVE_SIM
