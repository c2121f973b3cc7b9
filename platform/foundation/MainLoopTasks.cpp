/*
 * Times the jobs handed to RunMainLoopTask, keeps the longest and reports those whose own time
 * exceeds a bound. A job's frame goes on a per-thread stack, the job runs, and a guard's
 * destructor then pops the frame, adds the elapsed time to the enclosing task and compares the
 * rest with the bound. The bound, handler, clock, longest task and logged places share one state
 * behind a mutex, while the stack is thread-local and needs no lock. Handlers and clocks are
 * copied under the lock and called after its release, so they may call back into these functions.
 */
#include "platform/foundation/MainLoopTasks.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/foundation/Log.h"

namespace platform {

namespace {

struct TaskState {
    std::mutex mutex;
    MainLoopTask longest;
    double bound = 0.05;
    LongMainLoopTaskHandler handler;
    std::set<std::string, std::less<>> logged;  // each place is logged once
    MainLoopTaskClock clock;                     // empty: ThreadCPUSeconds
    std::atomic<bool> hasClock{false};           // so that the usual case takes no lock
};

TaskState& taskState() {
    static TaskState* s = new TaskState;  // never destroyed: the loop may run during exit
    return *s;
}

// Tasks running on this thread, innermost last: each collects the CPU time
// of the tasks it ran inside itself, which is not its own.
struct Frame {
    double nested = 0;
    const char* file = nullptr;  // where the task was queued
    int line = 0;
};
// The frames are locals of RunMainLoopTask, so a pointer here is valid just until that call's
// guard pops it.
thread_local std::vector<Frame*> tRunning;

// "ads/lumina/LuminaStore.cpp:120" rather than the whole path the compiler was given.
std::string placeOf(const char* file, int line) {
    if (!file || !*file) return {};
    std::string path = file;
    static const char* const kRoots[] = {"/platform/", "/radio/", "/social/", "/analytics/", "/tracking/",
                                         "/ads/",      "/sim/",   "/player/", "/apps/",      "/resources/",
                                         "/bench/",    "/fuzz/"};
    // The last occurrence of each root is found, and the leftmost of these wins. In
    // "/src/ads/player/A.cpp", "/ads/" is at 4 and "/player/" at 8, so 5 characters go and
    // "ads/player/A.cpp" stays. A path without a root is kept whole.
    std::size_t best = std::string::npos;
    for (const char* root : kRoots) {
        std::size_t at = path.rfind(root);
        if (at != std::string::npos && (best == std::string::npos || at < best)) best = at;
    }
    if (best != std::string::npos) path.erase(0, best + 1);
    return path + ":" + std::to_string(line);
}

}  // namespace

double ThreadCPUSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool InMainLoopTask() { return !tRunning.empty(); }

std::string CurrentMainLoopTaskPlace() {
    return tRunning.empty() ? std::string() : placeOf(tRunning.back()->file, tRunning.back()->line);
}

MainLoopTask LongestMainLoopTask() {
    TaskState& s = taskState();
    std::lock_guard lock(s.mutex);
    return s.longest;
}

void ResetLongestMainLoopTask() {
    TaskState& s = taskState();
    std::lock_guard lock(s.mutex);
    s.longest = {};
}

double MainLoopTaskBound() {
    TaskState& s = taskState();
    std::lock_guard lock(s.mutex);
    return s.bound;
}

void SetMainLoopTaskBound(double seconds) {
    TaskState& s = taskState();
    std::lock_guard lock(s.mutex);
    s.bound = seconds;
}

void SetLongMainLoopTaskHandler(LongMainLoopTaskHandler handler) {
    TaskState& s = taskState();
    std::lock_guard lock(s.mutex);
    s.handler = std::move(handler);
}

void SetMainLoopTaskClock(MainLoopTaskClock clock) {
    TaskState& s = taskState();
    std::lock_guard lock(s.mutex);
    // Read before the move below, which may leave `clock` empty.
    s.hasClock = static_cast<bool>(clock);
    s.clock = std::move(clock);
}

namespace {

double TaskClockNow() {
    TaskState& s = taskState();
    if (!s.hasClock) return ThreadCPUSeconds();
    MainLoopTaskClock clock;
    {
        std::lock_guard lock(s.mutex);
        // The clock may have been taken away between the flag's check and the lock, and calling an
        // empty function would throw.
        if (!s.clock) return ThreadCPUSeconds();
        clock = s.clock;
    }
    return clock();
}

}  // namespace

namespace detail {

void RunMainLoopTask(const std::function<void()>& job, const char* file, int line) {
    Frame frame;
    frame.file = file;
    frame.line = line;
    const double start = TaskClockNow();
    tRunning.push_back(&frame);
    // The accounting sits in a destructor so that the frame is popped and the time counted even
    // when the job throws. A handler must not throw, since it runs inside this destructor, which
    // is noexcept by default.
    struct Finish {
        Frame& frame;
        double start;
        const char* file;
        int line;
        ~Finish() {
            tRunning.pop_back();
            const double total = TaskClockNow() - start;
            // The pop comes first, so back() is now the enclosing task. If that one takes 80 ms in
            // total and this one 60 ms, its own time comes out as 20 ms.
            if (!tRunning.empty()) tRunning.back()->nested += total;
            const double own = total - frame.nested;
            TaskState& s = taskState();
            LongMainLoopTaskHandler handler;
            MainLoopTask task;
            {
                std::lock_guard lock(s.mutex);
                const bool longest = own > s.longest.cpuSeconds;
                const bool over = own > s.bound;
                if (!longest && !over) return;
                task = MainLoopTask{own, placeOf(file, line)};
                if (longest) s.longest = task;
                if (!over) return;
                handler = s.handler;
                // A place is marked as logged just when no handler is set. Tasks of unknown place
                // share the empty string, so one line stands for them all.
                if (!handler && !s.logged.emplace(task.where).second) return;
            }
            if (handler) {
                handler(task);
                return;
            }
            Logf("Main loop: a task from %s used %.0f ms", task.where.empty() ? "(unknown)" : task.where.c_str(),
                 task.cpuSeconds * 1000);
        }
    } finish{frame, start, file, line};
    job();
}

}  // namespace detail

}  // namespace platform
