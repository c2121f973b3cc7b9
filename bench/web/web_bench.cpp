// A long page script on the main thread, compiled there or compiled ahead:
//
//   tavio_bench_web [--benchmark_filter=...]
// RunCompiledHere: run() of a ~400 KB script in a fresh page, compiling it
// (what an ad page's core script cost the main loop). RunCompiledAhead: the
// same script compiled ahead on the worker, run() loading it. PageLongestTurn/
// {0,1}: the longest single turn of the main loop while a web view loads a
// page whose first script is that one, without (0) and with (1) the script
// named ahead just before the load (as the Kestrel core does; unnamed, the
// page has the worker compile it all the same, being this long): counters
// "longest_ms" (over the rounds) and "median_ms" (of each round's longest).
// HostilePage/{0..5}: the longest main-loop task (CPU, as the main loop
// times it) while a web view loads a hostile page and lives 10 s of manual
// time: a spinning interval, spinning load scripts, a 3 MiB page, a 400 KB
// inline script, an evaluation of a spinning function asked each second,
// many short runs, a backtracking pattern on 40 characters (6) and a
// 200 KB needle searched in 500 KB (7), each called as the page loads and
// each second; counters "longest_task_ms" and "unloaded" (1 when the page
// went past its budget).
// PageRealTime/{family}/{kind}: those pages in real time, the main loop's
// turns timed by the wall clock (what it waits for a page): below.
// NestedLayout/{kind}/{depth}: below.
// LoadCompiledAhead/{64,256,1024,4000}: preload() of a script of that many
// KB compiled ahead (it compiles to 1.6 times its length), the one step of
// the main loop that loads it. EvalCompile/{16,64,256,1024}: a page
// script's eval() of that many KB of functions. MainLoopPath: below.
//
// Figures (CPU ms; RelWithDebInfo -O2 on the shared build machine, and
// under the address sanitizer where said):
//   LoadCompiledAhead   64: 0.16-0.25  256: 0.73  1024: 5-8.5  4000: 31
//     (sanitizer 1.6, 7.6, 35, 151): loading is cut at 1 MiB of compiled
//     form (ScriptEngine::kMaximumCompiledFormLength), 5 ms (20 ms), so
//     1024 and 4000 now end "not compiled ahead".
//   EvalCompile   16: 1.3  64: 6-8  256: 20  1024: 80-87
//     (sanitizer 14.5, 58, 267, 1248): eval and new Function refuse text
//     over 32 KB (ScriptEngine::kMaximumEvalLength), 3 ms (28 ms).
//   MainLoopPath before -> after (longest_task_ms):
//     6 (a 4 MiB script compiled ahead):  28.9 (and unloaded) -> 5.0
//       (refused; the longest task was then copying its text: 18 -> 5)
//     7 (1.5 MiB of links and forms):      8.6 -> 8.4 (a frame; the take-in
//       of 3 MiB of them was 44 ms under the sanitizer, now moves 4000)
//     8 (eval of 2 MiB):                 232.9 -> 2.3
//     9 (20 console.log of 2 MiB):       101.4 -> 4.7 (logged_kb 40960 -> 21)
//    10 (a 16-megapixel image):          239.4 -> 4.3 (decoded on a worker)
//    11 (a 1 MiB stylesheet):             49.1 -> 2.3 (laid out on a worker)
//    12 (48 stylesheets of 1 MiB):       284.2 -> 3.5-4.3 (each layout's turn
//       copied every sheet that had arrived; now the layout looks each up)
//    13 (3,000 pictures a layout lacked): 10.7-12.5 -> 3.6-7.2 (asked of
//       the page 64 a turn, not all in the layout's turn)
//   HostilePage 6 and 7 before: one call held the main loop to its end
//     (the pattern on 28 characters 517-572 ms, 1.6 times more a
//     character; the search 274-325 ms); after (sanitizer, load 23-30):
//     longest_task_ms 49.6 and 48.6, the slice (48 ms), unloaded.
//   NestedLayout (sanitizer, real ms to the first frame, load 20-30): 8 to
//     12 levels, litehtml unbounded: table cells 92 / 31 / 210, tables 18
//     / 40 / 190, inline tables 27 / 72 / 220 (1.75-2.6 times a level);
//     inline blocks, floats, absolute boxes, blocks, spans and list items
//     6-20 ms at any depth to 48. After: 10 and 15 levels of cells, tables
//     and inline tables are refused before layout (unloaded, 11-21 ms to
//     the empty frame); the others are laid out as before.
//   The web tests' table (pages from the simulator, which this program
//   has not), before -> after: a fetched script of 4 MiB in Latin-1 33 ->
//   2.3 (254 -> under 150 under the sanitizer), a 1 MiB stylesheet laid out
//   35 -> 2.2 (222 -> under 150), a 3 MiB page in Latin-1 22 -> 2.1.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "platform/web/ScriptEngine.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

