// A page too busy to answer a call has said nothing: the core's messages
// and turns still reach it (they need no answer, and nothing waits for
// them), and a build page that did not answer whether its core script ran
// is asked again, each time once it has done what it was busy with, before
// the script is taken for broken.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADWebViewDelegate.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "platform/web/PageThread.h"
#include "platform/web/WebView.h"
#include "platform/web/tests/BusyPage.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;

TEST(KestrelBusyPage, MessagesAndTurnsReachAPageThatWasTooBusyToAnswer) {
    auto page = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
    page->loadHTMLString("<html><body><script>var heard = [];"
                         "window.onorientationchange = function() { heard.push('turn ' + window.orientation); };"
                         "function KADS_ReceiveMessage(name, info) {"
                         "  heard.push(name + (info ? ' ' + info.version : '')); }"
                         "</script></body></html>",
                         std::nullopt);
    ASSERT_TRUE(PumpUntil(
        [&] { return !page->isLoading() && page->stringByEvaluatingJavaScriptFromString("typeof heard") == "object"; },
        30));
    platform::LogCapture log;
    {
        // Busy for this call and for any other a message would make.
        webtest::BusyPages busy(4);
        EXPECT_EQ(page->evaluateIfAnswered("heard.length"), std::nullopt);
        KADWebViewDelegate::notifyWebViewOfOrientationChange(*page, platform::ui::InterfaceOrientation::LandscapeRight);
        KADNotificationCenter::postJSNotification("onshow", platform::Value(platform::Dictionary{{"version", "4"}}),
                                                  *page);
        KADNotificationCenter::postJSNotification("onhide", std::nullopt, *page);
    }
    // A page found busy answers nothing at once until it has done that
    // work: heard in the page's order once it has.
    page->evaluateJavaScript("document.title = 'free'");
    ASSERT_TRUE(PumpUntil([&] { return page->title() == "free"; }, 60));
    EXPECT_EQ(page->stringByEvaluatingJavaScriptFromString("heard.join(',')"), "turn 90,onshow 4,onhide");
    EXPECT_FALSE(log.contains("script error")) << platform::Join(log.lines(), "\n");
}

using KestrelBusyBuildPage = testing::ServedKestrelTest;

