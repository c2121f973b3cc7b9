// Scripts in a page: evaluation results as text, errors and endless loops
// that leave the view working, and timers driven by manual time.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "WebTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TestGate.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/WebPage.h"

namespace webtest {
namespace {

TEST_F(WebViewTest, EvaluationAnswersNumbersStringsBooleansAndUndefinedAsText) {
    server.respond("GET", "/page", html("<title>Results</title><script>var count = 3; var ratio = 0.25;"
                                        "function greet(n) { return 'hi ' + n; }</script>"));
    view->loadRequest(get("/page"));
    ASSERT_TRUE(waitForEnds(1));

    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"count", "3"},
        {"count * 1.0", "3"},
        {"ratio", "0.25"},
        {"count / 0", "Infinity"},
        {"-count", "-3"},
        {"2e-7", "2e-7"},
        {"greet('you')", "hi you"},
        {"document.title", "Results"},
        {"count === 3", "true"},
        {"!true", "false"},
        {"undefined", ""},
        {"void 0", ""},
        {"null", ""},
        {"nothingHere", ""},
        {"", ""},
        {"[count, ratio]", "3,0.25"},
        {"typeof document.getElementById", "function"},
    };
    platform::LogCapture quiet;
    for (const auto& c : cases) {
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(c.script), c.expected) << c.script;
    }
}

TEST_F(WebViewTest, EvaluationBeforeAnyPageRunsInAnEmptyOne) {
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("1 + 2"), "3");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("location.href"), "about:blank");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "");
    settle();
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_TRUE(delegate->offers.empty());
}

TEST_F(WebViewTest, AScriptErrorDoesNotTakeTheViewDown) {
    platform::LogCapture log;
    view->loadHTMLString("<title>Broken</title>"
                         "<script>var before = 1; callSomethingMissing(); var never = 1;</script>"
                         "<script>this is { not javascript</script>"
                         "<script>throw 'plain text';</script>"
                         "<script>var after = 'ran';</script>",
                         std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_TRUE(log.contains("callSomethingMissing")) << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("SyntaxError"));
    EXPECT_TRUE(log.contains("plain text"));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("before + ',' + typeof never + ',' + after"),
              "1,undefined,ran");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("window.onorientationchange()"), "");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "Broken");
}

TEST_F(WebViewTest, AnEndlessScriptIsStoppedAndThePageGoesOn) {
    platform::LogCapture log;
    view->setScriptTimeLimit(0.5);
    view->loadHTMLString("<script>var spins = 0; while (true) { spins++; }</script>"
                         "<script>var next = 'ran';</script>",
                         std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_TRUE(log.contains("running longer than"));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("next"), "ran");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("for (;;) {}"), "");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("spins > 0"), "true");
}

TEST_F(WebViewTest, TimersRunInManualTime) {
    platform::Clock::useManualTime();
    delegate->decide = [](const platform::net::URLRequest& r, WebViewNavigationType) {
        return r.url().scheme() != "mmbridge";
    };
    view->loadHTMLString("<title>Waiting</title><script>"
                         "setTimeout(function () { document.title = 'Shown'; location.href = 'mmbridge://adShown'; },"
                         " 30000);"
                         "var ticks = 0; var t = setInterval(function () { if (++ticks === 3) clearInterval(t); }, 1000);"
                         "</script>",
                         std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(view->title(), "Waiting");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("ticks"), "0");

    platform::RunLoop::main().runFor(2.5);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("ticks"), "2");
    EXPECT_EQ(delegate->offers.size(), 1u);

    platform::RunLoop::main().runFor(30);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("ticks"), "3");
    EXPECT_EQ(view->title(), "Shown");
    ASSERT_EQ(delegate->offers.size(), 2u);
    EXPECT_EQ(delegate->offers[1].url, "mmbridge://adShown");
    EXPECT_EQ(delegate->offers[1].type, WebViewNavigationType::Other);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
}

