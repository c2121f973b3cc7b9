#include "platform/foundation/SerialThread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/foundation/Thread.h"

namespace platform {

struct SerialThread::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool started = false;
    bool ended = false;  // the workers were ended: nothing takes jobs any more
};

namespace {

thread_local const SerialThread* tCurrent = nullptr;

// Every queue of the process, for the fork handlers (registered once).
struct Queues {
    std::mutex mutex;
    std::vector<SerialThread::Queue*> all;
};

Queues& AllQueues() {
    static Queues* queues = new Queues;  // never destroyed: workers may outlive static destruction
    return *queues;
}

void Register(SerialThread::Queue* queue) {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork(
            [] {
                AllQueues().mutex.lock();
                for (auto* q : AllQueues().all) q->mutex.lock();
            },
            [] {
                for (auto* q : AllQueues().all) q->mutex.unlock();
                AllQueues().mutex.unlock();
            },
            [] {
                for (auto* q : AllQueues().all) {
                    q->mutex.unlock();
                    // The parent's jobs (and the connections they hold) are
                    // not the child's: kept unrun and never released.
                    new std::deque<std::function<void()>>(std::move(q->jobs));
                    q->jobs.clear();
                    q->started = false;
                }
                AllQueues().mutex.unlock();
            });
    });
    std::lock_guard lock(AllQueues().mutex);
    AllQueues().all.push_back(queue);
}

}  // namespace

SerialThread::SerialThread(std::string name, std::function<void()> afterEachJob)
    : name_(std::move(name)), afterEachJob_(std::move(afterEachJob)), queue_(new Queue) {
    Register(queue_);
}

bool SerialThread::isCurrent() const { return tCurrent == this; }

void SerialThread::body(Thread& thread) {
    tCurrent = this;
    Queue& queue = *queue_;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue.mutex);
            queue.wake.wait(lock, [&] { return !queue.jobs.empty() || thread.isCancelled(); });
            if (queue.jobs.empty()) {
                queue.ended = true;
                return;
            }
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        job();
        job = nullptr;  // what the job held (a store let go) is released here, on this thread
        if (afterEachJob_) afterEachJob_();
        // Cancelled with jobs left: they still run (a caller may wait for
        // one); the loop ends once the queue is empty.
    }
}

bool SerialThread::enqueue(std::function<void()>& job) {
    Queue& queue = *queue_;
    bool start = false;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.ended) return false;
        queue.jobs.push_back(std::move(job));
        job = nullptr;  // a moved-from function is only "valid": make sure it holds nothing
        start = !queue.started;
        queue.started = true;
    }
    if (!start) {
        queue.wake.notify_one();
        return true;
    }
    const auto thread = Thread::detachNew(
        name_, [this](Thread& t) { body(t); },
        [this] {
            std::lock_guard lock(queue_->mutex);
            queue_->wake.notify_all();
        });
    if (thread->isExecuting() || thread->isFinished()) return true;
    // The process has ended its workers: no thread will ever take a job, so
    // those queued run here, and later ones on their callers' threads.
    std::deque<std::function<void()>> left;
    {
        std::lock_guard lock(queue.mutex);
        queue.ended = true;
        left.swap(queue.jobs);
    }
    // Each is let go right after it ran, as the thread would have.
    while (!left.empty()) {
        auto j = std::move(left.front());
        left.pop_front();
        runHere(j);
    }
    return true;
}

}  // namespace platform
