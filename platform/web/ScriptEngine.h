#pragma once
// One page's script world on duktape: the page's scripts, evaluations asked
// for by the application, timers on the main run loop, and the small
// document model of DocumentShim. Everything a script asks of the page
// (navigating, loading a frame or an image, writing HTML, the title and
// cookies) goes to a ScriptHost.
//
// A script that throws is logged and ends there; a script that runs longer
// than the time limit, or uses more than a short slice of the thread's CPU,
// is stopped with an error; the heap is bounded. None of these takes the
// process down. Page scripts share the main loop with the listener's window
// and audio controls, so a page also has a budget of CPU for all its runs
// (setBudget): past it the engine runs nothing more of the page and tells
// its host once. Main thread only (but for the worker that makes worlds
// ahead, see prepareAhead).

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Sanitizers.h"
#include "platform/web/HTMLDocument.h"

namespace platform {
class TestGate;
}

namespace platform::web {

// What the page's scripts reach. The engine calls these while a script runs:
// they must not destroy the engine (queue work for later instead).
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // location.href = ..., location.assign/replace (`replace`), window.location = ...
    virtual void scriptNavigate(const std::string& url, bool replace) = 0;
    virtual void scriptReload() = 0;
    // A frame element's "src" while it is in the document.
    virtual void scriptLoadFrame(const std::string& url) = 0;
    // An image element's "src".
    virtual void scriptLoadImage(const std::string& url) = 0;
    // document.write
    virtual void scriptWrite(const std::string& html) = 0;
    virtual std::string scriptDocumentURL() = 0;
    virtual std::string scriptTitle() = 0;
    virtual void scriptSetTitle(const std::string& title) = 0;
    virtual std::string scriptCookie() = 0;
    virtual void scriptSetCookie(const std::string& cookie) = 0;
    virtual std::string scriptUserAgent() = 0;
    virtual double scriptViewportWidth() = 0;
    virtual double scriptViewportHeight() = 0;
    // A script, timer, event or evaluation has run (the document may have changed).
    virtual void scriptDidRun() {}
    // The page's scripts went past their budget (ScriptEngine::setBudget):
    // the engine has cancelled its timers and runs nothing of the page any
    // more. Called once, after the run that went past it has unwound.
    virtual void scriptExceededBudget(const std::string& reason) {}
};

