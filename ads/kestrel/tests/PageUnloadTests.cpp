// Pages the web view unloads for using too much of the main thread: the
// hidden page that builds the ad address, and the ad page of a banner and
// of an interstitial, each unloaded while it loads and after it finished.
// Every attempt ends once, nothing blank counts as shown or ready, and the
// next request works. Time is manual.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;

// Three load-time scripts that spin: the page is unloaded before it finishes.
constexpr const char* kAdSpinsWhileLoading =
    "<html><head><title>spin</title><script>for (;;) {}</script><script>for (;;) {}</script>"
    "<script>for (;;) {}</script></head><body>ad</body></html>";
// A page that loads, then spins on a timer until it is unloaded.
constexpr const char* kAdSpinsAfterLoading =
    "<html><head><title>spin</title><script>setInterval(function () { for (;;) {} }, 500);</script>"
    "</head><body>ad</body></html>";

using PageUnloadTest = testing::ServedKestrelTest;

TEST_F(PageUnloadTest, EveryPageUnloadedEndsItsAttemptOnceAndTheNextRequestWorks) {
    enum class Page { Build, Banner, Interstitial };
    struct Case {
        const char* name;
        Page page;
        bool afterFinish;
    };
    const Case cases[] = {
        {"build page, while loading", Page::Build, false},
        {"build page, after finishing", Page::Build, true},
        {"banner page, while loading", Page::Banner, false},
        {"banner page, after finishing", Page::Banner, true},
        {"interstitial page, while loading", Page::Interstitial, false},
        {"interstitial page, after finishing", Page::Interstitial, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        ForgetTheCoreScript();
        // The first script or page served spins; every later one is the service's own.
        const std::string good = CoreScriptBuildingAtOnce();
        if (c.page == Page::Build) {
            // Spinning at load: three statements of the page's scripts; after
            // the load: an interval started by the build call.
            const std::string spin =
                c.afterFinish ? "function KADS_buildAdURL(p) { setInterval(function () { for (;;) {} }, 500); }"
                              : "for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script><script>"
                                "function KADS_buildAdURL(p) {}";
            auto served = std::make_shared<std::atomic<int>>(0);
            server_.route("GET", "/kads/sdk-core-v40.js", [served, spin, good](const sim::Request&) {
                return sim::Response::text(++*served == 1 ? spin : good, "application/javascript");
            });
        } else {
            server_.route("GET", "/kads/sdk-core-v40.js", [good](const sim::Request&) {
                return sim::Response::text(good, "application/javascript");
            });
            ServeFirstAdPage(c.afterFinish ? kAdSpinsAfterLoading : kAdSpinsWhileLoading);
        }
        auto outcomes = std::make_shared<testing::Outcomes>();
        std::shared_ptr<KADBannerView> banner;
        std::shared_ptr<KADInterstitial> interstitial;
        KADObjectPrivate* core;
        if (c.page == Page::Interstitial) {
            interstitial = KADInterstitial::create();
            interstitial->setAdUnitID("a14e5f");
            interstitial->setDelegate(outcomes);
            ASSERT_TRUE(interstitial->loadRequest(nullptr));
            core = &interstitial->core();
        } else {
            banner = MakeBanner("a14e5f", outcomes, true);
            ASSERT_TRUE(banner->loadRequest(nullptr));
            core = &banner->core();
        }
        const double start = platform::Clock::now();
        const bool failsAtOnce = c.page == Page::Build || !c.afterFinish;
        if (failsAtOnce) {
            // Ended as failed when the page goes, not at the build's time-out.
            ASSERT_TRUE(RunUntil([&] { return outcomes->total() > 0; }));
            EXPECT_LT(platform::Clock::now() - start, KADObjectPrivate::kBuildAdURLTimeout);
            Settle();
            EXPECT_EQ(outcomes->failed, 1);
            EXPECT_EQ(outcomes->received, 0);
            EXPECT_EQ(core->state(), KADObjectPrivate::kStateFailed);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return outcomes->total() > 0; }, 60));
            ASSERT_EQ(outcomes->received, 1);
            // The shown page is unloaded: nothing blank stays shown or ready.
            ASSERT_TRUE(RunUntil([&] { return core->state() != KADObjectPrivate::kStateShown; }));
            EXPECT_TRUE(core->webView()->isHidden());
            EXPECT_EQ(outcomes->failed, 0);  // its attempt was reported once
            if (interstitial) {
                EXPECT_FALSE(interstitial->isReady());
            }
        }
        // Nothing blank was counted: only a banner's page seen before it went.
        EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/track") == (banner && !failsAtOnce ? 1u : 0u); }, 5));

        // The next ad: a banner that lost its shown ad asks at once; the
        // others take the next request.
        const int before = outcomes->received;
        if (c.page == Page::Banner && c.afterFinish) {
            ASSERT_TRUE(PumpUntil([&] { return outcomes->received > before; }, 60));
        } else if (interstitial) {
            ASSERT_TRUE(interstitial->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return outcomes->received > before; }, 60));
            EXPECT_TRUE(interstitial->isReady());
        } else {
            ASSERT_TRUE(banner->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return outcomes->received > before; }, 60));
        }
        EXPECT_EQ(core->state(), KADObjectPrivate::kStateShown);
        if (banner) {
            EXPECT_FALSE(core->webView()->isHidden());
        }
        if (banner) banner->removeFromSuperview();
    }
}

}  // namespace
}  // namespace ads::kestrel

