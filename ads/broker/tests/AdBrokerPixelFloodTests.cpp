// However many pixels an ad's answer lists or its page's script asks for,
// the slot fetches them a few at a time: the simulator holds each pixel
// until the test lets it go and counts how many it holds at once. One row
// per way pixels leave the slot: a page's script looping "firePixel"
// commands, an impression's list, and a text ad's page carrying its pixels
// as pictures. Each is fetched once, in order (up to the overlap of those
// that run at once), the main loop turns meanwhile, and a slot let go while
// pixels wait sends no more of them.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/PixelQueue.h"
#include "platform/testing/Pump.h"
#include "platform/web/WebPage.h"
#include "sim/HeldRoute.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerViewPrivate;
using sim::MediationAnswer;
using sim::MediationState;

struct SlotDelegate : RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    std::optional<bool> animationsEnabled() override { return false; }
    bool heard(const std::string& notice) const {
        return std::find(notices.begin(), notices.end(), notice) != notices.end();
    }
};

class PixelFloodTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        platform::Clock::useManualTime();
        std::string error;
        server.respond("GET", "/picture.png", sim::Response::pixel());
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        mediation = sim::ServiceState<MediationState>::Of(server);
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        delegate = std::make_shared<SlotDelegate>();
        root = showApplication();
        delegate->controller = root;
    }
    void TearDown() override {
        if (view) view->removeFromSuperview();
        view.reset();
        unsetenv(broker::kMediationServerURLKey);
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }
    static bool pump(const std::function<bool()>& done, double seconds = 30) {
        return platform::testing::PumpUntil(done, seconds);
    }
    // The slot asks for an ad; a page's ad is shown once its page, pixel
    // pictures included, has loaded, so the answer is not waited for here.
    void askAd(const std::string& document) {
        mediation->push(MediationAnswer::With(document));
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        root->view()->addSubview(view);
        view->getAdWithNotification();
    }

    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::shared_ptr<SlotDelegate> delegate;
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<AdBrokerViewPrivate> view;
};

TEST_F(PixelFloodTest, EveryWayPixelsLeaveTheSlotRunsAFewAtOnceInOrderAndEndsWithTheSlot) {
    const std::size_t perOwner = platform::net::PixelQueue::shared().limits().maximumTransfersPerOwner;
    const std::size_t perPage = platform::web::WebPage::kMaximumSubresourceLoads;
    struct Path {
        const char* name;
        // The answer that makes the slot fire `urls`.
        std::function<std::string(const std::vector<std::string>& urls, const std::string& click)> answer;
        std::size_t bound;
    };
    const Path paths[] = {
        {"a page's script looping firePixel commands",
         [](const std::vector<std::string>& urls, const std::string& click) {
             std::string script = "<script>var p = [";
             for (const auto& url : urls) script += "'" + url + "',";
             script += "];for (var i = 0; i < p.length; i++) location.href = "
                       "'adbrokerjavascript:firePixel?pixelURL=' + encodeURIComponent(p[i]);</script><b>ad</b>";
             return MediationState::HtmlAd(script, click);
         },
         perOwner},
        {"an impression's list",
         [this](const std::vector<std::string>& urls, const std::string& click) {
             return MediationState::Ad("imageview")
                 .withImageURL(server.url("/picture.png"))
                 .withClickURL(click)
                 .withPixels(urls)
                 .document();
         },
         perOwner},
        {"a text ad's page of pixel pictures",
         [](const std::vector<std::string>& urls, const std::string& click) {
             return MediationState::Ad("text").withText("words").withXhtml("x").withClickURL(click).withPixels(urls).document();
         },
         perPage},
    };
    constexpr std::size_t kPixels = 40;
    int round = 0;
    for (const auto& path : paths) {
        for (const bool letGo : {false, true}) {
            SCOPED_TRACE(std::string(path.name) + (letGo ? ", the slot let go" : ""));
            const std::string route = "/flood" + std::to_string(++round);
            sim::HeldRoute held(server, route, sim::Response::pixel());
            std::vector<std::string> urls, expected;
            for (std::size_t i = 0; i < kPixels; ++i) {
                expected.push_back(route + "?n=" + std::to_string(i));
                urls.push_back(server.url(expected.back()));
            }
            delegate->notices.clear();
            askAd(path.answer(urls, server.url("/fam/click/a")));
            if (!letGo) {
                const auto drained = held.drain(kPixels, path.bound, pump);
                EXPECT_TRUE(pump([&] { return delegate->heard("getAdSucceeded"); })) << "the ad is shown";
                EXPECT_TRUE(drained.complete);
                EXPECT_LE(drained.peak, path.bound);
                EXPECT_EQ(sim::HeldRoute::checkOrder(drained.arrivals, expected, path.bound), "");
            } else {
                ASSERT_TRUE(pump([&] { return held.held() == path.bound; }));
                bool turned = false;
                platform::RunLoop::main().post([&] { turned = true; });
                EXPECT_TRUE(pump([&] { return turned; })) << "the main loop turns meanwhile";
                view->removeFromSuperview();
                view.reset();
                held.release();
                pump([] { return false; }, 0.5);
                EXPECT_EQ(held.arrivalCount(), path.bound) << "what waited was dropped";
                EXPECT_LE(held.peak(), path.bound);
            }
            held.open();
            if (view) view->removeFromSuperview();
            view.reset();
            pump([&] { return platform::net::PixelQueue::shared().running() == 0; }, 10);
        }
    }
}

// A list handed over at run time is resolved on the firer's worker, never
// in the turn that hands it over, and past what the queue can take at once
// the rest is not resolved at all (logged once); a firer let go before its
// list is resolved sends nothing.
TEST_F(PixelFloodTest, AListHandedOverIsResolvedOffTheMainLoopAndOnlyAsFarAsTheQueueTakes) {
    const std::size_t most = broker::AdBrokerPixelFirer::maximumPixelsAtOnce();
    sim::HeldRoute held(server, "/handed", sim::Response::pixel());
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < 5000; ++i) urls.push_back(server.url("/handed?n=" + std::to_string(i)));
    auto firer = broker::AdBrokerPixelFirer::create();
    bool handed = false;
    platform::RunLoop::main().post([&] {
        firer->firePixelURLs(urls);
        EXPECT_EQ(firer->pixelsRunning() + firer->pixelsWaiting(), 0u) << "not in the turn that hands it over";
        handed = true;
    });
    ASSERT_TRUE(pump([&] { return handed && firer->pixelsRunning() + firer->pixelsWaiting() == most; }));
    held.open();
    ASSERT_TRUE(pump([&] { return held.arrivalCount() == most && firer->pixelsRunning() == 0; }));
    pump([] { return false; }, 0.2);
    EXPECT_EQ(held.arrivalCount(), most);

    platform::RunLoop::main().post([&] {
        firer->firePixelURLs({server.url("/handed?orphan=1")});
        firer.reset();
    });
    pump([] { return false; }, 0.3);
    EXPECT_EQ(held.arrivalCount(), most) << "nothing is sent for a firer gone";
}

}  // namespace
}  // namespace brokertest