TEST_F(WebViewTest, APageThatFloodsTimersIsHeldToTheLimitAndGoesWithItsView) {
    platform::Clock::useManualTime();
    platform::LogCapture log;
    // Past the limit in scripts of 250 timers each, every one far inside the
    // script slice on a busy machine under the sanitizers (one script that
    // sets them all could be stopped at the slice before the limit).
    std::string html = "<title>Flood</title>";
    for (int script = 0; script < 6; ++script) {
        html += "<script>for (var i = 0; i < 250; i++)"
                "  setTimeout(function () { location.href = 'mmbridge://late'; }, 5000 + i);</script>";
    }
    view->loadHTMLString(html, std::nullopt);
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_TRUE(log.contains("timers waiting"));
    EXPECT_EQ(view->title(), "Flood");

    view.reset();
    platform::RunLoop::main().runFor(200);
    EXPECT_EQ(delegate->offers.size(), 1u) << "no timer of the page outlives its view";
}

TEST_F(WebViewTest, PageScriptsSeeTheirAddressAndTheBrowser) {
    server.respond("GET", "/ads/page.html", html("<script>var seen = location.hostname + '|' + location.pathname + "
                                                 "'|' + location.search + '|' + navigator.userAgent + '|' + "
                                                 "window.innerWidth + 'x' + window.innerHeight;</script>"));
    view->loadRequest(get("/ads/page.html?slot=1"));
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("seen"),
              "127.0.0.1|/ads/page.html|?slot=1|" + view->userAgent() + "|320x50");
    EXPECT_EQ(server.requestsTo("/ads/page.html").at(0).header("User-Agent"), view->userAgent());
}

// A page's long inline script compiled ahead on the worker (as an ad
// network's core script is, see WebView::compileScriptAhead): the page does
// the same whether the compiled form was ready, still being compiled (the
// page then waits for it in its order, the main loop free), or could not be
// made, and whether the script throws; two pages may ask for it at once,
// and a page let go while it compiles takes nothing with it.
class CompileAheadTest : public WebViewTest {
protected:
    using Compiled = platform::web::ScriptEngine::CompiledAhead;
    using ScriptEngine = platform::web::ScriptEngine;

    struct Outcome {
        std::vector<std::string> events;
        std::string state;
        std::vector<std::string> log;
        bool operator==(const Outcome&) const = default;
    };

    // A core script long enough to take the worker a while, and cheap to
    // run: most of it is one function nobody calls, so that a run stays far
    // inside the script slice on a busy machine under the sanitizers (a run
    // stopped at the slice would make the two outcomes differ for a reason
    // this test is not about).
    static std::string Core(const std::string& ending) {
        std::string core = "window.order.push('core');\nvar counter = 0;\nfunction spare(a) {\n";
        for (int i = 0; i < 3000; ++i) {
            core += "  function f" + std::to_string(i) + "(a) { var s = 'x" + std::to_string(i) +
                    "'; return a + s.length; }\n  a += f" + std::to_string(i) + "(1);\n";
        }
        core += "  return a;\n}\n";
        for (int i = 0; i < 30; ++i) {
            core += "function f" + std::to_string(i) + "(a) { var s = 'x" + std::to_string(i) +
                    "'; return a + s.length; }\ncounter += f" + std::to_string(i) + "(1);\n";
        }
        core += "function report() { try { null.x; } catch (e) { return e.lineNumber + ' ' + e.fileName; } }\n";
        core += "document.title = 'core ' + counter;\n" + ending;
        return core;
    }
    static std::string Page(const std::string& core) {
        return "<html><head><title>Page</title><script>window.order = ['first'];"
               "document.addEventListener('DOMContentLoaded', function () { order.push('ready'); });"
               "window.onload = function () { order.push('load'); };</script><script>" +
               core +
               "</script><script>order.push('after ' + typeof report + ' ' + (window.report ? report() : ''));"
               "</script></head><body></body></html>";
    }
    static platform::net::URL Base(const std::string& name) {
        return *platform::net::URL::fromString("http://example.test/" + name + "/");
    }

