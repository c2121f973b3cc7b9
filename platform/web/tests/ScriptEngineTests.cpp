// The script engine on its own: results as text, errors and endless loops
// that leave the engine usable, the document model's calls to its host, and
// timers on the main run loop in manual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/web/HTMLDocument.h"
#include "platform/web/ScriptEngine.h"

namespace {

using platform::web::HTMLDocument;
using platform::web::ScriptEngine;
using platform::web::ScriptHost;

struct RecordingHost : ScriptHost {
    std::vector<std::pair<std::string, bool>> navigations;
    std::vector<std::string> frames;
    std::vector<std::string> images;
    std::string written;
    std::string title = "Initial";
    std::string cookie;
    int reloads = 0;

    void scriptNavigate(const std::string& url, bool replace) override { navigations.emplace_back(url, replace); }
    void scriptReload() override { ++reloads; }
    void scriptLoadFrame(const std::string& url) override { frames.push_back(url); }
    void scriptLoadImage(const std::string& url) override { images.push_back(url); }
    void scriptWrite(const std::string& html) override { written += html; }
    std::string scriptDocumentURL() override { return "http://example.test:8080/ads/page.html?x=1#top"; }
    std::string scriptTitle() override { return title; }
    void scriptSetTitle(const std::string& t) override { title = t; }
    std::string scriptCookie() override { return cookie; }
    void scriptSetCookie(const std::string& c) override { cookie = c; }
    std::string scriptUserAgent() override { return "Mozilla/5.0 (Test)"; }
    double scriptViewportWidth() override { return 320; }
    double scriptViewportHeight() override { return 50; }
    std::vector<std::string> exceeded;  // reasons, as the engine gave them
    void scriptExceededBudget(const std::string& reason) override { exceeded.push_back(reason); }
    int changes = 0;  // frames asked for: runs that changed what the document shows
    void scriptChangedDocument() override { ++changes; }
};

class ScriptEngineTest : public testing::Test {
protected:
    RecordingHost host;
    ScriptEngine engine{host};
};

TEST_F(ScriptEngineTest, EvaluationAnswersTheCompletionValueAsText) {
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"1 + 2", "3"},
        {"3.0", "3"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"-0", "0"},
        {"1e21", "1e+21"},
        {"1/0", "Infinity"},
        {"0/0", "NaN"},
        {"'text'", "text"},
        {"'caf\\u00e9'", "caf\xC3\xA9"},
        {"true", "true"},
        {"1 > 2", "false"},
        {"undefined", ""},
        {"null", ""},
        {"var declared = 5;", ""},
        {"declared * 2", "10"},
        {"[1, 'a', null]", "1,a,"},
        {"({})", "[object Object]"},
        {"(function () { return 7; })()", "7"},
        {"if (true) { 'then' } else { 'else' }", "then"},
        {"typeof window", "object"},
        {"window === this", "true"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine.evaluate(c.code), c.expected) << c.code;
    }
}

TEST_F(ScriptEngineTest, ErrorsAreLoggedAndTheEngineGoesOn) {
    platform::LogCapture log;
    EXPECT_EQ(engine.evaluate("noSuchFunction()"), "");
    EXPECT_TRUE(log.contains("ReferenceError")) << testing::PrintToString(log.lines());
    EXPECT_FALSE(engine.run("this is not javascript", "page.js"));
    EXPECT_TRUE(log.contains("SyntaxError"));
    EXPECT_TRUE(log.contains("page.js"));
    // An object whose conversion to text throws, thrown and answered.
    EXPECT_EQ(engine.evaluate("throw { toString: function () { throw 1; } }"), "");
    EXPECT_EQ(engine.evaluate("({ toString: function () { throw new Error('no text'); } })"), "");
    EXPECT_EQ(engine.evaluate("40 + 2"), "42");
}

TEST_F(ScriptEngineTest, EndlessLoopsAreStoppedAndCannotBeCaught) {
    ScriptEngine engine(host, 0.5);
    platform::LogCapture log;
    const char* loops[] = {
        "while (true) {}",
        "for (;;) { try { while (true) {} } catch (e) {} finally { } }",
        "(function f() { try { for (;;) {} } finally { f(); } })()",
        "({ toString: function () { for (;;) {} } })",
    };
    for (const char* code : loops) {
        log.clear();
        EXPECT_EQ(engine.evaluate(code), "") << code;
        EXPECT_TRUE(engine.lastRunTimedOut()) << code;
        EXPECT_TRUE(log.contains("running longer than")) << code;
    }
    EXPECT_EQ(engine.evaluate("'still alive'"), "still alive");
    EXPECT_FALSE(engine.lastRunTimedOut());
}

TEST_F(ScriptEngineTest, RunawayMemoryFailsTheScriptOnly) {
    platform::LogCapture log;
    // What it makes counts as its work, less than a slice's before the heap
    // is full; the CPU it takes, a machine's fresh memory decides (a
    // sanitizer's most of all): the bound of memory is what this checks.
    // So neither the CPU backstop nor the real-time limit may end it first
    // (beside a CPU stress run, filling the heap took over ten seconds).
    ScriptEngine engine(host, std::numeric_limits<double>::infinity());
    engine.setCPUBackstop(false);
    EXPECT_FALSE(engine.run("var s = 'xxxxxxxx', a = []; for (;;) { s = s + s; a.push(s + a.length); }", "hog.js"));
    EXPECT_FALSE(engine.lastRunTimedOut());
    EXPECT_EQ(engine.evaluate("a = null; 'fine'"), "fine");
}

TEST_F(ScriptEngineTest, EveryFormOfLocationAssignmentNavigates) {
    engine.run(
        "location = 'a:1';"
        "location.href = 'a:2';"
        "window.location = 'a:3';"
        "window.location.href = 'a:4';"
        "document.location = 'a:5';"
        "document.location.href = 'a:6';"
        "location.assign('a:7');"
        "location.replace('a:8');"
        "self.location.href = 'a:9';",
        "nav.js");
    std::vector<std::pair<std::string, bool>> expected = {{"a:1", false}, {"a:2", false}, {"a:3", false},
                                                          {"a:4", false}, {"a:5", false}, {"a:6", false},
                                                          {"a:7", false}, {"a:8", true},  {"a:9", false}};
    EXPECT_EQ(host.navigations, expected);
}

TEST_F(ScriptEngineTest, LocationReadsTheDocumentAddress) {
    EXPECT_EQ(engine.evaluate("location.href"), "http://example.test:8080/ads/page.html?x=1#top");
    EXPECT_EQ(engine.evaluate("location.protocol"), "http:");
    EXPECT_EQ(engine.evaluate("location.host"), "example.test:8080");
    EXPECT_EQ(engine.evaluate("location.hostname"), "example.test");
    EXPECT_EQ(engine.evaluate("location.port"), "8080");
    EXPECT_EQ(engine.evaluate("location.pathname"), "/ads/page.html");
    EXPECT_EQ(engine.evaluate("location.search"), "?x=1");
    EXPECT_EQ(engine.evaluate("location.hash"), "#top");
    EXPECT_EQ(engine.evaluate("'' + location"), "http://example.test:8080/ads/page.html?x=1#top");
    EXPECT_EQ(engine.evaluate("document.URL"), "http://example.test:8080/ads/page.html?x=1#top");
    EXPECT_TRUE(host.navigations.empty());
}

TEST_F(ScriptEngineTest, FramesLoadWhenTheyJoinTheDocumentAndImagesAtOnce) {
    engine.run(
        "var f = document.createElement('iframe');"
        "f.style.display = 'none';"
        "f.src = 'bridge://before-append';"
        "document.body.appendChild(f);"
        "f.setAttribute('src', 'bridge://again');"
        "document.body.removeChild(f);"
        "f.src = 'bridge://detached';"
        "var g = document.createElement('IFRAME');"
        "document.documentElement.appendChild(g);"
        "g.src = 'bridge://after-append';"
        "new Image().src = 'http://pixel.test/1.gif';"
        "var i = document.createElement('img'); i.src = 'http://pixel.test/2.gif';",
        "bridge.js");
    EXPECT_EQ(host.frames,
              (std::vector<std::string>{"bridge://before-append", "bridge://again", "bridge://after-append"}));
    EXPECT_EQ(host.images, (std::vector<std::string>{"http://pixel.test/1.gif", "http://pixel.test/2.gif"}));
}

