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
//     there). For callers whose answer the public interface owes at once (a
//     slot prepared now, a test's body), never for work a server sizes.
//
// A job must never wait for the main loop (which may be waiting for it).
// Once the process has ended its workers, jobs run on the caller's thread.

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
        return thread().run(std::forward<Fn>(fn));
    }
    template <class Result>
    static void performThen(std::function<Result()> job, std::function<void(Result)> apply) {
        thread().performThen(std::move(job), std::move(apply));
    }
    static void drain() { thread().drain(); }
};

}  // namespace lumina
