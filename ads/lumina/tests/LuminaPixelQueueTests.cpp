// An ad's tracking pixels leave through the process's pixel queue: however
// many the configuration lists, a few run at once and the rest wait in
// order; the simulator holds each until the test lets it go and counts how
// many it holds at once. A controller let go while its pixels wait sends no
// more of them; a list past what the queue takes is cut, logged once; and a
// pixel longer than an address may usefully be is refused where the ad is
// read, the rest of the ad kept.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/net/PixelQueue.h"
#include "platform/testing/Pump.h"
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
    // A controller showing an ad whose pixels are `count` addresses of `route`.
    std::shared_ptr<LuminaAdViewController> showing(const std::string& route, std::size_t count,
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
        auto controller = LuminaAdViewController::create();
        controller->setAd(ad);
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