    std::shared_ptr<platform::web::WebView> startPage(const std::string& html, const platform::net::URL& base,
                                                      std::shared_ptr<RecordingDelegate>& recorder) {
        auto page = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 50));
        recorder = std::make_shared<RecordingDelegate>();
        page->setDelegate(recorder);
        page->loadHTMLString(html, base);
        return page;
    }
    static Outcome outcomeOf(platform::web::WebView& page, const RecordingDelegate& recorder,
                             const platform::LogCapture& log) {
        return {recorder.events,
                page.title() + "|" + page.stringByEvaluatingJavaScriptFromString("order.join(',')") + "|" +
                    page.stringByEvaluatingJavaScriptFromString("typeof counter + ' ' + window.counter"),
                log.lines()};
    }
    Outcome loadPage(const std::string& html, const platform::net::URL& base) {
        platform::LogCapture log;
        std::shared_ptr<RecordingDelegate> recorder;
        auto page = startPage(html, base, recorder);
        EXPECT_TRUE(runUntil([&] { return recorder->ends() >= 1; }));
        return outcomeOf(*page, *recorder, log);
    }
    static bool waitForWorker(const std::string& core, const platform::net::URL& base) {
        const std::string name = platform::web::WebPage::inlineScriptName(base, 2);
        return runUntil([&] { return ScriptEngine::compiledAhead(core, name) != Compiled::Compiling; });
    }
};

TEST_F(CompileAheadTest, APageDoesTheSameWhetherItsScriptWasCompiledAheadOrNot) {
    const std::string works = Core("");
    const std::string throws = Core("document.title = 'thrown';\nthrow new Error('core gave up');\n");
    const std::string broken = Core("var x = ;\n");
    struct Case {
        const char* name;
        const std::string* core;
        bool waitForWorker;  // else the page is loaded at once
        Compiled expected;   // what the worker made of it
    };
    const Case cases[] = {
        {"ready", &works, true, Compiled::Ready},
        {"still compiling", &works, false, Compiled::Ready},
        {"throws, ready", &throws, true, Compiled::Ready},
        {"throws, still compiling", &throws, false, Compiled::Ready},
        {"does not compile", &broken, true, Compiled::Failed},
        {"does not compile, still compiling", &broken, false, Compiled::Failed},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = Base("case" + std::to_string(++number));
        const std::string html = Page(*c.core);
        const std::size_t loads = ScriptEngine::runsCompiledAhead();
        // Unasked, a script this long is compiled on the worker all the
        // same, the page waiting for it (the literals at the end pin what
        // it does to what it did compiled on the main loop).
        const Outcome compiledHere = loadPage(html, base);
        const std::size_t ready = c.expected == Compiled::Ready ? 1 : 0;
        ASSERT_EQ(ScriptEngine::runsCompiledAhead(), loads + ready);
        ASSERT_EQ(ScriptEngine::compiledAhead(*c.core, platform::web::WebPage::inlineScriptName(base, 2)), c.expected);
        // Dropped, so that asking ahead starts from nothing.
        ScriptEngine::stopPreparingAhead();

        platform::web::WebView::compileScriptAhead(*c.core, base, 2);
        if (c.waitForWorker) {
            ASSERT_TRUE(waitForWorker(*c.core, base));
        }
        const Outcome ahead = loadPage(html, base);
        EXPECT_EQ(ahead, compiledHere);
        EXPECT_EQ(ahead.events, (std::vector<std::string>{"start", "finish"}));
        ASSERT_TRUE(waitForWorker(*c.core, base));
        EXPECT_EQ(ScriptEngine::compiledAhead(*c.core, platform::web::WebPage::inlineScriptName(base, 2)),
                  c.expected);
        // Ready or still compiling, a script the worker compiled is loaded
        // compiled (the page waited for it); a failed one fails with the
        // worker's error, not compiled again on the main loop.
        EXPECT_EQ(ScriptEngine::runsCompiledAhead(), loads + 2 * ready);
    }
    // What the comparison is worth: the page as it ran.
    const Outcome shown = loadPage(Page(works), Base("case1"));
    EXPECT_EQ(shown.state, "core 110|first,core,after function 6066 http://example.test/case1/ (script 2),ready,load"
                           "|number 110");
    const Outcome failed = loadPage(Page(broken), Base("case5"));
    EXPECT_EQ(failed.state, "Page|first,after undefined ,ready,load|undefined undefined");
    ASSERT_FALSE(failed.log.empty());
    EXPECT_NE(failed.log.front().find("WebView script error in http://example.test/case5/ (script 2): SyntaxError"),
              std::string::npos)
        << failed.log.front();
}

