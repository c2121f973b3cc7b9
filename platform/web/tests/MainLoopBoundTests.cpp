// What a page contains never sets how long one main-loop task works: each
// path that takes a page's (or a caller's) input of a size the page chooses,
// given the largest input it accepts, keeps every task of the main loop
// short, and the page (or a later one) still shows what it should.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "WebTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "platform/web/PageRenderer.h"
#include "platform/web/PageThread.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/WebPage.h"
#include "platform/web/WebURL.h"

namespace webtest {
namespace {

using platform::web::ScriptEngine;

// Rows of text and a script after them, `bytes` long.
std::string RowsPage(std::size_t bytes) {
    std::string html = "<html><head><title>Large</title></head><body>";
    const std::string text(90, 'x');
    for (int i = 0; html.size() < bytes; ++i) {
        html += "<div class='row'><p id='r" + std::to_string(i) + "'>" + text + "</p></div>\n";
    }
    html += "<script>document.title = 'large ' + document.getElementById('r7').id;</script></body></html>";
    return html;
}

// One paragraph of `bytes` of words.
std::string WordsPage(std::size_t bytes) {
    std::string html = "<html><body><p id='words'>";
    while (html.size() < bytes) html += "word ";
    html += "</p><script>document.title = 'words ' + document.getElementById('words').id;</script></body></html>";
    return html;
}

// One path given the largest input it takes, and what the page must show,
// answer and log afterwards.
struct Case {
    const char* name;
    std::string html;
    // After the load has ended (and its drawing has been asked for): the
    // part of the case that runs in the test body.
    std::function<void(platform::web::WebView&)> then;
    std::string probe;     // evaluated at the end
    std::string expected;  // its answer
    std::vector<std::string> events;
    double tallerThan = 0;  // the laid-out page at least this tall (0: not drawn)
    const char* logged = nullptr;
    std::size_t ends = 1;  // loads ended (finished or failed) to wait for
    bool manualTime = false;  // timers fire without waiting (else real time, for the workers)
    std::size_t mostLogged = 0;  // the log's lines together at most this long (0: not checked)
};

// The delegate's event for a page unloaded over its budget.
std::string Failed() {
    return "fail WebKitErrorDomain " + std::to_string(platform::web::kWebKitErrorPageScriptsTooBusy);
}

// Markup of `elements` paragraphs, as a script's string literal.
std::string Paragraphs(std::size_t elements) {
    std::string text;
    for (std::size_t i = 0; i < elements; ++i) text += "<p>w</p>";
    return "'" + text + "'";
}

// A script that doubles `seed` until it is past `bytes`, then hands it to `use(s)`.
std::string Doubled(const std::string& seed, std::size_t bytes, const std::string& use) {
    return "<script>var s = '" + seed + "'; while (s.length <= " + std::to_string(bytes) + ") s += s; " + use +
           "</script>";
}

// A script that makes `s` of 2 MiB (within the heap's cap, with what is
// made of it) and then does `use`.
std::string Huge(const std::string& use) {
    const std::size_t bytes = 2u * 1024 * 1024;
    return "<script>var s = '+1'; while (s.length < " + std::to_string(bytes) + ") s += s; try { " + use +
           " } catch (e) { document.title = e.name; }</script>";
}

// A script of about `bytes` that is quick to run: one function that nobody
// calls, holding many small ones (all loaded with it), and a mark that it
// ran. It compiles to 2.54 times its length: 10/27 of the most that is
// loaded compiles to 96% of it.
std::string Spare(std::size_t bytes) {
    std::string code = "function spare(a) {\n";
    for (int i = 0; code.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        code += "  function f" + n + "(p, q) { var out = [], k; for (k in p) out.push(k + '=' + p[k]);"
                " return out.join('&') + (q || '" + n + "'); }\n  a += f" + n + "({a: 1}, 'x');\n";
    }
    return code + "  return a;\n}\nvar loaded = 'loaded';\n";
}

// Taps the page's first link in a task of the main loop.
std::function<void(platform::web::WebView&)> Click(bool found) {
    return [found](platform::web::WebView& view) {
        platform::RunLoop::main().post([&view, found] { EXPECT_EQ(view.clickLink(0), found); });
        platform::RunLoop::main().runPending();
    };
}

// Evaluates `script` in a task of the main loop, as the ad clients ask, and
// expects `answer`.
std::function<void(platform::web::WebView&)> Evaluate(std::string script, std::string answer) {
    return [script, answer](platform::web::WebView& view) {
        platform::RunLoop::main().post([&view, script, answer] {
            EXPECT_EQ(view.stringByEvaluatingJavaScriptFromString(script), answer);
        });
        platform::RunLoop::main().runPending();
    };
}

// "1 + 1 + ..." of at most `length` bytes.
std::string Sum(std::size_t length) {
    std::string sum = "1";
    while (sum.size() + 4 <= length) sum += " + 1";
    return sum;
}

class MainLoopBoundTest : public WebViewTest {
protected:
    void TearDown() override {
        if (window) view->removeFromSuperview();
        window.reset();
        WebViewTest::TearDown();
    }
    // A fresh view in a window, as the listener's screens hold one.
    void freshView() {
        if (window) view->removeFromSuperview();
        view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 400));
        delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
        window = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, 320, 400));
        window->addSubview(view);
        window->makeKeyAndVisible();
    }
    // Draws the window in a task of the main loop, as the shell does each frame.
    void drawFrame() {
        auto shown = window;
        platform::RunLoop::main().post([shown] { shown->renderToImage(); });
        platform::RunLoop::main().runPending();
    }
    // Draws frames until the page's laid-out height passes `height`. The
    // bound only keeps a broken layout from hanging the test: where the
    // page is laid out is checked by kind, and laying out 3 MiB on its
    // worker, beside a CPU stress run and three other tests on two cores,
    // took over a minute.
    bool drawUntilTallerThan(double height, double seconds = 180) {
        return runUntil([&] {
            drawFrame();
            return view->scrollView().contentSize().height > height;
        }, seconds);
    }
    // Loads each case in a fresh view, then checks what it shows, answers
    // and logs. What each page's work may not do on the main loop (parse a
    // document, compile a long script, lay out, decode a picture) is
    // checked by kind where the work is done; how long a turn took is for
    // the benchmarks. Then a later page loads and draws as ever.
    void runCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.manualTime) platform::Clock::useManualTime();
            else platform::Clock::useRealTime();
            platform::LogCapture log;
            freshView();
            view->loadHTMLString(c.html, url("/ad/"));
            ASSERT_TRUE(waitForEnds(c.ends));
            if (c.tallerThan > 0) {
                EXPECT_TRUE(drawUntilTallerThan(c.tallerThan)) << view->scrollView().contentSize().height;
            }
            if (c.then) c.then(*view);
            settle();

            EXPECT_EQ(delegate->events, c.events)
                << (delegate->errors.empty() ? std::string() : delegate->errors[0].localizedDescription());
            EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(c.probe), c.expected);
            std::size_t logged = 0;
            for (const auto& line : log.lines()) logged += line.size();
            if (c.logged) {
                EXPECT_TRUE(log.contains(c.logged)) << (logged < 64u * 1024 ? testing::PrintToString(log.lines()) : "");
            }
            if (c.mostLogged > 0) {
                EXPECT_LE(logged, c.mostLogged);
            }
        }
        platform::Clock::useRealTime();
        freshView();
        std::string lines = "<title>Next</title>";
        for (int i = 0; i < 60; ++i) lines += "<p>line</p>";
        view->loadHTMLString(lines + "<script>document.title = 'next ran';</script>", url("/ad/"));
        ASSERT_TRUE(waitForEnds(1));
        EXPECT_EQ(delegate->events.back(), "finish");
        EXPECT_TRUE(drawUntilTallerThan(800)) << view->scrollView().contentSize().height;
        EXPECT_EQ(view->title(), "next ran");
    }
    std::shared_ptr<platform::ui::Window> window;
};

