#include "platform/web/ScriptEngine.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "duktape.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Thread.h"
#include "platform/web/DocumentShim.h"
#include "platform/web/PageThread.h"
#include "platform/web/WebURL.h"

// The engine's long built-in loops (a pattern's steps, a search, a sort,
// JSON, walks by index) and the page heap's allocator report their work;
// every so much of it within one run they ask for the check
// (tavio_duk_work_check, or tavio_duk_exec_timeout at the next
// instruction). Each run starts counting afresh. See
// platform/web/CMakeLists.txt.
extern "C" void tavio_duk_work_reset(void);
extern "C" void tavio_duk_work_allocated(duk_context* ctx, duk_size_t bytes);
extern "C" void tavio_duk_report_work(duk_context* ctx, duk_size_t units);
// The stop flag of the page whose run is under way on this thread (null
// between runs): every report of work and every check reads it.
void tavio_duk_set_stop(const std::atomic<bool>* stop);
// Those counts and that flag belong to the thread, and two engines may run
// on one (in turn: the worker that makes and frees worlds, a page's thread
// freeing its world, a test's main thread; or one inside the other, when a
// host's call runs a second engine): each outermost run of an engine saves
// what it finds and gives it back as it ends.
void tavio_duk_save_run(duk_size_t* done, duk_size_t* made, const std::atomic<bool>** stop);
void tavio_duk_restore_run(duk_size_t done, duk_size_t made, const std::atomic<bool>* stop);

namespace platform::web {

namespace {
// What a page has logged (console.log, an error's text) may be megabytes,
// and a script may log it in a loop: the log takes its start and length.
constexpr std::size_t kMaximumLoggedText = 1024;
std::string Clipped(std::string_view text) {
    if (text.size() <= kMaximumLoggedText) return std::string(text);
    return std::string(text.substr(0, kMaximumLoggedText)) + "... (" + std::to_string(text.size()) + " bytes)";
}
}  // namespace

struct ScriptEngine::Impl {
    explicit Impl(ScriptHost* h, double limit) : host(h), timeLimit(limit) {}

    // The page's host; while a world is made ahead, one that answers nothing.
    ScriptHost* host;
    double timeLimit;
    duk_context* ctx = nullptr;
    std::size_t allocated = 0;
    // A page's world: past kPageHeapCap its page is over budget.
    bool capped = false;

    // Time budget of the outermost script running now: real time (in
    // manual platform time the clock stands still while a script loops)
    // and, for page script, the CPU time of the thread running it.
    int depth = 0;
    std::chrono::steady_clock::time_point deadline;
    double cpuStart = 0;
    double cpuDeadline = 0;  // where the slice's CPU ends (0: no slice, the engine's own work)
    double work = 0;         // the run's counted work, as the least CPU it takes (see CheckRun)
    double lastWork = 0;     // the last run's
    // CPU the run's collections used (see tavio_duk_collection): a busy
    // machine makes a walk over the heap several times dearer, so it
    // decides neither the backstop nor an overrun.
    double collectionCPU = 0;
    double collectionStart = -1;  // where the collection under way began (-1: none)
    bool cpuBackstop = true;  // off only in tests (setCPUBackstop)
    // Set from another thread when the page is let go: the run under way
    // stops at its next report of work or check, even inside one call,
    // and none starts. A page's thread gives its own (setStopFlag, or
    // PageThread::currentStopFlag for one run on a page's thread).
    std::shared_ptr<const std::atomic<bool>> stopFlag;
    const std::atomic<bool>* runStop = nullptr;  // the outermost page run's
    bool pageRun = false;
    bool pageCodeRan = false;  // a run of the page's has begun (its code may be anywhere since)
    bool timedOut = false;
    bool lastTimedOut = false;

    // The page's budget over all its runs (none until setBudget).
    std::optional<ScriptEngine::Budget> budget;
    std::deque<std::pair<double, double>> recent;  // (platform time, CPU seconds) of runs within the window
    double recentCPU = 0;                           // their sum
    double totalCPU = 0;
    int overruns = 0;
    bool exceeded = false;
    std::string exceededReason;  // set when a run went past the budget, until the host is told

    // The name and text of the script preload() loaded (empty: none).
    std::string preloadedKey;
    // Moves on at each change to what the document shows (the shim tells
    // every one): a run tells its host only when it moved.
    std::uint64_t documentChanges = 0;

    std::map<int, std::shared_ptr<platform::Timer>> timers;
    int nextTimerId = 1;
    // Hands a due timer to the thread the page's scripts run on (none: fire here).
    std::function<void(int)> timerDispatch;
    // Set on the main thread when its page lets it go: whatever runs while
    // the heap is freed (a finalizer) sets no timer.
    bool retired = false;
    bool timerLimitLogged = false;  // since the page last had room for a timer
    // Each kind of text handed to the host that was refused, or a title cut, is logged once a page.
    bool hostTextLogged[4] = {};
    bool innerHTMLLogged = false;  // a refused innerHTML (once a page)

    // Marks a script running: the outermost one starts the time budget;
    // `page` runs (the page's own code) get the CPU slice and are charged
    // to the page's budget.
    struct Entry {
        explicit Entry(Impl& i, bool page = false) : impl(i) {
            if (impl.depth++ == 0) {
                tavio_duk_save_run(&outerDone, &outerMade, &outerStop);
                tavio_duk_work_reset();
                impl.timedOut = false;
                impl.pageRun = page;
                if (std::isinf(impl.timeLimit)) {
                    impl.deadline = std::chrono::steady_clock::time_point::max();
                } else {
                    auto limit =
                        std::chrono::duration<double>(impl.timeLimit > 0 ? impl.timeLimit : kDefaultTimeLimit);
                    impl.deadline = std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
                }
                impl.cpuStart = platform::ThreadCPUSeconds();
                impl.cpuDeadline = page ? impl.cpuStart + kScriptSlice : 0;
                impl.pageCodeRan = impl.pageCodeRan || page;
                impl.work = 0;
                impl.collectionCPU = 0;
                impl.collectionStart = -1;
                // Only a page's own runs: the engine's own work (a world
                // made or freed) must end as it began.
                impl.runStop = page ? impl.stopSource() : nullptr;
                tavio_duk_set_stop(impl.runStop);
            }
        }
        ~Entry() {
            if (--impl.depth == 0) {
                // What another engine's run under way on this thread counted, and its flag.
                tavio_duk_restore_run(outerDone, outerMade, outerStop);
                impl.runStop = nullptr;
                impl.lastTimedOut = impl.timedOut;
                impl.lastWork = impl.work;
                // A run stopped at its slice was given the slice: what it
                // used past that before the next check is the machine's.
                if (impl.pageRun)
                    impl.charge(impl.timedOut ? kScriptSlice : platform::ThreadCPUSeconds() - impl.cpuStart,
                                impl.timedOut, impl.collectionCPU);
                impl.timedOut = false;
                impl.pageRun = false;
            }
        }
        Impl& impl;
        duk_size_t outerDone = 0;
        duk_size_t outerMade = 0;
        const std::atomic<bool>* outerStop = nullptr;
    };

    const std::atomic<bool>* stopSource() const {
        return stopFlag ? stopFlag.get() : PageThread::currentStopFlag();
    }
    // Whether the page was let go: nothing of it starts any more.
    bool stopRequested() const {
        const std::atomic<bool>* stop = stopSource();
        return stop && stop->load(std::memory_order_relaxed);
    }

