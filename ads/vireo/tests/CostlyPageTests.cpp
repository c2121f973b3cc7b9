// Interstitial pages that are tiny but costly inside one call of the web
// view's engine (a backtracking pattern, a long search, a sort of numbers)
// or of its style matching (selectors over deep nesting or many siblings):
// the main loop keeps turning while the page works, the page is unloaded
// at its budget and the interstitial ends at once as a page that failed to
// load, and the next play shows its page.

#include <cstdlib>
#include <functional>
#include <memory>

#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/tests/CostlyCalls.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::PropertyHandler;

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
    return "<html><head><script>" + setup + "</script>" + (own.empty() ? "" : "<script>" + own + "</script>") + call + call + call + "</head><body>costly</body></html>";
}

// Counts turns of the main loop (the test's clock stands still): a task
// that queues itself again for each next turn.
struct TurnCounter {
    int turns = 0;
    std::shared_ptr<bool> on = std::make_shared<bool>(true);
    TurnCounter() { next(); }
    ~TurnCounter() { *on = false; }
    void next() {
        platform::RunLoop::main().post([this, on = on] {
            if (!*on) return;
            ++turns;
            next();
        });
    }
};

class CostlyPageTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        server.respond("GET", "/ad/page.html",
                       sim::Response::text("<html><body><a href=\"/ad/landing.html\">Go</a></body></html>",
                                           "text/html"));
        VireoTest::SetUp();
        platform::ui::View::setAnimationsEnabled(false);
        engine->setDelegate(calls);
        engine->setLoaded(true);
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        VireoTest::TearDown();
        window.reset();
        root.reset();
        platform::ui::View::setAnimationsEnabled(true);
    }
    void offer(const std::string& page) {
        Value ad = Value::dict(
            {{"at", "ininter"}, {"ci", 4}, {"ai", 40}, {"cached", 1}, {"fu", page}, {"size", "300X250"}});
        PropertyHandler::setPropsObject(Value::dict({{"valid", 1}, {"ads", Value::array({ad})}}), "current_playlist");
    }
    sim::Server server;
    std::shared_ptr<DelegateCalls> calls = std::make_shared<DelegateCalls>();
    std::shared_ptr<platform::ui::ViewController> root = std::make_shared<platform::ui::ViewController>();
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(CostlyPageTest, ACostlyPageEndsTheInterstitialAtOnceWhileTheLoopTurnsAndTheNextPlayShows) {
    struct Case {
        std::string name;
        std::string page;
    };
    std::vector<Case> cases = {
        {"a backtracking pattern", CallingPage("/(a|aa)*b/.test(s)")},
        {"a long search", CallingPage("h.indexOf(n)")},
        {"a long sort", CallingPage(kSort)},
    };
    for (const auto& call : platform::web::testing::CostlyBuiltInCalls()) {
        cases.push_back({call.name, CallingPage(call.call, call.setup)});
    }
    // Loaded and shown, then unloaded when it is drawn: its styles are
    // refused at their budget, and the interstitial ends as one whose page
    // failed.
    for (const auto& style : platform::web::testing::CostlyStyles()) {
        cases.push_back({style.name, "<html><head><style>" + style.style + "</style></head><body>" + style.body +
                                         "</body></html>"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls->got.clear();
        server.respond("GET", "/ad/costly.html", sim::Response::text(c.page, "text/html"));
        offer(server.url("/ad/costly.html"));
        auto counter = std::make_unique<TurnCounter>();
        engine->playInApp();
        // Frames drawn as the shell draws them, until the interstitial has ended.
        platform::testing::FramePacer frames;
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] {
                if (frames.due()) window->renderToImage();
                return !engine->intView();
            },
            30));
        EXPECT_EQ(calls->got, std::vector<std::string>{"playedInApp"});
        EXPECT_GT(counter->turns, 3) << "the loop turned while the page worked";
        counter.reset();

        // The next play shows its page.
        calls->got.clear();
        offer(server.url("/ad/page.html"));
        engine->playInApp();
        ASSERT_TRUE(engine->intView());
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return engine->intView() && engine->intView()->loaded(); }, 30));
        engine->intView()->dismissView(nullptr);
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return !engine->intView(); }, 30));
    }
}

}  // namespace
}  // namespace vireotest
