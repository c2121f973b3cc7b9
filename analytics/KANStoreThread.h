#pragma once
// The thread of the hit store. The store's connection is opened, used and
// closed there only, so the main loop never waits for the disk or a commit:
// the tracker hands jobs over and applies the answers it is posted.
//
// Jobs run one at a time, in the order they were handed over, whichever
// thread handed them: a record stored before a dispatch is read by it, and
// a store let go after its last record closes only once that record is in
// (and before a store opened later reads the file).
//
//   - perform(job): queued; any thread; answers at once.
//   - performThen(job, apply): the job's answer goes to `apply` on the main
//     loop.
//   - run(fn): runs `fn` there and waits for its answer (at once when called
//     there). For a start (called on a worker) and tests' readings, never on
//     the main thread.
//
// A job must never wait for the main loop (which may be waiting for it).
// Once the process has ended its workers, jobs run on the caller's thread.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/foundation/SerialThread.h"

namespace analytics {

class KANStoreThread {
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

}  // namespace analytics