namespace {

using platform::web::ScriptEngine;

// Code of the shape an ad SDK's script has: many small functions, object
// literals, string building and loops.
std::string CoreScript(int salt, std::size_t bytes = 400u * 1024) {
    std::string code = "var KADS_version = 'v40-" + std::to_string(salt) + "';\nvar KADS_parts = {};\n";
    for (int i = 0; code.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        code += "function KADS_part" + n + "(p, q) {\n"
                "  var out = [], k, v, seen = {count: 0, name: 'part" + n + "', flags: [1, 2, 3]};\n"
                "  for (k in p) { if (!p.hasOwnProperty(k)) continue; v = p[k];\n"
                "    if (typeof v === 'object' && v !== null) v = JSON.stringify(v);\n"
                "    out.push(encodeURIComponent(k) + '=' + encodeURIComponent(String(v))); seen.count++; }\n"
                "  if (q && q.length > " + n + ") { return out.join('&') + '#' + q.substring(0, 8); }\n"
                "  return seen.count > 0 ? out.join('&') : (q || '') + '" + n + "';\n"
                "}\nKADS_parts['p" + n + "'] = KADS_part" + n + ";\n";
    }
    return code;
}

bool WaitReady(const std::string& code, const std::string& name) {
    for (int i = 0; i < 3000; ++i) {
        if (ScriptEngine::compiledAhead(code, name) == ScriptEngine::CompiledAhead::Ready) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct QuietHost : platform::web::ScriptHost {
    void scriptNavigate(const std::string&, bool) override {}
    void scriptReload() override {}
    void scriptLoadFrame(const std::string&) override {}
    void scriptLoadImage(const std::string&) override {}
    void scriptWrite(const std::string&) override {}
    std::string scriptDocumentURL() override { return "http://bench.test/"; }
    std::string scriptTitle() override { return {}; }
    void scriptSetTitle(const std::string&) override {}
    std::string scriptCookie() override { return {}; }
    void scriptSetCookie(const std::string&) override {}
    std::string scriptUserAgent() override { return "bench"; }
    double scriptViewportWidth() override { return 320; }
    double scriptViewportHeight() override { return 50; }
};

void Run(benchmark::State& state, bool ahead) {
    const std::string code = CoreScript(ahead ? 1 : 0);
    const std::string name = "core.js";
    if (ahead) {
        ScriptEngine::compileAhead(code, name);
        if (!WaitReady(code, name)) state.SkipWithError("not compiled ahead");
    }
    QuietHost host;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<ScriptEngine>(host);
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine->run(code, name));
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["script_kb"] = static_cast<double>(code.size()) / 1024;
}
void RunCompiledHere(benchmark::State& state) { Run(state, false); }

// LoadCompiledAhead/{kb}: preload() of a script of that many KB compiled
// ahead: the one main-loop step that loads its compiled form into the page.
void LoadCompiledAhead(benchmark::State& state) {
    const std::string code = CoreScript(7, static_cast<std::size_t>(state.range(0)) * 1024);
    const std::string name = "core.js";
    ScriptEngine::compileAhead(code, name);
    if (!WaitReady(code, name)) state.SkipWithError("not compiled ahead");
    QuietHost host;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<ScriptEngine>(host);
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine->preload(code, name));
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}

// EvalCompile/{kb}: a page script's eval() of that many KB of functions
// (the text built before): what compiling page-provided text costs the run.
void EvalCompile(benchmark::State& state) {
    const std::string text = CoreScript(9, static_cast<std::size_t>(state.range(0)) * 1024);
    QuietHost host;
    std::string literal;
    for (char ch : text) {
        if (ch == '\\' || ch == '\'') literal += '\\';
        if (ch == '\n') { literal += "\\n"; continue; }
        literal += ch;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<ScriptEngine>(host);
        engine->run("var text = '" + literal + "';", "text");
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine->evaluate("(0, eval)(text); typeof KADS_part1"));
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}
void RunCompiledAhead(benchmark::State& state) { Run(state, true); }

struct Finish : platform::web::WebViewDelegate {
    bool finished = false;
    void webViewDidFinishLoad(platform::web::WebView&) override { finished = true; }
    void didFailLoadWithError(platform::web::WebView&, const platform::Error&) override { finished = true; }
};

void PageLongestTurn(benchmark::State& state) {
    const bool ahead = state.range(0) != 0;
    ScriptEngine::prepareAhead();
    std::vector<double> longest;
    int round = 0;
    for (auto _ : state) {
        // Pages come seconds apart: the world made ahead is ready for each.
        state.PauseTiming();
        for (int i = 0; i < 2000 && !ScriptEngine::preparedAheadWaiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
        // A new text each round, so that nothing compiled before is found.
        const std::string code = CoreScript(100 + round++ * 2 + (ahead ? 1 : 0));
        const std::string html = "<html><head><script>" + code +
                                 "</script><script>document.title = KADS_part1({a: 1}, 'x');</script></head>"
                                 "<body></body></html>";
        const auto base = platform::net::URL::fromString("http://bench.test/");
        auto view = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 1, 1});
        auto delegate = std::make_shared<Finish>();
        view->setDelegate(delegate);
        if (ahead) platform::web::WebView::compileScriptAhead(code, base, 1);
        view->loadHTMLString(html, base);
        double roundLongest = 0;
        while (!delegate->finished) {
            const auto start = std::chrono::steady_clock::now();
            platform::RunLoop::main().runPending();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            roundLongest = std::max(roundLongest, ms);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        longest.push_back(roundLongest);
        view.reset();
        platform::RunLoop::main().runPending();
    }
    std::sort(longest.begin(), longest.end());
    if (!longest.empty()) {
        state.counters["longest_ms"] = longest.back();
        state.counters["median_ms"] = longest[longest.size() / 2];
    }
    ScriptEngine::stopPreparingAhead();
}

std::string HostileHTML(int kind) {
    switch (kind) {
    case 0:
        return "<script>setInterval(function () { for (;;) {} }, 1000);</script>";
    case 1:
        return "<script>for (;;) {}</script><script>for (;;) {}</script><script>for (;;) {}</script>";
    case 2: {
        std::string html = "<html><body>";
        const std::string text(90, 'x');
        for (int i = 0; html.size() < 3u * 1024 * 1024; ++i)
            html += "<div class='row'><p id='r" + std::to_string(i) + "'>" + text + "</p></div>\n";
        return html + "<script>document.title = 'large';</script></body></html>";
    }
    case 3:
        return "<script>" + CoreScript(1000) + "</script><script>document.title = typeof KADS_part1;</script>";
    case 4:
        return "<script>function shouldResizeAdTo() { for (;;) {} }</script>";
    case 6:
        // One call that backtracks for hours unless it is stopped inside.
        return "<script>var s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'; function work() { return /(a|aa)*b/.test(s); }"
               " setInterval(work, 1000); work();</script>";
    case 7:
        // One search of a 200 KB needle in 500 KB that matches all but its last byte.
        return "<script>var h = 'a'; while (h.length < 400000) h += h; var n = h.slice(0, 200000) + 'b';"
               " function work() { return h.indexOf(n); } setInterval(work, 1000); work();</script>";
    default:
        return "<script>setInterval(function () { var t = Date.now(); while (Date.now() - t < 12) {} }, 10);"
               "</script>";
    }
}

struct Ends : platform::web::WebViewDelegate {
    int ends = 0;
    bool unloaded = false;
    void webViewDidFinishLoad(platform::web::WebView&) override { ++ends; }
    void didFailLoadWithError(platform::web::WebView&, const platform::Error& error) override {
        ++ends;
        unloaded = unloaded || error.code == platform::web::kWebKitErrorPageScriptsTooBusy;
    }
};

void HostilePage(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string html = HostileHTML(kind);  // built here, not in a loop task
    const auto base = platform::net::URL::fromString("http://bench.test/");
    double longest = 0;
    bool unloaded = false;
    for (auto _ : state) {
        platform::Clock::useRealTime();
        platform::ResetLongestMainLoopTask();
        auto view = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 50});
        auto delegate = std::make_shared<Ends>();
        view->setDelegate(delegate);
        view->loadHTMLString(html, base);
        platform::RunLoop::main().runUntil([&] { return delegate->ends > 0; }, 60);
        // The rest of its life in manual time: its timers fire without waiting.
        platform::Clock::useManualTime();
        for (int second = 0; second < 10; ++second) {
            if (kind == 4) view->stringByEvaluatingJavaScriptFromString("shouldResizeAdTo()");
            platform::RunLoop::main().runFor(1);
        }
        longest = std::max(longest, platform::LongestMainLoopTask().cpuSeconds * 1000);
        unloaded = delegate->unloaded;
        view.reset();
        platform::RunLoop::main().runPending();
        platform::Clock::useRealTime();
    }
    state.counters["longest_task_ms"] = longest;
    state.counters["unloaded"] = unloaded ? 1 : 0;
}

