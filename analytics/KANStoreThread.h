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

#include "platform/foundation/RunLoop.h"

namespace analytics {

class KANStoreThread {
public:
    static bool isStoreThread();
    static void perform(std::function<void()> job);

    template <class Fn>
    static auto run(Fn&& fn) -> std::invoke_result_t<Fn&> {
        using Result = std::invoke_result_t<Fn&>;
        if (isStoreThread()) return fn();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Fn>(fn));
        auto answer = task->get_future();
        if (!enqueue([task] { (*task)(); })) (*task)();
        return answer.get();
    }

    template <class Result>
    static void performThen(std::function<Result()> job, std::function<void(Result)> apply) {
        perform([job = std::move(job), apply = std::move(apply)]() mutable {
            auto result = std::make_shared<Result>(job());
            platform::RunLoop::main().post(
                [apply = std::move(apply), result]() mutable { apply(std::move(*result)); });
        });
    }

    // Waits until every job handed over before is done (tests; not on the main thread).
    static void drain() {
        run([] {});
    }

private:
    // False when no thread can take the job (the workers were ended).
    static bool enqueue(std::function<void()> job);
};

}  // namespace analytics