// Long pages: parsed, laid out, painted and decoded off the main loop,
// each showing what it should (or its first part, logged).
TEST_F(MainLoopBoundTest, LargePagesAreParsedLaidOutAndDecodedOffTheMainLoop) {
    const std::string rows = RowsPage(3u * 1024 * 1024);
    const std::size_t most = ScriptEngine::kMaximumMarkupElements;
    // Under the length of a page parsed on the main loop, over the elements built there.
    std::string dense;
    for (std::size_t i = 0; i < most * 2; ++i) dense += "<p></p>";
    EXPECT_LT(dense.size(), platform::web::WebPage::kPrepareOnWorkerLength);
    const std::string count = "<script>document.title = 'after ' + document.getElementsByTagName('p').length;</script>";
    // A long page of links, each with a form (short of the tokens the tokenizer takes).
    std::string linksAndForms = "<html><body>";
    for (int i = 0; linksAndForms.size() < 3u * 1024 * 1024 / 2; ++i) {
        linksAndForms += "<a href='/l" + std::to_string(i) + "'>l</a><form action='/f'><input name='n' value='v'></form>";
    }
    linksAndForms += "<script>document.title = 'links';</script></body></html>";
    // The most pixels an image may have, at half that (a smaller side): a
    // picture the server chose to be large, sent small.
    {
        auto big = platform::ui::Image::blank(4096, 4096)->pngRepresentation();
        ASSERT_TRUE(big);
        server.respond("GET", "/big.png", sim::Response::text(big->toString(), "image/png"));
    }
    // The longest script and stylesheet a page fetches, in a charset that
    // is decoded (a comment and a rule, repeated); the script short of
    // what is compiled ahead once decoded.
    {
        std::string script = "var fetched = 'fetched';\n";
        while (script.size() + 40 < 4u * 1024 * 1024 - 128 * 1024)
            script += "// cafe cafe cafe cafe cafe cafe caf\xe9\n";
        server.respond("GET", "/long.js", sim::Response::text(script, "text/javascript; charset=iso-8859-1"));
        std::string sheet;
        while (sheet.size() + 32 < 1024u * 1024) sheet += "p.caf\xe9 { color: red; }\n";
        server.respond("GET", "/long.css", sim::Response::text(sheet, "text/css; charset=iso-8859-1"));
        std::string page = rows;
        for (std::size_t at = page.find("xxxx"); at != std::string::npos; at = page.find("xxxx", at + 64)) page[at] = '\xe9';
        server.respond("GET", "/latin.html", sim::Response::text(page, "text/html; charset=iso-8859-1"));
    }
    // Elements left open and as many end tags of a name none has, within
    // the tokens a page is read to.
    std::string strays;
    for (int i = 0; i < 99000; ++i) strays += "<b>";
    for (int i = 0; i < 99000; ++i) strays += "</i>";
    strays += "<script>document.title = 'strays ran';</script>";
    // A short table whose cells span a thousand columns each: 1 KB of
    // markup, some 30,000 boxes, which the next case's view lets go.
    std::string spans = "<table>";
    for (int i = 0; i < 30; ++i) spans += "<tr><td colspan=1000>x</td></tr>";
    spans += "</table><script>document.title = 'spans ran';</script>";
    EXPECT_LT(spans.size(), platform::web::PageRenderer::kLayoutHereLength);
    runCases({
        {"a 3 MiB page of rows, laid out and painted", rows, nullptr, "document.title", "large r7",
         {"start", "finish"}, 20000},
        {"a page of elements left open and as many stray end tags", strays, nullptr, "document.title",
         "strays ran", {"start", "finish"}},
        {"a short table of wide spans, laid out and let go", spans, nullptr, "document.title", "spans ran",
         {"start", "finish"}, 10},
        {"a 3 MiB paragraph of words, laid out and painted", WordsPage(3u * 1024 * 1024), nullptr, "document.title",
         "words words", {"start", "finish"}, 20000},
        {"a short page of many more elements", "<body>" + dense + count, nullptr, "document.title",
         "after " + std::to_string(dense.size() / 7), {"start", "finish"}},
        {"a page of more elements than a document builds", rows, nullptr,
         "document.getElementsByTagName('p').length + ' ' + document.title",
         // html, head, title and body, then a div and a paragraph a row
         std::to_string((ScriptEngine::kMaximumDocumentElements - 4) / 2) + " large r7", {"start", "finish"}, 0,
         "its scripts see (and it shows) the first"},
        {"an image of 16 megapixels, laid out and painted", "<img src='/big.png'><script>document.title = 'with image';</script>",
         nullptr, "document.title + ' ' + document.getElementsByTagName('img').length", "with image 1",
         {"start", "finish"}, 4000},
        {"a script of nearly 4 MiB fetched, decoded", "<script src='/long.js'></script>"
             "<script>document.title = 'after ' + fetched;</script>",
         nullptr, "document.title", "after fetched", {"start", "finish"}},
        {"the longest stylesheet fetched, decoded, laid out",
         "<link rel='stylesheet' href='/long.css'><p class='x'>styled</p>", nullptr, "1 + 1", "2",
         {"start", "finish"}, 10},
        {"a 3 MiB page in Latin-1 from the server, decoded",
         "<script>location.href = '/latin.html';</script>", nullptr, "document.title", "large r7",
         {"start", "finish", "start", "finish"}, 0, nullptr, 2},
        {"a 1.5 MiB page of links and forms, parsed on a worker", linksAndForms,
         [](platform::web::WebView& view) {
             EXPECT_EQ(view.links().size(), platform::web::WebPage::kMaximumLinks);
             platform::RunLoop::main().post(
                 [&view] { EXPECT_FALSE(view.clickLink(platform::web::WebPage::kMaximumLinks)); });
             platform::RunLoop::main().runPending();
         },
         "document.title", "links", {"start", "finish"}, 0, "it keeps the first"},
    });
}

