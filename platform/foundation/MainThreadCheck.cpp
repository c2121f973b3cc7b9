/*
 * Reports work done on the main thread that belongs on a worker, through a replaceable handler or,
 * without one, a log line given once per `what`. AssertOffMainLoop narrows the check to main-loop
 * tasks outside a ScopedOwnResourceRead, then leaves the reporting to AssertOffMainThread.
 */
#include "platform/foundation/MainThreadCheck.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/Thread.h"

namespace platform {

namespace {

struct CheckState {
    std::mutex mutex;
    MainThreadViolationHandler handler;
    std::set<std::string, std::less<>> logged;  // each `what` is logged once
};

CheckState& checkState() {
    static CheckState* s = new CheckState;  // never destroyed: checks may run during exit
    return *s;
}

}  // namespace

namespace {
// A count rather than a flag, so that scopes can nest: when the inner of two ends, the count goes
// from 2 to 1 and the exemption still holds.
thread_local int tOwnResourceReads = 0;
}  // namespace

ScopedOwnResourceRead::ScopedOwnResourceRead() { ++tOwnResourceReads; }
ScopedOwnResourceRead::~ScopedOwnResourceRead() { --tOwnResourceReads; }

void AssertOffMainLoop(std::string_view what) {
    if (InMainLoopTask() && tOwnResourceReads == 0) AssertOffMainThread(what);
}

void AssertOffMainThread(std::string_view what) {
    if (!Thread::isMainThread()) return;
    CheckState& s = checkState();
    MainThreadViolationHandler handler;
    {
        std::lock_guard lock(s.mutex);
        handler = s.handler;
        if (!handler) {
            if (!s.logged.emplace(what).second) return;
        }
    }
    // Called after the lock is released, so a handler may replace itself from inside the call.
    if (handler) {
        handler(what);
        return;
    }
    const std::string place = CurrentMainLoopTaskPlace();
    Logf("Main thread: %.*s must run on a worker%s", static_cast<int>(what.size()), what.data(),
         place.empty() ? "" : (" (in a task queued at " + place + ")").c_str());
}

MainThreadViolationHandler SetMainThreadViolationHandler(MainThreadViolationHandler handler) {
    CheckState& s = checkState();
    std::lock_guard lock(s.mutex);
    // After the swap the parameter holds the previous handler, which is the answer.
    std::swap(s.handler, handler);
    return handler;
}

}  // namespace platform