TEST_F(ScriptEngineTest, DocumentTitleCookieWriteAndElements) {
    EXPECT_EQ(engine.evaluate("document.title"), "Initial");
    engine.run("document.title = 'Changed'; document.cookie = 'a=1; path=/'; document.write('<b>', 1, '</b>');"
               "document.writeln('x');",
               "doc.js");
    EXPECT_EQ(host.title, "Changed");
    EXPECT_EQ(host.cookie, "a=1; path=/");
    EXPECT_EQ(host.written, "<b>1</b>x\n");

    HTMLDocument doc = HTMLDocument::parse(
        "<html><body class='main' orientation='0'><div id='box' data-x='1'>Hello</div><img id='pic' src='p.gif'>"
        "</body></html>");
    engine.addDocument(doc);
    EXPECT_EQ(engine.evaluate("document.getElementById('box').innerHTML"), "Hello");
    EXPECT_EQ(engine.evaluate("document.getElementById('box').getAttribute('data-x')"), "1");
    EXPECT_EQ(engine.evaluate("document.getElementById('missing')"), "");
    EXPECT_EQ(engine.evaluate("document.getElementsByTagName('img').length"), "1");
    EXPECT_EQ(engine.evaluate("document.body.className"), "main");
    // Parsed images are already loaded: joining the model loads nothing.
    EXPECT_TRUE(host.images.empty());
    engine.run("document.body.setAttribute('orientation', 90);", "o.js");
    EXPECT_EQ(engine.evaluate("document.body.getAttribute('orientation')"), "90");
    engine.run("document.body.removeAttribute('orientation');", "o.js");
    EXPECT_EQ(engine.evaluate("document.body.getAttribute('orientation')"), "");
}

TEST_F(ScriptEngineTest, OrientationScriptsOfAdPagesRun) {
    engine.run("var seen = -1; window.onorientationchange = function () { seen = window.orientation; };", "ad.js");
    EXPECT_EQ(engine.evaluate("window.__defineGetter__('orientation',function(){return 90;});"
                              "window.onorientationchange(); seen"),
              "90");
    EXPECT_EQ(engine.evaluate("window.__defineGetter__('orientation',function(){return -90;});"
                              "window.onorientationchange(); seen"),
              "-90");
}

TEST_F(ScriptEngineTest, LoadEventsReachWindowAndDocumentListeners) {
    engine.run("var order = [];"
               "document.addEventListener('DOMContentLoaded', function () { order.push('ready'); });"
               "window.addEventListener('load', function () { order.push('listener'); });"
               "window.addEventListener('load', function () { throw new Error('bad listener'); });"
               "window.onload = function () { order.push('onload'); };",
               "events.js");
    platform::LogCapture log;
    engine.setReadyState("interactive");
    engine.dispatchEvent("DOMContentLoaded");
    engine.setReadyState("complete");
    engine.dispatchEvent("load");
    EXPECT_EQ(engine.evaluate("order.join(',')"), "ready,onload,listener");
    EXPECT_EQ(engine.evaluate("document.readyState"), "complete");
    EXPECT_TRUE(log.contains("bad listener"));
}

TEST_F(ScriptEngineTest, TimersRunOnTheMainLoopInManualTime) {
    platform::Clock::useManualTime();
    ScriptEngine timed(host);
    timed.run("var log = [];"
              "setTimeout(function (a, b) { log.push('once:' + a + b); }, 1000, 'x', 'y');"
              "var cancelled = setTimeout(function () { log.push('cancelled'); }, 500);"
              "clearTimeout(cancelled);"
              "var n = 0; var every = setInterval(function () { log.push('tick' + (++n)); "
              "  if (n === 3) clearInterval(every); }, 400);"
              "setTimeout(\"log.push('text')\", 2000);"
              "setTimeout(function () { throw new Error('timer failed'); }, 100);",
              "timers.js");
    EXPECT_EQ(timed.activeTimerCount(), 4u);
    platform::LogCapture log;
    platform::RunLoop::main().runFor(0.9);
    EXPECT_EQ(timed.evaluate("log.join(',')"), "tick1,tick2");
    EXPECT_TRUE(log.contains("timer failed"));
    platform::RunLoop::main().runFor(5);
    EXPECT_EQ(timed.evaluate("log.join(',')"), "tick1,tick2,once:xy,tick3,text");
    EXPECT_EQ(timed.activeTimerCount(), 0u);
}