// A tap reads what it needs of the page under it on the main loop, each
// part of the largest page at most once, whatever the page nests, and asks
// for no address longer than the longest a page may name.
TEST_F(MainLoopBoundTest, ATapOnTheLargestPageStaysWithinItsBounds) {
    // Maps of one name nested in each other, the innermost holding
    // thousands of areas that no tap is in (no coordinates to read).
    const std::size_t areas = 4000;
    std::string maps;
    for (int i = 0; i < 64; ++i) maps += "<map name='m'>";
    for (std::size_t i = 0; i < areas; ++i) maps += "<area shape='circle' href='/area'>";
    for (int i = 0; i < 64; ++i) maps += "</map>";
    // Taps the view at (10, 10), where the page put what is tapped, and
    // expects `most` areas read at most.
    auto tapReading = [this](std::size_t most) {
        return [this, most](platform::web::WebView&) {
            const std::uint64_t before = platform::web::PageRenderer::areasReadByTaps();
            window->touch(platform::ui::TouchPhase::Began, platform::ui::Point{10, 10});
            window->touch(platform::ui::TouchPhase::Ended, platform::ui::Point{10, 10});
            const std::uint64_t read = platform::web::PageRenderer::areasReadByTaps() - before;
            EXPECT_GT(read, 0u);
            EXPECT_LE(read, most);
        };
    };
    // Taps the view at (10, 10) and expects no form submitted.
    auto tapSubmitting = [this](platform::web::WebView&) {
        window->touch(platform::ui::TouchPhase::Began, platform::ui::Point{10, 10});
        window->touch(platform::ui::TouchPhase::Ended, platform::ui::Point{10, 10});
        settle();
        for (const auto& offer : delegate->offers) {
            EXPECT_NE(offer.type, WebViewNavigationType::FormSubmitted) << offer.url.size() << " bytes";
        }
    };
    const std::string field(platform::web::WebURL::kMaximumLength, 'v');
    runCases({
        {"a form sent by its address, with a field as long as the longest address",
         "<body style='margin:0'><form action='/sent' style='margin:0'>"
         "<button style='display:block; width:200px; height:40px'>send</button>"
         "<input type='hidden' name='n' value='" + field + "'></form>"
         "<script>document.title = 'form';</script>",
         tapSubmitting, "document.title", "form", {"start", "finish"}, 30, "did not send a form"},
        {"an image map whose areas are in maps of its name nested in each other",
         "<body style='margin:0'><img width='200' height='40' usemap='#m' style='display:block'>" + maps +
             "<script>document.title = 'maps';</script>",
         tapReading(areas), "document.title", "maps", {"start", "finish"}, 30},
    });
}