constexpr int kManySheets = 48;
constexpr int kManyPictures = 3000;

// What a page sends that once set how long one main-loop task worked: the
// longest task (CPU, as the main loop times it) from the load to the end.
std::string MainLoopPathHTML(int kind) {
    const auto rows = [] {
        std::string html = "<html><body>";
        const std::string text(90, 'x');
        for (int i = 0; html.size() < 3u * 1024 * 1024; ++i)
            html += "<div class='row'><p id='r" + std::to_string(i) + "'>" + text + "</p></div>\n";
        return html + "<script>setTimeout(function () { Duktape.gc(); }, 100);</script></body></html>";
    };
    switch (kind) {
    case 0:
        return rows();
    case 1: {
        std::string html = "<html><body><p>";
        while (html.size() < 3u * 1024 * 1024) html += "word ";
        return html + "</p></body></html>";
    }
    case 2:
        return "<script>var s = '<p>w</p>'; while (s.length <= 1048576) s += s; document.write(s);</script>";
    case 3:
        return "<div id='d'></div><script>var s = '<p>w</p>'; while (s.length <= 1048576) s += s;"
               " try { document.getElementById('d').innerHTML = s; } catch (e) {}</script>";
    case 4:
        return "<script>var keep = []; setInterval(function () {"
               " for (var i = 0; i < 20000; i++) keep.push({n: i}); }, 50);</script>";
    case 5:
        return "<title>evaluated</title>";
    case 6:
        return "<script>" + CoreScript(2000, 4000u * 1024) + "</script><script>document.title = 'after';</script>";
    case 7: {
        std::string html = "<html><body>";
        for (int i = 0; html.size() < 3u * 1024 * 1024 / 2; ++i)
            html += "<a href='/l" + std::to_string(i) + "'>l</a><form action='/f'><input name='n' value='v'></form>";
        return html + "</body></html>";
    }
    case 10:
        return "<img src='big.png'><p>image</p>";
    case 11:
        return "<link rel='stylesheet' href='long.css'><p class='x'>styled</p>";
    case 12: {
        std::string html;
        for (int i = 0; i < kManySheets; ++i) html += "<link rel='stylesheet' href='long" + std::to_string(i) + ".css'>";
        return html + "<p class='x'>styled</p>";
    }
    case 13: {
        std::string html = "<html><body>";
        for (int i = 0; i < kManyPictures; ++i)
            html += "<div style='background-image:url(dot" + std::to_string(i) + ".png)'>x</div>";
        return html + "</body></html>";
    }
    case 8:
        return "<script>var s = '+1'; while (s.length < 2097152) s += s; try { eval(s); } catch (e) {}</script>";
    default:
        return "<script>var s = 'x'; while (s.length < 2097152) s += s;"
               " for (var i = 0; i < 20; i++) console.log(s);</script>";
    }
}