TEST_F(KestrelBusyBuildPage, ABuildPageTooBusyToSayItsScriptRanIsAskedAgainBeforeTheScriptIsDropped) {
    struct Case {
        const char* name;
        int busyCalls;  // how many of the page's calls find it busy
        bool received;
    };
    const Case cases[] = {
        {"busy at the first ask", 1, true},
        {"busy at every ask", 1 + KADObjectPrivate::kBusyBuildChecks, false},
    };
    // A core script that builds the ad address a moment after the page has
    // loaded, so the page is asked whether it ran while it is still building.
    const std::string base = server_.baseURL();
    const std::string later =
        "function KADS_buildAdURL(p) { setTimeout(function () { window.location.href = "
        "'kmsg://kads/loadAdURL?url=' + encodeURIComponent('" + base + "/kads/ad?slotname=' + p.slotname) + "
        "'&type=kestrel'; }, 500); }";
    server_.route("GET", "/kads/sdk-core-v40.js",
                  [later](const sim::Request&) { return sim::Response::text(later, "application/javascript"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetTheCoreScript();
        server_.clearRequests();
        auto events = std::make_shared<testing::BannerEvents>();
        auto banner = MakeBanner("a14e5f", events, true);
        platform::LogCapture log;
        webtest::BusyPages busy(c.busyCalls);
        ASSERT_TRUE(banner->loadRequest(nullptr));
        // Each ask is on a turn of its own; the script's timer, once asked.
        ASSERT_TRUE(PumpUntil([&] { return log.contains("was busy") && (c.received || events->outcomes() > 0); }, 60));
        busy.release();
        platform::Clock::advance(1);
        ASSERT_TRUE(PumpUntil([&] { return events->outcomes() > 0; }, 60));
        EXPECT_EQ(events->received, c.received ? 1 : 0);
        EXPECT_EQ(events->failed, c.received ? 0 : 1);
        if (!c.received) {
            ASSERT_EQ(events->codes.size(), 1u);
            EXPECT_EQ(events->codes[0], kKADErrorNetworkError);
        }
        EXPECT_EQ(testing::CachedText(KADObjectPrivate::coreScriptURL()).has_value(), c.received)
            << "a script a busy page had no chance to vouch for is kept";
        EXPECT_EQ(log.contains("did not run"), !c.received) << platform::Join(log.lines(), "\n");
        banner->removeFromSuperview();
    }
}

// In real time the main loop does not wait for a page's work (manual time
// does, which hides what follows). A build page found busy at its first ask
// is asked again only once it has done that work, so each check waits a
// bound of the page's CPU on work of its own: a page busy for a few bounds
// at the first ask still vouches for its script (kept, the ad built), and
// one busy again at every ask has it dropped after the checks, each of
// which waited its bound out. The page's work is counted in its own CPU,
// the measure of the bound, so a machine busy with other work changes
// nothing (the page only takes longer in real time).
TEST_F(KestrelBusyBuildPage, InRealTimeABuildPageIsAskedAgainOnlyOnceItHasDoneWhatItWasBusyWith) {
    struct Case {
        const char* name;
        int busyAsks;       // how many of the page's calls find it busy
        double busyBounds;  // for how many bounds of its CPU each
        bool builds;        // whether the script builds the ad once told its orientation
        bool received;
    };
    const Case cases[] = {
        {"busy for two bounds at the first ask", 1, 2, true, true},
        {"busy for three bounds at the first ask", 1, 3, true, true},
        // A bound and a half at each of its four asks: well within the
        // build's time-out, which is real time here.
        {"busy again at every ask", 1000, 1.5, false, false},
    };
    platform::Clock::useRealTime();
    // Told its orientation in the job handed to the page just before the
    // first ask, the script builds the ad address on a timer of the page,
    // which the main loop hands over only after that ask: the address
    // comes after the work the ask found the page busy with, so that the
    // checks alone decide whether the script is kept.
    const std::string builds =
        "function KADS_buildAdURL(p) { window.onorientationchange = function () { setTimeout(function () {"
        " window.location.href = 'kmsg://kads/loadAdURL?url=' + encodeURIComponent('" + server_.baseURL() +
        "/kads/ad?slotname=' + p.slotname) + '&type=kestrel'; }, 0); }; }";
    auto served = std::make_shared<std::string>();
    server_.route("GET", "/kads/sdk-core-v40.js",
                  [served](const sim::Request&) { return sim::Response::text(*served, "application/javascript"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *served = c.builds ? builds : "function KADS_buildAdURL(p) {}";
        ForgetTheCoreScript();
        auto events = std::make_shared<testing::BannerEvents>();
        auto banner = MakeBanner("a14e5f", events, true);
        platform::LogCapture log;
        const std::size_t waitedBefore = platform::web::PageThread::callsWaitedOut();
        webtest::BusyPages busy(c.busyAsks, false, c.busyBounds);
        ASSERT_TRUE(banner->loadRequest(nullptr));
        ASSERT_TRUE(PumpUntil([&] { return events->outcomes() > 0; }, 120));
        EXPECT_EQ(platform::web::PageThread::callsWaitedOut() - waitedBefore,
                  c.received ? 1u : static_cast<std::size_t>(1 + KADObjectPrivate::kBusyBuildChecks))
            << "each check waits a bound of the page's own work";
        busy.release();
        EXPECT_EQ(events->received, c.received ? 1 : 0);
        EXPECT_EQ(events->failed, c.received ? 0 : 1);
        EXPECT_EQ(testing::CachedText(KADObjectPrivate::coreScriptURL()).has_value(), c.received)
            << "a script a busy page had no chance to vouch for is kept";
        EXPECT_EQ(log.contains("did not run"), !c.received) << platform::Join(log.lines(), "\n");
        banner->removeFromSuperview();
    }
}

}  // namespace
}  // namespace ads::kestrel
