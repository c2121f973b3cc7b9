#include "platform/foundation/SaveQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<std::string, std::function<void()>>> waiting;
    bool running = false;  // the worker is in a job
    bool started = false;  // the worker thread exists

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [this] { return !waiting.empty(); });
            auto job = std::move(waiting.front().second);
            waiting.pop_front();
            running = true;
            lock.unlock();
            if (job) job();
            job = nullptr;  // what it holds goes before the queue says it is done
            lock.lock();
            running = false;
            cv.notify_all();
        }
    }
};

// Never destroyed: the worker may still run while the process exits.
Queue& TheQueue() {
    static Queue* queue = new Queue;
    return *queue;
}

std::atomic<bool> gInBackground{false};

}  // namespace

void SaveQueue::setInBackground(bool on) { gInBackground = on; }

bool SaveQueue::inBackground() { return gInBackground; }

void SaveQueue::save(const std::string& file, std::function<void()> job) {
    if (!gInBackground) {
        wait();  // an older save still queued must not land after this one
        if (job) job();
        return;
    }
    Queue& q = TheQueue();
    std::function<void()> replaced;  // released outside the lock
    {
        std::lock_guard lock(q.mutex);
        bool queued = false;
        for (auto& [name, waiting] : q.waiting) {
            if (name != file) continue;
            replaced = std::exchange(waiting, std::move(job));
            queued = true;
            break;
        }
        if (!queued) q.waiting.emplace_back(file, std::move(job));
        if (!q.started) {
            q.started = true;
            std::thread([&q] { q.work(); }).detach();
        }
    }
    q.cv.notify_all();
}

void SaveQueue::wait() {
    Queue& q = TheQueue();
    std::unique_lock lock(q.mutex);
    q.cv.wait(lock, [&q] { return q.waiting.empty() && !q.running; });
}

}  // namespace platform
