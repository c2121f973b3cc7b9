#pragma once
// Named worker threads with a cancel flag, and a condition with timed waits
// that follow the platform clock.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class Thread {
public:
    using Body = std::function<void(Thread&)>;

    Thread(std::string name, Body body);
    ~Thread();  // joins if still joinable
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a detached thread that owns itself; the body gets the thread object.
    static std::shared_ptr<Thread> detachNew(std::string name, Body body);

    void start();
    void join();
    void detach();

    // Asks the thread to stop; the body reads isCancelled() and returns.
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    bool isExecuting() const { return started_ && !finished_; }
    const std::string& name() const { return name_; }

    // The name of the calling thread ("main" on the main thread, "" if unnamed).
    static std::string currentName();
    static bool isMainThread();

private:
    std::string name_;
    Body body_;
    std::thread thread_;
    std::shared_ptr<Thread> self_;  // keeps a detached thread alive
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};

// A lock with a condition, in the platform's manner: lock, wait, signal.
// waitUntil() follows platform::Clock, so in manual time it wakes when time
// is advanced past its deadline.
class Condition {
public:
    Condition();
    ~Condition();

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }

    // The caller holds the lock. Waits for a signal (spurious wake-ups possible).
    void wait();
    // Waits until a signal or `deadline` (platform::Clock::now() seconds).
    // Answers true when signalled, false on a time-out.
    bool waitUntil(double deadline);
    bool waitFor(double seconds);

    void signal();
    void broadcast();

private:
    std::mutex mutex_;
    // Guards signals_ and is held while a waiter checks the time, so that a
    // signal or a clock advance between that check and the wait is not lost.
    // Never held while calling out; taken after mutex_ when both are held.
    std::mutex wakeMutex_;
    std::condition_variable_any cv_;
    std::uint64_t signals_ = 0;
    int listener_ = -1;
};

}  // namespace platform