    // Charges one page run to the budget; past it, notes why (the host is
    // told once the run has unwound, see afterRun). `collected` of the
    // run's CPU went to collections.
    void charge(double cpu, bool stopped, double collected) {
        if (cpu < 0) cpu = 0;
        totalCPU += cpu;
        // A run stopped at the slice, or one whose own code went past
        // where a run is stopped whatever it did. Its collections are not
        // counted there: one of a heap near its cap cannot be stopped, and
        // beside a CPU stress run it alone took over four slices (its work
        // is counted, so a page that collects again and again is stopped
        // at its slice all the same).
        if (stopped || cpu - collected > kScriptSliceCPU) ++overruns;
        if (!budget || exceeded) return;
        const double now = platform::Clock::now();
        recent.emplace_back(now, cpu);
        recentCPU += cpu;
        while (!recent.empty() && recent.front().first < now - budget->window) {
            recentCPU -= recent.front().second;
            recent.pop_front();
        }
        const double inWindow = recentCPU;
        char reason[160];
        if (overruns >= budget->overruns) {
            std::snprintf(reason, sizeof reason, "%d runs stopped for using more than %g ms of CPU each",
                          overruns, kScriptSlice * 1000);
        } else if (inWindow > budget->windowCPU) {
            std::snprintf(reason, sizeof reason, "%.0f ms of CPU within %g s (at most %.0f ms)", inWindow * 1000,
                          budget->window, budget->windowCPU * 1000);
        } else if (totalCPU > budget->totalCPU) {
            std::snprintf(reason, sizeof reason, "%.0f ms of CPU in all (at most %.0f ms)", totalCPU * 1000,
                          budget->totalCPU * 1000);
        } else {
            return;
        }
        exceeded = true;
        exceededReason = reason;
        // Nothing of the page runs again: no timer fires, none is set.
        retired = true;
    }

    // The heap grew past the cap (from the allocator: flags only). A run
    // under way is stopped at the next check; the host hears of it once
    // the outermost run has unwound.
    void heapGrewPastCap() {
        if (!budget || exceeded) return;
        char reason[160];
        std::snprintf(reason, sizeof reason, "more than %zu MB of memory", kPageHeapCap / (1024 * 1024));
        exceeded = true;
        exceededReason = reason;
        retired = true;
        if (depth > 0) timedOut = true;
    }

    // After the outermost run: a page that went past its budget loses its
    // timers and its host hears of it, once.
    void afterRun() {
        if (depth != 0 || exceededReason.empty()) return;
        std::string reason = std::move(exceededReason);
        exceededReason.clear();
        cancelTimers();
        Logf("WebView page unloaded: its scripts used %s", reason.c_str());
        host->scriptExceededBudget(reason);
    }

    // Logs the error on the top of the stack (which stays there).
    void logError(std::string_view sourceName, bool timeout) {
        // A page let go is not told of: its run was stopped for that.
        if (timeout && stopRequested()) return;
        // Its name is the address the page gave its script.
        const std::string name = ClipForLog(sourceName);
        if (timeout) {
            Logf("WebView script stopped after running longer than %g seconds or %g ms of CPU (%s)", timeLimit,
                 kScriptSlice * 1000, name.c_str());
            return;
        }
        std::string text = describeError();
        Logf("WebView script error in %s: %s", name.c_str(), text.c_str());
    }

    // The text of the error on the top of the stack. A thrown object's own
    // toString may run script, so this too runs on a time budget.
    std::string describeError() {
        Entry entry(*this, true);
        std::string text;
        duk_dup_top(ctx);
        duk_int_t rc = duk_safe_call(
            ctx,
            [](duk_context* c, void* out) -> duk_ret_t {
                duk_int_t line = 0;
                if (duk_is_error(c, -1)) {
                    duk_get_prop_string(c, -1, "lineNumber");
                    if (duk_is_number(c, -1)) line = duk_get_int(c, -1);
                    duk_pop(c);
                }
                duk_size_t length = 0;
                const char* message = duk_safe_to_lstring(c, -1, &length);
                auto& result = *static_cast<std::string*>(out);
                result = Clipped(std::string_view(message ? message : "", message ? length : 0));
                if (line > 0) result += " (line " + std::to_string(line) + ")";
                return 0;
            },
            &text, 1, 1);
        if (rc != DUK_EXEC_SUCCESS) text = "(an error that cannot be printed)";
        duk_pop(ctx);
        return text;
    }

    struct Execution {
        std::string_view code;
        std::string_view sourceName;
        bool evalCode;
        std::string* result;
        // The code compiled ahead by our own worker (never anything else).
        const std::string* bytecode;
        // The function loaded by preload(), waiting in the stash.
        bool preloaded = false;
    };

    // Compiles (or loads what was compiled ahead) and calls the code; the
    // completion value becomes text.
    static duk_ret_t ExecuteProtected(duk_context* c, void* udata) {
        auto& execution = *static_cast<Execution*>(udata);
        if (execution.preloaded) {
            duk_push_global_stash(c);
            duk_get_prop_string(c, -1, "preloaded");
            duk_del_prop_string(c, -2, "preloaded");
            duk_remove(c, -2);
        } else if (execution.bytecode) {
            void* buffer = duk_push_fixed_buffer(c, execution.bytecode->size());
            std::memcpy(buffer, execution.bytecode->data(), execution.bytecode->size());
            duk_load_function(c);
        } else {
            duk_push_lstring(c, execution.code.data(), execution.code.size());
            duk_push_lstring(c, execution.sourceName.data(), execution.sourceName.size());
            duk_compile(c, execution.evalCode ? DUK_COMPILE_EVAL : 0);
        }
        // Compiling cannot be stopped part way: the slice of the outermost
        // run is for running what was compiled (the budget is charged both).
        duk_memory_functions functions;
        duk_get_memory_functions(c, &functions);
        auto& impl = *static_cast<Impl*>(functions.udata);
        if (impl.depth == 1 && impl.cpuDeadline > 0) {
            impl.cpuDeadline = platform::ThreadCPUSeconds() + kScriptSlice;
            impl.work = 0;
            tavio_duk_work_reset();
        }
        duk_call(c, 0);
        if (execution.result && !duk_is_undefined(c, -1) && !duk_is_null(c, -1)) {
            duk_size_t length = 0;
            const char* s = duk_to_lstring(c, -1, &length);
            execution.result->assign(s, length);
        }
        return 0;
    }

    // Runs `code`; errors (and time-outs) are logged. Answers whether it completed.
    bool execute(std::string_view code, std::string_view sourceName, bool evalCode, std::string* result,
                 const std::string* bytecode = nullptr, bool preloaded = false) {
        if (!ctx || exceeded || stopRequested()) {
            if (result) result->clear();
            return false;
        }
        Execution execution{code, sourceName, evalCode, result, bytecode, preloaded};
        const std::uint64_t changesBefore = documentChanges;
        bool ok = false;
        bool timeout = false;
        {
            Entry entry(*this, true);
            ok = duk_safe_call(ctx, ExecuteProtected, &execution, 0, 1) == DUK_EXEC_SUCCESS;
            timeout = timedOut;
        }
        if (!ok) {
            if (result) result->clear();
            logError(sourceName, timeout);
        }
        duk_pop(ctx);
        if (depth == 0 && documentChanges != changesBefore) host->scriptChangedDocument();
        afterRun();
        return ok;
    }

    struct GlobalCall {
        const char* name;
        const std::function<void(duk_context*)>* pushArgument;
    };

    static duk_ret_t CallGlobalProtected(duk_context* c, void* udata) {
        auto& call = *static_cast<GlobalCall*>(udata);
        duk_push_global_object(c);
        duk_get_prop_string(c, -1, call.name);
        if (!duk_is_function(c, -1)) return 0;
        (*call.pushArgument)(c);
        duk_call(c, 1);
        return 0;
    }

