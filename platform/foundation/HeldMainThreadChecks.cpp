/*
 * Keeps one process-wide set of enforced check kinds, read from the environment on first use and
 * changed at run time under a mutex. An assertion leaves at once off the main thread; on it, the
 * set is consulted and an enforced kind goes on to AssertOffMainLoop, after the lock is released.
 */
#include "platform/foundation/HeldMainThreadChecks.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"

namespace platform {

namespace {

struct Enforced {
    std::mutex mutex;
    bool all = false;
    // std::less<> lets count look up a string_view without building a string.
    std::set<std::string, std::less<>> kinds;
};

// TAVIO_ENFORCE_HELD_CHECKS: "all", or kinds separated by commas.
Enforced* fromEnvironment() {
    auto* e = new Enforced;
    const char* text = std::getenv("TAVIO_ENFORCE_HELD_CHECKS");
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view kind = rest.substr(0, comma);
        if (kind == "all") e->all = true;
        else if (!kind.empty()) e->kinds.emplace(kind);
        // "a,,b" yields "a", an empty piece that is skipped, and "b".
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return e;
}

Enforced& enforced() {
    static Enforced* e = fromEnvironment();  // never destroyed: checks may run during exit
    return *e;
}

}  // namespace

bool HeldMainThreadCheckEnforced(std::string_view what) {
    Enforced& e = enforced();
    std::lock_guard lock(e.mutex);
    return e.all || e.kinds.count(what) != 0;
}

void AssertOffMainThreadWhenEnforced(std::string_view what) {
    if (!Thread::isMainThread()) return;
    if (HeldMainThreadCheckEnforced(what)) AssertOffMainLoop(what);
}

void EnforceHeldMainThreadCheck(std::string_view what, bool on) {
    Enforced& e = enforced();
    std::lock_guard lock(e.mutex);
    if (what.empty()) {
        e.all = on;
        // Switching everything off forgets the named kinds too. Switching off one kind while `all`
        // is set leaves it enforced.
        if (!on) e.kinds.clear();
    } else if (on) {
        e.kinds.emplace(what);
    } else {
        e.kinds.erase(std::string(what));
    }
}

}  // namespace platform
