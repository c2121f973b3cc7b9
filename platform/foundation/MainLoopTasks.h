#pragma once
// How long each piece of main-loop work runs, by the main thread's own CPU
// time (CLOCK_THREAD_CPUTIME_ID), so that a loaded machine, which only
// delays the thread, does not make a short task look long.
//
// The main loop runs the listener's window, audio controls and every
// callback; one task that works for long (a page script that spins, a store
// that commits a thousand rows, an answer parsed whole) freezes all of them.
// Work whose size a server or a page chooses therefore runs on workers or in
// short slices, and this is how a slip is seen:
//   - every task the main run loop runs (posted work, a timer, a delayed
//     perform) is timed; a task that runs the loop inside itself is charged
//     only its own time, not that of the tasks it ran;
//   - the longest task since the last reset is kept with where it was posted
//     (file:line of the post, timer or perform call), for `--stats`;
//   - a task over the bound calls the handler: in the program it logs once
//     per place ("Main loop: a task from <where> used <N> ms"); the shared
//     test main logs too, at a wider bound (platform/testing/MainTaskBound.h).
//     The figure is for logs and benches, never a test's verdict: what may
//     not run on the main loop is checked by kind (AssertOffMainLoop,
//     AssertOffMainThread), which a busy machine does not change.
//
// All of it is called on the main thread, except LongestMainLoopTask and the
// setters, which may be called from anywhere.

#include <functional>
#include <string>

namespace platform {

struct MainLoopTask {
    double cpuSeconds = 0;  // the task's own CPU time on the main thread
    std::string where;      // "file:line" of what queued it; empty when unknown
};

// The longest task since the program started or the last reset.
MainLoopTask LongestMainLoopTask();
void ResetLongestMainLoopTask();

// The bound over which a task is reported (default 0.05 s).
double MainLoopTaskBound();
void SetMainLoopTaskBound(double seconds);

// Replaces what happens to a task over the bound (empty: back to logging
// once per place). Called on the main thread right after the task.
using LongMainLoopTaskHandler = std::function<void(const MainLoopTask& task)>;
void SetLongMainLoopTaskHandler(LongMainLoopTaskHandler handler);

// The CPU time the calling thread has used, in seconds.
double ThreadCPUSeconds();

// What tasks are timed by: ThreadCPUSeconds unless replaced. A test of the
// timing itself gives a clock it steps by hand, so that what it checks does
// not hang on how busy the machine is; an empty one puts the thread's CPU
// time back. Set it while no task runs.
using MainLoopTaskClock = std::function<double()>;
void SetMainLoopTaskClock(MainLoopTaskClock clock);

// Whether the calling thread is inside a main-loop task now (false in a
// test's body, which is no task, and on every other thread).
bool InMainLoopTask();
// Where the innermost task running on the calling thread was queued
// ("file:line"); empty outside a task or when unknown.
std::string CurrentMainLoopTaskPlace();

namespace detail {
// Runs `job` as one main-loop task queued at `file`:`line` (file may be null).
void RunMainLoopTask(const std::function<void()>& job, const char* file, int line);
}  // namespace detail

}  // namespace platform