    // Calls the hidden global function `name` with one argument pushed by `pushArgument`.
    void callGlobal(const char* name, const std::function<void(duk_context*)>& pushArgument,
                    std::string_view sourceName) {
        if (!ctx || exceeded || stopRequested()) return;
        GlobalCall call{name, &pushArgument};
        const std::uint64_t changesBefore = documentChanges;
        bool ok = false;
        bool timeout = false;
        {
            Entry entry(*this, true);
            ok = duk_safe_call(ctx, CallGlobalProtected, &call, 0, 1) == DUK_EXEC_SUCCESS;
            timeout = timedOut;
        }
        if (!ok) logError(sourceName, timeout);
        duk_pop(ctx);
        if (depth == 0 && documentChanges != changesBefore) host->scriptChangedDocument();
        afterRun();
    }

    void fireTimer(int id) {
        auto it = timers.find(id);
        if (it == timers.end()) return;
        std::shared_ptr<platform::Timer> keep = it->second;
        if (!keep->repeats()) timers.erase(it);
        callGlobal("__tavioFireTimer", [id](duk_context* c) { duk_push_int(c, id); }, "timer");
    }

    void cancelTimers() {
        auto all = std::move(timers);
        timers.clear();
        for (auto& [id, timer] : all) timer->invalidate();
    }
};

}  // namespace platform::web

namespace {
// The least CPU time (of this build, on a quiet machine) that the work
// between two of the engine's checks takes: 16 K of its cheapest
// instructions (an empty loop), or 64 K units of a built-in's work (see
// platform/web/CMakeLists.txt). Set at about half of what was measured, so
// that counted work never runs ahead of a quiet machine's CPU. A check
// counts what ran since the last, in proportion.
constexpr double kInstructionsWork = 0.00002 * platform::web::ScriptEngine::kBuildSlowdown;
constexpr double kBuiltInWork = 0.0005 * platform::web::ScriptEngine::kBuildSlowdown;
constexpr double kInstructionWork = kInstructionsWork / 16384;
constexpr double kUnitWork = kBuiltInWork / 65536;

// A page's run is stopped at its slice once it has used the slice's CPU
// and done at least the work that takes that long on a quiet machine. On
// a busy one the same work takes more CPU (its neighbours share the
// caches and memory), so CPU alone would stop there what runs to its end
// on a quiet machine: a busy machine must not decide what a page does.
// What the checks cannot count (a collection, the document's own code
// that a script calls) is stopped at four slices of CPU. Every run, the
// engine's own too, is stopped past its real-time limit.
int CheckRun(void* udata, double work) {
    using platform::web::ScriptEngine;
    auto* impl = static_cast<ScriptEngine::Impl*>(udata);
    if (!impl || impl->depth == 0) return 0;
    impl->work += work;
    if (impl->timedOut) return 1;  // keep failing until the script has unwound
    if (impl->runStop && impl->runStop->load(std::memory_order_relaxed)) {
        // The page was let go: its thread is given back now.
        impl->timedOut = true;
        return 1;
    }
    bool stop = std::chrono::steady_clock::now() >= impl->deadline;
    if (!stop && impl->cpuDeadline > 0) {
        const double used = platform::ThreadCPUSeconds() - (impl->cpuDeadline - ScriptEngine::kScriptSlice);
        stop = (used >= ScriptEngine::kScriptSlice && impl->work >= ScriptEngine::kScriptSlice) ||
               (impl->cpuBackstop && used - impl->collectionCPU >= ScriptEngine::kScriptSliceCPU);
    }
    if (stop) {
        impl->timedOut = true;
        return 1;
    }
    return 0;
}
}  // namespace

// Called by the engine every 16 K instructions while a script runs, or at
// the next instruction once its allocations have reported a check's worth:
// the instructions run and the units reported since the last check.
extern "C" int tavio_duk_exec_timeout(void* udata, duk_size_t instructions, duk_size_t units) {
    return CheckRun(udata, static_cast<double>(instructions) * kInstructionWork + static_cast<double>(units) * kUnitWork);
}

// Called by the engine as each collection begins and ends. The CPU between
// the two is left out of the backstop and of the overruns, which a busy
// machine would decide for a collection; its work is counted instead, by
// the engine, a unit for each thing it kept (every collection walks at
// least those, at well over a unit's cost each), and checked at the next
// instruction once it comes to a check's worth.
extern "C" void tavio_duk_collection(void* udata, int begins) {
    auto* impl = static_cast<platform::web::ScriptEngine::Impl*>(udata);
    if (!impl || impl->depth == 0) return;
    if (begins) {
        impl->collectionStart = platform::ThreadCPUSeconds();
        return;
    }
    if (impl->collectionStart < 0) return;
    impl->collectionCPU += platform::ThreadCPUSeconds() - impl->collectionStart;
    impl->collectionStart = -1;
}

// Called by the engine's long built-in loops every 64 K units of their work.
extern "C" int tavio_duk_work_check(void* udata, duk_size_t units) {
    return CheckRun(udata, static_cast<double>(units) * kUnitWork);
}

// Called by the engine before eval() or the Function constructor compiles
// a page's text: nonzero refuses it (a RangeError).
extern "C" int tavio_duk_compile_check(void*, duk_size_t length, const char* what) {
    if (length <= platform::web::ScriptEngine::kMaximumEvalLength) return 0;
    platform::Logf("WebView refused %s of %zu bytes: too long to compile on the main loop (at most %zu)", what,
                   static_cast<std::size_t>(length), platform::web::ScriptEngine::kMaximumEvalLength);
    return 1;
}

namespace platform::web {

namespace {

using Impl = ScriptEngine::Impl;

// --- a bounded heap ---
// Each block carries its size in front, so that the total can be kept.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                  : sizeof(std::size_t);

// What a run makes is its work, in proportion to the bytes: counted
// always, and a check asked for at the next instruction only while a
// script runs (never while a heap is made or freed: no ctx then).
void CountMade(Impl& impl, std::size_t bytes) {
    tavio_duk_work_allocated(impl.depth > 0 ? impl.ctx : nullptr, bytes);
}

void* Allocate(void* udata, duk_size_t size) {
    auto* impl = static_cast<Impl*>(udata);
    if (size > ScriptEngine::kHeapLimit || impl->allocated + size > ScriptEngine::kHeapLimit) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof(std::size_t));
    impl->allocated += size;
    if (impl->capped && impl->allocated > ScriptEngine::kPageHeapCap) impl->heapGrewPastCap();
    CountMade(*impl, size);
    return block + kHeader;
}

void Free(void* udata, void* ptr) {
    if (!ptr) return;
    auto* impl = static_cast<Impl*>(udata);
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof(std::size_t));
    impl->allocated -= size;
    std::free(block);
}

void* Reallocate(void* udata, void* ptr, duk_size_t size) {
    if (!ptr) return Allocate(udata, size);
    if (size == 0) {
        Free(udata, ptr);
        return nullptr;
    }
    auto* impl = static_cast<Impl*>(udata);
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof(std::size_t));
    if (size > old && (size > ScriptEngine::kHeapLimit || impl->allocated - old + size > ScriptEngine::kHeapLimit)) {
        return nullptr;
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof(std::size_t));
    impl->allocated = impl->allocated - old + size;
    if (impl->capped && impl->allocated > ScriptEngine::kPageHeapCap) impl->heapGrewPastCap();
    if (size > old) CountMade(*impl, size - old);
    return grown + kHeader;
}

void Fatal(void*, const char* message) {
    Logf("WebView script engine failed beyond repair: %s", message ? message : "");
    std::abort();
}

// --- native functions of the document shim ---
Impl& ImplOf(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    return *static_cast<Impl*>(functions.udata);
}

// The kinds of a page's text handed to the host, each with its bound.
enum class HostText { Address, Cookie, Markup, Title };
constexpr std::size_t kHostTextBound[] = {
    ScriptEngine::kMaximumHostTextLength,
    ScriptEngine::kMaximumHostTextLength,
    ScriptEngine::kMaximumMarkupLength,
    HTMLDocument::kMaximumTitleLength,
};
static_assert(ScriptEngine::kMaximumHostTextLength == WebURL::kMaximumLength,
              "an address is bounded where a script hands it over as where it is read");

