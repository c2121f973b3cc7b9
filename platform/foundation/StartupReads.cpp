/*
 * Keeps a process-wide list of callbacks behind a lock and runs them in the order they were added.
 */
#include "platform/foundation/StartupReads.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct Reads {
    std::mutex mutex;
    std::vector<std::function<void()>> reads;
};

Reads& reads() {
    static Reads* r = new Reads;  // never destroyed: registered from other static objects
    return *r;
}

}  // namespace

bool RegisterStartupRead(std::function<void()> read) {
    Reads& r = reads();
    std::lock_guard lock(r.mutex);
    r.reads.push_back(std::move(read));
    return true;
}

void RunStartupReads() {
    std::vector<std::function<void()>> copy;
    {
        Reads& r = reads();
        std::lock_guard lock(r.mutex);
        // Copied, not moved, so the list survives for another run. Running the copy unlocked lets
        // a read register another without deadlock.
        copy = r.reads;
    }
    for (const auto& read : copy) read();
}

}  // namespace platform
