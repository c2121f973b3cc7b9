// The mediation layer's own ad pages (an HTML or script banner, an HTML or
// script interstitial) that are tiny but costly inside one call of the web
// view's engine (a backtracking pattern, a long search, a sort of numbers) or
// of its layout (nested table cells, selectors over deep nesting or many
// siblings): the main loop keeps turning while the page works, the attempt
// ends once (failed while it loads; a shown page is taken from the slot once
// drawn), and the next ask is answered.

#include <algorithm>

#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "platform/foundation/Clock.h"
#include "platform/testing/Pump.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/tests/CostlyCalls.h"
#include "sim/AdBrokerStaticService.h"
#include "sim/MediationService.h"
#include "sim/Server.h"
#include "sim/ServiceState.h"

namespace brokertest {
namespace {

using broker::AdBrokerViewPrivate;
using sim::MediationAnswer;
using sim::MediationState;
using Lines = std::vector<std::string>;

struct Outcomes : RecordingAdDelegate {
    bool getAdSucceeded() override { return note("getAdSucceeded"); }
    bool getAdFailed() override { return note("getAdFailed"); }
    bool getInterstitialAdSucceeded() override { return note("getInterstitialAdSucceeded"); }
    bool getInterstitialAdFailed() override { return note("getInterstitialAdFailed"); }
    std::optional<bool> animationsEnabled() override { return false; }
};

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
    return "<script>" + setup + "</script>" + (own.empty() ? "" : "<script>" + own + "</script>") + call + call + call + "costly";
}

class CostlyPageTest : public BrokerTest {
public:
    void SetUp() override {
        BrokerTest::SetUp();
        platform::Clock::useManualTime();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.installService("mediation"));
        ASSERT_TRUE(server.installService("adbroker-static"));
        mediation = sim::ServiceState<MediationState>::Of(server);
        setenv(broker::kMediationServerURLKey, server.baseURL().c_str(), 1);
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        // Each page takes a script world made ahead on the worker, as the
        // player's pages do: made on the page's own thread it is CPU of the
        // page before its first script (about a slice under the address
        // sanitizer), which a busy machine stretches like the rest.
        platform::web::ScriptEngine::prepareAhead();
    }
    void TearDown() override {
        if (view) view->removeFromSuperview();
        view.reset();
        platform::testing::PumpUntil([] { return false; }, 0.3);
        networks.reset();
        platform::web::ScriptEngine::stopPreparingAhead();
        unsetenv(broker::kMediationServerURLKey);
        BrokerTest::TearDown();
        server.stop();
        platform::Clock::useRealTime();
    }
    Lines take() { return std::exchange(delegate->notices, {}); }
    void ask(const std::string& document, bool interstitial) {
        mediation->push(MediationAnswer::With(document));
        interstitial ? view->getInterstitialAd() : view->getAdWithNotification();
    }

    sim::Server server;
    std::shared_ptr<MediationState> mediation;
    std::shared_ptr<Outcomes> delegate = std::make_shared<Outcomes>();
    std::shared_ptr<AdBrokerViewPrivate> view;
    std::unique_ptr<RecordingNetworks> networks;
};

