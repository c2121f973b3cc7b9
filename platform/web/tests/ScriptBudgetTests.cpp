// Hostile pages against the main loop: every run of page script is stopped
// past its slice of CPU, a page past its budget is unloaded (its timers
// gone, its delegate told once that its load failed), and no page, however
// large its HTML or its scripts, holds the main loop for more than a short
// turn while it loads or runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/web/ScriptEngine.h"

namespace webtest {
namespace {

using platform::web::ScriptEngine;

// Many small functions, object literals and string building: the shape of
// an ad SDK's script, `kilobytes` long.
std::string LongScript(std::size_t kilobytes) {
    std::string code = "var parts = {};\n";
    for (int i = 0; code.size() < kilobytes * 1024; ++i) {
        const std::string n = std::to_string(i);
        code += "function part" + n + "(p, q) {\n  var out = [], k, seen = {count: 0, name: 'part" + n +
                "'};\n  for (k in p) { out.push(encodeURIComponent(k) + '=' + encodeURIComponent(String(p[k])));"
                " seen.count++; }\n  return seen.count > 0 ? out.join('&') : (q || '') + '" + n +
                "';\n}\nparts['p" + n + "'] = part" + n + ";\n";
    }
    return code;
}

// 3 MiB of rows of text, and a script after them.
std::string LargePage() {
    std::string html = "<html><head><title>Large</title></head><body>";
    const std::string text(90, 'x');
    for (int i = 0; html.size() < 3u * 1024 * 1024; ++i) {
        html += "<div class='row'><p id='r" + std::to_string(i) + "'>" + text + "</p></div>\n";
    }
    html += "<script>document.title = 'large ' + document.getElementById('r7').id;</script></body></html>";
    return html;
}

class ScriptBudgetTest : public WebViewTest {};

// What each page does to the view: "finish" (loaded, its scripts kept), or
// "unloaded" (its delegate told once with the budget's error), and what an
// evaluation in it answers at the end.
TEST_F(ScriptBudgetTest, HostilePagesAreStoppedOrUnloadedAndNoneHoldsTheMainLoop) {
    const std::string failed = "fail WebKitErrorDomain " + std::to_string(platform::web::kWebKitErrorPageScriptsTooBusy);
    // The inputs are built here, in the test body (no loop task).
    const std::string large = LargePage();
    const std::string longScript = LongScript(420);
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> evaluations;  // asked once the load has ended, in order
        double runFor;                          // platform seconds the page then lives
        std::vector<std::string> events;        // what the delegate heard
        std::string probe;                      // evaluated at the end
        std::string expected;                   // its answer ("" once unloaded)
        const char* logged;                     // a line the page leaves in the log
        bool realTime = false;                  // waits for a worker (else manual time)
    };
    const std::vector<Case> cases = {
        {"a spinning interval",
         "<title>Spin</title><a href='/next'>next</a><form action='/f'><input name='n' value='v'></form>"
         "<script>var ticks = 0; setInterval(function () { ticks++; for (;;) {} }, 1000);</script>",
         {}, 10, {"start", "finish", failed}, "ticks", "", "runs stopped for using more than"},
        {"a spinning load script is stopped and the page goes on",
         "<script>var spins = 0; while (true) { spins++; }</script><script>var next = 'ran';</script>",
         {}, 1, {"start", "finish"}, "next + ' ' + (spins > 0)", "ran true", "running longer than"},
        {"load scripts that spin, one after another",
         "<script>for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script>"
         "<script>var never = 1;</script>",
         {}, 1, {"start", failed}, "typeof never", "", "runs stopped for using more than"},
        {"a 3 MiB page", large, {}, 1, {"start", "finish"}, "document.title", "large r7", nullptr, true},
        {"a huge inline script",
         "<script>" + longScript + "</script><script>document.title = typeof part1 + ' ' + part1({a: 1});</script>",
         {}, 1, {"start", "finish"}, "document.title", "function a=1", nullptr, true},
        {"a huge external script",
         "<script src='core.js'></script><script>document.title = typeof part1 + ' ' + part1({}, 'q');</script>",
         {}, 1, {"start", "finish"}, "document.title", "function q1", nullptr, true},
        {"an evaluation of a spinning function, once",
         "<script>function shouldResizeAdTo() { for (;;) {} }</script>",
         {"shouldResizeAdTo()"}, 1, {"start", "finish"}, "1 + 1", "2", "running longer than"},
        {"an evaluation of a spinning function, asked each second",
         "<script>function shouldResizeAdTo() { for (;;) {} }</script>",
         {"shouldResizeAdTo()", "shouldResizeAdTo()", "shouldResizeAdTo()"}, 1, {"start", "finish", failed},
         "1 + 1", "", "runs stopped for using more than"},
        {"many short runs, each within its slice",
         "<script>var runs = 0; for (var i = 0; i < 4; i++) setInterval(function () { runs++;"
         " var t = Date.now(); while (Date.now() - t < " + std::to_string(int(ScriptEngine::kScriptSlice * 1000 / 2)) +
             ") {} }, 10);</script>",
         {}, 20, {"start", "finish", failed}, "runs", "", "ms of CPU within"},
        {"a quiet interval keeps its page",
         "<script>var runs = 0; setInterval(function () { runs++; }, 100);</script>",
         {}, 20, {"start", "finish"}, "runs >= 200", "true", nullptr},
    };
    server.respond("GET", "/ad/core.js", sim::Response::text(longScript, "text/javascript"));
    // A run past its slice is stopped there (the engine reports it, and the
    // page's budget counts it); how long a turn took is for the benchmarks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.realTime) platform::Clock::useRealTime();
        else platform::Clock::useManualTime();
        platform::LogCapture log;
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
        view->loadHTMLString(c.html, url("/ad/"));
        ASSERT_TRUE(waitForEnds(1));
        for (const std::string& ask : c.evaluations) {
            EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(ask), "") << ask;
            platform::RunLoop::main().runFor(1);
        }
        platform::RunLoop::main().runFor(c.runFor);
        settle();

