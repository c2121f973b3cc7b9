#pragma once
// Named worker threads with a cancel flag, and a condition with timed waits
// that follow the platform clock.
//
// Workers started with detachNew() run on their own, but the process keeps
// track of them: at exit (or earlier, when main calls endWorkers()) each is
// cancelled and joined before the statics and libraries it uses go away, so
// that no worker touches a destroyed object and each one's per-thread state
// is released.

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
    ~Thread();  // joins if still joinable (checked as join() is)
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a worker that lives on its own; the body gets the thread object.
    // `onCancel`, when given, runs in cancel() (on the cancelling thread) to
    // wake a body that waits on something else (a transfer, a socket). Once
    // the workers have been ended the thread is made but never runs.
    static std::shared_ptr<Thread> detachNew(std::string name, Body body, std::function<void()> onCancel = {});

    // Cancels every worker still running, waits up to `seconds` for them to
    // end and joins those that did; from then on no worker starts. Runs by
    // itself at exit; a main that returns may call it first, while everything
    // the workers use still stands.
    static void endWorkers(double seconds = kEndWorkersSeconds);
    // Registers the exit handler that ends the workers again, so that it runs
    // before every exit handler registered until now (they run in reverse
    // order): a library that registers its own clean-up at exit calls this
    // right after initialising, so that its workers end before it is torn down.
    static void endWorkersAtExit();
    static constexpr double kEndWorkersSeconds = 10;

    void start();
    // Waits for the body to end. Joining from the main thread a worker that
    // has waited on the network (see noteNetworkWait) is the main thread
    // waiting on the network: AssertOffMainThread reports it, whether the
    // worker had already ended or not, so a test finds it every time.
    void join();
    void detach();

    // Called by every wait on the network (a transfer, a socket's read,
    // write or poll: platform/net's one place for them) on the calling
    // thread; a platform::Thread so marked is a network worker from then on.
    static void noteNetworkWait();
    bool hasWaitedOnNetwork() const { return networkWorker_; }

    // Asks the thread to stop; the body reads isCancelled() and returns.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    bool isExecuting() const { return started_ && !finished_; }
    const std::string& name() const { return name_; }

    // The name of the calling thread ("main" on the main thread, "" if unnamed).
    static std::string currentName();
    static bool isMainThread();

private:
    void joinChecked(const char* how);
    void joinUnchecked();

    std::string name_;
    Body body_;
    std::thread thread_;
    std::function<void()> onCancel_;
    bool worker_ = false;  // started by detachNew(): the process ends it at exit
    std::atomic<bool> networkWorker_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};

// A lock with a condition, in the platform's manner: lock, wait, signal.
// waitUntil() follows platform::Clock (its monotonic clock: a timed wait is an
// interval, whatever the wall clock is set to), waking in manual time as it moves.
class Condition {
public:
    Condition();
    ~Condition();

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }

    // The caller holds the lock. Waits for a signal (spurious wake-ups possible).
    void wait();
    // Waits until a signal or `deadline` (platform::Clock::monotonic() seconds).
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
