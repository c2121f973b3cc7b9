#pragma once
// A page's own thread: what a page works on (its scripts, its document, its
// timers) runs here, one job at a time in the order it was handed over,
// never on the main loop, so no page holds the player however long one of
// its calls works before its slice stops it.
//
//   - perform(job): any thread; queued behind the jobs before it. Each job
//     asserts it is off the main loop (platform::AssertOffMainLoop), so a
//     slip that runs a page's work on the main loop fails any test.
//   - tell(message): from the page's jobs; what the page asks of its view
//     (a navigation, a frame load, a title, a change to draw, the end of its
//     budget, a bridge's call) runs on the main loop in the order the page
//     told it, and only while the thread is not stopped: a page let go
//     while messages are due posts nothing late. A task applies at most
//     kMessagesPerTurn of them and leaves the rest to the next, so one
//     run's thousands of messages never make one long turn. A call() delivers what
//     the page told before its answer, so that the answer's caller sees
//     what the page did in answering it.
//     Delivery is never nested: a message that calls into the page (so
//     that the call would deliver) leaves what follows it to the delivery
//     under way, which goes on in order once the message has returned.
//   - In manual time a perform() from the main loop waits for its job to
//     end (unless the thread uses no CPU for kManualTimeBackstop), and for
//     the jobs that job handed its own page (a "javascript:" navigation):
//     manual time does not model another thread's work, and the main loop
//     would otherwise move time on while the page works, so a page's timer
//     would land at another time in each run of a test. Turns of the loop are still counted as ever.
//   - call(fn): main loop only; the main loop asks the page for an answer
//     (an evaluation, a bridge's reply) and waits while the page's thread
//     spends kCallBound of its own CPU on what was queued before `fn` and
//     on `fn` itself. A page busy past it answers nothing, as a busy page
//     does (the caller answers ""), and it is logged once a page; `fn`
//     still runs in its turn, its answer dropped. The bound is the page's
//     CPU, not real time, so that a machine busy with other work decides
//     nothing: a page thread that waits for a core uses none of its bound,
//     and its answer comes when it has run (a real 50 ms made a page merely
//     not scheduled yet answer "" beside a CPU stress run). A thread not
//     yet started counts from zero (a thread's CPU clock starts there), so
//     the CPU bound holds from the first call on a page. kCallBackstop
//     of real time in which the thread used no CPU at all ends the wait
//     (a thread never started, or blocked); real time in which it ran,
//     however slowly, counts for nothing (a thread just made, on a machine
//     busy with other work, took over a second to be scheduled). Both are
//     measured whether the platform clock is manual or not: they bound a
//     wait for another thread's work, which manual time does not model
//     (manual time never waits for other threads), and a test's manual
//     clock that nobody advances must not hold the main loop.
//     Once a call has waited its bound out, the page is busy until its
//     thread has run that call's job (the work queued before it, then its
//     `fn`): a later call meanwhile answers nothing at once, without
//     waiting and without logging again (its `fn` still runs in its turn,
//     its answer dropped, as the first call's does), so that a main-loop
//     task that calls a busy page N times waits one bound, not N. The
//     first call after that job has run waits the bound as ever.
//   - stop(): the main loop lets the page go: jobs not yet begun are
//     dropped (let go on the page's thread; one handed over later is let
//     go at once by its caller), messages not yet delivered are dropped,
//     and the thread ends after the job under way, whose script run is
//     stopped at its engine's next report of work (currentStopFlag), even
//     inside one call, so the page's CPU is given back at once;
//     an idle thread waits on a condition, so nothing of a page spins. Nothing waits for it: the thread holds what it works on
//     by shared ownership, so it may end after its owner; it is never
//     joined on the main loop. running() counts those not yet ended.
//
// Make it with std::make_shared on the main loop; its destructor stops it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Sanitizers.h"

namespace platform {
class TestGate;
}

namespace platform::web {

class PageThread {
public:
    // How much CPU of the page's thread the main loop waits for an answer
    // through: 50 ms, eight times that in builds with the address
    // sanitizer, whose page scripts run about eight times slower (see
    // ScriptEngine::kBuildSlowdown).
#if TAVIO_ADDRESS_SANITIZER
    static constexpr double kCallBound = 0.05 * 8;
#else
    static constexpr double kCallBound = 0.05;
#endif
    // The most real time it waits while the page's thread runs not at all.
    static constexpr double kCallBackstop = 1.0;
    // In manual time a job handed over from the main loop is waited for
    // until it ends (each run of a page's script ends at its slice, which
    // a busy machine may make long in real time), unless the thread runs
    // not at all for this long.
    static constexpr double kManualTimeBackstop = 30.0;

    // Every page's thread is named kThreadName; `name` names the page in
    // the log (its address).
    static constexpr const char* kThreadName = "web page";
    explicit PageThread(std::string name);
    ~PageThread();
    PageThread(const PageThread&) = delete;
    PageThread& operator=(const PageThread&) = delete;

    void perform(std::function<void()> job);
    void tell(std::function<void()> message);
    // `what` names the call in the busy line (null: not logged).
    std::optional<std::string> call(std::function<std::string()> fn, const char* what);
    // `last`, when given, runs on the page's thread after the job under
    // way, where it lets go of what the page's work held (its script engine).
    void stop(std::function<void()> last = nullptr);
    // Main loop: delivers now what the page has told so far (in order).
    void deliverMessages();
    // What the page told is otherwise delivered in tasks of the main loop,
    // at most this many messages a task (each is bounded: a navigation, a
    // picture, a title), the rest in the next, in order.
    static constexpr std::size_t kMessagesPerTurn = 64;

    // Calls (into any page) that waited their whole bound, or the
    // backstop, without an answer; a call answered at once because its
    // page was still busy is not one. Tests count them.
    static std::size_t callsWaitedOut();

    // The CPU seconds the page's thread has used: 0 until it has started,
    // nothing once it has ended.
    std::optional<double> cpuSeconds() const;

    // Tests: every page's thread passes startGate() as it starts, before
    // its CPU clock can be read (a test holds it there to call a page not
    // yet started); the job of every call() passes callGate() on the page's
    // thread just before `fn` (a test makes a page busy there).
    static platform::TestGate& startGate();
    static platform::TestGate& callGate();

    // On a page's thread, its stop flag (set as stop() lets the page go):
    // the page's script engine reads it at every report of its work, so
    // that a call under way ends at once rather than after the job. Null
    // on any other thread.
    static const std::atomic<bool>* currentStopFlag();

    // Whether the caller runs on this page's thread.
    bool isCurrent() const;
    bool isStopped() const;
    // Threads of pages that have not ended yet (stopped ones included until
    // their last job returns); a task is posted to the main loop as each
    // ends, so a test can turn the loop until this is 0.
    static std::size_t running();

    struct State;

private:
    static void PostDelivery(const std::shared_ptr<State>& state);
    void enqueue(std::function<void()> job);
    std::optional<std::string> wait(std::function<std::string()> fn, const char* what, bool cpuBound);
    std::shared_ptr<State> state_;
    std::string name_;
    bool busyLogged_ = false;
    // Main loop: the calls handed to the page's thread so far, each
    // numbered in order, and the number of the one whose wait ran out
    // before its job had run (0: the page is not known to be busy). The
    // thread counts the calls it has run in State::callsRun.
    std::uint64_t callsMade_ = 0;
    std::uint64_t busyUntilCall_ = 0;
};

}  // namespace platform::web