// MainLoopPath/{0..13}: a 3 MiB page of rows laid out, painted and then
// collected (a timer of the page calls the collector); a 3 MiB paragraph
// of words laid out and painted; document.write and innerHTML of 2 MiB; a
// heap that grows by 20,000 objects every 50 ms; an evaluation of 4 MiB;
// a 4 MiB script (compiled ahead, then loaded); a 1.5 MiB page of links
// and forms taken in from the worker that parsed it; eval() of 2 MiB; 20
// console.log calls of 2 MiB; a local page with a 16-megapixel image, laid
// out; one with a 1 MiB stylesheet and a line of text; one with 48
// stylesheets of 1 MiB; one of 3,000 elements, each with a picture of its
// own as its background.
// Counters "longest_task_ms", "unloaded" and "logged_kb" (what the page
// had logged); the label is where the longest task was queued.
void MainLoopPath(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string html = MainLoopPathHTML(kind);  // built here, not in a loop task
    std::string evaluation = "1";
    while (kind == 5 && evaluation.size() <= 4u * 1024 * 1024) evaluation += " + 1";
    auto base = platform::net::URL::fromString("http://bench.test/");
    std::string folder;
    if (kind >= 10) {
        // A local page, so that it may load its image and stylesheet from files.
        folder = "/tmp/tavio-bench-web-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        const auto png = platform::ui::Image::blank(4096, 4096)->pngRepresentation();
        std::ofstream(folder + "/big.png", std::ios::binary) << (png ? png->toString() : std::string());
        std::string sheet;
        while (sheet.size() + 32 < 1024u * 1024) sheet += "p.cafe { color: red; }\n";
        std::ofstream(folder + "/long.css", std::ios::binary) << sheet;
        for (int i = 0; kind == 12 && i < kManySheets; ++i)
            std::filesystem::create_symlink(folder + "/long.css", folder + "/long" + std::to_string(i) + ".css");
        const auto dot = platform::ui::Image::blank(4, 4)->pngRepresentation();
        std::ofstream(folder + "/dot.png", std::ios::binary) << (dot ? dot->toString() : std::string());
        for (int i = 0; kind == 13 && i < kManyPictures; ++i)
            std::filesystem::create_symlink(folder + "/dot.png", folder + "/dot" + std::to_string(i) + ".png");
        base = platform::net::URL::fromString("file://" + folder + "/");
    }
    double longest = 0;
    bool unloaded = false;
    std::string where;
    std::size_t loggedBytes = 0;
    for (auto _ : state) {
        platform::Clock::useRealTime();
        platform::ResetLongestMainLoopTask();
        platform::LogCapture log;
        auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 400});
        auto view = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 400});
        window->addSubview(view);
        window->makeKeyAndVisible();
        auto delegate = std::make_shared<Ends>();
        view->setDelegate(delegate);
        view->loadHTMLString(html, base);
        platform::RunLoop::main().runUntil([&] { return delegate->ends > 0; }, 60);
        // Frames drawn as the shell draws them, until the page is laid out.
        const auto frame = [&] {
            platform::RunLoop::main().post([window] { window->renderToImage(); });
            platform::RunLoop::main().runFor(0.01);
        };
        platform::RunLoop::main().runUntil(
            [&] {
                frame();
                return view->scrollView().contentSize().height > 1000 || (kind >= 2 && kind != 7 && kind != 10 && kind != 13);
            },
            60);
        if (kind == 5) {
            platform::RunLoop::main().post([&] { view->stringByEvaluatingJavaScriptFromString(evaluation); });
        }
        // The rest of its life in manual time: its timers fire without waiting.
        platform::Clock::useManualTime();
        for (int second = 0; second < 10; ++second) {
            frame();
            platform::RunLoop::main().runFor(1);
        }
        const platform::MainLoopTask task = platform::LongestMainLoopTask();
        if (task.cpuSeconds * 1000 > longest) {
            longest = task.cpuSeconds * 1000;
            where = task.where;
        }
        loggedBytes = 0;
        for (const auto& line : log.lines()) loggedBytes += line.size();
        unloaded = delegate->unloaded;
        view->removeFromSuperview();
        view.reset();
        window.reset();
        platform::RunLoop::main().runPending();
        platform::Clock::useRealTime();
    }
    state.counters["longest_task_ms"] = longest;
    state.counters["unloaded"] = unloaded ? 1 : 0;
    state.counters["logged_kb"] = static_cast<double>(loggedBytes) / 1024;
    state.SetLabel(where);
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

