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
// Where what a job holds is let go (the last reference to a store, say,
// whose close must happen on its thread): every job, `apply` and `fn` is
// moved, never copied, so no copy is left on the caller's thread.
//   - A job the thread takes is destroyed on it, right after it ran.
//   - performThen's `apply` is destroyed on the main loop, after it ran.
//   - A job handed over while the thread is stopping (the workers are being
//     ended) still runs on it and is destroyed there: the thread ends only
//     once its queue is empty.
//   - Once the thread has ended, or could not start because the workers were
//     ended, a job runs on the thread that handed it over and is destroyed
//     there right after it ran, before perform() returns; jobs queued before
//     a start that failed run and are destroyed one by one on that caller.
//   - In a child process the parent's queued jobs are never destroyed.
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
        if (!enqueue(job)) runHere(job);
    }

    template <class Fn>
    auto run(Fn&& fn) -> std::invoke_result_t<Fn&> {
        using Result = std::invoke_result_t<Fn&>;
        if (isCurrent()) return fn();
        // `fn` lives in the job alone (not in the answer's shared state, as
        // a packaged_task's would, which the waiting caller lets go last):
        // it goes where the job goes.
        struct Task {
            std::decay_t<Fn> fn;
            std::promise<Result> promise;
        };
        auto task = std::make_shared<Task>(Task{std::forward<Fn>(fn), {}});
        auto answer = task->promise.get_future();
        std::function<void()> job = [task = std::move(task)] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    task->fn();
                    task->promise.set_value();
                } else {
                    task->promise.set_value(task->fn());
                }
            } catch (...) {
                task->promise.set_exception(std::current_exception());
            }
        };
        if (!enqueue(job)) runHere(job);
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
    // Takes the job (leaving `job` empty) unless no thread can take it (the
    // workers were ended): then answers false and leaves `job` as it was.
    bool enqueue(std::function<void()>& job);
    // Runs the job on the caller's thread and lets it go there at once.
    static void runHere(std::function<void()>& job) {
        job();
        job = nullptr;
    }
    void body(Thread& thread);

    const std::string name_;
    const std::function<void()> afterEachJob_;
    Queue* const queue_;  // never destroyed, as the instance
};

}  // namespace platform
