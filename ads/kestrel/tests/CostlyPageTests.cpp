// Ad pages that are tiny but costly inside one call of the web view's engine
// or of its layout (a backtracking pattern, a long search, a sort of numbers,
// nested table cells, selectors over deep nesting or many siblings), as a
// banner's and an interstitial's page: the main loop keeps turning while the
// page works, the attempt ends as failed at the page's budget (a page that
// finished loading is lost as shown), the next request goes out and is shown,
// and no worker of the page is left working after it. Time is manual.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "ads/kestrel/tests/ServedKestrelTest.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "platform/web/tests/CostlyCalls.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::testing::PumpUntil;

// How many threads of this process have `name` (its first 15 bytes, as the
// kernel keeps it).
int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        count += line == name.substr(0, 15) ? 1 : 0;
    }
    closedir(dir);
    return count;
}

// 131,072 numbers sorted as texts, a conversion each comparison (a quarter
// of a million took 28 s in one call).
constexpr const char* kSort = "Array.prototype.slice.call(new Float64Array(131072)).sort()";

// A page whose three load scripts each make one costly call: each is
// stopped inside it, and the third stop unloads the page while it loads.
std::string CallingPage(const std::string& setup, const std::string& work) {
    const std::string call = "<script>" + work + ";</script>";
    return "<html><head><title>costly</title><script>" + setup + "</script>" + call + call + call +
           "</head><body>ad</body></html>";
}

class CostlyPageTest : public testing::ServedKestrelTest {
protected:
    // Moves time on in steps, drawing the window each time as the shell
    // draws its frames, so that a page's timers run and its layout is made.
    bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 40 && !done(); ++i) {
            platform::Clock::advance(0.5);
            auto shown = window_;
            platform::RunLoop::main().post([shown] { shown->renderToImage(); });
            PumpUntil(done, 0.2);
        }
        return done();
    }

};

TEST_F(CostlyPageTest, ACostlyAdPageEndsAtItsBudgetWhileTheLoopTurnsAndTheNextAdShows) {
    const std::string strings =
        "var s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa';"
        "var h = 'a'; while (h.length < 400000) h += h; var n = h.slice(0, 200000) + 'b';";
    std::string cells = "<html><head><title>costly</title></head><body>";
    for (int i = 0; i < 15; ++i) cells += "<div style='display:table-cell'>";
    cells += "ad";
    for (int i = 0; i < 15; ++i) cells += "</div>";
    cells += "</body></html>";
    struct Case {
        std::string name;
        std::string page;
        bool interstitial;
        bool layout;  // lost once drawn (else failed while it loads)
    };
    std::vector<Case> cases = {
        {"banner, a backtracking pattern", CallingPage(strings, "/(a|aa)*b/.test(s)"), false, false},
        {"interstitial, a backtracking pattern", CallingPage(strings, "/(a|aa)*b/.test(s)"), true, false},
        {"banner, a long search", CallingPage(strings, "h.indexOf(n)"), false, false},
        {"interstitial, a long search", CallingPage(strings, "h.indexOf(n)"), true, false},
        {"banner, a long sort", CallingPage(strings, kSort), false, false},
        {"interstitial, a long sort", CallingPage(strings, kSort), true, false},
        {"banner, nested table cells", cells, false, true},
        {"banner, many rows under one wide span",
         "<html><head><title>costly</title></head><body>" + platform::web::testing::SpanningTable("1000", 100) +
             "</body></html>",
         false, true},
    };
    for (const auto& call : platform::web::testing::CostlyBuiltInCalls()) {
        for (const bool interstitial : {false, true}) {
            cases.push_back({(interstitial ? "interstitial, " : "banner, ") + std::string(call.name),
                             CallingPage(call.setup.empty() ? strings : strings + "</script><script>" + call.setup, call.call), interstitial, false});
        }
    }
    for (const auto& style : platform::web::testing::CostlyStyles()) {
        cases.push_back({"banner, " + std::string(style.name),
                         "<html><head><title>costly</title><style>" + style.style + "</style></head><body>" +
                             style.body + "</body></html>",
                         false, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        ForgetTheCoreScript();
        server_.route("GET", "/kads/sdk-core-v40.js", [script = CoreScriptBuildingAtOnce()](const sim::Request&) {
            return sim::Response::text(script, "application/javascript");
        });
        // The first page served is the costly one; every later one is plain.
        ServeFirstAdPage(c.page);
        auto outcomes = std::make_shared<testing::Outcomes>();
        std::shared_ptr<KADBannerView> banner;
        std::shared_ptr<KADInterstitial> interstitial;
        KADObjectPrivate* core;
        if (c.interstitial) {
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
        // Turns of the main loop while the page works: a timer each 100 ms.
        int turns = 0;
        auto counter = platform::Timer::scheduled(0.1, true, [&turns](platform::Timer&) { ++turns; });
        if (!c.layout) {
            ASSERT_TRUE(RunUntil([&] { return outcomes->total() > 0; }));
            PumpUntil([] { return false; }, 0.3);
            EXPECT_EQ(outcomes->failed, 1);
            EXPECT_EQ(outcomes->received, 0);
            EXPECT_EQ(core->state(), KADObjectPrivate::kStateFailed);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return outcomes->total() > 0; }, 60));
            ASSERT_EQ(outcomes->received, 1);
            // Drawn, its layout is refused: nothing blank stays shown.
            ASSERT_TRUE(RunUntil([&] { return core->state() != KADObjectPrivate::kStateShown; }));
            EXPECT_TRUE(core->webView()->isHidden());
            EXPECT_EQ(outcomes->failed, 0);  // its attempt was reported once
        }
        counter->invalidate();
        EXPECT_GT(turns, 0);

        // The next ad: a banner that lost its shown ad asks at once; the
        // others take the next request.
        const int before = outcomes->received;
        if (c.layout) {
            ASSERT_TRUE(RunUntil([&] { return outcomes->received > before; }));
        } else if (interstitial) {
            ASSERT_TRUE(interstitial->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return outcomes->received > before; }, 60));
            EXPECT_TRUE(interstitial->isReady());
        } else {
            ASSERT_TRUE(banner->loadRequest(nullptr));
            ASSERT_TRUE(PumpUntil([&] { return outcomes->received > before; }, 60));
        }
        EXPECT_EQ(core->state(), KADObjectPrivate::kStateShown);
        if (banner) banner->removeFromSuperview();
        banner.reset();
        interstitial.reset();
        PumpUntil([] { return ThreadsNamed("web layout") == 0; }, 10);
        EXPECT_EQ(ThreadsNamed("web layout"), 0);
    }
}

}  // namespace
}  // namespace ads::kestrel