// Markup a script adds at once is parsed and built on the main loop, so
// the most it takes is built and more is refused, logged.
TEST_F(MainLoopBoundTest, MarkupAScriptAddsIsTakenUpToItsBoundsAndRefusedPastThem) {
    const std::size_t most = ScriptEngine::kMaximumMarkupElements;
    const std::string count = "<script>document.title = 'after ' + document.getElementsByTagName('p').length;</script>";
    runCases({
        {"document.write of the most elements it takes",
         "<script>document.write(" + Paragraphs(most) + ");</script>" + count, nullptr, "document.title",
         "after " + std::to_string(most), {"start", "finish"}},
        {"document.write of one element too many",
         "<script>document.write(" + Paragraphs(most + 1) + ");</script>" + count, nullptr, "document.title",
         "after 0", {"start", "finish"}, 0, "too many to build on the main loop"},
        {"document.write of 2 MiB", Doubled("<p>w</p>", ScriptEngine::kMaximumMarkupLength, "document.write(s);") + count,
         nullptr, "document.title", "after 0", {"start", "finish"}, 0, "too long to parse on the main loop"},
        {"innerHTML of the most elements it takes",
         "<div id='d'></div><script>document.getElementById('d').innerHTML = " + Paragraphs(most) + ";</script>" +
             count,
         nullptr, "document.title", "after " + std::to_string(most), {"start", "finish"}},
        {"innerHTML of 2 MiB",
         "<div id='d'></div>" +
             Doubled("<p>w</p>", ScriptEngine::kMaximumMarkupLength,
                     "try { document.getElementById('d').innerHTML = s; } catch (e) { document.title = e.name; }"),
         nullptr, "document.title", "RangeError", {"start", "finish"}, 0, "too long to parse on the main loop"},
        {"innerHTML of one element too many",
         "<div id='d'></div><script>try { document.getElementById('d').innerHTML = " + Paragraphs(most + 1) +
             "; } catch (e) { document.title = e.name + ' ' + document.getElementsByTagName('p').length; }</script>",
         nullptr, "document.title", "RangeError 0", {"start", "finish"}, 0, "too many to build on the main loop"},
        {"a short page of the most elements", "<body>" + Paragraphs(most).substr(1, most * 8) + count, nullptr,
         "document.title", "after " + std::to_string(most), {"start", "finish"}},
    });
}

