// Tracking pixels as the simulator counts them: addresses with "&" and quotes
// resolved as a page resolves an image's, lists fired in quick succession,
// pixels that all fail, and a firer that goes away with pixels still
// waiting. Also the static-content host beside them.

#include <functional>

#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/PixelQueue.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerPixelFirer;

class PixelFirerTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("adbroker-static"));
        pixels = sim::ServiceState<sim::AdBrokerPixelState>::Of(server);
        ASSERT_TRUE(pixels);
    }
    void TearDown() override {
        server.releaseStalls();
        platform::testing::PumpUntil([] { return platform::net::PixelQueue::shared().running() == 0; }, 30);
        BrokerTest::TearDown();
        server.stop();
    }
    bool pixelsDone(const AdBrokerPixelFirer& firer) {
        return runUntil([&] { return firer.pixelsRunning() + firer.pixelsWaiting() == 0; });
    }
    // An ad's requests, made with it (here, on a worker, as the mediation
    // worker makes them).
    static std::shared_ptr<const AdBrokerPixelFirer::Requests> Requests(const std::vector<std::string>& urls) {
        return platform::testing::OnWorker(
            [&] { return std::make_shared<const AdBrokerPixelFirer::Requests>(AdBrokerPixelFirer::requestsForPixels(urls)); });
    }

    sim::Server server;
    std::shared_ptr<sim::AdBrokerPixelState> pixels;
};

TEST_F(PixelFirerTest, ATextAdsPixelTagsHoldOneEncodedImageTagPerAddress) {
    EXPECT_EQ(AdBrokerPixelFirer::pixelTags({"http://a/p?x=1&y=\"2\"", "http://b/q"}),
              "<img src=\"http://a/p?x=1&amp;y=&quot;2&quot;\" width=\"1\" height=\"1\" />"
              "<img src=\"http://b/q\" width=\"1\" height=\"1\" />");
}

TEST_F(PixelFirerTest, EveryPixelIsRequestedOnceWithItsAmpersandsAndQuotes) {
    auto firer = AdBrokerPixelFirer::create();
    firer->firePixelURLs({});
    firer->firePixelRequests(nullptr);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(firer->pixelsRunning() + firer->pixelsWaiting(), 0u) << "an empty list requests nothing";

    firer->firePixelRequests(Requests({server.url("/adbroker/pixel/show?ad=7&slot=banner&tag=\"sum'mer\""),
                                       server.url("/adbroker/pixel/third?a=<b>")}));
    EXPECT_GT(firer->pixelsRunning(), 0u);
    ASSERT_TRUE(pixelsDone(*firer));
    EXPECT_EQ(pixels->count("/adbroker/pixel/show?ad=7&slot=banner&tag=%22sum'mer%22"), 1);
    EXPECT_EQ(pixels->count("/adbroker/pixel/third?a=%3Cb%3E"), 1);
    EXPECT_EQ(pixels->total(), 2);
}

TEST_F(PixelFirerTest, ListsFiredInQuickSuccessionAreAllRequested) {
    auto firer = AdBrokerPixelFirer::create();
    for (int i = 0; i < 3; ++i) {
        firer->firePixelRequests(Requests({server.url("/adbroker/pixel/list" + std::to_string(i) + "?n=1"),
                                           server.url("/adbroker/pixel/list" + std::to_string(i) + "?n=2")}));
    }
    ASSERT_TRUE(runUntil([&] { return pixels->total() == 6; }));
    ASSERT_TRUE(pixelsDone(*firer));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pixels->count("/adbroker/pixel/list" + std::to_string(i) + "?n=1"), 1);
        EXPECT_EQ(pixels->count("/adbroker/pixel/list" + std::to_string(i) + "?n=2"), 1);
    }
}

TEST_F(PixelFirerTest, PixelsThatAllFailLeaveNothingRunning) {
    auto firer = AdBrokerPixelFirer::create();
    firer->firePixelRequests(Requests({server.url("/adbroker/pixel/fail/a"), server.url("/adbroker/pixel/fail/b"),
                                       "http://127.0.0.1:1/nothing-listens-here"}));
    ASSERT_TRUE(pixelsDone(*firer));
    EXPECT_EQ(pixels->count("/adbroker/pixel/fail/a"), 1);
    EXPECT_EQ(pixels->count("/adbroker/pixel/fail/b"), 1);
}

TEST_F(PixelFirerTest, AFirerLetGoWithPixelsWaitingSendsNoMore) {
    auto firer = AdBrokerPixelFirer::create();
    const std::size_t running = platform::net::PixelQueue::shared().limits().maximumTransfersPerOwner;
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < running + 3; ++i) urls.push_back(server.url("/adbroker/pixel/stall/" + std::to_string(i)));
    firer->firePixelRequests(Requests(urls));
    ASSERT_TRUE(runUntil([&] { return static_cast<std::size_t>(pixels->total()) == running; }));
    EXPECT_EQ(firer->pixelsWaiting(), 3u);

    firer.reset();
    server.releaseStalls();
    platform::RunLoop::main().runFor(0.3);
    EXPECT_EQ(static_cast<std::size_t>(pixels->total()), running) << "what waited was dropped";
    EXPECT_EQ(platform::net::PixelQueue::shared().queued(), 0u);
}

