// Scripts in a page: evaluation results as text, errors and endless loops
// that leave the view working, and timers driven by manual time.

#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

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
    view->loadHTMLString("<title>Flood</title><script>"
                         "for (var i = 0; i < 100000; i++)"
                         "  setTimeout(function () { location.href = 'mmbridge://late'; }, 5000 + i);"
                         "</script>",
                         std::nullopt);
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

}  // namespace
}  // namespace webtest