// A heap kept just under its cap lives on, collected again and again; one
// that grows past it (by objects or by elements) ends the page by the cap.
TEST_F(MainLoopBoundTest, AHeapUnderItsCapLivesOnAndOnePastItEndsThePage) {
    // Scripts, each well within its slice, that hold 60,000 small objects more.
    std::string fill;
    for (int i = 0; i < 12; ++i) fill += "<script>for (var i = 0; i < 5000; i++) keep.push({n: i});</script>";
    runCases({
        {"a heap just under its cap, collected again and again",
         "<script>var keep = [];</script>" + fill +
             // A round every three seconds, as a page's timer might: at
             // most four within the budget's window, where fifteen in 1.5 s
             // (and ten in 10 s) came near the budget itself on a busy
             // machine, which is not this case's point.
             "<script>var rounds = 0; setInterval(function () { rounds++;"
             " for (var i = 0; i < 2000; i++) { var a = {}; a.self = a; } Duktape.gc(); }, 3000);</script>",
         [](platform::web::WebView&) { platform::RunLoop::main().runFor(33.5); }, "keep.length + ' ' + (rounds > 10)",
         "60000 true", {"start", "finish"}, 0, nullptr, 1, true},
        {"a heap of small objects that grows past its cap",
         "<script>var keep = []; setInterval(function () {"
         " for (var i = 0; i < 5000; i++) keep.push({n: i}); }, 50);</script>",
         nullptr, "1 + 1", "", {"start", "finish", Failed()}, 0, "MB of memory", 2, true},
        {"a document that grows past the heap's cap",
         // Each element holds 2 KB of text of its own, so the heap reaches
         // its cap after some thirty rounds: with a few bytes each it took
         // so many that on a busy machine the CPU budget came first.
         "<script>var kb = new Array(2048).join('t'); var n = 0;"
         " setInterval(function () { for (var i = 0; i < 150; i++) {"
         " var d = document.createElement('div'); d.setAttribute('class', 'c' + i);"
         " d.appendChild(document.createTextNode(kb + (n++))); document.body.appendChild(d); } }, 300);</script>",
         nullptr, "1 + 1", "", {"start", "finish", Failed()}, 0, "MB of memory", 2, true},
    });
}