class ScriptEngine {
public:
    // The longest a single script (or timer, or evaluation) may run, in real seconds.
    static constexpr double kDefaultTimeLimit = 10.0;
    // The most CPU time of its thread one run of page script (a script as
    // the page loads, a timer's callback, an event handler, an evaluation
    // asked for by native code) may use before it is stopped as if it had
    // thrown. A hostile page is stopped here once a turn (a spinning load
    // script, then its spinning interval each period until its budget
    // ends it), so this is what such a page adds to the main loop's longest
    // turn, where the player with ads off turns in a few ms at most: 6 ms
    // keeps that near the loop's own, and is still some twenty times what
    // an ad network's scripts use in one run (a quarter of a ms at most).
    // Timers get no shorter slice: a collection of a heap near its cap
    // (about 4 ms for 6 MB of small objects), which cannot be stopped,
    // lands in whatever run allocates, and must not end a page's run.
    // Builds with the address sanitizer (and the fuzzer's coverage) run
    // page scripts and collections about eight times slower and get eight
    // times as much (48 ms, well under the 250 ms their tests allow a task).
#if TAVIO_ADDRESS_SANITIZER
    static constexpr double kBuildSlowdown = 8;
#else
    static constexpr double kBuildSlowdown = 1;
#endif
    static constexpr double kScriptSlice = 0.006 * kBuildSlowdown;
    // A run is stopped at its slice only once it has also done the work
    // that takes a slice on a quiet machine (counted by the engine), so
    // that a busy machine stops no run that a quiet one lets end. What
    // the engine cannot count (the document's own code) is stopped at
    // four slices; a collection's CPU is not part of those (it cannot be
    // stopped, and a busy machine made one alone take over four slices),
    // its work is counted instead.
    static constexpr double kScriptSliceCPU = kScriptSlice * 4;
    // What a page's scripts may use of their thread, in all: CPU seconds
    // within any `window` seconds of platform time, CPU seconds in the
    // page's life, and runs stopped at the slice. Reaching any of them ends
    // the page's scripts (see ScriptHost::scriptExceededBudget). A browser
    // lets an ad use half of a main thread of its own; ours share the
    // listener's only one. Builds that run scripts kBuildSlowdown times
    // slower get that many times the CPU, as they do for the slice: else
    // such a build ends, by CPU, a page that its other limits (the heap's
    // cap) or nothing would end in the build that ships.
    struct Budget {
        double window = 10;
        double windowCPU = 1.0 * kBuildSlowdown;
        double totalCPU = 5.0 * kBuildSlowdown;
        int overruns = 3;
    };
    // The most memory one script heap may hold.
    static constexpr std::size_t kHeapLimit = 64u * 1024 * 1024;
    // A page's heap is collected (a mark and sweep over all it holds, which
    // cannot be stopped part way) on the main loop, in a time that grows
    // with the heap: a page whose heap grows past kPageHeapCap is over its
    // budget (the run under way is stopped, the page unloaded as for CPU).
    // Its document's elements count: past kMaximumDocumentElements in one
    // document the rest is not built (logged), so that a long page loads.
    static constexpr std::size_t kPageHeapCap = 8u * 1024 * 1024;
    static constexpr std::size_t kMaximumDocumentElements = 4000;
    // HTML that a script adds at once (element.innerHTML = ..., or what its
    // document.write calls leave to be taken in after it) is parsed and
    // built into the document on the main loop, so it is bounded: text
    // longer than kMaximumMarkupLength, or parsing into more than
    // kMaximumMarkupElements elements, is refused (logged; innerHTML throws
    // a RangeError, document.write's text is dropped).
    static constexpr std::size_t kMaximumMarkupLength = 1u * 1024 * 1024;
    static constexpr std::size_t kMaximumMarkupElements = 250;
    // What a page's script hands to its host is read where it lies in the
    // heap, and refused (logged once a page for each kind, not copied) past
    // what the host takes: an address (location, an image's or a frame's
    // source) or a cookie longer than kMaximumHostTextLength, and
    // document.write's text longer than kMaximumMarkupLength (dropped). A
    // title is cut to its first HTMLDocument::kMaximumTitleLength
    // characters. What is copied counts as the run's work, in proportion.
    static constexpr std::size_t kMaximumHostTextLength = 64u * 1024;
    // The longest text evaluate() compiles (compiling is done on the main
    // loop and cannot be stopped part way): a longer one is refused, logged,
    // and answers "".
    static constexpr std::size_t kMaximumEvaluationLength = 32u * 1024;
    // The same for text a page's script compiles itself: eval(), the
    // Function constructor, and setTimeout and setInterval given a string.
    // Compiling takes about 0.1 ms a KB (0.9 ms under the address
    // sanitizer) and cannot be stopped part way, so longer text is refused
    // (logged; a RangeError is thrown where it was asked for). A packed ad
    // script of tens of KB runs as ever.
    static constexpr std::size_t kMaximumEvalLength = 32u * 1024;
    // The most timers one page may have waiting: past it setTimeout and
    // setInterval set nothing and answer 0 (logged once each time the page
    // reaches the limit).
    static constexpr std::size_t kMaximumTimers = 1000;

    // Takes the world made ahead when one waits, else makes one here.
    explicit ScriptEngine(ScriptHost& host, double timeLimitSeconds = kDefaultTimeLimit);
    // An engine with no page yet, for a worker that puts a large page's
    // document in (addDocument) off the main loop; nothing of it reaches a
    // host until attach(), on the main thread, hands it to its page.
    static std::unique_ptr<ScriptEngine> makeDetached(double timeLimitSeconds);
    void attach(ScriptHost& host);

    // Making a page's script world (its heap and document model) takes
    // milliseconds, tens on a busy machine. Once asked (at start), a worker
    // thread keeps one world made ahead, and makes the next each time an
    // engine takes it; an engine that finds none makes its own.
    static void prepareAhead();
    // Whether a world made ahead waits (tests).
    static bool preparedAheadWaiting();
    // Ends that worker, waiting for a world it is making or freeing, and
    // frees what it holds; later engines make and free their own worlds
    // until prepareAhead() is called again. The worker that compiles ahead
    // (below) ends too: its compiled scripts are dropped and callers
    // waiting for one are told at once.
    // For a program on its way out that checks for leaks while its threads
    // still run: a world half made is no leak, but looks like one.
    static void stopPreparingAhead();

