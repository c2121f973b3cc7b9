#pragma once
// The main run loop: timers, delayed performs, and work posted from other threads.
// Each piece of work it runs is timed by the thread's CPU time and kept with
// where it was queued (MainLoopTasks.h).
//
// The main run loop belongs to the process's main thread: it is claimed
// while the program starts, before any worker can ask.
// In manual time (platform::Clock) a run that has nothing ready jumps the clock
// straight to the next due timer, never past the end of that run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

class Timer;

class RunLoop {
public:
    static RunLoop& main();
    static bool isMainThread();

    // --- timers (see Timer::scheduled) ---

    // --- delayed performs ---
    // Runs `fn` on this loop after `delay` seconds (0: on the next turn).
    // `target`, `action` and `argument` identify the perform for cancellation.
    // (`file` and `line` say where it was asked for, for the task timing of
    // MainLoopTasks.h; callers leave them to their defaults.)
    void performAfterDelay(const void* target, std::string action, Value argument, double delay,
                           std::function<void()> fn, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE());
    // Cancels every pending perform of `target`.
    void cancelPerforms(const void* target);
    // Cancels the pending performs of `target` with this action and an equal argument.
    void cancelPerforms(const void* target, const std::string& action, const Value& argument);

    // --- cross-thread work ---
    // Queues `fn` to run on this loop's next turn (callable from any thread).
    void post(std::function<void()> fn, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Runs `fn` on this loop and waits for it to finish; a direct call when
    // already on the loop's thread.
    void postAndWait(std::function<void()> fn);
    // With `wait`, postAndWait(); otherwise post().
    void performOnMainThread(std::function<void()> fn, bool wait) {
        wait ? postAndWait(std::move(fn)) : post(std::move(fn));
    }

    // --- running (on the loop's own thread; runs may nest) ---
    // Runs until stop() is called.
    void run();
    // Runs for `seconds` of platform time, then returns.
    void runFor(double seconds);
    // Runs until `done()` is true (checked after each piece of work) or
    // `timeoutSeconds` of platform time have passed. Answers done().
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    // Runs whatever is ready now (posted work, due timers and performs) once, without waiting.
    void runPending();
    // Makes the innermost run() return.
    void stop();

    // Drops every timer, perform and posted item (tests reset between cases).
    void reset();

    // How many times a run has gone to wait for work so far. Each wait ends
    // only when work, a stop or its due time comes, so an idle loop adds a
    // few a second; one whose waits return at once adds thousands (tests
    // count them to see an idle loop asleep, not spinning).
    std::uint64_t waits() const;

    // Internal: used by Timer. Both take logarithmic time in the number of timers.
    void addTimer(const std::shared_ptr<Timer>& timer);
    void removeTimer(Timer& timer);

    struct Impl;
    RunLoop();
    ~RunLoop();

private:
    std::unique_ptr<Impl> impl_;
};

// A one-shot or repeating timer on the main run loop. The loop holds the timer
// until it is invalidated (or, one-shot, until it fires).
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Callback callback,
                                            Value userInfo = {}, const char* file = __builtin_FILE(),
                                            int line = __builtin_LINE());

    // Fires now (the callback runs; a one-shot timer is then invalidated).
    void fire();
    void invalidate();
    bool isValid() const { return valid_; }
    const Value& userInfo() const { return userInfo_; }
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    double fireDate() const { return fireDate_; }  // platform::Clock::monotonic() time
    void setFireDate(double when);

    Timer(double interval, bool repeats, Callback callback, Value userInfo);

private:
    friend class RunLoop;
    double interval_;
    bool repeats_;
    Callback callback_;
    Value userInfo_;
    std::atomic<double> fireDate_{0};  // may be read by the loop while another thread sets it
    std::atomic<bool> valid_{true};
    // Where the loop has filed the timer; guarded by the loop's mutex.
    bool scheduled_ = false;
    double scheduledDue_ = 0;
    std::uint64_t sequence_ = 0;  // order of timers due at the same time
    // Where the timer was scheduled (MainLoopTasks.h); set once, before it is filed.
    const char* file_ = nullptr;
    int line_ = 0;
};

}  // namespace platform