void LogRefused(HostText kind, std::size_t length) {
    const std::size_t most = kHostTextBound[static_cast<int>(kind)];
    switch (kind) {
    case HostText::Address:
        Logf("WebView ignored an address of %zu bytes from a script: it cannot read one longer than %zu", length, most);
        break;
    case HostText::Cookie:
        Logf("WebView refused a cookie of %zu bytes set by a script (at most %zu)", length, most);
        break;
    case HostText::Markup:
        Logf("WebView refused document.write of %zu bytes: too long to parse on the main loop (at most %zu)", length,
             most);
        break;
    case HostText::Title:
        Logf("WebView page set a title of %zu bytes: it keeps the first %zu characters", length, most);
        break;
    }
}

// The page's text at `index` for its host, read where it lies in the heap:
// past its bound it is refused before anything is copied (logged once a
// page for each kind); a title is cut to its first characters instead.
// What is copied is the run's work, as a search of it is.
std::optional<std::string> HostTextArg(duk_context* ctx, duk_idx_t index, HostText kind) {
    duk_size_t length = 0;
    const char* s = duk_safe_to_lstring(ctx, index, &length);
    if (!s) return std::string();
    const std::size_t most = kHostTextBound[static_cast<int>(kind)];
    bool& logged = ImplOf(ctx).hostTextLogged[static_cast<int>(kind)];
    std::string_view text(s, length);
    if (kind == HostText::Title) {
        // Characters, not bytes: a character is at most four bytes.
        std::string kept = HTMLDocument::clipTitle(text.substr(0, std::min<std::size_t>(length, most * 4 + 4)));
        if (kept.size() < length && !std::exchange(logged, true)) LogRefused(kind, length);
        tavio_duk_report_work(ctx, kept.size() / 16 + 1);
        return kept;
    }
    if (length > most) {
        if (!std::exchange(logged, true)) LogRefused(kind, length);
        return std::nullopt;
    }
    tavio_duk_report_work(ctx, length / 16 + 1);
    return std::string(text);
}

void PushText(duk_context* ctx, const std::string& text) { duk_push_lstring(ctx, text.data(), text.size()); }

duk_ret_t NativeNavigate(duk_context* ctx) {
    std::optional<std::string> url = HostTextArg(ctx, 0, HostText::Address);
    bool replace = duk_to_boolean(ctx, 1);
    if (url) ImplOf(ctx).host->scriptNavigate(*url, replace);
    return 0;
}
duk_ret_t NativeReload(duk_context* ctx) {
    ImplOf(ctx).host->scriptReload();
    return 0;
}
// The shim's plain accessors: text in, or a value out, straight to the host.
template <void (ScriptHost::*Method)(const std::string&), HostText Kind>
duk_ret_t NativeTextIn(duk_context* ctx) {
    if (std::optional<std::string> text = HostTextArg(ctx, 0, Kind)) (ImplOf(ctx).host->*Method)(*text);
    return 0;
}
template <std::string (ScriptHost::*Method)()>
duk_ret_t NativeTextOut(duk_context* ctx) {
    PushText(ctx, (ImplOf(ctx).host->*Method)());
    return 1;
}
template <double (ScriptHost::*Method)()>
duk_ret_t NativeNumberOut(duk_context* ctx) {
    duk_push_number(ctx, (ImplOf(ctx).host->*Method)());
    return 1;
}
// The same, without copying the whole text out of the heap first.
std::string ClippedArg(duk_context* ctx, duk_idx_t index) {
    duk_size_t length = 0;
    const char* s = duk_safe_to_lstring(ctx, index, &length);
    return s ? Clipped(std::string_view(s, length)) : std::string();
}
duk_ret_t NativeLog(duk_context* ctx) {
    std::string text = ClippedArg(ctx, 0);
    Logf("WebView console: %s", text.c_str());
    return 0;
}
duk_ret_t NativeReportError(duk_context* ctx) {
    std::string text = ClippedArg(ctx, 0);
    Logf("WebView script error in event handler: %s", text.c_str());
    return 0;
}
duk_ret_t NativeSetTimer(duk_context* ctx) {
    double ms = duk_to_number(ctx, 0);
    bool repeats = duk_to_boolean(ctx, 1);
    Impl& impl = ImplOf(ctx);
    if (impl.retired) {
        duk_push_int(ctx, 0);
        return 1;
    }
    // Browsers' limits: no negative delays, a floor for repeating timers so
    // that an interval of 0 cannot spin the run loop, and a 32-bit ceiling.
    if (!(ms >= 0)) ms = 0;
    if (ms > 2147483647.0) ms = 2147483647.0;
    if (repeats && ms < 10) ms = 10;
    if (impl.timers.size() >= ScriptEngine::kMaximumTimers) {
        if (!impl.timerLimitLogged) {
            Logf("WebView page has %zu timers waiting; no more are set until some have ended",
                 ScriptEngine::kMaximumTimers);
            impl.timerLimitLogged = true;
        }
        duk_push_int(ctx, 0);
        return 1;
    }
    impl.timerLimitLogged = false;
    int id = impl.nextTimerId++;
    Impl* self = &impl;
    // With a dispatch, the main loop touches nothing of the engine: the
    // page fires the timer on its own thread.
    impl.timers[id] = platform::Timer::scheduled(ms / 1000.0, repeats,
                                                 [self, id, dispatch = impl.timerDispatch](platform::Timer&) {
                                                     if (dispatch) dispatch(id);
                                                     else self->fireTimer(id);
                                                 });
    duk_push_int(ctx, id);
    return 1;
}
duk_ret_t NativeClearTimer(duk_context* ctx) {
    int id = duk_to_int(ctx, 0);
    Impl& impl = ImplOf(ctx);
    auto it = impl.timers.find(id);
    if (it != impl.timers.end()) {
        it->second->invalidate();
        impl.timers.erase(it);
    }
    return 0;
}

duk_ret_t NativeChanged(duk_context* ctx) {
    ++ImplOf(ctx).documentChanges;
    return 0;
}

duk_ret_t NativeCPUMillis(duk_context* ctx) {
    duk_push_number(ctx, platform::ThreadCPUSeconds() * 1000);
    return 1;
}

duk_ret_t NativeParseHTML(duk_context* ctx);

struct NativeFunction {
    const char* name;
    duk_c_function function;
    duk_idx_t arguments;
};
constexpr NativeFunction kNatives[] = {
    {"navigate", NativeNavigate, 2},
    {"reload", NativeReload, 0},
    {"loadFrame", NativeTextIn<&ScriptHost::scriptLoadFrame, HostText::Address>, 1},
    {"loadImage", NativeTextIn<&ScriptHost::scriptLoadImage, HostText::Address>, 1},
    {"write", NativeTextIn<&ScriptHost::scriptWrite, HostText::Markup>, 1},
    {"documentURL", NativeTextOut<&ScriptHost::scriptDocumentURL>, 0},
    {"title", NativeTextOut<&ScriptHost::scriptTitle>, 0},
    {"setTitle", NativeTextIn<&ScriptHost::scriptSetTitle, HostText::Title>, 1},
    {"cookie", NativeTextOut<&ScriptHost::scriptCookie>, 0},
    {"setCookie", NativeTextIn<&ScriptHost::scriptSetCookie, HostText::Cookie>, 1},
    {"userAgent", NativeTextOut<&ScriptHost::scriptUserAgent>, 0},
    {"viewportWidth", NativeNumberOut<&ScriptHost::scriptViewportWidth>, 0},
    {"viewportHeight", NativeNumberOut<&ScriptHost::scriptViewportHeight>, 0},
    {"log", NativeLog, 1},
    {"reportError", NativeReportError, 1},
    {"setTimer", NativeSetTimer, 2},
    {"clearTimer", NativeClearTimer, 1},
    {"parseHTML", NativeParseHTML, 1},
    {"cpuMillis", NativeCPUMillis, 0},
    {"changed", NativeChanged, 0},
};