    // Compiling a long script (an ad network's core script) takes tens of
    // ms of the thread that does it. compileAhead() hands the text to a
    // worker thread that compiles it in a heap of its own and keeps the
    // compiled form in memory under the text and `sourceName` (the name the
    // script will run under: it is part of what is compiled). run() with
    // the same text and name then loads that instead of compiling, and the
    // script does exactly what it would have done compiled there. Only what
    // this worker compiled is ever loaded. A script not yet compiled is
    // compiled by run() as before; one the worker could not compile fails
    // in run() with the error the worker found (the same error), without
    // being compiled again. Texts longer than kMaximumCompiledAheadLength
    // are not taken; the least recently used are dropped past
    // kCompiledAheadBudget bytes (texts and compiled forms together).
    // Any thread (the page's long scripts are looked up on the resource
    // worker, which hashes and copies them there; the worker reports to the
    // main loop); the worker starts when first needed and ends with
    // stopPreparingAhead(), on the main thread.
    static constexpr std::size_t kMaximumCompiledAheadLength = 4u * 1024 * 1024;
    // A page's script at least this long is always compiled on that worker
    // and waited for in the page's order (compiling it here would hold the
    // main loop for longer than a slice); one the worker could not compile
    // then fails with the error the worker found, not compiled again here.
    static constexpr std::size_t kCompileOnWorkerLength = 32u * 1024;
    // The compiled form is loaded into the page's heap in one step of the
    // main loop that cannot be split (every function of the script is made
    // then), in a time that grows with it: about 5 ms for 1 MiB of compiled
    // form (some 600 KB of dense script; an ad SDK's 400 KB core script
    // compiles to 650 KB), 20 ms under the address sanitizer. A script
    // whose compiled form is longer is not loaded: the worker reports it
    // as not compiled, and it fails where it runs with that reason (logged
    // "too long to load on the main loop"); the page goes on without it.
    static constexpr std::size_t kMaximumCompiledFormLength = 1u * 1024 * 1024;
    static constexpr std::size_t kCompiledAheadBudget = 24u * 1024 * 1024;
    static void compileAhead(std::string_view code, std::string_view sourceName);
    enum class CompiledAhead {
        NotAsked,   // never asked for (or dropped): run() compiles it
        Compiling,  // queued or being compiled
        Ready,      // run() loads it
        Failed,     // the worker could not compile it (or it compiles too long to load): run() fails with why
    };
    static CompiledAhead compiledAhead(std::string_view code, std::string_view sourceName);
    // Tests: the worker passes this gate before each compile, so that a
    // test holds it there to start pages while their script waits its
    // turn (keeping the worker busy with a long script instead left the
    // order to the machine's load).
    static platform::TestGate& compileAheadGate();
    // For a caller that would rather wait for the worker than compile on
    // its own thread: `done` runs on the main run loop once the compile of
    // that text and name asked for ends (ready or not). False, and `done`
    // is dropped, when none is running: the caller goes on at once.
    static bool whenCompiledAhead(std::string_view code, std::string_view sourceName, std::function<void()> done);
    // How many runs have loaded a script compiled ahead (tests, benchmarks).
    static std::size_t runsCompiledAhead();

    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // False when the engine could not be made (every call then does nothing).
    bool isValid() const;

    // Runs a page script as global code. False when it threw (logged).
    bool run(std::string_view code, std::string_view sourceName);
    // Loads a script the worker has compiled (ready), so that the next
    // run() of it, on a later turn of the loop, only runs it: loading a
    // long script's compiled form takes a while of its own. False when
    // there is none ready (run() then does as it always does).
    bool preload(std::string_view code, std::string_view sourceName);
    // Runs `code` and answers its completion value as text: "" for undefined,
    // null or an error (logged), "true"/"false", numbers as JavaScript prints
    // them, objects through their toString. Code longer than
    // kMaximumEvaluationLength is not run (logged; "").
    std::string evaluate(std::string_view code, std::string_view sourceName = "evaluate");