TEST_F(CompileAheadTest, TwoPagesMayWaitForTheSameScriptAndAPageLetGoTakesNothingWithIt) {
    const std::string core = Core("console.log('core ran for ' + location.href);\n");
    const std::string html = Page(core);

    // Two pages at once, both asking while it compiles.
    const auto base = Base("two");
    const Outcome compiledHere = loadPage(html, base);
    const std::size_t loads = ScriptEngine::runsCompiledAhead();
    platform::web::WebView::compileScriptAhead(core, base, 2);
    {
        platform::LogCapture log;
        std::shared_ptr<RecordingDelegate> firstRecorder, secondRecorder;
        auto first = startPage(html, base, firstRecorder);
        auto second = startPage(html, base, secondRecorder);
        ASSERT_TRUE(runUntil([&] { return firstRecorder->ends() >= 1 && secondRecorder->ends() >= 1; }));
        EXPECT_EQ(ScriptEngine::runsCompiledAhead(), loads + 2);
        const Outcome firstOutcome = outcomeOf(*first, *firstRecorder, log);
        EXPECT_EQ(firstOutcome.state, compiledHere.state);
        EXPECT_EQ(outcomeOf(*second, *secondRecorder, log).state, compiledHere.state);
        EXPECT_EQ(firstOutcome.log, (std::vector<std::string>{"WebView console: core ran for http://example.test/two/",
                                                              "WebView console: core ran for http://example.test/two/"}));
    }

    // A page let go while its script compiles: the script's result is kept
    // for the next page, and nothing runs for the one gone.
    const auto goneBase = Base("gone");
    platform::LogCapture log;
    // The worker is held before it compiles, so that the pages below start
    // while their script still waits its turn (and it is let go at the
    // end of this block, whatever was asserted).
    struct HeldCompiles {
        struct Gate {
            std::mutex mutex;
            std::condition_variable changed;
            bool open = false;
        };
        // Shared with the worker, which may still be waking when this is gone.
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
        HeldCompiles() {
            ScriptEngine::compileAheadGate().set([gate = gate] {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->changed.wait(lock, [&gate] { return gate->open; });
            });
        }
        ~HeldCompiles() {
            ScriptEngine::compileAheadGate().set({});
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
            gate->changed.notify_all();
        }
    };
    auto held = std::make_unique<HeldCompiles>();
    platform::web::WebView::compileScriptAhead(core, goneBase, 2);
    // A long script's ask reaches the compiler through a worker of its own:
    // the pages below start once it waits there.
    ASSERT_TRUE(runUntil([&] {
        return ScriptEngine::compiledAhead(core, platform::web::WebPage::inlineScriptName(goneBase, 2)) ==
               Compiled::Compiling;
    }));
    const auto started = [](const std::shared_ptr<RecordingDelegate>& recorder) {
        EXPECT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
        platform::RunLoop::main().runPending();
        platform::RunLoop::main().runPending();
    };
    {
        std::shared_ptr<RecordingDelegate> recorder;
        auto page = startPage(html, goneBase, recorder);
        started(recorder);
        page->stopLoading();
    }
    {
        std::shared_ptr<RecordingDelegate> recorder;
        auto page = startPage(html, goneBase, recorder);
        started(recorder);
    }  // let go
    EXPECT_EQ(ScriptEngine::compiledAhead(core, platform::web::WebPage::inlineScriptName(goneBase, 2)),
              Compiled::Compiling);
    held.reset();
    ASSERT_TRUE(waitForWorker(core, goneBase));
    settle();
    EXPECT_FALSE(log.contains("core ran")) << "no page ran it";
    const std::size_t before = ScriptEngine::runsCompiledAhead();
    const Outcome next = loadPage(html, goneBase);
    EXPECT_EQ(ScriptEngine::runsCompiledAhead(), before + 1) << "the next page loads what was compiled";
    EXPECT_EQ(next.log, (std::vector<std::string>{"WebView console: core ran for http://example.test/gone/"}));
    ScriptEngine::stopPreparingAhead();
}

}  // namespace
}  // namespace webtest