// Runs the shim with the global object and the native functions.
duk_ret_t InstallShim(duk_context* ctx, void*) {
    duk_eval_string(ctx, DocumentShimSource());
    duk_push_global_object(ctx);
    duk_push_object(ctx);
    for (const auto& native : kNatives) {
        duk_push_c_function(ctx, native.function, native.arguments);
        duk_put_prop_string(ctx, -2, native.name);
    }
    duk_call(ctx, 2);
    duk_pop(ctx);
    return 0;
}

// Pushes parsed HTML as [elements, top level]: each element is [tag,
// attributes, text, parent, content], content and the top level being lists
// of element indexes and text runs.
// Only the first `limit` elements are pushed (elements come in document
// order, each after its parent, so they form a tree of their own).
void PushParsed(duk_context* ctx, const HTMLDocument& doc, std::size_t limit = HTMLDocument::kNoElement) {
    auto pushContent = [ctx, limit](const std::vector<HTMLDocument::Content>& content) {
        duk_idx_t array = duk_push_array(ctx);
        duk_uarridx_t at = 0;
        for (const auto& piece : content) {
            if (piece.child == HTMLDocument::kNoElement) PushText(ctx, piece.text);
            else if (piece.child < limit) duk_push_number(ctx, static_cast<double>(piece.child));
            else break;  // what follows the cut is cut as well
            duk_put_prop_index(ctx, array, at++);
        }
    };
    duk_idx_t pair = duk_push_array(ctx);
    duk_idx_t list = duk_push_array(ctx);
    duk_uarridx_t index = 0;
    for (const auto& element : doc.elements()) {
        if (index >= limit) break;
        duk_push_array(ctx);
        PushText(ctx, element.tag);
        duk_put_prop_index(ctx, -2, 0);
        duk_push_object(ctx);
        for (const auto& [name, value] : element.attributes) {
            PushText(ctx, value);
            duk_put_prop_lstring(ctx, -2, name.data(), name.size());
        }
        duk_put_prop_index(ctx, -2, 1);
        PushText(ctx, element.text);
        duk_put_prop_index(ctx, -2, 2);
        if (element.parent == HTMLDocument::kNoElement) duk_push_int(ctx, -1);
        else duk_push_number(ctx, static_cast<double>(element.parent));
        duk_put_prop_index(ctx, -2, 3);
        pushContent(element.content);
        duk_put_prop_index(ctx, -2, 4);
        duk_put_prop_index(ctx, list, index++);
    }
    duk_put_prop_index(ctx, pair, 0);
    pushContent(doc.topLevel());
    duk_put_prop_index(ctx, pair, 1);
}

// element.innerHTML = ...: the text parsed as a fragment, when it is small
// enough to parse and build here (see kMaximumMarkupLength).
duk_ret_t NativeParseHTML(duk_context* ctx) {
    duk_size_t length = 0;
    const char* text = duk_safe_to_lstring(ctx, 0, &length);
    bool& logged = ImplOf(ctx).innerHTMLLogged;
    if (length > ScriptEngine::kMaximumMarkupLength) {
        if (!std::exchange(logged, true))
            Logf("WebView refused innerHTML of %zu bytes: too long to parse on the main loop (at most %zu; logged "
                 "once a page)",
                 static_cast<std::size_t>(length), ScriptEngine::kMaximumMarkupLength);
        return duk_range_error(ctx, "innerHTML text too long (%lu bytes)", static_cast<unsigned long>(length));
    }
    // Reading the text is the run's work, as a search of it is; parsing
    // stops one element past what is built.
    tavio_duk_report_work(ctx, length / 16 + 1);
    HTMLDocument doc = HTMLDocument::parse(std::string_view(text ? text : "", text ? length : 0),
                                           ScriptEngine::kMaximumMarkupElements);
    if (doc.elements().size() > ScriptEngine::kMaximumMarkupElements) {
        if (!std::exchange(logged, true))
            Logf("WebView refused innerHTML of more than %zu elements: too many to build on the main loop (logged "
                 "once a page)",
                 ScriptEngine::kMaximumMarkupElements);
        return duk_range_error(ctx, "innerHTML has more than %lu elements",
                               static_cast<unsigned long>(ScriptEngine::kMaximumMarkupElements));
    }
    PushParsed(ctx, doc);
    return 1;
}

struct AddDocument {
    const HTMLDocument* doc;
    std::size_t anchor;
    std::size_t limit;
};

duk_ret_t PushDocument(duk_context* ctx, void* udata) {
    const auto& add = *static_cast<const AddDocument*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "__tavioAddElements");
    PushParsed(ctx, *add.doc, add.limit);
    duk_get_prop_index(ctx, -1, 0);
    duk_get_prop_index(ctx, -2, 1);
    duk_remove(ctx, -3);
    if (add.anchor == HTMLDocument::kNoElement) duk_push_int(ctx, -1);
    else duk_push_number(ctx, static_cast<double>(add.anchor));
    duk_call(ctx, 3);
    return 0;
}

struct DocumentHTMLCall {
    std::size_t maxDepth;
    std::size_t maxElements;
    std::size_t maxText;
    double untilMillis;  // 0: all at once
    bool restart;
};

duk_ret_t CallDocumentHTML(duk_context* ctx, void* udata) {
    auto& args = *static_cast<DocumentHTMLCall*>(udata);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "__tavioDocumentHTML");
    duk_push_number(ctx, static_cast<double>(args.maxDepth));
    duk_push_number(ctx, static_cast<double>(args.maxElements));
    duk_push_number(ctx, static_cast<double>(args.maxText));
    duk_push_number(ctx, args.untilMillis);
    duk_push_boolean(ctx, args.restart);
    duk_call(ctx, 5);
    return 1;
}

}  // namespace

