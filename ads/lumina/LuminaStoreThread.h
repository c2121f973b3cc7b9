#pragma once
// The thread of the ad runtime's two stores (the ad cache and the
// close-button cache). Their connections are opened, used and closed there
// only, so the main loop never waits for the disk, for a commit, or for
// another process's lock: it hands work over and applies the answers.
//
// Jobs run one at a time, in the order they were handed over, whichever
// thread handed them, so a reading handed over after a change sees it.
// Work of many statements (a configuration's ads, the housekeeping, a pick's
// candidates) is one job, and its writes one transaction.
//
//   - perform(job): queued; any thread; answers at once.
//   - performThen(job, apply): the job's answer goes to `apply` on the main
//     loop (the main loop only applies results).
//   - run(fn): runs `fn` there and waits for its answer (at once when called
//     there). For workers and a test's body: the main loop never waits for
//     this thread (a large job or another process's lock would freeze it).
//     With checkWaits on (tests), a wait asked inside a main-loop task is
//     the caller's fault, said through platform::AssertOffMainThread (which
//     fails the running test) before the wait.
//
// A job must never wait for the main loop (which may be waiting for it).
// Once the process has ended its workers, jobs run on the caller's thread.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/foundation/SerialThread.h"

namespace lumina {

class LuminaStoreThread {
public:
    // The one thread (platform/foundation/SerialThread.h).
    static platform::SerialThread& thread();

    static bool isStoreThread() { return thread().isCurrent(); }
    static void perform(std::function<void()> job) { thread().perform(std::move(job)); }
    template <class Fn>
    static auto run(Fn&& fn) -> std::invoke_result_t<Fn&> {
        if (!isStoreThread()) checkWaitAllowed();
        return thread().run(std::forward<Fn>(fn));
    }
    template <class Result>
    static void performThen(std::function<Result()> job, std::function<void(Result)> apply) {
        thread().performThen(std::move(job), std::move(apply));
    }
    static void drain() { thread().drain(); }

    // Moves on with every commit of either store and every closing of one,
    // at the commit, on this thread: a copy of what the stores held that
    // the main thread keeps is current while this has not moved since the
    // copy was taken. Read from any thread.
    static std::uint64_t storeVersion();
    static void storeChanged();

    // Test-only: whether a wait asked inside a main-loop task is reported.
    static void checkWaits(bool on);

private:
    // Says the fault of a wait asked inside a main-loop task.
    static void checkWaitAllowed();
};

}  // namespace lumina