TEST_F(ScriptEngineTest, APageHasAtMostSoManyTimersWaiting) {
    platform::Clock::useManualTime();
    ScriptEngine timed(host);
    platform::LogCapture log;
    const std::size_t limit = ScriptEngine::kMaximumTimers;
    // The flood comes in runs of 250 timers, each far inside the script
    // slice on a busy machine under the sanitizers (a run stopped at the
    // slice would set fewer timers for a reason this test is not about).
    const auto flood = [&](const std::string& name, std::size_t count, const std::string& each) {
        for (std::size_t done = 0; done < count; done += 250) {
            timed.run("for (var i = 0; i < " + std::to_string(std::min<std::size_t>(250, count - done)) +
                          "; i++) " + each + ";",
                      name);
        }
    };
    timed.run("var fired = 0, ids = [];", "flood.js");
    flood("flood.js", limit + 500, "ids.push(setTimeout(function () { fired++; }, 10))");
    timed.run("var refused = ids.filter(function (id) { return id === 0; }).length;"
              "var interval = setInterval(function () { fired += 1000000; }, 10);"
              "clearTimeout(0);",
              "flood.js");
    EXPECT_EQ(timed.activeTimerCount(), limit);
    EXPECT_EQ(timed.evaluate("refused"), "500");
    EXPECT_EQ(timed.evaluate("interval"), "0");
    auto limitLines = [&] {
        int n = 0;
        for (const auto& line : log.lines()) n += line.find("timers waiting") != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(limitLines(), 1) << "logged once, not once per refused timer";
    EXPECT_TRUE(log.contains("WebView page has " + std::to_string(limit) + " timers waiting"));

    platform::RunLoop::main().runFor(1);
    EXPECT_EQ(timed.evaluate("fired"), std::to_string(limit));
    EXPECT_EQ(timed.activeTimerCount(), 0u);

    // With room again timers are set, and a new flood is logged again.
    timed.run("setTimeout(function () { fired++; }, 10);", "again.js");
    flood("again.js", limit, "setTimeout(function () {}, 10)");
    EXPECT_EQ(timed.activeTimerCount(), limit);
    EXPECT_EQ(limitLines(), 2);
    platform::RunLoop::main().runFor(1);
    EXPECT_EQ(timed.evaluate("fired"), std::to_string(limit + 1));
}

TEST_F(ScriptEngineTest, AnEndlessTimerCallbackIsStoppedEachTime) {
    platform::Clock::useManualTime();
    ScriptEngine timed(host, 0.5);
    platform::LogCapture log;
    timed.run("var runs = 0; setInterval(function () { runs++; for (;;) {} }, 1000);", "spin.js");
    platform::RunLoop::main().runFor(2.5);
    EXPECT_EQ(timed.evaluate("runs"), "2");
    EXPECT_TRUE(log.contains("running longer than"));
}

TEST_F(ScriptEngineTest, DestroyingTheEngineCancelsItsTimers) {
    platform::Clock::useManualTime();
    {
        ScriptEngine timed(host);
        timed.run("setTimeout(function () { document.title = 'too late'; }, 100);", "t.js");
    }
    platform::RunLoop::main().runFor(1);
    EXPECT_EQ(host.title, "Initial");
}

TEST_F(ScriptEngineTest, NavigatorAndScreenDescribeTheView) {
    EXPECT_EQ(engine.evaluate("navigator.userAgent"), "Mozilla/5.0 (Test)");
    EXPECT_EQ(engine.evaluate("screen.width + 'x' + window.innerHeight"), "320x50");
    platform::LogCapture log;
    engine.run("console.log('hello', 1);", "c.js");
    EXPECT_TRUE(log.contains("hello 1"));
    EXPECT_EQ(engine.evaluate("typeof console.error"), "function");
}

// Worlds made ahead on a worker: each engine that takes one is a fresh page
// for its own host (nothing of the page before it, the navigator its host's),
// and the next is made ahead again.
TEST(ScriptEngineAheadTest, AWorldMadeAheadIsAFreshPageForTheHostThatTakesIt) {
    const auto waitForOne = [] {
        for (int i = 0; i < 500 && !ScriptEngine::preparedAheadWaiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ScriptEngine::preparedAheadWaiting();
    };
    ScriptEngine::prepareAhead();
    ASSERT_TRUE(waitForOne());
    RecordingHost first;
    {
        ScriptEngine engine(first);
        EXPECT_FALSE(ScriptEngine::preparedAheadWaiting()) << "taken";
        EXPECT_EQ(engine.evaluate("navigator.userAgent + ' ' + navigator.appVersion + ' ' + innerWidth"),
                  "Mozilla/5.0 (Test) 5.0 (Test) 320");
        engine.run("window.leftOver = 1; document.title = 'first';", "first.js");
        EXPECT_EQ(first.title, "first");
    }
    ASSERT_TRUE(waitForOne()) << "the next one is made ahead";
    struct OtherHost : RecordingHost {
        std::string scriptUserAgent() override { return "Mozilla/9.9 (Other)"; }
    } second;
    ScriptEngine engine(second, 0.2);
    EXPECT_EQ(engine.evaluate("typeof window.leftOver"), "undefined");
    EXPECT_EQ(engine.evaluate("navigator.userAgent"), "Mozilla/9.9 (Other)");
    EXPECT_EQ(engine.evaluate("document.title"), "Initial");
    // The page's own time limit holds.
    engine.run("for (;;) {}", "loop.js");
    EXPECT_TRUE(engine.lastRunTimedOut());
}

// Pages let go while the worker runs: their heaps are freed there, one
// after another in the order let go, not on the thread that lets them go.
// What a page's finalizers do then reaches no page and sets no timer, and a
// finalizer that never ends is stopped by the page's time limit, after which
// the worker goes on (the next page still finds a world made ahead).
TEST(ScriptEngineAheadTest, PagesLetGoAreFreedOnTheWorkerWhereTheirFinalizersReachNothing) {
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ScriptEngine::prepareAhead();
    ASSERT_TRUE(waitFor([] { return ScriptEngine::preparedAheadWaiting(); }));
    platform::LogCapture log;
    RecordingHost stuckHost, pageHost;
    {
        // Its finalizer holds the worker for the page's time limit.
        auto stuck = std::make_unique<ScriptEngine>(stuckHost, 2.0);
        ASSERT_EQ(stuck->evaluate("typeof Duktape.fin"), "function");
        stuck->run("Duktape.fin(window.keep = {}, function () { for (;;) {} });", "stuck.js");
        auto page = std::make_unique<ScriptEngine>(pageHost);
        page->run("Duktape.fin(window.keep = {}, function () {"
                  "  document.title = 'gone'; location.href = 'http://gone.test/';"
                  "  setTimeout(function () { console.log('timer after the page'); }, 0);"
                  "  console.log('page finalized');"
                  "});",
                  "page.js");
        stuck.reset();
        page.reset();
        EXPECT_FALSE(log.contains("page finalized")) << "freed here, not on the worker";
    }
    // After the endless one was stopped (a finalizer's error is not reported).
    ASSERT_TRUE(waitFor([&] { return log.contains("page finalized"); }));
    platform::RunLoop::main().runFor(0.1);
    EXPECT_FALSE(log.contains("timer after the page"));
    EXPECT_EQ(pageHost.title, "Initial");
    EXPECT_TRUE(pageHost.navigations.empty());
    EXPECT_TRUE(stuckHost.navigations.empty());
    ASSERT_TRUE(waitFor([] { return ScriptEngine::preparedAheadWaiting(); })) << "the worker goes on";
    RecordingHost next;
    ScriptEngine engine(next);
    EXPECT_EQ(engine.evaluate("typeof window.keep"), "undefined");
}

// A program on its way out stops the worker, which may be freeing a page or
// making a world at that moment: the stop waits for that, frees what the
// worker held, and pages after it make and free their own worlds until the
// worker is asked for again.
TEST(ScriptEngineAheadTest, StoppingTheWorkerWaitsForItsWorkAndLeavesPagesWorking) {
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    platform::LogCapture log;
    ScriptEngine::prepareAhead();
    ASSERT_TRUE(waitFor([] { return ScriptEngine::preparedAheadWaiting(); }));
    {
        RecordingHost host;
        ScriptEngine page(host, 0.5);
        page.run("Duktape.fin(window.keep = {}, function () { console.log('page finalized'); for (;;) {} });",
                 "page.js");
    }  // let go: the worker frees it (for up to the page's time limit) and makes the next world
    ScriptEngine::stopPreparingAhead();
    EXPECT_TRUE(log.contains("page finalized")) << "the stop waited for the page being freed";
    EXPECT_FALSE(ScriptEngine::preparedAheadWaiting());
    ScriptEngine::stopPreparingAhead();  // again: nothing to do
    {
        RecordingHost host;
        ScriptEngine page(host);
        EXPECT_TRUE(page.isValid());
        page.run("Duktape.fin(window.keep = {}, function () { console.log('freed as it goes'); });", "own.js");
    }
    EXPECT_TRUE(log.contains("freed as it goes"));
    EXPECT_FALSE(ScriptEngine::preparedAheadWaiting()) << "taking none asks for none";
    ScriptEngine::prepareAhead();
    EXPECT_TRUE(waitFor([] { return ScriptEngine::preparedAheadWaiting(); })) << "asked for again";
    ScriptEngine::stopPreparingAhead();
}

// Without the worker that makes worlds ahead a page's heap is freed as it
// goes, its finalizers reaching nothing all the same.
TEST(ScriptEngineFreeTest, WithoutTheWorkerAPageIsFreedAsItGoes) {
    // A test that ran before this one in the same process (as a shard of
    // the tests runs them) may have left the worker running.
    ScriptEngine::stopPreparingAhead();
    platform::LogCapture log;
    RecordingHost host;
    {
        ScriptEngine engine(host);
        engine.run("Duktape.fin(window.keep = {}, function () {"
                   "  document.title = 'gone'; setTimeout(function () { console.log('timer after the page'); }, 0);"
                   "  console.log('page finalized');"
                   "});",
                   "page.js");
    }
    EXPECT_TRUE(log.contains("page finalized"));
    platform::RunLoop::main().runFor(0.1);
    EXPECT_FALSE(log.contains("timer after the page"));
    EXPECT_EQ(host.title, "Initial");
}

// A run asks its host for a frame once when it changed what the document
// shows, whatever the kind of change and however many, and never when it
// changed nothing: a page standing still (an idle interval, a sensor's
// sample it ignores) must cost no frames.
TEST(ScriptEngineFrameTest, EachRunThatChangesTheDocumentAsksOneFrameAndOneThatChangesNothingAsksNone) {
    enum class How { Evaluate, Run, Event };
    struct Case {
        const char* name;
        const char* setup;  // run first, its frame not counted
        const char* script;  // or, for How::Event, the event dispatched
        How how;
        int frames;
    };
    const Case cases[] = {
        // Every kind of change to what is in the document: one frame.
        {"an attribute added", "", "box.setAttribute('title', 'x')", How::Evaluate, 1},
        {"an attribute changed", "", "box.setAttribute('class', 'b')", How::Evaluate, 1},
        {"an attribute removed", "", "box.removeAttribute('class')", How::Evaluate, 1},
        {"the class name", "", "box.className = 'b'", How::Evaluate, 1},
        {"the id", "", "box.id = 'other'", How::Evaluate, 1},
        {"an image's source", "", "pic.src = 'b.png'", How::Evaluate, 1},
        {"a style property", "", "box.style.left = '10px'", How::Evaluate, 1},
        {"a style property changed", "box.style.left = '10px'", "box.style.left = '11px'", How::Evaluate, 1},
        {"a style's text", "", "box.style.cssText = 'color: blue'", How::Evaluate, 1},
        {"a style property deleted", "box.style.top = '1px'", "delete box.style.top", How::Evaluate, 1},
        {"a text node's value", "", "box.firstChild.nodeValue = 'new'", How::Evaluate, 1},
        {"a text node's data", "", "box.firstChild.data = 'new'", How::Evaluate, 1},
        {"an element's text", "", "box.textContent = 'new'", How::Evaluate, 1},
        {"an element's inner text", "", "box.innerText = 'new'", How::Evaluate, 1},
        {"an element's markup", "", "box.innerHTML = '<b>bold</b>'", How::Evaluate, 1},
        {"an element appended", "", "document.body.appendChild(document.createElement('span'))", How::Evaluate, 1},
        {"a text appended", "", "box.appendChild(document.createTextNode('more'))", How::Evaluate, 1},
        {"an element inserted", "", "document.body.insertBefore(document.createElement('span'), box)",
         How::Evaluate, 1},
        {"an element removed", "", "document.body.removeChild(para)", How::Evaluate, 1},
        {"an element replaced", "", "document.body.replaceChild(document.createElement('span'), para)",
         How::Evaluate, 1},
        {"an element built apart, then put in", "",
         "var d = document.createElement('div'); d.setAttribute('a', 'b'); d.style.left = '1px';"
         " d.innerHTML = '<i>x</i>'; document.body.appendChild(d)",
         How::Evaluate, 1},
        {"many changes in one run", "",
         "for (var i = 0; i < 50; i++) { box.style.left = i + 'px'; box.setAttribute('data-i', i); }",
         How::Evaluate, 1},
        {"a change, then an error", "", "box.className = 'b'; throw new Error('after')", How::Evaluate, 1},
        {"a change by a script run as the page loads", "", "box.className = 'b'", How::Run, 1},
        {"a change by an event's listener", "window.addEventListener('load', function () { box.className = 'b'; })",
         "load", How::Event, 1},
        // Nothing that is shown changed: no frame.
        {"a run that only computes", "", "var x = 1; x + 1", How::Evaluate, 0},
        {"a run that reads the document", "",
         "box.getAttribute('class') + box.style.left + box.textContent + box.innerHTML + document.body.innerHTML"
         " + document.getElementsByTagName('p').length",
         How::Evaluate, 0},
        {"an attribute set to its value", "", "box.setAttribute('class', 'a')", How::Evaluate, 0},
        {"the class name set to its value", "", "box.className = 'a'", How::Evaluate, 0},
        {"an attribute it does not have removed", "", "box.removeAttribute('lang')", How::Evaluate, 0},
        {"a style property set to its value", "box.style.left = '10px'", "box.style.left = '10px'", How::Evaluate,
         0},
        {"a style property never set deleted", "", "delete box.style.bottom", How::Evaluate, 0},
        {"a text set to what it is", "", "box.textContent = 'text'; box.firstChild.nodeValue = 'text'",
         How::Evaluate, 0},
        {"an element apart from the document changed", "",
         "var d = document.createElement('div'); d.setAttribute('a', 'b'); d.style.left = '1px';"
         " d.appendChild(document.createTextNode('x')); d.innerHTML = '<i>x</i>'; d.firstChild.className = 'c';"
         " d.removeChild(d.firstChild); new Image().src = 'c.png'",
         How::Evaluate, 0},
        {"a removed element changed", "document.body.removeChild(para)",
         "para.className = 'b'; para.style.left = '1px'; para.firstChild.nodeValue = 'gone'", How::Evaluate, 0},
        {"the title and a cookie", "", "document.title = 'T'; document.cookie = 'a=b'", How::Evaluate, 0},
        {"an error before any change", "", "throw new Error('nothing')", How::Evaluate, 0},
        {"a script run as the page loads that changes nothing", "", "var y = 2;", How::Run, 0},
        {"an event nobody listens to", "", "load", How::Event, 0},
        {"an event whose listener changes nothing", "window.addEventListener('load', function () { var z = 3; })",
         "load", How::Event, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        ScriptEngine engine{host};
        engine.addDocument(HTMLDocument::parse("<body><div id='box' class='a'>text</div><p id='para'>para</p>"
                                               "<img id='pic' src='a.png'></body>"));
        engine.run("var box = document.getElementById('box'), para = document.getElementById('para'),"
                   " pic = document.getElementById('pic');",
                   "names.js");
        engine.run(c.setup, "setup.js");
        host.changes = 0;
        switch (c.how) {
        case How::Evaluate:
            engine.evaluate(c.script);
            break;
        case How::Run:
            engine.run(c.script, "page.js");
            break;
        case How::Event:
            engine.dispatchEvent(c.script);
            break;
        }
        EXPECT_EQ(host.changes, c.frames);
    }
}

// Two engines on one thread, one run inside the other's (a host whose call
// runs a second engine): the outer run keeps its own slice and its own
// page's stop flag once the inner run has ended, whether it spins in its
// own instructions or inside one built-in's long loop.
TEST(ScriptEngineFrameTest, ARunInsideAnotherEnginesRunLeavesTheOuterRunItsSliceAndItsStopFlag) {
    struct NestingHost : RecordingHost {
        ScriptEngine* inner = nullptr;
        std::shared_ptr<std::atomic<bool>> outerStop;
        bool letGo = false;
        std::string innerAnswer;
        // The outer page's script asks for a frame: the host runs the other engine.
        void scriptLoadFrame(const std::string&) override {
            innerAnswer = inner->evaluate("var s = 0; for (var i = 0; i < 1000; i++) s += i; s");
            if (letGo) outerStop->store(true);
        }
    };
    platform::LogCapture log;
    RecordingHost innerHost;
    ScriptEngine inner{innerHost};
    struct Case {
        const char* name;
        const char* spin;
        bool letGo;  // the outer page is let go by the host's call, after the inner run
    };
    const Case cases[] = {
        {"spinning past its slice", "for (;;) {}", false},
        {"let go, spinning", "for (;;) {}", true},
        {"let go inside one built-in's loop", "for (;;) { /(a|aa)*b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'); }",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestingHost host;
        host.inner = &inner;
        host.outerStop = std::make_shared<std::atomic<bool>>(false);
        host.letGo = c.letGo;
        ScriptEngine outer{host};
        outer.setStopFlag(host.outerStop);
        const std::string script = std::string("var f = document.createElement('iframe'); f.src = 'x';"
                                               " document.body.appendChild(f); ") +
                                   c.spin;
        EXPECT_FALSE(outer.run(script, "spin.js"));
        EXPECT_EQ(host.innerAnswer, "499500") << "the inner run ran to its end";
        EXPECT_TRUE(outer.lastRunTimedOut()) << "the outer run was stopped";
        EXPECT_EQ(outer.evaluate("'after'"), c.letGo ? "" : "after") << "a page let go runs nothing more";
    }
    EXPECT_EQ(inner.evaluate("'still'"), "still");
}

TEST_F(ScriptEngineTest, TheDocumentIsATreeThatScriptsChangeAndThatIsWrittenOutAsTheyLeftIt) {
    engine.addDocument(HTMLDocument::parse(
        "<html><head><title>T</title><style>p { color: red }</style></head>"
        "<body><p id='a' style='margin:0'>One &amp; <b>two</b></p><script>var x = '<p>';</script>"
        "<ul><li>first<li>second</ul><form><input type='submit' value='Go'></form></body></html>"));
    EXPECT_EQ(engine.evaluate("document.getElementById('a').innerHTML"), "One &amp; <b>two</b>");
    EXPECT_EQ(engine.evaluate("document.getElementById('a').textContent"), "One & two");
    EXPECT_EQ(engine.evaluate("document.getElementsByTagName('li')[1].parentNode.tagName"), "UL");
    EXPECT_EQ(engine.evaluate("document.getElementsByTagName('li')[0].childNodes.length"), "1");

    std::string html = engine.documentHTML(100, 1000).html;
    // Scripts are left out; style text stays as written; a form's button shows its label.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<style>p { color: red }</style>"), std::string::npos) << html;
    EXPECT_NE(html.find("<ul><li>first</li><li>second</li></ul>"), std::string::npos) << html;
    EXPECT_NE(html.find("<button type=\"submit\" value=\"Go\">Go</button>"), std::string::npos) << html;

    engine.run("var p = document.getElementById('a'); p.style.backgroundColor = 'red';"
               "p.innerHTML = '<i>new</i> <b>text</b>'; p.setAttribute('title', 'say \"hi\"');"
               "document.body.appendChild(document.createTextNode('<tail>'));",
               "change.js");
    html = engine.documentHTML(100, 1000).html;
    EXPECT_NE(html.find("<p id=\"a\" title=\"say &quot;hi&quot;\" style=\"margin:0;background-color:red\">"
                        "<i>new</i> <b>text</b></p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("&lt;tail&gt;</body>"), std::string::npos) << html;

    // Past its bounds the document is cut, and says so.
    ScriptEngine::Markup cut = engine.documentHTML(3, 1000);
    EXPECT_TRUE(cut.tooDeep);
    EXPECT_EQ(cut.html.find("<b>"), std::string::npos);
    EXPECT_TRUE(engine.documentHTML(100, 5).tooMany);
}

}  // namespace

// Scripts compiled ahead on the worker: a script does the same whether its
// compiled form was ready, never asked for, or could not be made (then it
// fails on the page as it always did), down to the names and lines its
// errors carry and what it logs.
TEST(ScriptEngineCompileAheadTest, AScriptDoesTheSameWhetherItWasCompiledAheadOrNot) {
    using Compiled = ScriptEngine::CompiledAhead;
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    // Global declarations, hoisting, closures, a regular expression, strict
    // code, errors that carry the script's name and lines.
    const std::string works =
        "var counter = 1;\n"
        "function add(n) { counter += n; return counter; }\n"
        "add(2);\n"
        "document.title = 'title ' + counter + ' ' + /a+b/.test('xaab') + ' ' + hoisted();\n"
        "function hoisted() { return 'hoisted'; }\n"
        "window.later = function () {\n"
        "  try { null.x; } catch (e) { return e.name + ' ' + e.lineNumber + ' ' + e.fileName; }\n"
        "};\n"
        "(function () { 'use strict'; try { undeclared = 1; } catch (e) { window.strictError = e.name; } })();\n"
        "setTimeout(function () { document.title += ' timer'; }, 0);\n"
        "counter * 10;\n";
    const std::string throws =
        "document.title = 'before';\n"
        "var reached = 1;\n"
        "throw new TypeError('thrown at line 3');\n"
        "reached = 2;\n";
    const std::string broken = "document.title = 'never';\nvar x = ;\n";
    const std::string probe =
        "[document.title, typeof add, typeof hoisted, typeof counter === 'undefined' ? '-' : counter,"
        " window.later ? later() : '-', window.strictError, typeof reached === 'undefined' ? '-' : reached].join('|')";

    struct Case {
        const char* name;
        const std::string* code;
        bool ask;           // compiled ahead first
        Compiled expected;  // what the worker made of it
    };
    const Case cases[] = {
        {"ready", &works, true, Compiled::Ready},
        {"never asked for", &works, false, Compiled::NotAsked},
        {"throws", &throws, true, Compiled::Ready},
        {"does not compile", &broken, true, Compiled::Failed},
    };
    struct Outcome {
        bool completed;
        std::string state;
        std::vector<std::string> log;
    };
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Its own name per case, so that nothing of a case before is found.
        const std::string name = std::string("http://example.test/") + std::to_string(++caseNumber) + ".js";
        const auto runOnce = [&] {
            platform::LogCapture log;
            RecordingHost host;
            ScriptEngine engine(host);
            Outcome outcome;
            outcome.completed = engine.run(*c.code, name);
            platform::RunLoop::main().runFor(0.05);  // its timer
            outcome.state = engine.evaluate(probe);
            outcome.log = log.lines();
            return outcome;
        };
        ASSERT_EQ(ScriptEngine::compiledAhead(*c.code, name), Compiled::NotAsked);
        const std::size_t loadsBefore = ScriptEngine::runsCompiledAhead();
        const Outcome compiledHere = runOnce();
        EXPECT_EQ(ScriptEngine::runsCompiledAhead(), loadsBefore);
        if (c.ask) {
            ScriptEngine::compileAhead(*c.code, name);
            ASSERT_TRUE(waitFor([&] { return ScriptEngine::compiledAhead(*c.code, name) != Compiled::Compiling; }));
        }
        EXPECT_EQ(ScriptEngine::compiledAhead(*c.code, name), c.expected);
        const Outcome second = runOnce();
        EXPECT_EQ(ScriptEngine::runsCompiledAhead(), loadsBefore + (c.expected == Compiled::Ready ? 1 : 0))
            << "loaded only what was ready";
        EXPECT_EQ(second.completed, compiledHere.completed);
        EXPECT_EQ(second.state, compiledHere.state);
        EXPECT_EQ(second.log, compiledHere.log);
        // Another name, or other text, finds nothing of it.
        EXPECT_EQ(ScriptEngine::compiledAhead(*c.code, name + "?"), Compiled::NotAsked);
        EXPECT_EQ(ScriptEngine::compiledAhead(*c.code + " ", name), Compiled::NotAsked);
    }
    // What the script left, checked once in full (the comparison above is
    // only worth as much as this).
    RecordingHost host;
    ScriptEngine engine(host);
    EXPECT_TRUE(engine.run(works, "http://example.test/1.js"));
    EXPECT_EQ(engine.evaluate(probe),
              "title 3 true hoisted|function|function|3|TypeError 7 http://example.test/1.js|ReferenceError|-");
    ScriptEngine::stopPreparingAhead();
}

// The worker's compiled scripts are bounded: one text too long is not
// taken (it is compiled where it runs), and the least recently used go
// when the budget is reached. Stopping drops them all.
TEST(ScriptEngineCompileAheadTest, WhatIsKeptIsBoundedAndStoppingDropsIt) {
    using Compiled = ScriptEngine::CompiledAhead;
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    const std::string tooLong(ScriptEngine::kMaximumCompiledAheadLength + 1, ' ');
    ScriptEngine::compileAhead(tooLong, "long.js");
    EXPECT_EQ(ScriptEngine::compiledAhead(tooLong, "long.js"), Compiled::NotAsked);

    // Texts of a sixth of the budget less a little: six fit with their
    // compiled forms (a comment compiles to almost nothing), a seventh drops
    // the least recently used.
    const std::size_t length = ScriptEngine::kCompiledAheadBudget / 6 - 4096;
    ASSERT_LE(length, ScriptEngine::kMaximumCompiledAheadLength);
    std::vector<std::string> texts;
    for (int i = 0; i < 7; ++i) {
        std::string text = "var n" + std::to_string(i) + " = " + std::to_string(i) + ";//";
        text.resize(length, 'x');
        texts.push_back(std::move(text));
    }
    for (int i = 0; i < 6; ++i) {
        ScriptEngine::compileAhead(texts[i], "part.js");
        ASSERT_TRUE(waitFor([&] { return ScriptEngine::compiledAhead(texts[i], "part.js") == Compiled::Ready; }));
    }
    RecordingHost host;
    ScriptEngine engine(host);
    const std::size_t loads = ScriptEngine::runsCompiledAhead();
    EXPECT_TRUE(engine.run(texts[0], "part.js"));
    EXPECT_EQ(ScriptEngine::runsCompiledAhead(), loads + 1) << "the first is now the most recently used";
    ScriptEngine::compileAhead(texts[6], "part.js");
    ASSERT_TRUE(waitFor([&] { return ScriptEngine::compiledAhead(texts[6], "part.js") == Compiled::Ready; }));
    EXPECT_EQ(ScriptEngine::compiledAhead(texts[0], "part.js"), Compiled::Ready);
    EXPECT_EQ(ScriptEngine::compiledAhead(texts[1], "part.js"), Compiled::NotAsked) << "the least recently used";
    EXPECT_EQ(ScriptEngine::compiledAhead(texts[2], "part.js"), Compiled::Ready);

    // Stopping drops them, and tells at once whoever waits.
    ScriptEngine::compileAhead(texts[1], "part.js");
    bool told = !ScriptEngine::whenCompiledAhead(texts[1], "part.js", [&told] { told = true; });
    ScriptEngine::stopPreparingAhead();
    EXPECT_EQ(ScriptEngine::compiledAhead(texts[0], "part.js"), Compiled::NotAsked);
    platform::RunLoop::main().runFor(0.05);
    EXPECT_TRUE(told);
    EXPECT_FALSE(ScriptEngine::whenCompiledAhead(texts[0], "part.js", [] {})) << "none compiling: go on at once";
}

namespace {

// Each run of page script stops at its slice of CPU, whatever the page's
// time limit; and each rule of a page's budget, on its own, ends the page:
// its host is told once, its timers go, nothing of it runs again. Spread
// out past the window, the same runs are forgiven; an engine without a
// budget only has its runs stopped.
TEST(ScriptEngineBudgetTest, EachRuleOfTheBudgetEndsThePageOnceAndSpreadOutRunsAreForgiven) {
    using Budget = ScriptEngine::Budget;
    // Runs stopped at the slice use a slice each, give or take the engine's
    // checks: two stay within two and a half, a third goes past.
    const std::string busy = "for (;;) {}";
    const double twoAndAHalf = ScriptEngine::kScriptSlice * 2.5;
    struct Case {
        const char* name;
        std::optional<Budget> budget;
        std::string code;      // run once each round
        double apart;          // platform seconds between runs
        int rounds;
        int endsAfter;         // the round (from 1) after which the page has ended; 0: never
        const char* reason;    // in what the host is told
    };
    const Case cases[] = {
        {"runs stopped at the slice", Budget{10, 100, 100, 3}, "for (;;) {}", 1, 5, 3, "runs stopped"},
        {"CPU within the window", Budget{10, twoAndAHalf, 100, 100}, busy, 1, 5, 3, "within 10 s"},
        {"the same runs spread past the window", Budget{10, twoAndAHalf, 100, 100}, busy, 11, 5, 0, nullptr},
        {"CPU in all, however spread", Budget{1, 100, twoAndAHalf, 100}, busy, 2, 5, 3, "in all"},
        {"no budget: every run stopped, none ends the page", std::nullopt, "for (;;) {}", 1, 5, 0, nullptr},
    };
    platform::Clock::useManualTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        RecordingHost host;
        ScriptEngine engine(host, 300);  // a generous limit: the slice stops runs first
        if (c.budget) engine.setBudget(*c.budget);
        engine.run("var fired = 0; setInterval(function () { fired++; }, 100000);", "timer.js");
        for (int round = 1; round <= c.rounds; ++round) {
            const bool endedBefore = engine.budgetExceeded();
            engine.run(c.code, "page.js");
            // Stopped at its slice (not by how long it took, which a busy
            // machine decides), until the page has ended and runs no more.
            if (!endedBefore) {
                EXPECT_TRUE(engine.lastRunTimedOut()) << "round " << round;
            }
            const bool ended = c.endsAfter != 0 && round >= c.endsAfter;
            EXPECT_EQ(engine.budgetExceeded(), ended) << "round " << round;
            EXPECT_EQ(host.exceeded.size(), ended ? 1u : 0u) << "round " << round;
            platform::Clock::advance(c.apart);
        }
        if (c.endsAfter != 0) {
            ASSERT_EQ(host.exceeded.size(), 1u);
            EXPECT_NE(host.exceeded[0].find(c.reason), std::string::npos) << host.exceeded[0];
            EXPECT_TRUE(log.contains("WebView page unloaded"));
            EXPECT_EQ(engine.activeTimerCount(), 0u);
            EXPECT_FALSE(engine.run("document.title = 'ran';", "after.js"));
            EXPECT_EQ(engine.evaluate("setTimeout(function () {}, 1); 1 + 1"), "");
            EXPECT_EQ(engine.activeTimerCount(), 0u);
            EXPECT_EQ(host.title, "Initial");
        } else {
            EXPECT_EQ(engine.activeTimerCount(), 1u);
            EXPECT_EQ(engine.evaluate("1 + 1"), "2");
        }
        EXPECT_GT(engine.scriptCPUSeconds(), 0);
    }
}

}  // namespace

namespace {

// Calls tiny to write that work in proportion to what they are given: a
// sort of an object's keys, an array's elements unpacked onto the stack,
// a non-ASCII text scanned to a character, texts and buffers made,
// converted, compared and copied, a collection, a page's text handed to
// its host. One call of each ran to its end between two of the engine's
// checks, a loop of a few instructions around it for thousands of calls.
// Each now reports its work: a loop of it is stopped at its slice by the
// work the engine counted, which the tests see with the CPU backstop off
// (a run stopped by CPU alone would run on to its real-time limit and
// count too little). Nothing here depends on how fast the machine is.
struct CostlyLoop {
    const char* name;
    // Run until it answers "ready": what the loop works on, made a piece a
    // run (within a slice each).
    std::string setup;
    // The loop's body (`i` counts its turns).
    std::string body;
    // What the host may have been handed.
    std::function<void(const RecordingHost&)> check = nullptr;
};

// `name` of 2 MiB.
std::string TwoMiB(const std::string& name) { return "var " + name + " = 'x'.repeat(2097152); 'ready'"; }

void ExpectEachLoopStoppedByItsWork(const std::vector<CostlyLoop>& cases) {
    platform::Clock::useManualTime();
    for (const CostlyLoop& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        RecordingHost host;
        // The real-time limit only ends a case whose work is not counted.
        ScriptEngine engine(host, 120);
        engine.setCPUBackstop(false);
        std::string ready;
        for (int run = 0; run < 100 && ready != "ready"; ++run) ready = engine.evaluate(c.setup, "setup.js");
        ASSERT_EQ(ready, "ready");
        EXPECT_FALSE(engine.run("for (var i = 0; ; i++) { " + c.body + " }", "loop.js"));
        EXPECT_TRUE(engine.lastRunTimedOut());
        EXPECT_GE(engine.lastRunWork(), ScriptEngine::kScriptSlice);
        // And stopped soon after: work counted far past the slice is a
        // check that came thousands of calls late (a loop of collections
        // was counted 160 slices' work before it was stopped). One call of
        // some of these counts tens of slices in one report.
        EXPECT_LT(engine.lastRunWork(), 80 * ScriptEngine::kScriptSlice);
        if (c.check) c.check(host);
        // What the host refused, or cut, is logged once.
        std::size_t refusals = 0;
        for (const auto& line : log.lines()) {
            refusals += line.find("from a script") != std::string::npos || line.find("by a script") != std::string::npos ||
                                line.find("document.write of") != std::string::npos ||
                                line.find("set a title") != std::string::npos
                            ? 1
                            : 0;
        }
        EXPECT_EQ(refusals, c.check ? 1u : 0u) << testing::PrintToString(log.lines());
    }
    platform::Clock::useRealTime();
}

TEST(ScriptEngineCountedWorkTest, ALoopOfACostlyBuiltInIsStoppedAtItsSliceByTheWorkCounted) {
    // An array `a` of `count` numbers after `first`, 50,000 pushed a run;
    // `then` runs once it is whole.
    const auto array = [](int count, const std::string& first = "", const std::string& then = "") {
        const std::string n = std::to_string(count);
        return "if (!this.a) a = [" + first + "]; for (var k = 0; k < 50000 && a.length < " + n +
               "; k++) a.push(a.length & 127); if (a.length >= " + n + ") { " + then + " } a.length < " + n +
               " ? 'more' : 'ready'";
    };
    const std::string keys = "var o = {}; for (var k = 20000; k > 0; k--) o[k] = 1; 'ready'";
    ExpectEachLoopStoppedByItsWork({
        {"Object.keys of 20,000 keys in descending order", keys, "Object.keys(o);"},
        {"for-in over them", keys, "for (var key in o) break;"},
        {"JSON.stringify of them", keys, "JSON.stringify(o);"},
        {"Math.max.apply of 500,000 elements", array(500000), "Math.max.apply(null, a);"},
        {"String.fromCharCode.apply of 500,000 elements", array(500000), "String.fromCharCode.apply(null, a);"},
        {"Reflect.apply of 500,000 elements", array(500000), "Reflect.apply(Math.min, null, a);"},
        {"a bound function of 200,000 arguments",
         array(200000, "null", "if (!this.f) f = Function.prototype.bind.apply(Math.max, a);"), "f();"},
        {"charCodeAt at spread places of 4 MB with one non-ASCII character",
         "var s = '\\u00e9' + 'x'.repeat(4000000); var p = [100000, 900000, 1700000, 2500000, 3300000, 3900000];"
         " 'ready'",
         "s.charCodeAt(p[i % 6]);"},
        {"substring at spread places of 4 MB with one non-ASCII character",
         "var s = '\\u00e9' + 'x'.repeat(4000000); var p = [100000, 900000, 1700000, 2500000, 3300000, 3900000];"
         " 'ready'",
         "s.substring(p[i % 6], p[i % 6] + 1);"},
        {"a string of 2 MiB made again and again", TwoMiB("s"), "var t = s + i;"},
        {"a string of 2 MiB repeated again and again", "'ready'", "var t = 'xy'.repeat(1048576);"},
        {"a 2 MiB buffer made again and again", "'ready'", "var b = new ArrayBuffer(2097152);"},
        {"2 MiB in upper case", TwoMiB("s"), "s.toUpperCase();"},
        {"2 MiB encoded as a URI component", TwoMiB("s"), "encodeURIComponent(s);"},
        {"2 MiB quoted as JSON", TwoMiB("s"), "JSON.stringify(s);"},
        {"2 MiB of digits read as a number", "var s = '1'.repeat(2097152); 'ready'", "parseFloat(s);"},
        {"two 4 MB texts compared", "var s = 'x'.repeat(4000000), t = s + 'b'; s += 'a'; 'ready'", "s < t;"},
        {"a 4 MB text that starts with itself", "var s = 'x'.repeat(4000000); 'ready'", "s.startsWith(s);"},
        {"2 MiB of bytes copied", "var d = new Uint8Array(2097152), e = new Uint8Array(2097152); 'ready'",
         "d.set(e);"},
        // A collection cannot be stopped part way, and the CPU it takes is
        // not what stops a run (a busy machine makes it several times
        // dearer): its work is counted, and checked at the next
        // instruction (a loop of a few instructions around one reached the
        // next check thousands of collections later, seconds past its slice).
        {"a heap of 60,000 objects collected again and again",
         "if (!this.keep) keep = []; for (var k = 0; k < 5000 && keep.length < 60000; k++) keep.push({n: k});"
         " keep.length < 60000 ? 'more' : 'ready'",
         "Duktape.gc();"},
    });
}

TEST(ScriptEngineCountedWorkTest, ALoopOfAPagesTextHandedToItsHostIsStoppedAtItsSliceByTheWorkCounted) {
    // Each is refused whole: the host is handed none of it.
    const auto nothingHanded = [](const RecordingHost& host) {
        EXPECT_TRUE(host.navigations.empty());
        EXPECT_TRUE(host.frames.empty());
        EXPECT_TRUE(host.images.empty());
        EXPECT_TRUE(host.written.empty());
        EXPECT_TRUE(host.cookie.empty());
    };
    ExpectEachLoopStoppedByItsWork({
        {"location of 2 MiB", TwoMiB("s"), "location.href = s;", nothingHanded},
        {"an image of 2 MiB", TwoMiB("s"), "new Image().src = s;", nothingHanded},
        {"a frame of 2 MiB",
         TwoMiB("s") + "; var f = document.createElement('iframe'); document.body.appendChild(f); 'ready'",
         "f.src = s;", nothingHanded},
        {"document.write of 2 MiB", TwoMiB("s"), "document.write(s);", nothingHanded},
        {"a cookie of 2 MiB", TwoMiB("s"), "document.cookie = s;", nothingHanded},
        {"a title of 2 MiB", TwoMiB("s"), "document.title = s;",
         [](const RecordingHost& host) { EXPECT_EQ(host.title, std::string(HTMLDocument::kMaximumTitleLength, 'x')); }},
        // Markup is refused one element past what innerHTML builds, not
        // after all of it is parsed (200,000 elements took 2.6 s a call),
        // and its text read is the run's work.
        {"innerHTML of 200,000 elements refused", "var d = document.createElement('div'), s = '<p>'.repeat(300000); 'ready'",
         "try { d.innerHTML = s; } catch (e) {}"},
        // A tag's attribute names are not each looked up along all before
        // it (150,000 of them in 1 MiB were minutes of comparisons).
        {"innerHTML of one tag of 100,000 names",
         "if (!this.n) n = []; for (var k = 0; k < 20000 && n.length < 100000; k++) n.push('a' + n.length);"
         " if (n.length >= 100000 && !this.s) { s = '<p ' + n.join(' ') + '>'; d = document.createElement('div'); }"
         " this.s ? 'ready' : 'more'",
         "d.innerHTML = s;"},
    });
}

// The texts a call of the cases below works on, made a piece a run.
// `re` a class of 20,000 characters apart (20,000 ranges) and `h` 4,000
// characters it has none of.
constexpr const char* kWideClass =
    "if (!this.codes) codes = []; for (var k = 0; k < 5000 && codes.length < 20000; k++)"
    " codes.push(0x4e00 + 2 * codes.length); if (codes.length >= 20000 && !this.re) {"
    " re = new RegExp('[' + String.fromCharCode.apply(null, codes) + ']'); h = 'a'.repeat(4000); }"
    " this.re ? 'ready' : 'more'";
// `s`: 16,384 parts of 31 bytes after a '|' each, whose texts the string
// table's hash adds up alike (it skips bytes: 15 blocks of "zE" or "YF").
constexpr const char* kPartsThatHashAlike =
    "if (!this.u) { u = new Uint8Array(16384 * 31); i = 0; }"
    " for (var k = 0; k < 2000 && i < 16384; k++, i++) { var o = i * 31; u[o] = 124;"
    " for (var b = 0; b < 15; b++) { var one = (i >> b) & 1; u[o + 1 + 2 * b] = one ? 89 : 122;"
    " u[o + 2 + 2 * b] = one ? 70 : 69; } }"
    " if (i >= 16384 && !this.s) s = new TextDecoder().decode(u); this.s ? 'ready' : 'more'";

// One call of a built-in whose loop works in proportion to what the page
// gave it, tiny as that is, is stopped inside itself once the work it
// counted reaches the slice: a pattern compiled (under /i each class's
// ranges folded to their case; a group's counted repeat made as that many
// copies), a step of the matcher that walks a wide class or compares a
// back reference, texts interned along one hash chain. Each case makes its
// input in runs within a slice, then makes the one call: an answer "done"
// would be the call gone to its end uncounted.
TEST(ScriptEngineCountedWorkTest, OneCostlyCallIsStoppedInsideItselfByTheWorkCounted) {
    struct Case {
        const char* name;
        std::string setup;  // run until it answers "ready"
        std::string call;
    };
    const Case cases[] = {
        {"a case-insensitive pattern of 60 classes of every character compiled",
         "var src = '[\\\\u0000-\\\\uffff]'.repeat(60); 'ready'", "new RegExp(src, 'i');"},
        {"a group of 400 choices repeated up to 1000 times compiled",
         "var src = '(?:' + '(?:ab|cd)'.repeat(400) + '){0,1000}'; 'ready'", "new RegExp(src);"},
        {"a class of 20,000 characters matched along 4,000", kWideClass, "re.test(h);"},
        {"a back reference along 8,000 characters", "var h = 'a'.repeat(8000); var re = /^(a*)(?:\\1)*c/; 'ready'",
         "re.test(h);"},
        {"a split into 16,384 texts that hash alike", kPartsThatHashAlike, "s.split('|');"},
    };
    platform::Clock::useManualTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        RecordingHost host;
        // With the CPU backstop off a run is stopped only once its counted
        // work reaches the slice; the real-time limit ends one uncounted.
        ScriptEngine engine(host, 120);
        engine.setCPUBackstop(false);
        std::string ready;
        for (int run = 0; run < 100 && ready != "ready"; ++run) ready = engine.evaluate(c.setup, "setup.js");
        ASSERT_EQ(ready, "ready");
        EXPECT_EQ(engine.evaluate(c.call + " 'done'", "call.js"), "");
        EXPECT_TRUE(engine.lastRunTimedOut());
        EXPECT_GE(engine.lastRunWork(), ScriptEngine::kScriptSlice);
        EXPECT_TRUE(log.contains("running longer than")) << testing::PrintToString(log.lines());
    }
    platform::Clock::useRealTime();
}

// The engine runs the page's own code outside the page's scripts too: the
// markup written for each frame reads the page's nodes with built-ins the
// page may have replaced (or accessors it put on its nodes), and so does
// the building of elements a script wrote. Each such run is a run of the
// page's: stopped at its slice (not at the real-time limit), charged to
// its budget, so that the third ends it.
TEST(ScriptEngineCountedWorkTest, ThePagesCodeWhereTheEngineWritesOrBuildsTheDocumentIsARunOfThePages) {
    struct Case {
        const char* name;
        std::string setup;  // run until it answers "ready"
        std::function<void(ScriptEngine&)> work;
    };
    const auto markup = [](ScriptEngine& engine) { EXPECT_EQ(engine.documentHTML(100, 1000).html, ""); };
    const auto build = [](ScriptEngine& engine) { engine.addDocument(HTMLDocument::parse("<b>x</b>")); };
    const Case cases[] = {
        // The writer reads a text node's own field, not its public accessors,
        // but the page can reach that field too.
        {"an accessor on a text node the markup writer reads",
         "var t = document.createTextNode('x'); Object.defineProperty(t, '_value', { get: function () { for (;;) {} } });"
         " document.body.appendChild(t); 'ready'",
         markup},
        {"a built-in the markup writer uses, replaced", "String.prototype.toLowerCase = function () { for (;;) {} }; 'ready'",
         markup},
        {"a built-in the document's builder uses, replaced", "Array.prototype.push = function () { for (;;) {} }; 'ready'",
         build},
    };
    platform::Clock::useManualTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        RecordingHost host;
        // The real-time limit would end a run that is not the page's.
        ScriptEngine engine(host, 120);
        engine.setBudget(ScriptEngine::Budget{});
        ASSERT_EQ(engine.evaluate(c.setup, "setup.js"), "ready");
        for (int pass = 0; pass < ScriptEngine::Budget{}.overruns; ++pass) {
            SCOPED_TRACE(pass);
            EXPECT_TRUE(host.exceeded.empty());
            c.work(engine);
            EXPECT_TRUE(engine.lastRunTimedOut());
        }
        ASSERT_EQ(host.exceeded.size(), 1u);
        EXPECT_NE(host.exceeded[0].find("runs stopped"), std::string::npos) << host.exceeded[0];
        EXPECT_TRUE(log.contains("running longer than")) << testing::PrintToString(log.lines());
    }
    platform::Clock::useRealTime();
}

// A page let go while its run works (its thread's stop flag set from the
// main loop) is stopped at the engine's next report of work, inside the
// call under way, long before its slice: its thread is given back at once.
// No run of it starts after, and nothing is logged of it.
TEST(ScriptEngineCountedWorkTest, ARunOfAPageLetGoEndsAtItsNextReportOfWork) {
    // The title set is where the page is let go.
    struct LettingGoHost : RecordingHost {
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        void scriptSetTitle(const std::string& t) override {
            RecordingHost::scriptSetTitle(t);
            if (t == "go") *stop = true;
        }
    };
    struct Case {
        const char* name;
        std::string setup;
        std::string call;
    };
    const Case cases[] = {
        {"an endless loop", "'ready'", "for (;;) {}"},
        {"a backtracking pattern", "var s = 'a'.repeat(40); 'ready'", "/(a|aa)*b/.test(s);"},
        {"a case-insensitive pattern compiled", "var src = '[\\\\u0000-\\\\uffff]'.repeat(60); 'ready'",
         "new RegExp(src, 'i');"},
        {"a class of 20,000 characters matched", kWideClass, "re.test(h);"},
        {"a split into texts that hash alike", kPartsThatHashAlike, "s.split('|');"},
    };
    platform::Clock::useManualTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        LettingGoHost host;
        ScriptEngine engine(host, 120);
        engine.setCPUBackstop(false);
        engine.setStopFlag(host.stop);
        std::string ready;
        for (int run = 0; run < 100 && ready != "ready"; ++run) ready = engine.evaluate(c.setup, "setup.js");
        ASSERT_EQ(ready, "ready");
        EXPECT_EQ(engine.evaluate("document.title = 'go'; " + c.call + " 'done'", "call.js"), "");
        EXPECT_TRUE(engine.lastRunTimedOut());
        // Stopped at its first report or check: a check's worth at most.
        EXPECT_LT(engine.lastRunWork(), ScriptEngine::kScriptSlice / 2);
        EXPECT_FALSE(engine.run("document.title = 'again';", "after.js"));
        EXPECT_EQ(host.title, "go");
        EXPECT_FALSE(log.contains("running longer than")) << testing::PrintToString(log.lines());
    }
    platform::Clock::useRealTime();
}

// What a script hands its host is handed over up to its bound, and refused
// whole one byte past it.
TEST(ScriptEngineCountedWorkTest, TextAtItsBoundIsHandedToTheHostAndOneByteMoreIsNot) {
    struct Case {
        const char* name;
        std::size_t most;
        const char* use;  // hands `s` over
        std::function<std::size_t(const RecordingHost&)> handed;  // the bytes the host was handed
    };
    const Case cases[] = {
        {"location", ScriptEngine::kMaximumHostTextLength, "location.href = s;",
         [](const RecordingHost& host) { return host.navigations.empty() ? 0 : host.navigations[0].first.size(); }},
        {"an image", ScriptEngine::kMaximumHostTextLength, "new Image().src = s;",
         [](const RecordingHost& host) { return host.images.empty() ? 0 : host.images[0].size(); }},
        {"a cookie", ScriptEngine::kMaximumHostTextLength, "document.cookie = s;",
         [](const RecordingHost& host) { return host.cookie.size(); }},
        {"document.write", ScriptEngine::kMaximumMarkupLength, "document.write(s);",
         [](const RecordingHost& host) { return host.written.size(); }},
    };
    for (const Case& c : cases) {
        for (const std::size_t length : {c.most, c.most + 1}) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(length) + " bytes");
            platform::LogCapture log;
            RecordingHost host;
            ScriptEngine engine(host);
            // Making and handing over a text of 1 MiB is work the engine
            // does not count, and it takes some 10 ms of CPU on a quiet
            // machine and up to 45 on a busy one, past the four slices at
            // which the CPU backstop stops what is not counted: whether
            // the run ends would be the machine's to say. The bound on
            // the text is this case's point, not the backstop.
            engine.setCPUBackstop(false);
            EXPECT_TRUE(engine.run("var s = 'x'.repeat(" + std::to_string(length) + "); " + c.use, "hand.js"));
            EXPECT_EQ(c.handed(host), length <= c.most ? length : 0u);
            EXPECT_EQ(log.contains("WebView"), length > c.most) << testing::PrintToString(log.lines());
        }
    }
}