// Text compiled on the main loop (an evaluation, a javascript: link, eval,
// the Function constructor, a timer's text, a script compiled ahead and
// loaded in one step) is taken up to its most and refused past it.
TEST_F(MainLoopBoundTest, TextToCompileIsTakenUpToItsMostAndRefusedPastIt) {
    const std::string longest = Sum(ScriptEngine::kMaximumEvaluationLength);
    std::string tooLong = longest;
    while (tooLong.size() <= 4u * 1024 * 1024) tooLong += " + 1";
    std::string overLongest = longest;
    while (overLongest.size() <= ScriptEngine::kMaximumEvaluationLength) overLongest += "+1";
    // As long as eval takes ("function(){" and "\n}" around "return " and
    // its last 20 bytes less as long as the Function constructor does).
    const std::string evaluable = Sum(ScriptEngine::kMaximumEvalLength);
    const std::string after = "<script>document.title = 'after ' + typeof loaded;</script>";
    runCases({
        {"the longest evaluation taken", "<title>t</title>", Evaluate(longest, std::to_string(longest.size() / 4 + 1)),
         "1 + 1", "2", {"start", "finish"}},
        {"an evaluation of 4 MiB", "<title>t</title>", Evaluate(tooLong, ""), "1 + 1", "2", {"start", "finish"}, 0,
         "too long to compile on the main loop"},
        {"a javascript: link over the longest evaluation", "<a href='javascript:" + overLongest + "'>tap</a>",
         Click(true), "1 + 1", "2", {"start", "finish"}, 0, "did not run a javascript: URL"},
        {"a javascript: link of 4 MiB is no link", "<a href='javascript:" + tooLong + "'>tap</a>", Click(false),
         "1 + 1", "2", {"start", "finish"}},
        {"eval of the longest text it compiles",
         "<script>document.title = 'sum ' + eval('" + evaluable + "');</script>", nullptr, "document.title",
         "sum " + std::to_string(evaluable.size() / 4 + 1), {"start", "finish"}},
        {"new Function of the longest text it compiles",
         "<script>document.title = 'sum ' + new Function('return " + evaluable.substr(20) + "')();</script>",
         nullptr, "document.title", "sum " + std::to_string((evaluable.size() - 20) / 4 + 1), {"start", "finish"}},
        {"eval of 2 MiB", Huge("eval(s);"), nullptr, "document.title", "RangeError", {"start", "finish"}, 0,
         "refused eval of"},
        {"new Function of 2 MiB", Huge("new Function(s);"), nullptr, "document.title", "RangeError",
         {"start", "finish"}, 0, "refused new Function of"},
        {"a timer of 2 MiB of text", Huge("setTimeout(s, 0); setTimeout(function () { document.title = 'went on'; }, 1);"),
         [](platform::web::WebView&) { platform::RunLoop::main().runFor(0.5); }, "document.title", "went on",
         {"start", "finish"}, 0, "refused eval of"},
        {"a script compiled ahead, of the most that is loaded in one step",
         "<script>" + Spare(ScriptEngine::kMaximumCompiledFormLength * 10 / 27) + "</script>" + after, nullptr,
         "document.title", "after string", {"start", "finish"}},
        {"a script compiled ahead, too long to load in one step",
         // A fifth over the most (4 MB took its worker over a minute on a busy machine).
         "<script>" + Spare(ScriptEngine::kMaximumCompiledFormLength * 12 / 27) + "</script>" + after, nullptr,
         "document.title", "after undefined",
         {"start", "finish"}, 0, "too long to load on the main loop"},
    });
}

