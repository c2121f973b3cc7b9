// HTML ad pages that are tiny but costly inside one call of the web view's
// engine (a backtracking pattern, a long search, a sort of numbers) or of its
// layout (nested table cells, selectors over deep nesting or many siblings):
// the main loop keeps turning while the page works, the ad ends once (with
// nothing to display while it loads; a rendered page made transparent once
// drawn), and the controller's next page renders.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/WebView.h"
#include "platform/web/tests/CostlyCalls.h"

namespace lumina {
namespace {

using platform::Value;

// 131,072 numbers sorted as texts, a conversion each comparison (a quarter
// of a million took 28 s in one call).
constexpr const char* kSort = "Array.prototype.slice.call(new Float64Array(131072)).sort()";
// A text of half a million characters and a needle of 200,000 that is not in it.
constexpr const char* kLongTexts =
    "var h = 'a'; while (h.length < 400000) h += h; var n = h.slice(0, 200000) + 'b';";

// Three load scripts, each one costly call: each is stopped inside it, and
// the third stop unloads the page while it loads. `own` (scripts apart by
// "</script><script>") makes what the call works on, once, before them:
// only what its own call needs (the long texts of a search cost a page
// that does not search a third of a slice of CPU under the address
// sanitizer).
std::string CallingPage(const std::string& work, const std::string& own = "") {
    const std::string setup = "var s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa';";
    const std::string call = "<script>" + work + ";</script>";
    return "<html><head><script>" + setup + "</script>" + (own.empty() ? "" : "<script>" + own + "</script>") + call + call + call + "</head><body>costly</body></html>";
}

class CostlyPageTest : public testing::LuminaViewTest {
protected:
    // Each page takes a script world made ahead on the worker, as the
    // player's pages do: made on the page's own thread it is CPU of the
    // page before its first script (about a slice under the address
    // sanitizer), which a busy machine stretches like the rest.
    void SetUp() override {
        LuminaViewTest::SetUp();
        LuminaJSBridge::resetShared();
        platform::web::ScriptEngine::prepareAhead();
    }
    void TearDown() override {
        platform::web::ScriptEngine::stopPreparingAhead();
        LuminaJSBridge::resetShared();
        LuminaViewTest::TearDown();
    }
};

TEST_F(CostlyPageTest, ACostlyPageEndsTheAdOnceWhileTheLoopTurnsAndTheNextPageRenders) {
    struct Outcomes : LuminaAdViewDelegate {
        int rendered = 0, nothing = 0;
        bool adViewDidFinishRendering(LuminaAdView&) override { return ++rendered, true; }
        bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override { return ++nothing, true; }
    };
    std::string cells = "<html><body>";
    for (int i = 0; i < 15; ++i) cells += "<div style='display:table-cell'>";
    cells += "ad";
    for (int i = 0; i < 15; ++i) cells += "</div>";
    cells += "</body></html>";
    struct Case {
        std::string name;
        std::string page;
        int rendered, nothing;
    };
    std::vector<Case> cases = {
        {"a backtracking pattern", CallingPage("/(a|aa)*b/.test(s)"), 0, 1},
        {"a long search", CallingPage("h.indexOf(n)", kLongTexts), 0, 1},
        {"a long sort", CallingPage(kSort), 0, 1},
        // Rendered, then refused its layout when it is drawn.
        {"nested table cells", cells, 1, 0},
    };
    for (const auto& call : platform::web::testing::CostlyBuiltInCalls()) {
        cases.push_back({call.name, CallingPage(call.call, call.setup), 0, 1});
    }
    // Rendered, then refused its styles when it is drawn, as the nested cells are.
    for (const auto& style : platform::web::testing::CostlyStyles()) {
        cases.push_back({style.name,
                         "<html><head><style>" + style.style + "</style></head><body>" + style.body + "</body></html>",
                         1, 0});
    }
    platform::Clock::useManualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A world made ahead waits for the page (made while the last case settled).
        ASSERT_TRUE(
            platform::testing::PumpUntil([] { return platform::web::ScriptEngine::preparedAheadWaiting(); }, 30));
        auto outcomes = std::make_shared<Outcomes>();
        auto adView = std::make_shared<LuminaAdView>(platform::ui::Rect{0, 0, 320, 50});
        adView->setDelegate(outcomes);
        window_->addSubview(adView);
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = "costly";
        ad->adType = 3;
        ad->adSlotType = 3;
        ad->width = 320;
        ad->height = 50;
        ad->htmlResources = platform::Dictionary{{"htmlString", Value(c.page)}};
        auto controller = MMHTMLAdViewController::create();
        controller->setAd(ad);
        int turns = 0;
        auto counter = platform::Timer::scheduled(0.1, true, [&turns](platform::Timer&) { ++turns; });
        adView->setAdVC(controller);
        ASSERT_TRUE(controller->webView());
        // Time runs on, frames drawn as the shell draws them, until the page is gone.
        // The ad's own view is what is drawn (its web view asks for the page's
        // frames as in the window): the whole window cost the main thread some
        // 20 ms of CPU a frame under the address sanitizer, and on a busy
        // machine, where a frame took longer than its sixtieth of a second,
        // every turn of the loop drew one.
        // The bound only stops a hang: the ten million steps of style
        // matching a page may take before it is refused took over 10 s of
        // the sanitizer build beside a CPU stress run on every core.
        platform::testing::FramePacer frames;
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] {
                if (frames.due()) adView->renderToImage();
                return outcomes->nothing + outcomes->rendered >= c.rendered + c.nothing &&
                       controller->webView()->stringByEvaluatingJavaScriptFromString("1 + 1") != "2";
            },
            60, 0.1));
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        counter->invalidate();
        EXPECT_GT(turns, 0);
        EXPECT_EQ(outcomes->rendered, c.rendered);
        EXPECT_EQ(outcomes->nothing, c.nothing);
        EXPECT_EQ(controller->webView()->alpha(), 0) << "nothing blank is shown";

        // The next page of the same controller renders, once.
        const platform::Dictionary next = {{"htmlString", Value("<html><body>next</body></html>")}};
        controller->loadResourcesFromDict(&next);
        controller->refresh();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return outcomes->rendered == c.rendered + 1; }, 30, 0.1));
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        EXPECT_EQ(outcomes->rendered, c.rendered + 1);
        EXPECT_EQ(outcomes->nothing, c.nothing);
        adView->setAdVC(nullptr);
        adView->removeFromSuperview();
    }
}

}  // namespace
}  // namespace lumina