// PageRealTime/{family}/{kind}: a page of HostilePage (family 0) or of
// MainLoopPath (family 1) in real time from its load to the end of its
// life (kLifeSeconds), the pages' threads running beside the main loop as
// in the program; the benchmarks above switch to manual time after the
// load, where every job handed to a page is waited for and only the main
// thread's CPU is measured, so a main loop that waits for a page (an
// evaluation answered, a frame, a lock) is not seen there. Each turn of the
// main loop (runPending: what is due, once) is timed by the wall clock;
// frames are drawn as the shell draws them, every 16 ms, and family 0's
// kind 4 asks its evaluation every second, from a main-loop task.
// Counters: "longest_turn_ms" (wall), "longest_wait_ms" (wall less the main
// thread's CPU and its wait for a processor, of the turn that waited
// longest: what it slept on, a page or a lock), "turns_over_16ms", and
// "longest_task_ms" (CPU, as the main loop times it).
// The seconds the calling thread has waited for a processor while ready to
// run (the scheduler's count; 0 where the kernel keeps none): a busy
// machine's delay, not the page's.
double ProcessorWaitSeconds() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long running = 0, waiting = 0;
    if (!(in >> running >> waiting)) return 0;
    return static_cast<double>(waiting) / 1e9;
}

void PageRealTime(benchmark::State& state) {
    constexpr double kLifeSeconds = 3;
    constexpr double kFrameSeconds = 1.0 / 60;
    const int family = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const std::string html = family == 0 ? HostileHTML(kind) : MainLoopPathHTML(kind);
    const auto base = platform::net::URL::fromString("http://bench.test/");
    double longestTurn = 0, longestWait = 0, longestTask = 0;
    int overFrame = 0;
    for (auto _ : state) {
        platform::Clock::useRealTime();
        platform::ResetLongestMainLoopTask();
        auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 400});
        auto view = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, family == 0 ? 50.0 : 400.0});
        window->addSubview(view);
        window->makeKeyAndVisible();
        auto delegate = std::make_shared<Ends>();
        view->setDelegate(delegate);
        view->loadHTMLString(html, base);
        const auto start = std::chrono::steady_clock::now();
        const auto since = [](std::chrono::steady_clock::time_point from) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        };
        double nextFrame = 0, nextAsk = 1;
        while (since(start) < kLifeSeconds) {
            const double now = since(start);
            if (now >= nextFrame) {
                nextFrame = now + kFrameSeconds;
                platform::RunLoop::main().post([window] { window->renderToImage(); });
            }
            if (family == 0 && kind == 4 && now >= nextAsk) {
                nextAsk = now + 1;
                std::weak_ptr<platform::web::WebView> weak = view;
                platform::RunLoop::main().post([weak] {
                    if (auto v = weak.lock()) v->stringByEvaluatingJavaScriptFromString("shouldResizeAdTo()");
                });
            }
            const auto turnStart = std::chrono::steady_clock::now();
            const double cpuStart = platform::ThreadCPUSeconds();
            const double queuedStart = ProcessorWaitSeconds();
            platform::RunLoop::main().runPending();
            const double wall = since(turnStart) * 1000;
            const double cpu = (platform::ThreadCPUSeconds() - cpuStart) * 1000;
            const double queued = (ProcessorWaitSeconds() - queuedStart) * 1000;
            longestTurn = std::max(longestTurn, wall);
            longestWait = std::max(longestWait, wall - cpu - queued);
            if (wall > kFrameSeconds * 1000) ++overFrame;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        longestTask = std::max(longestTask, platform::LongestMainLoopTask().cpuSeconds * 1000);
        view->removeFromSuperview();
        view.reset();
        window.reset();
        platform::RunLoop::main().runPending();
    }
    state.counters["longest_turn_ms"] = longestTurn;
    state.counters["longest_wait_ms"] = longestWait;
    state.counters["turns_over_16ms"] = overFrame;
    state.counters["longest_task_ms"] = longestTask;
}