// A pixel whose server misbehaves in any way ends within the queue's bound
// on the platform clock, the main loop never waits on it, and the next
// pixel is requested.
TEST_F(PixelFirerTest, APixelWhoseServerMisbehavesEndsWithinItsBound) {
    platform::Clock::useManualTime();
    const struct {
        const char* name;
        sim::Misbehaviour how;
    } modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody(0.01)},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    auto pump = [](const std::function<bool()>& done) { return platform::testing::PumpUntil(done, 30); };
    auto firer = AdBrokerPixelFirer::create();
    int n = 0;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        const std::string bad = "/adbroker/pixel/bad/" + std::to_string(++n);
        server.setMisbehaviour("/adbroker/pixel/bad/", mode.how);
        firer->firePixelRequests(Requests({server.url(bad)}));
        ASSERT_TRUE(pump([&] { return pixels->count(bad) == 1; }));
        bool ran = false;
        platform::RunLoop::main().post([&] { ran = true; });
        EXPECT_TRUE(pump([&] { return ran; })) << "the main loop goes on meanwhile";
        // Past the queue's every bound.
        platform::Clock::advance(2 * platform::net::PixelQueue::shared().limits().transferDeadline + 1);
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return firer->pixelsRunning() == 0; }, 30, 1))
            << "the pixel ends at its bound";
        server.clearMisbehaviours();
        const std::string good = "/adbroker/pixel/good/" + std::to_string(n);
        firer->firePixelRequests(Requests({server.url(good)}));
        EXPECT_TRUE(pump([&] { return pixels->count(good) == 1; }));
        EXPECT_TRUE(pump([&] { return firer->pixelsRunning() == 0; }));
    }
    platform::Clock::useRealTime();
}

// A list handed over at run time (a page's own pixel command) may be long:
// it is resolved on the firer's worker, never in the main loop's task that
// hands it over (resolving refuses the main loop past a short list), then
// handed to the queue. A firer let go before that requests nothing.
TEST_F(PixelFirerTest, AListHandedOverAtRunTimeIsResolvedOffTheMainLoop) {
    auto longList = [&](const std::string& name) {
        std::vector<std::string> urls{server.url("/adbroker/pixel/" + name)};
        for (int i = 0; i < 2000; ++i) urls.push_back("x-unloaded:/pixel/" + std::to_string(i));
        return urls;
    };
    auto firer = AdBrokerPixelFirer::create();
    bool handedOver = false;
    platform::RunLoop::main().post([&] {
        firer->firePixelURLs(longList("runtime/first"));
        firer->firePixelURLs({server.url("/adbroker/pixel/runtime/second")});
        EXPECT_EQ(firer->pixelsRunning() + firer->pixelsWaiting(), 0u) << "not resolved on the turn that hands it over";
        handedOver = true;
    });
    ASSERT_TRUE(runUntil([&] {
        return handedOver && pixels->count("/adbroker/pixel/runtime/first") == 1 &&
               pixels->count("/adbroker/pixel/runtime/second") == 1;
    }));
    ASSERT_TRUE(pixelsDone(*firer));

    platform::RunLoop::main().post([&] {
        firer->firePixelURLs(longList("runtime/orphan"));
        firer.reset();
    });
    platform::RunLoop::main().runFor(0.3);
    EXPECT_EQ(pixels->count("/adbroker/pixel/runtime/orphan"), 0) << "nothing is requested for a firer gone";
}

TEST_F(PixelFirerTest, TheStaticContentHostServesTheButtonBackground) {
    setenv(broker::kStaticContentURLKey, server.baseURL().c_str(), 1);
    const std::string address = broker::AdBrokerUtilities::staticContentURL("btn_bg_trns.png");
    EXPECT_EQ(address, server.url("/adbroker/static/btn_bg_trns.png"));
    platform::net::URLResponse response;
    platform::Error error;
    // The test is a mere client of the host here: it loads on a worker, as any would.
    auto data = platform::testing::OnWorker([&] {
        return platform::net::URLConnection::sendSynchronousRequest(platform::net::URLRequest(address), &response, &error);
    });
    unsetenv(broker::kStaticContentURLKey);
    ASSERT_TRUE(data);
    auto image = platform::ui::Image::imageWithData(*data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 4);
    EXPECT_EQ(image->pixelAt(1, 1).a, 0x80);

    // Without the environment, the shipped Info.plist points at the simulator's usual port.
    EXPECT_EQ(broker::AdBrokerUtilities::staticContentURL("x.png"), "http://127.0.0.1:8765/adbroker/static/x.png");
}

}  // namespace
}  // namespace brokertest