namespace {

// The host of a world made ahead, until a page takes it: the shim reads
// nothing of its page while it is installed, and nothing runs before.
struct NoHost final : ScriptHost {
    void scriptNavigate(const std::string&, bool) override {}
    void scriptReload() override {}
    void scriptLoadFrame(const std::string&) override {}
    void scriptLoadImage(const std::string&) override {}
    void scriptWrite(const std::string&) override {}
    std::string scriptDocumentURL() override { return {}; }
    std::string scriptTitle() override { return {}; }
    void scriptSetTitle(const std::string&) override {}
    std::string scriptCookie() override { return {}; }
    void scriptSetCookie(const std::string&) override {}
    std::string scriptUserAgent() override { return {}; }
    double scriptViewportWidth() override { return 0; }
    double scriptViewportHeight() override { return 0; }
};

NoHost& NoHostAtAll() {
    static NoHost host;
    return host;
}

// A world: the heap and the document shim, with no page yet. Any thread
// (a heap is used by one thread at a time; it is handed over whole).
std::unique_ptr<Impl> MakeWorld() {
    auto impl = std::make_unique<Impl>(&NoHostAtAll(), ScriptEngine::kDefaultTimeLimit);
    impl->capped = true;
    impl->ctx = duk_create_heap(Allocate, Reallocate, Free, impl.get(), Fatal);
    if (!impl->ctx) return impl;
    bool ok = false;
    {
        Impl::Entry entry(*impl);
        ok = duk_safe_call(impl->ctx, InstallShim, nullptr, 0, 1) == DUK_EXEC_SUCCESS;
    }
    if (!ok) impl->logError("document shim", false);
    duk_pop(impl->ctx);
    return impl;
}

// Frees a world its page has let go. Its finalizers, if the page set any,
// run now: they reach no page and set no timer, and run on the page's time
// budget, so one that never ends is stopped as a script is.
void FreeWorld(std::unique_ptr<Impl> impl) {
    if (!impl || !impl->ctx) return;
    impl->host = &NoHostAtAll();
    impl->retired = true;
    Impl::Entry entry(*impl);
    duk_context* ctx = std::exchange(impl->ctx, nullptr);
    duk_destroy_heap(ctx);
}

// A heap at least this large is freed on a thread of its own when no worker
// makes worlds ahead.
constexpr std::size_t kFreeOnThreadSize = 2u * 1024 * 1024;

// One world made ahead on a worker thread, waiting for the next page: making
// one costs milliseconds (tens on a busy machine) that would otherwise stall
// the main loop as each web view starts its scripts. The worker makes the
// next as soon as one is taken, and ends with the process.
class Worlds {
public:
    static Worlds& shared() {
        static Worlds worlds;
        return worlds;
    }
    ~Worlds() { stop(); }
    // Ends the worker and frees what it holds; prepare() starts it again.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
        std::unique_ptr<Impl> ready;
        std::vector<std::unique_ptr<Impl>> retired;
        {
            std::lock_guard lock(mutex_);
            ready = std::move(ready_);
            retired = std::move(retired_);
            retired_.clear();
        }
        if (ready && ready->ctx) duk_destroy_heap(ready->ctx);
        for (auto& world : retired) FreeWorld(std::move(world));
    }
    // Asks for one to be made ahead (nothing when one waits or is being made).
    void prepare() {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (worker_.joinable()) return;  // being stopped
            stopping_ = false;               // stopped: starts again
        }
        wanted_ = true;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        changed_.notify_all();
    }
    // The one made ahead, if it is ready; the next is asked for either way,
    // once prepare() has been called at all.
    std::unique_ptr<Impl> take() {
        std::lock_guard lock(mutex_);
        auto world = std::move(ready_);
        if (worker_.joinable()) {
            wanted_ = true;
            changed_.notify_all();
        }
        return world;
    }
    bool waiting() {
        std::lock_guard lock(mutex_);
        return ready_ != nullptr;
    }
    // Takes a world its page has let go, to be freed on the worker: freeing
    // a heap (a mark and sweep over all the page made) took tens of ms of the
    // main loop as each ad page went. False when no worker runs (prepare()
    // never called): the caller frees it then.
    bool retire(std::unique_ptr<Impl>& world) {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable() || stopping_) return false;
        retired_.push_back(std::move(world));
        changed_.notify_all();
        return true;
    }

private:
    void run() {
        // Named for what it does: a thread takes the name of the one that
        // started it, often a page's, and this one outlives every page.
        pthread_setname_np(pthread_self(), "web worlds");
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !retired_.empty() || (wanted_ && !ready_); });
            if (stopping_) return;
            // Worlds let go first: they hold memory, and one of them may be
            // what the next page's world would otherwise wait behind.
            if (!retired_.empty()) {
                auto retired = std::move(retired_);
                retired_.clear();
                lock.unlock();
                for (auto& world : retired) FreeWorld(std::move(world));
                lock.lock();
                continue;
            }
            wanted_ = false;
            lock.unlock();
            auto world = MakeWorld();
            lock.lock();
            if (world->ctx) ready_ = std::move(world);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<Impl> ready_;
    std::vector<std::unique_ptr<Impl>> retired_;  // let go by their pages, to be freed
    bool wanted_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

// A script compiled in a heap of its own, dumped as the engine's bytecode;
// or, when it does not compile, its error as run() would log it (the page
// sees the same error without compiling it again on the main loop). Off the
// main thread only: that is its point.
struct Compiled {
    std::optional<std::string> bytecode;
    std::string error;
};
Compiled CompileToBytecode(const std::string& code, const std::string& sourceName) {
    platform::AssertOffMainThread("compiling a page script ahead");
    Compiled compiled;
    // No clock stops it: the compiler reports its work to the same check as
    // a page's built-ins do, and on a busy machine a text of the longest
    // taken outran a page's wall-clock limit and was refused as a script
    // error. What bounds it here is the length taken, and no one waits.
    Impl impl(&NoHostAtAll(), std::numeric_limits<double>::infinity());
    impl.retired = true;
    impl.ctx = duk_create_heap(Allocate, Reallocate, Free, &impl, Fatal);
    if (!impl.ctx) return compiled;
    struct Job {
        const std::string* code;
        const std::string* sourceName;
        std::string bytecode;
    } job{&code, &sourceName, {}};
    duk_int_t rc = DUK_EXEC_ERROR;
    {
        Impl::Entry entry(impl);
        rc = duk_safe_call(
            impl.ctx,
            [](duk_context* c, void* udata) -> duk_ret_t {
                auto& job = *static_cast<Job*>(udata);
                duk_push_lstring(c, job.code->data(), job.code->size());
                duk_push_lstring(c, job.sourceName->data(), job.sourceName->size());
                duk_compile(c, 0);  // as run() compiles: global code
                duk_dump_function(c);
                duk_size_t size = 0;
                const void* data = duk_get_buffer(c, -1, &size);
                if (!data || size == 0) return DUK_RET_ERROR;
                job.bytecode.assign(static_cast<const char*>(data), size);
                return 0;
            },
            &job, 0, 1);
    }
    if (rc != DUK_EXEC_SUCCESS) compiled.error = impl.describeError();
    duk_pop(impl.ctx);
    duk_destroy_heap(impl.ctx);
    impl.ctx = nullptr;
    if (rc == DUK_EXEC_SUCCESS && job.bytecode.size() > ScriptEngine::kMaximumCompiledFormLength) {
        char reason[200];
        std::snprintf(reason, sizeof reason,
                      "it compiles to %zu bytes, too long to load on the main loop (at most %zu); it is left out",
                      job.bytecode.size(), ScriptEngine::kMaximumCompiledFormLength);
        compiled.error = reason;
        return compiled;
    }
    if (rc == DUK_EXEC_SUCCESS) compiled.bytecode = std::move(job.bytecode);
    return compiled;
}

// Scripts compiled ahead on a worker thread, in memory only, under their
// text and name (found by a hash of both, then compared whole, so a script
// runs only what was compiled from its own text). One worker, in the order
// asked; it ends with stop() and starts again when next asked.
class CompiledScripts {
public:
    using State = ScriptEngine::CompiledAhead;

    static CompiledScripts& shared() {
        static CompiledScripts scripts;
        return scripts;
    }
    // At exit nothing is told: the main loop may be gone.
    ~CompiledScripts() { stop(false); }

    void ask(std::string_view code, std::string_view sourceName) {
        if (code.size() > ScriptEngine::kMaximumCompiledAheadLength) return;
        const std::size_t key = Key(code, sourceName);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (find(key, code, sourceName)) return;  // asked already (a failure fails again)
        auto entry = std::make_shared<Entry>();
        entry->key = key;
        entry->code.assign(code);
        entry->sourceName.assign(sourceName);
        if (!makeRoom(entry->size())) return;  // as many as it holds are still compiling
        bytes_ += entry->size();
        entries_.push_front(entry);
        queue_.push_back(entry);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        changed_.notify_all();
    }

    State state(std::string_view code, std::string_view sourceName) {
        if (empty()) return State::NotAsked;
        const std::size_t key = Key(code, sourceName);
        std::lock_guard lock(mutex_);
        auto entry = find(key, code, sourceName);
        return entry ? entry->state : State::NotAsked;
    }

    // The compiled form, when it is ready (and then most recently used).
    std::shared_ptr<const std::string> ready(std::string_view code, std::string_view sourceName) {
        if (empty()) return nullptr;
        const std::size_t key = Key(code, sourceName);
        std::lock_guard lock(mutex_);
        auto entry = find(key, code, sourceName);
        if (!entry || entry->state != State::Ready) return nullptr;
        entries_.remove(entry);
        entries_.push_front(entry);
        return entry->bytecode;
    }

