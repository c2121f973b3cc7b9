// Long text an application gives a web view (a page as a string, an ad
// network's core script to compile ahead) is decoded, hashed and copied off
// the main thread. PageText checks it by kind (AssertOffMainThread) for any
// text past its bound; each path is driven here with such text, must meet
// no check, and must read as it would have on the main thread.

#include <gtest/gtest.h>

#include <utility>

#include "WebTestSupport.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/web/PageText.h"
#include "platform/web/ScriptEngine.h"

namespace webtest {
namespace {

using platform::web::PageText;
using platform::web::ScriptEngine;

std::string Filler() { return "<p>" + std::string(PageText::kMainThreadLength + 1, 'x') + "</p>"; }

TEST_F(WebViewTest, ALongPageGivenAsAStringIsDecodedOffTheMainThread) {
    struct Case {
        const char* name;
        std::string html;
        const char* title;
    };
    const Case cases[] = {
        {"UTF-8", "<title>long</title>" + Filler() + "<script>document.title += ' caf\xc3\xa9';</script>",
         "long caf\xc3\xa9"},
        {"declared Latin-1, with a byte that is no UTF-8",
         "<meta charset=latin1><title>long</title>" + Filler() + "<script>document.title += ' caf\xe9';</script>",
         "long caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::MainThreadViolations violations;
        const std::size_t before = delegate->ends();
        view->loadHTMLString(c.html, url("/"));
        ASSERT_TRUE(waitForEnds(before + 1));
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), c.title);
        EXPECT_EQ(violations.take(), std::vector<std::string>{});
    }
    // What the check is worth: the same decoding on the main thread is caught.
    platform::testing::MainThreadViolations violations;
    (void)PageText::fromString(cases[1].html);
    EXPECT_EQ(violations.take(), std::vector<std::string>{"decoding a long page text"});
}

TEST_F(WebViewTest, ALongScriptAskedAheadIsDecodedAndHashedOffTheMainThreadAndRunsCompiled) {
    std::string core = "var n = 0;\n";
    int lines = 0;
    for (; core.size() < ScriptEngine::kCompileOnWorkerLength * 2; ++lines) core += "n += 1; // a line of the core\n";
    const std::string html = "<script>" + core + "</script><script>document.title = 'n ' + n;</script>";
    const auto base = platform::net::URL::fromString("http://ahead.test/long/");
    platform::testing::MainThreadViolations violations;
    const std::size_t loads = ScriptEngine::runsCompiledAhead();
    // Handed over, as an owner that has no more use for it does: not copied.
    platform::web::WebView::compileScriptAhead(std::move(core), base, 1);
    view->loadHTMLString(html, base);
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "n " + std::to_string(lines));
    EXPECT_EQ(ScriptEngine::runsCompiledAhead(), loads + 1) << "the page ran the script compiled ahead";
    EXPECT_EQ(violations.take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace webtest
