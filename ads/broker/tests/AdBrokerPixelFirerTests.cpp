// Tracking pixels as the simulator counts them: addresses with "&" and quotes
// HTML-encoded into a page with no base address, lists fired in quick
// succession, pages whose pixels all fail, and a firer that goes away with
// pages still in flight. Also the static-content host beside them.

#include <functional>

#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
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
        BrokerTest::TearDown();
        server.stop();
    }
    bool pagesDone(const AdBrokerPixelFirer& firer) {
        return runUntil([&] { return firer.pagesInFlight().empty(); });
    }
    // The page an ad carries, made with it (here, in the test's own body).
    static std::shared_ptr<const std::string> Page(const std::vector<std::string>& urls) {
        return std::make_shared<const std::string>(AdBrokerPixelFirer::pageForPixels(urls));
    }

    sim::Server server;
    std::shared_ptr<sim::AdBrokerPixelState> pixels;
};

TEST_F(PixelFirerTest, ThePageHoldsOneEncodedImageTagPerAddress) {
    EXPECT_EQ(AdBrokerPixelFirer::pageForPixels({"http://a/p?x=1&y=\"2\"", "http://b/q"}),
              "<html><body><img src=\"http://a/p?x=1&amp;y=&quot;2&quot;\" width=\"1\" height=\"1\" />"
              "<img src=\"http://b/q\" width=\"1\" height=\"1\" /></body></html>");
}

TEST_F(PixelFirerTest, EveryPixelIsRequestedOnceWithItsAmpersandsAndQuotes) {
    auto firer = AdBrokerPixelFirer::create();
    firer->firePixelURLs({});
    firer->firePixelPage(nullptr);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(firer->pixelFirerWebView(), nullptr) << "an empty list loads nothing";

    firer->firePixelPage(Page({server.url("/adbroker/pixel/show?ad=7&slot=banner&tag=\"sum'mer\""),
                               server.url("/adbroker/pixel/third?a=<b>")}));
    ASSERT_TRUE(firer->pixelFirerWebView());
    ASSERT_TRUE(pagesDone(*firer));
    EXPECT_EQ(firer->pixelFirerWebView(), nullptr);
    EXPECT_EQ(pixels->count("/adbroker/pixel/show?ad=7&slot=banner&tag=%22sum'mer%22"), 1);
    EXPECT_EQ(pixels->count("/adbroker/pixel/third?a=%3Cb%3E"), 1);
    EXPECT_EQ(pixels->total(), 2);
}

TEST_F(PixelFirerTest, ListsFiredInQuickSuccessionAreAllRequestedAndReleased) {
    auto firer = AdBrokerPixelFirer::create();
    std::vector<std::weak_ptr<platform::web::WebView>> pages;
    for (int i = 0; i < 3; ++i) {
        firer->firePixelPage(Page({server.url("/adbroker/pixel/list" + std::to_string(i) + "?n=1"),
                                   server.url("/adbroker/pixel/list" + std::to_string(i) + "?n=2")}));
        pages.push_back(firer->pixelFirerWebView());
    }
    EXPECT_EQ(firer->pagesInFlight().size(), 3u);
    ASSERT_TRUE(pagesDone(*firer));
    platform::RunLoop::main().runPending();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pixels->count("/adbroker/pixel/list" + std::to_string(i) + "?n=1"), 1);
        EXPECT_EQ(pixels->count("/adbroker/pixel/list" + std::to_string(i) + "?n=2"), 1);
        EXPECT_TRUE(pages[i].expired()) << "released by its own completion, current or not";
    }
}

TEST_F(PixelFirerTest, APageWhosePixelsAllFailIsStillReleased) {
    auto firer = AdBrokerPixelFirer::create();
    firer->firePixelPage(Page({server.url("/adbroker/pixel/fail/a"), server.url("/adbroker/pixel/fail/b"),
                               "http://127.0.0.1:1/nothing-listens-here"}));
    std::weak_ptr<platform::web::WebView> page = firer->pixelFirerWebView();
    ASSERT_TRUE(pagesDone(*firer));
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(page.expired());
    EXPECT_EQ(pixels->count("/adbroker/pixel/fail/a"), 1);
    EXPECT_EQ(pixels->count("/adbroker/pixel/fail/b"), 1);
}