namespace ads::kestrel {
namespace {

// A server whose every ad is unloaded is not asked again and again: the
// banner asks at once after its first lost ad, and after a second one
// within a refresh interval only when that interval has passed.
TEST_F(PageUnloadTest, ABannerLosingAdAfterAdAsksNoFasterThanItsRefresh) {
    ForgetTheCoreScript();
    const std::string base = server_.baseURL();
    server_.route("GET", "/kads/sdk-core-v40.js", [base](const sim::Request&) {
        return sim::Response::text("function KADS_buildAdURL(p) { window.location.href = 'kmsg://kads/loadAdURL?url=' + "
                                   "encodeURIComponent('" + base + "/kads/ad?slotname=' + p.slotname) + '&type=kestrel'; }",
                                   "application/javascript");
    });
    server_.route("GET", "/kads/ad", [](const sim::Request&) {
        sim::Response response = sim::Response::text(kAdSpinsAfterLoading, "text/html; charset=utf-8");
        response.withHeader("X-Kads-Refresh-Rate", "0");  // no refresh of its own
        return response;
    });
    auto outcomes = std::make_shared<testing::Outcomes>();
    auto banner = MakeBanner("a14e5f", outcomes, true);
    ASSERT_TRUE(banner->loadRequest(nullptr));
    KADObjectPrivate& core = banner->core();

    // Lost once: asked again at once, and that ad is lost too.
    ASSERT_TRUE(RunUntil([&] { return Hits("/kads/ad") == 2 && outcomes->received == 2; }));
    ASSERT_TRUE(RunUntil([&] { return core.state() == KADObjectPrivate::kStateFailed; }));
    EXPECT_TRUE(core.webView()->isHidden());
    // Lost again within the interval: the next ask waits for the refresh's minimum.
    EXPECT_TRUE(core.hasReloadTimer());
    Settle();
    EXPECT_EQ(Hits("/kads/ad"), 2u);
    EXPECT_EQ(outcomes->failed, 0);
    platform::Clock::advance(KADObjectPrivate::kMinimumRefreshSeconds + 1);
    EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/ad") == 3; }, 10));
    banner->removeFromSuperview();
}

}  // namespace
}  // namespace ads::kestrel

namespace ads::kestrel {
namespace {

// The interval between a lost page's asks is measured on the clock that
// never goes back: a wall clock set back after the first ask does not keep
// the banner blank once the interval has passed, and one set on does not
// let it ask again within the interval.
TEST_F(PageUnloadTest, ALostPageAsksAgainByTheIntervalWhereverTheWallClockIsSet) {
    const struct {
        const char* name;
        double step;   // the wall clock, after the first ask
        double after;  // seconds later, the next page is lost
        bool asksAtOnce;
    } rows[] = {
        {"set back an hour, the interval passed", -3600, KADObjectPrivate::kMinimumRefreshSeconds + 1, true},
        {"set on an hour, within the interval", 3600, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.clearRequests();
        ForgetTheCoreScript();
        server_.route("GET", "/kads/sdk-core-v40.js", [script = CoreScriptBuildingAtOnce()](const sim::Request&) {
            return sim::Response::text(script, "application/javascript");
        });
        ServeFirstAdPage("<html><head><title>first</title></head><body>ad</body></html>");
        auto outcomes = std::make_shared<testing::Outcomes>();
        auto banner = MakeBanner("a14e5f", outcomes, true);
        ASSERT_TRUE(banner->loadRequest(nullptr));
        KADObjectPrivate& core = banner->core();
        ASSERT_TRUE(PumpUntil([&] { return outcomes->received == 1; }, 60));
        // The web view unloads the shown page, as it does one that spins.
        const auto lose = [&] {
            ASSERT_EQ(core.state(), KADObjectPrivate::kStateShown);
            auto page = core.webView();
            auto delegate = page->delegate().lock();
            ASSERT_TRUE(delegate);
            delegate->didFailLoadWithError(
                *page, platform::Error(platform::web::kWebKitErrorDomain, platform::web::kWebKitErrorPageScriptsTooBusy,
                                       "unloaded"));
        };
        lose();
        ASSERT_TRUE(PumpUntil([&] { return outcomes->received == 2; }, 60)) << "the first lost page asks at once";
        ASSERT_EQ(Hits("/kads/ad"), 2u);

        platform::Clock::stepWallClock(row.step);
        platform::Clock::advance(row.after);
        lose();
        if (row.asksAtOnce) {
            EXPECT_TRUE(PumpUntil([&] { return Hits("/kads/ad") == 3; }, 30));
        } else {
            Settle();
            EXPECT_EQ(Hits("/kads/ad"), 2u);
            EXPECT_TRUE(core.hasReloadTimer()) << "it asks when the interval has passed";
        }
        banner->removeFromSuperview();
        banner.reset();
        Settle();
    }
}

}  // namespace
}  // namespace ads::kestrel