// The keys of an object keep the order they are enumerated in, whatever
// their number: index keys ascending, then the others as they were added.
TEST(ScriptEngineCountedWorkTest, AnObjectsKeysComeInTheirOrder) {
    RecordingHost host;
    ScriptEngine engine(host, 120);
    engine.setCPUBackstop(false);  // 20,000 keys made and read back: more than a slice of CPU under a sanitizer
    struct Case {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"Object.keys({b: 1, 2: 1, a: 1, 1: 1, 10: 1, c: 1}).join()", "1,2,10,b,a,c"},
        {"var o = {z: 0}; for (var k = 300; k > 0; k--) { o[k] = 1; o['k' + k] = 1; }"
         " var ks = Object.keys(o); ks.slice(0, 3).join() + ' ' + ks.slice(300, 303).join() + ' ' + ks.length",
         "1,2,3 z,k300,k299 601"},
        {"var s = []; for (var k in {x: 1, 5: 1, y: 1, 0: 1}) s.push(k); s.join()", "0,5,x,y"},
        {"JSON.stringify({b: 1, 3: 2, a: 3, 0: 4})", "{\"0\":4,\"3\":2,\"b\":1,\"a\":3}"},
        {"var d = {}; for (var k = 20000; k > 0; k--) d[k] = k; var e = Object.keys(d);"
         " e.every(function (v, n) { return +v === n + 1; }) + ' ' + e.length",
         "true 20000"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine.evaluate(c.code), c.expected) << c.code;
}

}  // namespace
