#pragma once
// One thread that runs jobs one at a time, in the order they were handed
// over, whichever thread handed them: the thread a store's connection is
// opened, used and closed on, so that the main loop never waits for the
// disk, a commit or another process's lock. The main loop hands work over
// and applies the answers it is posted.
//
//   - perform(job): queued; any thread; answers at once.
//   - performThen(job, apply): the job's answer goes to `apply` on the main
//     loop (the main loop only applies results).
//   - run(fn): runs `fn` there and waits for its answer (at once when called
//     there). Never on the main thread for work whose size a server chooses.
//   - drain(): waits until every job handed over before is done (tests).
//
// The thread starts with the first job and is ended with the process's
// other workers (platform::Thread::detachNew); once they are ended, jobs run
// on their callers' threads. A job must never wait for the main loop (which
// may be waiting for it). A child process (fork) has none of its parent's
// threads nor may it use their connections: the parent's queued jobs are
// kept unrun and never released there, and a first job starts a thread of
// its own.
//
// Instances live for the whole process (make them with `new`, never
// destroy them): their thread may outlive static destruction.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/foundation/RunLoop.h"

namespace platform {

class Thread;

class SerialThread {
public:
    struct Queue;  // internal: the jobs and their lock

    // `afterEachJob`, when set, runs on the thread after every job (to let
    // go of what a job left the thread holding).
    explicit SerialThread(std::string name, std::function<void()> afterEachJob = {});
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    // Whether the caller runs on this thread.
    bool isCurrent() const;

    void perform(std::function<void()> job) {
        if (!enqueue(job)) job();
    }

    template <class Fn>
    auto run(Fn&& fn) -> std::invoke_result_t<Fn&> {
        using Result = std::invoke_result_t<Fn&>;
        if (isCurrent()) return fn();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Fn>(fn));
        auto answer = task->get_future();
        if (!enqueue([task] { (*task)(); })) (*task)();
        return answer.get();
    }

    template <class Result>
    void performThen(std::function<Result()> job, std::function<void(Result)> apply) {
        perform([job = std::move(job), apply = std::move(apply)]() mutable {
            auto result = std::make_shared<Result>(job());
            RunLoop::main().post([apply = std::move(apply), result]() mutable { apply(std::move(*result)); });
        });
    }

    void drain() {
        run([] {});
    }

private:
    // False when no thread can take the job (the workers were ended).
    bool enqueue(std::function<void()> job);
    void body(Thread& thread);

    const std::string name_;
    const std::function<void()> afterEachJob_;
    Queue* const queue_;  // never destroyed, as the instance
};

}  // namespace platform