TEST_F(CostlyPageTest, ACostlyAdPageEndsItsAttemptOnceWhileTheLoopTurnsAndTheNextAskIsAnswered) {
    std::string cells;
    for (int i = 0; i < 15; ++i) cells += "<div style='display:table-cell'>";
    cells += "ad";
    for (int i = 0; i < 15; ++i) cells += "</div>";
    struct Case {
        std::string name;
        const char* type;  // the ad's type
        bool interstitial;
        std::string page;
        bool shownFirst;  // its layout is refused once drawn (else it fails while loading)
    };
    std::vector<Case> cases = {
        {"html banner, a backtracking pattern", "html", false, CallingPage("/(a|aa)*b/.test(s)"), false},
        {"html banner, a long search", "html", false, CallingPage("h.indexOf(n)", kLongTexts), false},
        {"html banner, a long sort", "html", false, CallingPage(kSort), false},
        {"script banner, a backtracking pattern", "javascript", false, CallingPage("/(a|aa)*b/.test(s)"), false},
        {"html interstitial, a long search", "html", true, CallingPage("h.indexOf(n)", kLongTexts), false},
        {"script interstitial, a long sort", "javascript", true, CallingPage(kSort), false},
        {"html banner, nested table cells", "html", false, cells, true},
        {"html banner, many rows under one wide span", "html", false,
         platform::web::testing::SpanningTable("1000", 100), true},
    };
    for (const auto& call : platform::web::testing::CostlyBuiltInCalls()) {
        for (const bool interstitial : {false, true}) {
            cases.push_back({(interstitial ? "html interstitial, " : "html banner, ") + std::string(call.name), "html",
                             interstitial, CallingPage(call.call, call.setup), false});
        }
    }
    for (const auto& style : platform::web::testing::CostlyStyles()) {
        cases.push_back({"html banner, " + std::string(style.name), "html", false,
                         "<style>" + style.style + "</style>" + style.body, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A world made ahead waits for the page (made while the last case settled).
        ASSERT_TRUE(
            platform::testing::PumpUntil([] { return platform::web::ScriptEngine::preparedAheadWaiting(); }, 30));
        networks = std::make_unique<RecordingNetworks>();
        delegate->notices.clear();
        delegate->controller = showApplication();
        view = AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate);
        delegate->controller->view()->addSubview(view);
        int turns = 0;
        auto counter = platform::Timer::scheduled(0.1, true, [&turns](platform::Timer&) { ++turns; });
        ask(MediationState::Ad(c.type).withXhtml(c.page).withClickURL("http://c/costly").document(), c.interstitial);
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return view->state().adBrokerMinimizedWebView != nullptr; }, 30));
        const auto page = view->state().adBrokerMinimizedWebView;
        // Time runs on, frames drawn as the shell draws them, until the attempt has ended.
        // The ad's slot is what is drawn (a shown page's web view asks for its
        // frames as in the window): the whole window cost the main thread some
        // 20 ms of CPU a frame under the address sanitizer, and on a busy
        // machine, where a frame took longer than its sixtieth of a second,
        // every turn of the loop drew one.
        platform::testing::FramePacer pacer;
        const auto frames = [&](const std::function<bool()>& done) {
            return platform::testing::PumpUntil(
                [&] {
                    if (pacer.due()) view->renderToImage();
                    return done();
                },
                10, 0.1);
        };
        ASSERT_TRUE(frames([&] { return !delegate->notices.empty(); }));
        const char* success = c.interstitial ? "getInterstitialAdSucceeded" : "getAdSucceeded";
        const char* failure = c.interstitial ? "getInterstitialAdFailed" : "getAdFailed";
        if (c.shownFirst) {
            ASSERT_EQ(take(), Lines{success});
            ASSERT_TRUE(frames([&] { return page->stringByEvaluatingJavaScriptFromString("1 + 1") != "2"; }));
        } else {
            ASSERT_EQ(take(), Lines{failure});
        }
        platform::testing::PumpUntil([] { return false; }, 0.3, 0.1);
        counter->invalidate();
        EXPECT_GT(turns, 0);
        EXPECT_EQ(take(), Lines{}) << "one outcome for the attempt";
        EXPECT_NE(view->state().activeMinimizedView, page) << "nothing blank stays in the slot";
        EXPECT_FALSE(view->isInterstitialReady()) << "nothing blank is ready to present";

        ask(MediationState::Ad("html").withXhtml("<b>next</b>").withClickURL("http://c/next").document(),
            c.interstitial);
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return !delegate->notices.empty(); }, 30));
        EXPECT_EQ(take(), Lines{success});
        {
            std::lock_guard lock(mediation->mutex);
            mediation->script.clear();
        }
        view->removeFromSuperview();
        view.reset();
        platform::testing::PumpUntil([] { return false; }, 0.3);
        networks.reset();
        if (window) window->setHidden(true);
        window.reset();
    }
}

}  // namespace
}  // namespace brokertest