// Long strings a page makes and hands over (an address, cookies, log lines,
// a thrown value) are refused or clipped, and the page goes on.
TEST_F(MainLoopBoundTest, LongStringsAPageHandsOverAreRefusedOrClipped) {
    // What a page's resources end with is logged in a main-loop task, by the
    // start of the address the page chose (up to the longest that resolves).
    const std::string tail = "?x=" + std::string(20000, 'a');
    server.respond("GET", "/notapicture", html("<p>not a picture</p>"));
    server.respond("GET", "/throws.js", sim::Response::text("throw new Error('thrown');", "text/javascript"));
    {
        std::string deep;
        for (int i = 0; i < 200; ++i) deep += "<div>";
        server.respond("GET", "/deep", html(deep + "deep"));
    }
    server.respond("GET", "/cookie", html("<script>var c = 'c'; while (c.length <= 8192) c += c;"
                                          " document.cookie = 'big=' + c; document.title = 'went on';</script>"));
    runCases({
        // Its address names it in the log line of its error.
        {"a script of a long address that throws",
         "<script src='/throws.js" + tail + "'></script><script>document.title = 'went on';</script>", nullptr,
         "document.title", "went on", {"start", "finish"}, 0, "script error in", 1, false, 8u * 1024},
        // Its address names it in the log line of what it refused.
        {"a page of a long address that sets too long a cookie",
         "<script>location.href = '/cookie" + tail + "';</script>", nullptr, "document.title", "went on",
         {"start", "finish", "start", "finish"}, 0, "refused a cookie of", 2, false, 8u * 1024},
        // Its address names it in the log line of what it does not show.
        {"a page of a long address nested past what is shown",
         "<script>location.href = '/deep" + tail + "';</script>", nullptr, "1 + 1", "2",
         {"start", "finish", "start", "finish"}, 1, "the rest is not shown", 2, false, 8u * 1024},
        {"a picture of a long address that does not decode",
         "<img src='/notapicture" + tail + "' width='10' height='10'><script>document.title = 'went on';</script>",
         nullptr, "document.title", "went on", {"start", "finish"}, 0, "could not decode the image"},
        {"a stylesheet of a long address that cannot be fetched",
         "<link rel='stylesheet' href='http://127.0.0.1:1/style.css" + tail +
             "'><script>document.title = 'went on';</script>",
         nullptr, "document.title", "went on", {"start", "finish"}, 0, "could not load the stylesheet"},
        {"a script of a long address that is not there",
         "<script src='/missing.js" + tail + "'></script><script>document.title = 'went on';</script>",
         nullptr, "document.title", "went on", {"start", "finish"}, 0, "could not load the script"},
        {"a navigation to a megabyte of address",
         "<script>var s = 'http://example.test/?'; while (s.length <= 1024 * 1024) s += s;"
         " location.href = s; document.title = 'went on';</script>",
         nullptr, "document.title", "went on", {"start", "finish"}, 0, "cannot read"},
        // A script each time: each makes megabytes, which a run counts as
        // its work (under the address sanitizer, whose every large block is
        // fresh memory, eight in one run came past four slices of CPU).
        {"a cookie of 1 MiB, set again and again, and one of the longest taken",
         "<script>var s = 'c'; while (s.length < 1048576) s += s;</script>" + [] {
             std::string scripts;
             for (int i = 0; i < 8; ++i)
                 scripts += "<script>document.cookie = 'big" + std::to_string(i) + "=' + s + '; path=/';</script>";
             return scripts;
         }() + "<script>var v = new Array(" + std::to_string(platform::web::WebPage::kMaximumCookieLength - 2) +
              ").join('v'); document.cookie = 'ok=' + v;"
              " document.title = (document.cookie.indexOf('big') < 0) + ' ' + document.cookie.length;</script>",
         nullptr, "document.title",
         "true " + std::to_string(platform::web::WebPage::kMaximumCookieLength), {"start", "finish"}, 0,
         "refused a cookie of"},
        // Each log makes its line anew (2 MiB, some 75 ms of CPU under the
        // address sanitizer, counted as the run's work): eight, a script
        // each, stay clear of the page's CPU budget on a busy machine, which
        // twenty did not.
        {"console.log of 2 MiB, many times",
         Huge("") + [] {
             std::string scripts;
             for (int i = 0; i < 8; ++i) scripts += "<script>console.log(s);</script>";
             return scripts;
         }() + "<script>document.title = 'logged';</script>",
         nullptr, "document.title", "logged", {"start", "finish"}, 0, "(2097152 bytes)", 1, false, 64u * 1024},
        {"a thrown string of 2 MiB", Huge("") + "<script>throw s;</script>", nullptr, "typeof s",
         "string", {"start", "finish"}, 0, "(2097152 bytes)", 1, false, 64u * 1024},
        // Each picture's address is held by the main loop (its load, the
        // page's pictures), outside the page's heap: past the bytes a page's
        // scripts may ask for, the rest are dropped.
        {"pictures of 60 KB addresses, past the bytes a page may ask for",
         // Ten a script, each far within a slice.
         "<script>var a = 'x'.repeat(60000), n = 0;</script>" + [] {
             std::string scripts;
             for (int i = 0; i < 8; ++i)
                 scripts += "<script>for (var k = 0; k < 10; k++) new Image().src = 'nothing:' + (n++) + a;</script>";
             return scripts;
         }() + "<script>document.title = 'went on';</script>",
         nullptr, "document.title", "went on", {"start", "finish"}, 0, "dropped a page's pictures"},
    });
}