    // Why it did not compile, when the worker found it would not (and then
    // most recently used).
    std::optional<std::string> failure(std::string_view code, std::string_view sourceName) {
        if (empty()) return std::nullopt;
        const std::size_t key = Key(code, sourceName);
        std::lock_guard lock(mutex_);
        auto entry = find(key, code, sourceName);
        if (!entry || entry->state != State::Failed || entry->error.empty()) return std::nullopt;
        entries_.remove(entry);
        entries_.push_front(entry);
        return entry->error;
    }

    bool when(std::string_view code, std::string_view sourceName, std::function<void()> done) {
        if (empty()) return false;
        const std::size_t key = Key(code, sourceName);
        std::lock_guard lock(mutex_);
        auto entry = find(key, code, sourceName);
        if (!entry || entry->state != State::Compiling) return false;
        entry->waiters.push_back(std::move(done));
        return true;
    }

    // Ends the worker (waiting for a compile under way) and drops every
    // script; callers waiting are told on the main loop when `tell`.
    void stop(bool tell) {
        std::thread worker;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            worker = std::move(worker_);
        }
        changed_.notify_all();
        if (worker.joinable()) worker.join();
        std::list<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(mutex_);
            entries = std::move(entries_);
            entries_.clear();
            queue_.clear();
            bytes_ = 0;
            stopping_ = false;
        }
        if (!tell) return;
        for (auto& entry : entries) {
            for (auto& done : entry->waiters) platform::RunLoop::main().post(std::move(done));
        }
    }

    std::size_t loads() const { return loads_; }
    void countLoad() { ++loads_; }

private:
    struct Entry {
        std::size_t key = 0;
        std::string code;
        std::string sourceName;
        State state = State::Compiling;
        std::shared_ptr<const std::string> bytecode;
        std::string error;  // why it did not compile (Failed)
        std::vector<std::function<void()>> waiters;
        std::size_t size() const {
            return code.size() + sourceName.size() + error.size() + (bytecode ? bytecode->size() : 0);
        }
    };

    static std::size_t Key(std::string_view code, std::string_view sourceName) {
        const std::size_t a = std::hash<std::string_view>{}(code);
        const std::size_t b = std::hash<std::string_view>{}(sourceName);
        return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }

    // Most pages run no script compiled ahead: they need not hash theirs.
    bool empty() {
        std::lock_guard lock(mutex_);
        return entries_.empty();
    }

    std::shared_ptr<Entry> find(std::size_t key, std::string_view code, std::string_view sourceName) {
        for (const auto& entry : entries_) {
            if (entry->key == key && entry->code == code && entry->sourceName == sourceName) return entry;
        }
        return nullptr;
    }

    // Drops the least recently used scripts no longer compiling until
    // `more` bytes fit the budget; false when they cannot.
    bool makeRoom(std::size_t more) {
        if (more > ScriptEngine::kCompiledAheadBudget) return false;
        for (auto it = entries_.end(); bytes_ + more > ScriptEngine::kCompiledAheadBudget && it != entries_.begin();) {
            --it;
            if ((*it)->state == State::Compiling) continue;
            bytes_ -= (*it)->size();
            it = entries_.erase(it);
        }
        return bytes_ + more <= ScriptEngine::kCompiledAheadBudget;
    }

    void run() {
        // Named as the worlds' worker is (it outlives the page that started it).
        pthread_setname_np(pthread_self(), "web compile");
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            auto entry = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            ScriptEngine::compileAheadGate().pass();
            // The text and name stay as they are while the entry lives.
            Compiled compiled = CompileToBytecode(entry->code, entry->sourceName);
            lock.lock();
            std::vector<std::function<void()>> waiters = std::move(entry->waiters);
            entry->waiters.clear();
            if (compiled.bytecode) {
                entry->bytecode = std::make_shared<const std::string>(std::move(*compiled.bytecode));
                entry->state = State::Ready;
                // The compiled form joins the budget: the least recently
                // used make room for it, or it is not kept.
                entries_.remove(entry);
                bytes_ -= entry->code.size() + entry->sourceName.size();
                if (makeRoom(entry->size())) {
                    bytes_ += entry->size();
                    entries_.push_front(entry);
                }
            } else {
                entry->state = State::Failed;
                entry->error = std::move(compiled.error);
            }
            lock.unlock();
            for (auto& done : waiters) platform::RunLoop::main().post(std::move(done));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<Entry>> entries_;   // most recently used first
    std::deque<std::shared_ptr<Entry>> queue_;    // to compile, in the order asked
    std::size_t bytes_ = 0;                       // texts, names and compiled forms held
    bool stopping_ = false;
    std::thread worker_;
    std::atomic<std::size_t> loads_{0};
};

}  // namespace

void ScriptEngine::compileAhead(std::string_view code, std::string_view sourceName) {
    CompiledScripts::shared().ask(code, sourceName);
}

ScriptEngine::CompiledAhead ScriptEngine::compiledAhead(std::string_view code, std::string_view sourceName) {
    return CompiledScripts::shared().state(code, sourceName);
}

bool ScriptEngine::whenCompiledAhead(std::string_view code, std::string_view sourceName,
                                     std::function<void()> done) {
    return CompiledScripts::shared().when(code, sourceName, std::move(done));
}

std::size_t ScriptEngine::runsCompiledAhead() { return CompiledScripts::shared().loads(); }

platform::TestGate& ScriptEngine::compileAheadGate() {
    static auto* gate = new platform::TestGate;
    return *gate;
}

void ScriptEngine::prepareAhead() { Worlds::shared().prepare(); }

bool ScriptEngine::preparedAheadWaiting() { return Worlds::shared().waiting(); }

void ScriptEngine::stopPreparingAhead() {
    Worlds::shared().stop();
    CompiledScripts::shared().stop(true);
}

ScriptEngine::ScriptEngine(ScriptHost& host, double timeLimitSeconds) : impl_(Worlds::shared().take()) {
    if (!impl_) impl_ = MakeWorld();
    impl_->host = &host;
    impl_->timeLimit = timeLimitSeconds;
    if (!impl_->ctx) Log("WebView script engine could not be created");
}

std::unique_ptr<ScriptEngine> ScriptEngine::makeDetached(double timeLimitSeconds) {
    return std::make_unique<ScriptEngine>(NoHostAtAll(), timeLimitSeconds);
}

void ScriptEngine::attach(ScriptHost& host) { impl_->host = &host; }

ScriptEngine::~ScriptEngine() {
    // The timers are the main loop's: they go here. The heap is freed on the
    // worker that makes worlds ahead, when it runs.
    impl_->cancelTimers();
    impl_->host = &NoHostAtAll();
    impl_->retired = true;
    if (!impl_->ctx || Worlds::shared().retire(impl_)) return;
    if (impl_->allocated >= kFreeOnThreadSize) {
        // Without that worker, a large page's heap (a mark and sweep over
        // tens of thousands of elements) is still not freed on the main loop.
        auto world = std::make_shared<std::unique_ptr<Impl>>(std::move(impl_));
        platform::Thread::detachNew("web page free", [world](platform::Thread&) { FreeWorld(std::move(*world)); });
        return;
    }
    FreeWorld(std::move(impl_));
}

bool ScriptEngine::isValid() const { return impl_->ctx != nullptr; }

bool ScriptEngine::preload(std::string_view code, std::string_view sourceName) {
    if (!impl_->ctx || impl_->exceeded) return false;
    auto& compiled = CompiledScripts::shared();
    std::shared_ptr<const std::string> bytecode = compiled.ready(code, sourceName);
    if (!bytecode) return false;
    struct Load {
        const std::string* bytecode;
    } load{bytecode.get()};
    bool ok = false;
    {
        Impl::Entry entry(*impl_);
        ok = duk_safe_call(
                 impl_->ctx,
                 [](duk_context* c, void* udata) -> duk_ret_t {
                     const std::string& code = *static_cast<Load*>(udata)->bytecode;
                     duk_push_global_stash(c);
                     void* buffer = duk_push_fixed_buffer(c, code.size());
                     std::memcpy(buffer, code.data(), code.size());
                     duk_load_function(c);
                     duk_put_prop_string(c, -2, "preloaded");
                     return 0;
                 },
                 &load, 0, 1) == DUK_EXEC_SUCCESS;
    }
    duk_pop(impl_->ctx);
    if (!ok) return false;
    impl_->preloadedKey = std::string(sourceName) + '\n' + std::string(code);
    return true;
}