TEST_F(PixelFirerTest, AFirerDestroyedWithPagesInFlightDetachesAndStopsThemAll) {
    // Going away used to detach only the newest page: the older ones, left
    // to finish, then called back into a freed firer.
    auto firer = AdBrokerPixelFirer::create();
    firer->firePixelPage(Page({server.url("/adbroker/pixel/stall/first")}));
    firer->firePixelPage(Page({server.url("/adbroker/pixel/stall/second")}));
    firer->firePixelPage(Page({server.url("/adbroker/pixel/stall/third")}));
    ASSERT_TRUE(runUntil([&] { return pixels->total() == 3; }));
    std::vector<std::weak_ptr<platform::web::WebView>> pages;
    for (const auto& page : firer->pagesInFlight()) pages.push_back(page);
    ASSERT_EQ(pages.size(), 3u);
    for (auto& weak : pages) EXPECT_TRUE(weak.lock()->isLoading());

    firer.reset();
    server.releaseStalls();
    platform::RunLoop::main().runFor(0.3);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(pages[i].expired());
    }
    EXPECT_EQ(pixels->total(), 3) << "nothing was requested again";
}

// A pixel whose server misbehaves in any way ends its page within the
// transfer's bound on the platform clock (the page is let go), the main loop
// never waits on it, and the next pixel is requested.
TEST_F(PixelFirerTest, APixelWhoseServerMisbehavesEndsItsPageWithinItsBound) {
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
        firer->firePixelPage(Page({server.url(bad)}));
        ASSERT_TRUE(pump([&] { return pixels->count(bad) == 1; }));
        bool ran = false;
        platform::RunLoop::main().post([&] { ran = true; });
        EXPECT_TRUE(pump([&] { return ran; })) << "the main loop goes on meanwhile";
        // Past the transfer's every bound.
        platform::Clock::advance(2 * platform::net::URLRequest::kDefaultTimeoutInterval *
                                     platform::net::URLRequest::kDefaultDeadlineMultiple + 1);
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return firer->pagesInFlight().empty(); }, 30, 1))
            << "the page ends at its bound";
        server.clearMisbehaviours();
        const std::string good = "/adbroker/pixel/good/" + std::to_string(n);
        firer->firePixelPage(Page({server.url(good)}));
        EXPECT_TRUE(pump([&] { return pixels->count(good) == 1; }));
        EXPECT_TRUE(pump([&] { return firer->pagesInFlight().empty(); }));
    }
    platform::Clock::useRealTime();
}

// A list handed over at run time (a page's own pixel command) may be long:
// its page is made on the firer's worker, never in the main loop's task
// that hands it over (the page builder refuses the main loop past a small
// page), then loaded. A firer let go before its page is made loads nothing.
TEST_F(PixelFirerTest, AListHandedOverAtRunTimeIsMadeIntoAPageOffTheMainLoop) {
    // Long: past the size the main loop may make, but one address the server counts.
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
        EXPECT_EQ(firer->pixelFirerWebView(), nullptr) << "not made on the turn that hands it over";
        handedOver = true;
    });
    ASSERT_TRUE(runUntil([&] {
        return handedOver && pixels->count("/adbroker/pixel/runtime/first") == 1 &&
               pixels->count("/adbroker/pixel/runtime/second") == 1;
    }));
    ASSERT_TRUE(pagesDone(*firer));

    platform::RunLoop::main().post([&] {
        firer->firePixelURLs(longList("runtime/orphan"));
        firer.reset();
    });
    platform::RunLoop::main().runFor(0.3);
    EXPECT_EQ(pixels->count("/adbroker/pixel/runtime/orphan"), 0) << "nothing loads for a firer gone";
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