// What one run of a page asks of its view, and what its document names, is
// applied a few messages a turn of the main loop, in order, never all in
// one turn: a page that asks for the most navigations it may in one run, or
// names as many frames, has them offered over turns of the loop (a task
// posted at an offer runs before the offers after it that come in a later
// turn).
TEST_F(MainLoopBoundTest, WhatOneRunAsksIsAppliedAFewMessagesATurn) {
    const std::size_t asked = platform::web::WebPage::kMaximumNavigations;
    const std::string ask =
        "for (var i = 0; i < " + std::to_string(asked) + "; i++) location.href = 'bridge://command?' + i;";
    struct Case {
        const char* name;
        std::string html;
    };
    const Case cases[] = {
        // Held until the load's steps settle, then asked in order.
        {"asked as the page loads", "<script>" + ask + "</script>"},
        // Told by the page's thread as it runs.
        {"asked by a timer after the load", "<script>setTimeout(function () { " + ask + " }, 10);</script>"},
        // Named by its document: each frame is offered as it is taken up.
        {"frames its document names", [] {
             std::string frames;
             for (std::size_t i = 0; i < asked; ++i)
                 frames += "<iframe src='bridge://command?" + std::to_string(i) + "'></iframe>";
             return frames;
         }()},
    };
    platform::Clock::useRealTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshView();
        auto turns = std::make_shared<int>(0);
        std::vector<int> turnAtOffer;
        delegate->decide = [&turnAtOffer, turns](const platform::net::URLRequest& request, WebViewNavigationType) {
            const bool bridge = request.url().absoluteString().rfind("bridge:", 0) == 0;
            if (bridge) {
                turnAtOffer.push_back(*turns);
                platform::RunLoop::main().post([turns] { ++*turns; });
            }
            return !bridge;
        };
        view->loadHTMLString(c.html, url("/ad/"));
        ASSERT_TRUE(waitForEnds(1));
        EXPECT_TRUE(runUntil([&] { return turnAtOffer.size() >= asked; }));
        settle();
        ASSERT_EQ(turnAtOffer.size(), asked);
        const std::set<int> turnsSeen(turnAtOffer.begin(), turnAtOffer.end());
        EXPECT_GE(turnsSeen.size(), (asked + platform::web::PageThread::kMessagesPerTurn - 1) /
                                        platform::web::PageThread::kMessagesPerTurn);
        EXPECT_TRUE(std::is_sorted(turnAtOffer.begin(), turnAtOffer.end()));
        delegate->decide = nullptr;
    }
}

// What a layout lacked (a picture for each of thousands of elements) is
// asked of the page a few a turn, not all in the turn the layout comes in.
TEST_F(MainLoopBoundTest, WhatALayoutLacksIsAskedOfThePageAFewATurn) {
    const std::size_t pictures = 3000;
    std::string html = "<html><body>";
    for (std::size_t i = 0; i < pictures; ++i)
        html += "<div style='background-image:url(/none/" + std::to_string(i) + ".png)'>x</div>";
    html += "</body></html>";
    platform::Clock::useRealTime();
    freshView();
    auto turns = std::make_shared<int>(0);
    auto askedAt = std::make_shared<std::map<int, std::size_t>>();
    platform::web::PageRenderer::askGate().set([turns, askedAt] {
        ++(*askedAt)[*turns];
        platform::RunLoop::main().post([turns] { ++*turns; });
    });
    struct Unset {
        ~Unset() { platform::web::PageRenderer::askGate().set(nullptr); }
    } unset;
    view->loadHTMLString(html, url("/ad/"));
    ASSERT_TRUE(waitForEnds(1));
    std::size_t asked = 0;
    EXPECT_TRUE(runUntil([&] {
        drawFrame();
        asked = 0;
        for (const auto& [turn, count] : *askedAt) asked += count;
        return asked >= pictures;
    }));
    settle();
    std::size_t most = 0;
    for (const auto& [turn, count] : *askedAt) most = std::max(most, count);
    EXPECT_GE(asked, pictures);
    EXPECT_LE(most, platform::web::PageThread::kMessagesPerTurn);
}

}  // namespace
}  // namespace webtest