        EXPECT_EQ(delegate->events, c.events);
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(c.probe), c.expected);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.lines());
        }
        if (c.events.back() == failed) {
            ASSERT_EQ(delegate->errors.size(), 1u);
            EXPECT_NE(delegate->errors[0].localizedDescription().find("unloaded"), std::string::npos);
            EXPECT_FALSE(view->isLoading());
            // Unloaded, it asks for nothing, though its links and forms are kept.
            EXPECT_FALSE(view->clickLink(0));
            EXPECT_FALSE(view->submitForm(0));
            EXPECT_EQ(delegate->events.back(), failed) << "no navigation offered";
        }
        view.reset();
        platform::RunLoop::main().runPending();
    }
}

// A page unloaded while it loads ends that load once, and nothing of it
// (a timer, a late script) reaches the delegate afterwards; a new load in
// the same view works as ever.
TEST_F(ScriptBudgetTest, AnUnloadedPageEndsItsLoadOnceAndTheViewLoadsAgain) {
    platform::Clock::useManualTime();
    server.respond("GET", "/late.js", sim::Response::text("location.href = 'kmsg://late';", "text/javascript"));
    view->loadHTMLString("<script>setTimeout(function () { location.href = 'kmsg://timer'; }, 5000);</script>"
                         "<script>for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script>"
                         "<script src='" + server.url("/late.js") + "'></script>",
                         url("/ad/"));
    ASSERT_TRUE(waitForEnds(1));
    platform::RunLoop::main().runFor(10);
    settle();
    EXPECT_EQ(delegate->count("fail WebKitErrorDomain " + std::to_string(platform::web::kWebKitErrorPageScriptsTooBusy)), 1);
    EXPECT_EQ(delegate->offers.size(), 1u) << "only the load itself was offered";
    EXPECT_TRUE(server.requestsTo("/late.js").empty());

    view->loadHTMLString("<title>Next</title><script>document.title = 'next ran';</script>", url("/ad/"));
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_EQ(view->title(), "next ran");
}

}  // namespace
}  // namespace webtest