bool ScriptEngine::run(std::string_view code, std::string_view sourceName) {
    auto& compiled = CompiledScripts::shared();
    if (!impl_->ctx || impl_->exceeded) return false;
    if (!impl_->preloadedKey.empty()) {
        const bool match = impl_->preloadedKey.size() == sourceName.size() + 1 + code.size() &&
                           impl_->preloadedKey.compare(0, sourceName.size(), sourceName) == 0 &&
                           impl_->preloadedKey.compare(sourceName.size() + 1, code.size(), code) == 0;
        impl_->preloadedKey.clear();
        if (match) {
            compiled.countLoad();
            return impl_->execute(code, sourceName, false, nullptr, nullptr, true);
        }
        // Another script came first: what was loaded is let go.
        duk_push_global_stash(impl_->ctx);
        duk_del_prop_string(impl_->ctx, -1, "preloaded");
        duk_pop(impl_->ctx);
    }
    std::shared_ptr<const std::string> bytecode = compiled.ready(code, sourceName);
    if (bytecode) {
        compiled.countLoad();
    } else if (auto error = compiled.failure(code, sourceName)) {
        // The worker found it does not compile: the same error, without
        // compiling it again here.
        Logf("WebView script error in %s: %s", ClipForLog(sourceName).c_str(), error->c_str());
        return false;
    }
    return impl_->execute(code, sourceName, false, nullptr, bytecode.get());
}

std::string ScriptEngine::evaluate(std::string_view code, std::string_view sourceName) {
    if (code.size() > kMaximumEvaluationLength) {
        Logf("WebView did not evaluate %.*s: at %zu bytes it is too long to compile on the main loop (at most %zu)",
             static_cast<int>(sourceName.size()), sourceName.data(), code.size(), kMaximumEvaluationLength);
        return {};
    }
    std::string result;
    if (!impl_->execute(code, sourceName, true, &result)) return {};
    return result;
}

std::size_t ScriptEngine::addDocument(const HTMLDocument& doc, std::size_t anchor) {
    if (!impl_->ctx || impl_->exceeded || (doc.elements().empty() && doc.topLevel().empty())) return 0;
    const std::size_t built = std::min(doc.elements().size(), kMaximumDocumentElements);
    if (built < doc.elements().size()) {
        Logf("WebView document has %zu elements; its scripts see (and it shows) the first %zu",
             doc.elements().size(), built);
    }
    AddDocument add{&doc, anchor, built};
    bool ok = false;
    bool timeout = false;
    {
        // Once the page's code has run, building elements may run it (a
        // built-in it replaced): a run of the page's then. Its first
        // document is built before any of its code runs, whole.
        Impl::Entry entry(*impl_, impl_->pageCodeRan);
        ok = duk_safe_call(impl_->ctx, PushDocument, &add, 0, 1) == DUK_EXEC_SUCCESS;
        timeout = impl_->timedOut;
    }
    if (!ok) impl_->logError("document elements", timeout);
    duk_pop(impl_->ctx);
    // Building leaves garbage that only a collection frees; a world not yet
    // given to its page is on a worker, where that costs the main loop nothing.
    if (impl_->host == &NoHostAtAll()) duk_gc(impl_->ctx, 0);
    impl_->afterRun();
    return ok ? built : 0;
}

ScriptEngine::Markup ScriptEngine::documentHTML(std::size_t maxDepth, std::size_t maxElements) {
    std::optional<Markup> markup;
    for (bool restart = true; !(markup = documentHTMLStep(maxDepth, maxElements, 0, kMarkupStep, restart));)
        restart = false;
    return *markup;
}

std::optional<ScriptEngine::Markup> ScriptEngine::documentHTMLStep(std::size_t maxDepth, std::size_t maxElements,
                                                                   std::size_t maxText, double seconds,
                                                                   bool restart) {
    Markup markup;
    if (!impl_->ctx || impl_->exceeded || impl_->stopRequested()) return markup;
    duk_context* ctx = impl_->ctx;
    bool ok = false;
    bool finished = true;
    bool timeout = false;
    {
        Impl::Entry entry(*impl_, true);
        const double until = seconds > 0 ? (platform::ThreadCPUSeconds() + seconds) * 1000 : 0;
        DocumentHTMLCall args{maxDepth, maxElements, maxText, until, restart};
        ok = duk_safe_call(ctx, CallDocumentHTML, &args, 0, 1) == DUK_EXEC_SUCCESS;
        timeout = impl_->timedOut;
    }
    if (!ok) {
        impl_->logError("document markup", timeout);
    } else if (duk_is_null(ctx, -1)) {
        finished = false;
    } else if (duk_is_array(ctx, -1)) {
        duk_get_prop_index(ctx, -1, 0);
        duk_size_t length = 0;
        const char* text = duk_get_lstring(ctx, -1, &length);
        if (text) markup.html.assign(text, length);
        duk_pop(ctx);
        duk_get_prop_index(ctx, -1, 1);
        markup.tooDeep = duk_to_boolean(ctx, -1);
        duk_pop(ctx);
        duk_get_prop_index(ctx, -1, 2);
        markup.tooMany = duk_to_boolean(ctx, -1);
        duk_pop(ctx);
        duk_get_prop_index(ctx, -1, 3);
        markup.tooMuchText = duk_to_boolean(ctx, -1);
        duk_pop(ctx);
        duk_get_prop_index(ctx, -1, 4);
        markup.spanCells = duk_is_number(ctx, -1) ? duk_get_number(ctx, -1) : 0;
        duk_pop(ctx);
    }
    duk_pop(ctx);
    impl_->afterRun();
    if (!finished) return std::nullopt;
    return markup;
}

void ScriptEngine::setReadyState(std::string_view state) {
    std::string text(state);
    impl_->callGlobal("__tavioSetReadyState", [&text](duk_context* c) { PushText(c, text); }, "document");
}

void ScriptEngine::dispatchEvent(std::string_view type) {
    std::string text(type);
    impl_->callGlobal("__tavioDispatch", [&text](duk_context* c) { PushText(c, text); }, text);
}

std::size_t ScriptEngine::activeTimerCount() const { return impl_->timers.size(); }

void ScriptEngine::cancelTimers() { impl_->cancelTimers(); }

void ScriptEngine::setTimerDispatch(std::function<void(int id)> dispatch) {
    impl_->timerDispatch = std::move(dispatch);
}

void ScriptEngine::fireTimer(int id) { impl_->fireTimer(id); }

bool ScriptEngine::lastRunTimedOut() const { return impl_->lastTimedOut; }

double ScriptEngine::lastRunWork() const { return impl_->lastWork; }

void ScriptEngine::setCPUBackstop(bool on) { impl_->cpuBackstop = on; }

void ScriptEngine::setStopFlag(std::shared_ptr<const std::atomic<bool>> flag) { impl_->stopFlag = std::move(flag); }

void ScriptEngine::setBudget(const Budget& budget) {
    impl_->budget = budget;
    if (impl_->capped && impl_->allocated > kPageHeapCap) {
        impl_->heapGrewPastCap();
        impl_->afterRun();
    }
}

bool ScriptEngine::budgetExceeded() const { return impl_->exceeded; }

double ScriptEngine::scriptCPUSeconds() const { return impl_->totalCPU; }

std::size_t ScriptEngine::heapBytes() const { return impl_->allocated; }

}  // namespace platform::web
