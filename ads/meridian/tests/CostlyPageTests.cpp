// HTML ad pages that are tiny but costly inside one call of the web view's
// engine (a backtracking pattern, a long search, a sort of numbers) or of its
// layout (nested table cells, selectors over deep nesting or many siblings):
// the main loop keeps turning while the page works, the request ends once as
// failed at the page's budget (a page that is shown is taken away once
// drawn), and the next ad loads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/meridian/MMHTMLAd.h"
#include "ads/meridian/MMHTMLAdView.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "platform/web/tests/CostlyCalls.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

std::string ScriptPage(const std::string& script, const std::string& body = "ad") {
    return "<html><head><script>" + script + "</script></head><body>" + body + "</body></html>";
}

// 131,072 numbers sorted as texts, a conversion each comparison (a quarter
// of a million took 28 s in one call).
constexpr const char* kSort = "Array.prototype.slice.call(new Float64Array(131072)).sort()";

// Three load scripts, each one costly call: each is stopped inside it, and
// the third stop unloads the page while it loads. `own` (scripts apart by
// "</script><script>") makes what the call works on, once, before them.
std::string CallingPage(const std::string& work, const std::string& own = "") {
    const std::string setup =
        "var s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa';"
        "var h = 'a'; while (h.length < 400000) h += h; var n = h.slice(0, 200000) + 'b';";
    const std::string call = "<script>" + work + ";</script>";
    return "<html><head><script>" + setup + "</script>" + (own.empty() ? "" : "<script>" + own + "</script>") + call + call + call + "</head><body>ad</body></html>";
}

class HTMLAdViewRecorder : public MMHTMLAdViewDelegate {
public:
    void htmlAdViewRequestSucceeded(MMHTMLAdView&) override { events.push_back("succeeded"); }
    void htmlAdViewRequestFailed(MMHTMLAdView&) override { events.push_back("failed"); }
    bool htmlAdViewAccelerometerEnabled() override { return false; }
    void htmlAdViewWasTapped(MMHTMLAdView&, const std::string& url) override { events.push_back("tap " + url); }
    void htmlAdViewWantsToOpenURL(MMHTMLAdView&, const std::string& url) override { events.push_back("open " + url); }
    void htmlAdViewTransitionAnimationWillBegin(MMHTMLAdView&) override { events.push_back("fade"); }
    void htmlAdViewTransitionAnimationDidEnd(MMHTMLAdView&) override { events.push_back("faded"); }
    std::vector<std::string> events;
};

class CostlyPage : public MeridianTest {
protected:
    void TearDown() override {
        platform::Clock::useRealTime();
        MeridianTest::TearDown();
    }
};

TEST_F(CostlyPage, ACostlyHTMLAdEndsItsRequestOnceWhileTheLoopTurnsAndTheNextAdLoads) {
    std::string cells;
    for (int i = 0; i < 15; ++i) cells += "<div style='display:table-cell'>";
    cells += "ad";
    for (int i = 0; i < 15; ++i) cells += "</div>";
    struct Case {
        std::string name;
        std::string page;
        std::vector<std::string> events;
    };
    std::vector<Case> cases = {
        {"a backtracking pattern", CallingPage("/(a|aa)*b/.test(s)"), {"failed"}},
        {"a long search", CallingPage("h.indexOf(n)"), {"failed"}},
        {"a long sort", CallingPage(kSort), {"failed"}},
        // Shown, then taken away when it is drawn.
        {"nested table cells", ScriptPage("", cells), {"fade", "succeeded", "faded"}},
    };
    for (const auto& call : platform::web::testing::CostlyBuiltInCalls()) {
        cases.push_back({call.name, CallingPage(call.call, call.setup), {"failed"}});
    }
    // Shown, then taken away when it is drawn, as the nested cells are.
    for (const auto& style : platform::web::testing::CostlyStyles()) {
        cases.push_back({style.name,
                         "<html><head><style>" + style.style + "</style></head><body>" + style.body + "</body></html>",
                         {"fade", "succeeded", "faded"}});
    }
    platform::Clock::useManualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<HTMLAdViewRecorder>();
        auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, 320, 480));
        auto view = MMHTMLAdView::create(platform::ui::Rect(0, 0, 320, 53), held);
        window->addSubview(view);
        window->makeKeyAndVisible();
        int turns = 0;
        auto counter = platform::Timer::scheduled(0.1, true, [&turns](platform::Timer&) { ++turns; });
        view->loadWithAdContents(platform::Data::fromString(c.page));
        MMWebView* costly = &view->hiddenWebView();
        // Time runs on, frames drawn as the shell draws them, until the page is gone.
        // The bound only stops a hang: the ten million steps of style
        // matching a page may take before it is refused took over 10 s of
        // the sanitizer build beside a CPU stress run on every core.
        platform::testing::FramePacer frames;
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] {
                if (frames.due()) window->renderToImage();
                return costly->webView()->stringByEvaluatingJavaScriptFromString("1 + 1") != "2" &&
                       held->events.size() >= c.events.size();
            },
            60, 0.1));
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        counter->invalidate();
        EXPECT_EQ(held->events, c.events);
        EXPECT_GT(turns, 0);

        // The next ad loads and is reported once.
        held->events.clear();
        view->loadWithAdContents(platform::Data::fromString(ScriptPage("", "next")));
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return held->events.size() >= 3; }, 30, 0.1));
        EXPECT_EQ(held->events, (std::vector<std::string>{"fade", "succeeded", "faded"}));
        EXPECT_NE(view->getAd()->ad().find("next"), std::string::npos);
        view->removeFromSuperview();
    }
}

}  // namespace
}  // namespace ads::meridian
