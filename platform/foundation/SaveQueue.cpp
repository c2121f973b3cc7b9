#include "platform/foundation/SaveQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainLoopTasks.h"

namespace platform {

namespace {

constexpr double kNow = -std::numeric_limits<double>::infinity();
// The worker looks at its clock at least this often while a save waits for
// later, and never waits longer at once (std::chrono overflows far out).
constexpr double kLongestSaveWait = 24 * 60 * 60;

struct Queue {
    struct Job {
        std::string file;
        std::function<void()> run;
        double due = kNow;  // platform::Clock::monotonic() time
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job> waiting;
    bool running = false;  // the worker is in a job
    bool started = false;  // the worker thread exists

    Queue() {
        // In manual time an advance may make a save due.
        Clock::addAdvanceListener([this] {
            { std::lock_guard lock(mutex); }
            cv.notify_all();
        });
    }

    // Caller holds the mutex. The first job handed over that is due.
    std::deque<Job>::iterator nextDue(double now) {
        return std::find_if(waiting.begin(), waiting.end(), [now](const Job& j) { return j.due <= now; });
    }

    bool anyDue() { return nextDue(Clock::monotonic()) != waiting.end(); }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            const double now = Clock::monotonic();
            auto it = nextDue(now);
            if (it == waiting.end()) {
                double next = std::numeric_limits<double>::infinity();
                for (const Job& j : waiting) next = std::min(next, j.due);
                if (next == std::numeric_limits<double>::infinity() || Clock::isManual()) {
                    cv.wait(lock);  // new work, a wait() or a clock advance wakes it
                } else {
                    cv.wait_for(lock, std::chrono::duration<double>(std::min(next - now, kLongestSaveWait)));
                }
                continue;
            }
            auto job = std::move(it->run);
            waiting.erase(it);
            running = true;
            lock.unlock();
            if (job) job();
            job = nullptr;  // what it holds goes before the queue says it is done
            lock.lock();
            running = false;
            cv.notify_all();
        }
    }

    void add(const std::string& file, double due, std::function<void()> job) {
        std::function<void()> replaced;  // released outside the lock
        {
            std::lock_guard lock(mutex);
            bool queued = false;
            for (Job& waitingJob : waiting) {
                if (waitingJob.file != file) continue;
                replaced = std::exchange(waitingJob.run, std::move(job));
                waitingJob.due = std::min(waitingJob.due, due);
                queued = true;
                break;
            }
            if (!queued) waiting.push_back(Job{file, std::move(job), due});
            if (!started) {
                started = true;
                std::thread([this] { work(); }).detach();
            }
        }
        cv.notify_all();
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

bool SaveQueue::inBackground() { return gInBackground || InMainLoopTask(); }

bool SaveQueue::turnedOn() { return gInBackground; }

void SaveQueue::save(const std::string& file, std::function<void()> job) {
    if (!inBackground()) {
        wait();  // an older save still queued must not land after this one
        if (job) job();
        return;
    }
    TheQueue().add(file, kNow, std::move(job));
}

void SaveQueue::saveAfter(const std::string& file, double delay, std::function<void()> job) {
    if (!inBackground()) {
        save(file, std::move(job));
        return;
    }
    const double due = Clock::monotonic() + (delay > 0 ? delay : 0);
    TheQueue().add(file, due, std::move(job));
}

void SaveQueue::wait() {
    Queue& q = TheQueue();
    std::unique_lock lock(q.mutex);
    for (auto& job : q.waiting) job.due = kNow;
    q.cv.notify_all();
    q.cv.wait(lock, [&q] { return !q.running && !q.anyDue(); });
}

void SaveQueue::waitForDue() {
    Queue& q = TheQueue();
    std::unique_lock lock(q.mutex);
    q.cv.wait(lock, [&q] { return !q.running && !q.anyDue(); });
}

}  // namespace platform