// The markup of NestedLayout: `depth` levels of one layout kind around a word.
std::string NestedHTML(int kind, int depth) {
    static const char* const opens[] = {"<div style='display:table-cell'>", "<table><tr><td>",
                                        "<div style='display:inline-block'>", "<div style='display:inline-table'>",
                                        "<div style='float:left'>", "<div style='position:absolute'>",
                                        "<div>", "<span>", "<ul><li>"};
    static const char* const closes[] = {"</div>", "</td></tr></table>", "</div>", "</div>", "</div>", "</div>",
                                         "</div>", "</span>", "</li></ul>"};
    std::string html = "<html><body>";
    for (int i = 0; i < depth; ++i) html += opens[kind];
    html += "ad";
    for (int i = 0; i < depth; ++i) html += closes[kind];
    return html + "</body></html>";
}

// NestedLayout/{kind}/{depth}: the first frame of a view showing `depth`
// nested levels of one layout kind (0 table cells, 1 tables, 2 inline
// blocks, 3 inline tables, 4 floats, 5 absolute boxes, 6 blocks, 7 inline
// boxes, 8 list items): real time until the page is laid out (or refused).
void NestedLayout(benchmark::State& state) {
    const std::string html = NestedHTML(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto base = platform::net::URL::fromString("http://bench.test/");
    bool unloaded = false;
    for (auto _ : state) {
        state.PauseTiming();
        platform::Clock::useRealTime();
        auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 400});
        auto view = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 320, 400});
        window->addSubview(view);
        window->makeKeyAndVisible();
        auto delegate = std::make_shared<Ends>();
        view->setDelegate(delegate);
        view->loadHTMLString(html, base);
        platform::RunLoop::main().runUntil([&] { return delegate->ends > 0; }, 60);
        state.ResumeTiming();
        platform::RunLoop::main().runUntil(
            [&] {
                window->renderToImage();
                return view->scrollView().contentSize().height > 0 || delegate->unloaded;
            },
            600);
        state.PauseTiming();
        platform::RunLoop::main().runFor(0.05);  // the delegate hears of an unload after it
        unloaded = delegate->unloaded;
        view->removeFromSuperview();
        view.reset();
        window.reset();
        platform::RunLoop::main().runPending();
        state.ResumeTiming();
    }
    state.counters["unloaded"] = unloaded ? 1 : 0;
}

BENCHMARK(RunCompiledHere)->Unit(benchmark::kMillisecond);
BENCHMARK(RunCompiledAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadCompiledAhead)->Arg(64)->Arg(256)->Arg(1024)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(EvalCompile)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(PageLongestTurn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(HostilePage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MainLoopPath)->DenseRange(0, 13)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(PageRealTime)->ArgsProduct({{0}, benchmark::CreateDenseRange(0, 7, 1)})
    ->ArgsProduct({{1}, benchmark::CreateDenseRange(0, 9, 1)})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(NestedLayout)->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {10, 15}})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
