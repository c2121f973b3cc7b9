#include "platform/foundation/Thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {

thread_local std::string currentThreadName;
thread_local Thread* currentThread = nullptr;

// Locks the caller's lock and the wake lock together, so that a condition
// variable releases both while it waits.
struct BothLocks {
    std::mutex& user;
    std::mutex& wake;
    void lock() { std::lock(user, wake); }
    void unlock() {
        wake.unlock();
        user.unlock();
    }
};

// The workers started by detachNew(), until they are joined. Never destroyed:
// it is used at exit.
struct Workers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Thread>> threads;
    bool ended = false;

    static Workers& shared() {
        static Workers* workers = [] {
            instance = new Workers;
            // A child process has none of its parent's threads: it forgets
            // them (their handles would name threads of the child).
            pthread_atfork([] { instance->mutex.lock(); }, [] { instance->mutex.unlock(); },
                           [] {
                               instance->mutex.unlock();
                               new std::vector<std::shared_ptr<Thread>>(std::move(instance->threads));
                               instance->threads.clear();
                           });
            return instance;
        }();
        return *workers;
    }
    static inline Workers* instance = nullptr;

    // With `mutex` held: takes out the workers that have finished, to be
    // joined once the lock is let go.
    std::vector<std::shared_ptr<Thread>> takeFinished() {
        std::vector<std::shared_ptr<Thread>> finished;
        auto split = std::stable_partition(threads.begin(), threads.end(),
                                           [](const auto& t) { return !t->isFinished(); });
        finished.assign(std::make_move_iterator(split), std::make_move_iterator(threads.end()));
        threads.erase(split, threads.end());
        return finished;
    }
};

}  // namespace

// --- Thread ---

Thread::Thread(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}

Thread::~Thread() {
    if (thread_.joinable()) {
        // A thread that drops the last reference to itself cannot join itself.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else joinChecked("ending");
    }
}

std::shared_ptr<Thread> Thread::detachNew(std::string name, Body body, std::function<void()> onCancel) {
    auto thread = std::make_shared<Thread>(std::move(name), std::move(body));
    thread->onCancel_ = std::move(onCancel);
    thread->worker_ = true;
    static std::once_flag registered;
    std::call_once(registered, [] { endWorkersAtExit(); });
    Workers& workers = Workers::shared();
    std::vector<std::shared_ptr<Thread>> finished;
    {
        std::lock_guard lock(workers.mutex);
        if (workers.ended) return thread;
        finished = workers.takeFinished();
        workers.threads.push_back(thread);
        thread->start();
    }
    // They have ended: joining them waits on nothing.
    for (auto& f : finished) f->joinUnchecked();
    return thread;
}

void Thread::endWorkers(double seconds) {
    Workers& workers = Workers::shared();
    std::vector<std::shared_ptr<Thread>> running;
    {
        std::lock_guard lock(workers.mutex);
        workers.ended = true;
        running = workers.threads;
    }
    for (auto& t : running) t->cancel();
    std::vector<std::shared_ptr<Thread>> finished;
    {
        std::unique_lock lock(workers.mutex);
        workers.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::all_of(workers.threads.begin(), workers.threads.end(),
                               [](const auto& t) { return t->isFinished(); });
        });
        finished = workers.takeFinished();
    }
    // A worker still running after the wait is left to the end of the process.
    // Those joined here were cancelled and have ended: the process is going.
    for (auto& f : finished) f->joinUnchecked();
}

void Thread::endWorkersAtExit() {
    std::atexit([] { endWorkers(); });
}

void Thread::cancel() {
    cancelled_ = true;
    if (onCancel_) onCancel_();
}

void Thread::start() {
    if (started_.exchange(true)) return;
    thread_ = std::thread([this] {
        currentThreadName = name_;
        currentThread = this;
        if (!name_.empty()) pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
        if (body_) body_(*this);
        body_ = nullptr;  // what it holds goes now, not when the thread object does
        // Once finished_ is set the owner may destroy this object.
        if (!worker_) {
            finished_ = true;
            return;
        }
        Workers& workers = Workers::shared();
        {
            std::lock_guard lock(workers.mutex);
            finished_ = true;
        }
        workers.changed.notify_all();
    });
}

void Thread::join() { joinChecked("joining"); }

void Thread::joinChecked(const char* how) {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    // Looked at before the wait (a worker already on the network) and after
    // it (one that reached the network while the main thread waited).
    const bool onMain = isMainThread();
    bool reported = false;
    auto check = [&] {
        if (!onMain || reported || !networkWorker_) return;
        reported = true;
        AssertOffMainThread(std::string(how) + " a network worker (" + name_ + ")");
    };
    check();
    thread_.join();
    check();
}

void Thread::joinUnchecked() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::noteNetworkWait() {
    if (currentThread) currentThread->networkWorker_ = true;
}

void Thread::detach() {
    if (thread_.joinable()) thread_.detach();
}

std::string Thread::currentName() {
    if (!currentThreadName.empty()) return currentThreadName;
    return isMainThread() ? "main" : "";
}

bool Thread::isMainThread() { return RunLoop::isMainThread(); }

// --- Condition ---

Condition::Condition() {
    listener_ = Clock::addAdvanceListener([this] {
        // Taking the wake lock orders this notification after any waiter's
        // look at the clock, so the waiter either saw the new time or is
        // already waiting and gets woken.
        { std::lock_guard lock(wakeMutex_); }
        cv_.notify_all();
    });
}

Condition::~Condition() { Clock::removeAdvanceListener(listener_); }

void Condition::wait() {
    std::unique_lock wake(wakeMutex_);  // the caller holds mutex_
    BothLocks both{mutex_, wakeMutex_};
    cv_.wait(both);
}

bool Condition::waitUntil(double deadline) {
    std::unique_lock wake(wakeMutex_);  // the caller holds mutex_
    const std::uint64_t start = signals_;
    BothLocks both{mutex_, wakeMutex_};
    while (signals_ == start) {
        double now = Clock::monotonic();
        if (now >= deadline) return false;
        if (Clock::isManual()) {
            // Woken by a signal or by any clock advance (or switch of clock).
            cv_.wait(both);
        } else {
            // At most a day at a time: a wait beyond 2^63 ns overflows inside
            // std::chrono and returns at once, which would spin this loop.
            cv_.wait_for(both, std::chrono::duration<double>(std::min(deadline - now, 24.0 * 60 * 60)));
        }
    }
    return true;
}

bool Condition::waitFor(double seconds) { return waitUntil(Clock::monotonic() + seconds); }

void Condition::signal() {
    {
        std::lock_guard lock(wakeMutex_);
        ++signals_;
    }
    cv_.notify_one();
}

void Condition::broadcast() {
    {
        std::lock_guard lock(wakeMutex_);
        ++signals_;
    }
    cv_.notify_all();
}

}  // namespace platform