    // Parsed HTML joins the document model (without loading again): after
    // the element at `anchor` (counting every element added so far, in
    // order) or, without one, at the end of the body. Answers how many of
    // its elements joined (the first kMaximumDocumentElements at most).
    std::size_t addDocument(const HTMLDocument& doc, std::size_t anchor = HTMLDocument::kNoElement);

    // The document as the scripts left it, as HTML (scripts left out), with
    // content nested deeper than `maxDepth` or past `maxElements` elements cut.
    struct Markup {
        std::string html;
        bool tooDeep = false;
        bool tooMany = false;
        bool tooMuchText = false;  // cut at `maxText` characters of text
        // A table cell's colspan and rowspan are cut (1000 and 65534, as
        // browsers cut them); this bounds the boxes that the spans add to
        // the layout's tables: the most columns the spans of one row add,
        // times the elements (each a row at most).
        double spanCells = 0;
    };
    Markup documentHTML(std::size_t maxDepth, std::size_t maxElements);
    // The same in steps, for a long document: each call works for about
    // `seconds` of the thread's CPU and answers nothing until the markup is
    // whole; the next call goes on where this one stopped (`restart` starts
    // afresh). Scripts that run between two steps may change the document:
    // what they change in the part not yet written is written as it then is.
    // Text past `maxText` characters (0: no limit) is cut as well.
    // Each step is a run of the page's like any other (sliced, charged to
    // its budget, stopped with it): writing the document runs the page's
    // own code wherever it replaced a built-in the writer uses or put an
    // accessor on its elements. A long document is written in steps of
    // kMarkupStep, each well within a slice (documentHTML does so too).
    static constexpr double kMarkupStep = kScriptSlice / 2;
    std::optional<Markup> documentHTMLStep(std::size_t maxDepth, std::size_t maxElements, std::size_t maxText,
                                           double seconds, bool restart);
    // document.readyState: "loading", "interactive" or "complete".
    void setReadyState(std::string_view state);
    // "DOMContentLoaded" (document and window listeners) or "load" (window.onload and listeners).
    void dispatchEvent(std::string_view type);

    // Timers set by the page and not yet finished or cleared.
    std::size_t activeTimerCount() const;
    // Cancels every timer (the page stops).
    void cancelTimers();
    // Where the page's timers fire. A timer is due on the main run loop
    // (platform timers are its own); with a dispatch, the loop only hands
    // the timer's id to it, and the page runs fireTimer() on the thread
    // its scripts run on (its page's thread). Without one, a timer fires
    // on the main loop. Set before the page sets any timer.
    void setTimerDispatch(std::function<void(int id)> dispatch);
    // Runs the callback of timer `id` now; nothing for one cleared,
    // finished or cancelled meanwhile.
    void fireTimer(int id);

    // Whether the last script stopped for running too long.
    bool lastRunTimedOut() const;
    // The work the engine counted in the last run, as the least CPU
    // seconds it takes on a quiet machine (a run is stopped at its slice
    // once this too has reached the slice).
    double lastRunWork() const;
    // Tests: with the CPU backstop off, a run is stopped at its slice only
    // once its counted work has reached the slice too (or at its real-time
    // limit), never at four slices of CPU alone: so a test tells a call
    // whose work the engine counts from one only the backstop would stop.
    void setCPUBackstop(bool on);
    // The flag that says the page was let go (another thread sets it): the
    // run under way is stopped at its engine's next report of work (every
    // long loop of a built-in reports, see platform/web/CMakeLists.txt) or
    // check, even inside one call, and no run starts after it, so the
    // page's thread is given back at once. Without one, a run on a page's
    // thread reads that thread's (PageThread::currentStopFlag).
    void setStopFlag(std::shared_ptr<const std::atomic<bool>> flag);

    // Holds the page's runs to `budget` from now on (an engine without one
    // only stops each run at the slice).
    void setBudget(const Budget& budget);
    // Whether the scripts went past the budget (nothing runs any more).
    bool budgetExceeded() const;
    // CPU seconds the page's runs have used so far.
    double scriptCPUSeconds() const;
    // What the page's heap holds now.
    std::size_t heapBytes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::web
