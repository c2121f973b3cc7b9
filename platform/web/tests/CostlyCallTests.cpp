// Pages that are tiny but costly inside one call: a backtracking pattern,
// a long needle searched in a long text, markup whose layout grows with
// every level of nesting. No size bound sees them, and neither the
// engine's check between instructions nor the layout library stops them
// from outside. Each is stopped inside the call that works: the main loop
// goes on turning while the page works (its work is on its own thread), the
// page ends as failed at its budget, the view loads the next page, and no
// thread or worker of the page is left working after it.

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CostlyCalls.h"
#include "WebTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Window.h"
#include "platform/web/PageThread.h"

namespace webtest {
namespace {

// How many threads of this process have `name` (as the kernel keeps it:
// its first 15 bytes).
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

// Counts turns of the main loop: a timer every 100 ms of platform time.
struct TurnCounter {
    int turns = 0;
    std::shared_ptr<platform::Timer> timer =
        platform::Timer::scheduled(0.1, true, [this](platform::Timer&) { ++turns; });
    ~TurnCounter() { timer->invalidate(); }
};

// A script that makes `s` 40 characters of 'a' and `h` half a million, `n`
// the first 200,000 of them and a 'b' (a needle that matches every
// position of `h` but for its last byte) and `t` 512 KB of numbers and
// commas: a few doublings, well within a slice.
constexpr const char* kStrings =
    "var s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa';"
    "var h = 'a'; while (h.length < 400000) h += h;"
    "var n = h.slice(0, 200000) + 'b';"
    "var t = '1.5,'; while (t.length < 500000) t += t;";

// 131,072 numbers sorted as texts, a conversion each comparison (a quarter
// of a million took 28 s in one call).
constexpr const char* kSort = "Array.prototype.slice.call(new Float64Array(131072)).sort()";

// The address a page's call asks for once it has gone to its end: a call
// stopped inside itself never gets there. (In manual time the main loop
// waits for the page's job, so turns alone cannot tell a call stopped at
// its slice from one that ran to its end.)
constexpr const char* kCallEnded = "bridge://a-call-went-to-its-end";

// A page whose script calls `work` as it loads and again each second,
// after `setup` (a script of its own).
std::string CallingPage(const std::string& work, const std::string& setup = "") {
    return std::string("<title>Costly</title><script>") + kStrings + "</script><script>" + setup +
           "</script><script>function work() { var r = " + work + "; location.href = '" + kCallEnded +
           "'; return r; } setInterval(work, 1000); var answer = work();</script>";
}

// A page of a table whose first row is one cell spanning `span` columns
// (or rows), with `rows` rows under it.
std::string SpanningPage(const std::string& span, int rows, const char* attribute = "colspan") {
    return "<title>Costly</title><body>" + platform::web::testing::SpanningTable(span, rows, attribute) + "</body>";
}

// A page of `style` and `body`.
std::string StyledPage(const std::string& style, const std::string& body) {
    return "<title>Costly</title><style>" + style + "</style><body>" + body + "</body>";
}

// `depth` levels of `open` ... `close` around a word.
std::string NestedPage(const std::string& open, const std::string& close, int depth) {
    std::string html = "<title>Costly</title><body>";
    for (int i = 0; i < depth; ++i) html += open;
    html += "ad";
    for (int i = 0; i < depth; ++i) html += close;
    return html + "</body>";
}

class CostlyCallTest : public WebViewTest {
protected:
    void TearDown() override {
        if (window) view->removeFromSuperview();
        window.reset();
        WebViewTest::TearDown();
    }
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(CostlyCallTest, APageCostlyInsideOneCallIsStoppedAndUnloadedAndTheLoopTurns) {
    const std::string failed =
        "fail WebKitErrorDomain " + std::to_string(platform::web::kWebKitErrorPageScriptsTooBusy);
    struct Case {
        const char* name;
        std::string html;
        bool layout = false;  // costly to lay out (else to run)
        const char* logged = nullptr;  // what ended it (else by its kind)
    };
    std::vector<Case> cases = {
        // Each further character doubles the pattern's backtracking: 40 of
        // them would take hours in one call.
        {"a backtracking pattern", CallingPage("/(a|aa)*b/.test(s)")},
        {"a backtracking pattern on 28 characters", CallingPage("/(a|aa)*b/.test(s.slice(0, 28))")},
        // A needle of 100 KB in 200 KB.
        {"a long search of 100 KB in 200 KB", CallingPage("h.slice(0, 200000).indexOf(h.slice(0, 100000) + 'b')")},
        {"a backtracking pattern through replace", CallingPage("s.replace(/(a|aa)*b/, '')")},
        {"a backtracking pattern through split", CallingPage("s.split(/(a|aa)*b/).length")},
        // 200,000 positions of 200,000 bytes compared: seconds in one call.
        {"a long search", CallingPage("h.indexOf(n)")},
        {"a long search backwards", CallingPage("h.lastIndexOf(n)")},
        {"a long search through replace", CallingPage("h.replace(n, 'x').length")},
        {"a long search through split", CallingPage("h.split(n).length")},
        {"a long sort", CallingPage(std::string(kSort) + ".length")},
        // 512 KB of numbers: 1.6 s in one call under the address sanitizer.
        {"a long JSON parse", CallingPage("JSON.parse('[' + t + '1]').length")},
        {"a long JSON stringify", CallingPage("JSON.stringify(t.split(',')).length")},
        // A hundred million holes walked by index, each in one call.
        {"a long join of holes", CallingPage("new Array(100000000).join('').length")},
        {"a long search of holes", CallingPage("new Array(100000000).indexOf(1)")},
        {"a long walk of holes", CallingPage("new Array(100000000).forEach(function () {})")},
        // 15 levels of table cells, 181 bytes, took litehtml seconds, 2.6
        // times more each level; side by side, each 10 deep, they add up.
        {"nested table cells", NestedPage("<div style='display:table-cell'>", "</div>", 15), true},
        {"nested tables", NestedPage("<table><tr><td>", "</td></tr></table>", 15), true},
        {"nested inline tables", NestedPage("<div style='display:inline-table'>", "</div>", 15), true},
        // A span is cut at 1000 columns, but every row under a wide cell is
        // widened to its width: 100 rows are 100,000 boxes.
        {"many rows under one wide span", SpanningPage("1000", 100), true},
        {"many rows under a span past the most", SpanningPage("2147483647", 200), true},
        // The markup written for each frame reads the page's nodes: an
        // accessor the page put on one spins there, in a run of the page's
        // stopped at its slice, each time the document changes.
        // On the text node's own field, which the writer reads.
        {"an accessor the markup writer reads",
         "<title>Costly</title><p>ad</p><script>var t = document.createTextNode('x');"
         " Object.defineProperty(t, '_value', { get: function () { for (;;) {} } }); document.body.appendChild(t);"
         " setInterval(function () { document.body.appendChild(document.createElement('b')); }, 1000);</script>"},
        {"nested cells side by side", [] {
             std::string html = "<title>Costly</title><style>i { display: table-cell }</style><body>";
             for (int i = 0; i < 20; ++i) {
                 for (int level = 0; level < 11; ++level) html += "<i>";
                 html += "ad";
                 for (int level = 0; level < 11; ++level) html += "</i>";
             }
             return html + "</body>";
         }(), true},
    };
    for (const auto& style : platform::web::testing::CostlyStyles()) {
        cases.push_back({style.name, StyledPage(style.style, style.body), true, "style matches"});
    }
    for (const auto& call : platform::web::testing::CostlyBuiltInCalls()) {
        cases.push_back({call.name, CallingPage(call.call, call.setup)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Clock::useManualTime();
        platform::LogCapture log;
        if (window) view->removeFromSuperview();
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, 320, 400));
        window->addSubview(view);
        window->makeKeyAndVisible();

        TurnCounter counter;
        view->loadHTMLString(c.html, url("/ad/"));
        ASSERT_TRUE(waitForEnds(1));
        // Each call is stopped at its slice, the third ends the page; a
        // layout too costly ends it at the first frame.
        for (int second = 0; second < 10; ++second) {
            auto shown = window;
            platform::RunLoop::main().post([shown] { shown->renderToImage(); });
            platform::RunLoop::main().runFor(1);
        }
        if (c.layout) {
            // A layout comes from a worker, in real time.
            platform::Clock::useRealTime();
            EXPECT_TRUE(waitForEnds(2));
            platform::Clock::useManualTime();
        }
        settle();
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish", failed}))
            << testing::PrintToString(log.lines());
        const char* logged = c.logged ? c.logged : c.layout ? "box layouts" : "running longer than";
        EXPECT_TRUE(log.contains(logged)) << testing::PrintToString(log.lines());
        ASSERT_FALSE(delegate->errors.empty());
        EXPECT_NE(delegate->errors.back().localizedDescription().find("unloaded"), std::string::npos);
        for (const auto& offer : delegate->offers) EXPECT_NE(offer.url, kCallEnded);
        // The loop turned all the while: the page's calls came between its turns.
        EXPECT_GE(counter.turns, 90);
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "");
        // The unloaded page's thread has ended, though the view still shows the page.
        platform::Clock::useRealTime();
        EXPECT_TRUE(platform::RunLoop::main().runUntil(
            [] { return platform::web::PageThread::running() == 0; }, 60))
            << platform::web::PageThread::running();
        platform::Clock::useManualTime();

        // The next page loads and runs in the same view.
        const std::size_t ended = delegate->ends();
        view->loadHTMLString("<title>Next</title><script>document.title = 'next ran';</script>", url("/ad/"));
        ASSERT_TRUE(waitForEnds(ended + 1));
        EXPECT_EQ(delegate->events.back(), "finish");
        EXPECT_EQ(view->title(), "next ran");
        view->removeFromSuperview();
        window.reset();
        view.reset();
        platform::RunLoop::main().runPending();
        // A layout a draw started ends on its worker (a draw never waits for
        // it) while the loop turns, in real time.
        platform::Clock::useRealTime();
        for (int turn = 0; turn < 6000 && ThreadsNamed("web layout") > 0; ++turn) {
            platform::RunLoop::main().runFor(0.01);
        }
        EXPECT_EQ(ThreadsNamed("web layout"), 0);
        // And the next page's, with its view.
        EXPECT_TRUE(platform::RunLoop::main().runUntil(
            [] { return platform::web::PageThread::running() == 0; }, 60));
        for (int turn = 0; turn < 6000 && ThreadsNamed(platform::web::PageThread::kThreadName) > 0; ++turn) {
            platform::RunLoop::main().runFor(0.01);
        }
        EXPECT_EQ(ThreadsNamed(platform::web::PageThread::kThreadName), 0);
    }
}

// Deep nesting of the kinds of box litehtml lays out in a time that grows
// only in proportion (and a few tables in tables, as old ad pages nest
// them) is laid out, painted and kept.
TEST_F(CostlyCallTest, DeepNestingOfOrdinaryLayoutKindsIsLaidOutAndKept) {
    struct Case {
        const char* name;
        std::string html;
    };
    const std::vector<Case> cases = {
        {"inline blocks", NestedPage("<div style='display:inline-block'>", "</div>", 48)},
        {"floats", NestedPage("<div style='float:left'>", "</div>", 48)},
        {"absolute boxes", NestedPage("<div style='position:absolute'>", "</div>", 48)},
        {"fixed boxes", NestedPage("<div style='position:fixed'>", "</div>", 48)},
        {"blocks", NestedPage("<div>", "</div>", 100)},
        {"list items", NestedPage("<ul><li>", "</li></ul>", 48)},
        {"tables in tables", NestedPage("<table><tr><td>x</td><td>", "</td></tr></table>", 4)},
        // Spans are cut as browsers cut them, so that these are a table
        // of a thousand columns at most and of the rows it has.
        {"a cell spanning many columns", SpanningPage("400000", 1)},
        {"a cell spanning the most columns a number has", SpanningPage("2147483647", 1)},
        {"a cell spanning many rows", SpanningPage("2147483647", 3, "rowspan")},
    };
    platform::Clock::useManualTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (window) view->removeFromSuperview();
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 400));
        delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, 320, 400));
        window->addSubview(view);
        window->makeKeyAndVisible();
        view->loadHTMLString(c.html, url("/ad/"));
        ASSERT_TRUE(waitForEnds(1));
        // A layout and its frame come from a worker, in real time; a draw
        // copies the last frame finished and the next is drawn when it is in.
        platform::Clock::useRealTime();
        platform::testing::FramePacer frames;
        ASSERT_TRUE(runUntil([&] {
            if (frames.due()) window->renderToImage();
            return view->scrollView().contentSize().height > 0;
        }));
        platform::Clock::useManualTime();
        settle();
        EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "Costly");
    }
}

}  // namespace
}  // namespace webtest
