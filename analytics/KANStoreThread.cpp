#include "analytics/KANStoreThread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/foundation/Thread.h"

namespace analytics {

namespace {

thread_local bool tOnStoreThread = false;

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool started = false;
    bool ended = false;  // the workers were ended: nothing takes jobs any more
};

Queue* gQueue = nullptr;  // never destroyed: the worker may outlive static destruction

Queue& TheQueue() {
    static std::once_flag once;
    std::call_once(once, [] {
        gQueue = new Queue();
        // A child process has none of its parent's threads (nor may it use
        // its connections): it starts a store thread of its own when asked.
        pthread_atfork([] { gQueue->mutex.lock(); }, [] { gQueue->mutex.unlock(); },
                       [] {
                           gQueue->mutex.unlock();
                           // The parent's jobs (and the connections they hold) are
                           // not the child's: kept unrun and never released.
                           new std::deque<std::function<void()>>(std::move(gQueue->jobs));
                           gQueue->jobs.clear();
                           gQueue->started = false;
                       });
    });
    return *gQueue;
}

void Body(platform::Thread& thread) {
    tOnStoreThread = true;
    auto& queue = TheQueue();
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
        // Cancelled with jobs left: they still run (a caller may wait for
        // one); the loop ends once the queue is empty.
    }
}

}  // namespace

bool KANStoreThread::isStoreThread() { return tOnStoreThread; }

bool KANStoreThread::enqueue(std::function<void()> job) {
    auto& queue = TheQueue();
    bool start = false;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.ended) return false;
        queue.jobs.push_back(std::move(job));
        start = !queue.started;
        queue.started = true;
    }
    if (!start) {
        queue.wake.notify_one();
        return true;
    }
    const auto thread = platform::Thread::detachNew("analytics-store", Body, [] {
        auto& queue = TheQueue();
        std::lock_guard lock(queue.mutex);
        queue.wake.notify_all();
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
    for (auto& j : left) j();
    return true;
}

void KANStoreThread::perform(std::function<void()> job) {
    if (!enqueue(job)) job();
}

}  // namespace analytics
