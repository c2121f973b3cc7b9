#include "platform/web/PageThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>
#include <time.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Thread.h"

namespace platform::web {

namespace {

std::atomic<std::size_t> gRunning{0};
std::atomic<std::size_t> gCallsWaitedOut{0};

// The stop flag of the page whose thread this is.
thread_local const std::atomic<bool>* tStopFlag = nullptr;

// In manual time, how many rounds of jobs a page hands itself (each one
// "javascript:" navigation of the last) the main loop waits for after the
// job it handed over: a page that navigates to itself for ever would
// otherwise hold it.
constexpr int kManualTimeFollowUps = 64;

}  // namespace

struct PageThread::State {
    // Guards `queue`; its waits are for jobs only (no deadline).
    Condition condition;
    std::deque<std::function<void()>> queue;
    // Set on the main loop; read there (messages) and by the thread.
    std::atomic<bool> stopped{false};
    std::atomic<std::thread::id> thread{};
    // The number of the last call whose job the thread has run (calls are
    // numbered on the main loop as they are queued, and run in that order).
    std::atomic<std::uint64_t> callsRun{0};
    // The CPU clock of the page's thread, readable from the main loop while
    // `exited` is false (all under `condition`'s lock: the thread takes the
    // lock to set `exited`, so it is alive while a reader holds it). Until
    // `started`, the thread has used no CPU that a call waits through.
    clockid_t cpuClock{};
    bool hasCPUClock = false;
    bool started = false;
    bool exited = false;
    // Runs on the thread once it is stopped, after the job under way (what
    // the page held there is let go there); under `condition`'s lock.
    std::function<void()> last;

    // What the page told the main loop and the main loop has not yet
    // delivered, in order; one task is posted for them at a time.
    std::mutex messagesMutex;
    std::deque<std::function<void()>> messages;
    bool deliveryPosted = false;
    // Main loop only: a delivery is under way (a message that calls into
    // the page must not deliver the messages after it from inside itself).
    bool delivering = false;

    // Main loop: delivers the messages told so far, in order, unless
    // stopped; at most `most` of them (the rest in a task posted after
    // them, answering true), so that one run's thousands of messages are
    // applied over turns of the loop, not in one.
    bool deliver(std::size_t most = SIZE_MAX) {
        if (delivering) return false;
        delivering = true;
        bool more = false;
        for (std::size_t delivered = 0;; ++delivered) {
            std::function<void()> message;
            {
                std::lock_guard<std::mutex> lock(messagesMutex);
                if (stopped || messages.empty()) {
                    deliveryPosted = false;
                    if (stopped) messages.clear();
                    break;
                }
                if (delivered >= most) {
                    more = true;
                    break;
                }
                message = std::move(messages.front());
                messages.pop_front();
            }
            message();
        }
        delivering = false;
        return more;
    }

    // The CPU seconds the page's thread has used: 0 before it started (a
    // thread's CPU clock starts at zero), nothing once it ended. A clock
    // that cannot be read counts nothing (the real backstop ends a wait).
    std::optional<double> cpuSeconds() {
        condition.lock();
        std::optional<double> seconds;
        timespec ts{};
        if (!exited) {
            seconds = 0.0;
            if (started && hasCPUClock && clock_gettime(cpuClock, &ts) == 0) {
                seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
            }
        }
        condition.unlock();
        return seconds;
    }

    bool hasJobs() {
        condition.lock();
        const bool queued = !queue.empty();
        condition.unlock();
        return queued;
    }
};

PageThread::PageThread(std::string name) : state_(std::make_shared<State>()), name_(std::move(name)) {
    ++gRunning;
    std::shared_ptr<State> state = state_;
    std::weak_ptr<State> weak = state_;
    Thread::detachNew(
        kThreadName,
        [state](Thread& thread) mutable {
            startGate().pass();
            state->thread = std::this_thread::get_id();
            tStopFlag = &state->stopped;
            state->condition.lock();
            state->hasCPUClock = pthread_getcpuclockid(pthread_self(), &state->cpuClock) == 0;
            state->started = true;
            state->condition.unlock();
            for (;;) {
                std::function<void()> job;
                state->condition.lock();
                while (state->queue.empty() && !state->stopped && !thread.isCancelled()) state->condition.wait();
                if (state->stopped || thread.isCancelled()) {
                    // What was not begun is let go here, not on the main loop.
                    std::deque<std::function<void()>> dropped = std::move(state->queue);
                    state->queue.clear();
                    std::function<void()> last = std::move(state->last);
                    state->last = nullptr;
                    state->condition.unlock();
                    dropped.clear();
                    if (last) {
                        AssertOffMainLoop("a page's work");
                        last();
                        last = nullptr;
                    }
                    state->condition.lock();
                    state->exited = true;
                    state->condition.unlock();
                    break;
                }
                job = std::move(state->queue.front());
                state->queue.pop_front();
                state->condition.unlock();
                AssertOffMainLoop("a page's work");
                job();
                job = nullptr;
            }
            tStopFlag = nullptr;
            state.reset();
            --gRunning;
            // Wakes a main loop that turns until the page's thread has ended.
            RunLoop::main().post([] {});
        },
        [weak] {
            if (auto state = weak.lock()) {
                state->condition.lock();
                state->condition.broadcast();
                state->condition.unlock();
            }
        });
}

PageThread::~PageThread() { stop(); }

void PageThread::perform(std::function<void()> job) {
    if (state_->stopped) return;
    if (Clock::isManual() && !isCurrent() && RunLoop::isMainThread()) {
        // Manual time does not model another thread's work: the main loop
        // would move time on while the page works. So the page's work is,
        // to a main loop in manual time, done within the task that handed
        // it over: waited for (every run of it ends at its slice; a real
        // backstop for a thread never run). What it told is delivered in
        // its turn, before time moves.
        wait(
            [job = std::move(job)] {
                job();
                return std::string();
            },
            nullptr, false);
        // What the job handed its own page to do next is its work too.
        for (int round = 0; round < kManualTimeFollowUps && !state_->stopped && state_->hasJobs(); ++round) {
            wait([] { return std::string(); }, nullptr, false);
        }
        return;
    }
    enqueue(std::move(job));
}

void PageThread::enqueue(std::function<void()> job) {
    state_->condition.lock();
    state_->queue.push_back(std::move(job));
    state_->condition.signal();
    state_->condition.unlock();
}

void PageThread::tell(std::function<void()> message) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(state_->messagesMutex);
        if (state_->stopped) return;
        state_->messages.push_back(std::move(message));
        post = !state_->deliveryPosted;
        state_->deliveryPosted = true;
    }
    if (!post) return;
    PostDelivery(state_);
}

void PageThread::PostDelivery(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    RunLoop::main().post([weak] {
        auto state = weak.lock();
        // The rest after a turn (still posted: what is told meanwhile joins it).
        if (state && state->deliver(kMessagesPerTurn)) PostDelivery(state);
    });
}

void PageThread::deliverMessages() { state_->deliver(); }

std::optional<std::string> PageThread::call(std::function<std::string()> fn, const char* what) {
    return wait(
        [fn = std::move(fn)] {
            callGate().pass();
            return fn();
        },
        what, true);
}

std::optional<double> PageThread::cpuSeconds() const { return state_->cpuSeconds(); }

std::size_t PageThread::callsWaitedOut() { return gCallsWaitedOut; }

platform::TestGate& PageThread::startGate() {
    static auto* gate = new platform::TestGate;
    return *gate;
}

platform::TestGate& PageThread::callGate() {
    static auto* gate = new platform::TestGate;
    return *gate;
}

std::optional<std::string> PageThread::wait(std::function<std::string()> fn, const char* what, bool cpuBound) {
    if (isCurrent()) return fn();
    if (state_->stopped) return std::nullopt;
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::string> value;
    };
    auto answer = std::make_shared<Answer>();
    const std::uint64_t number = ++callsMade_;
    // The job runs on the page's thread, which holds the state while it runs.
    enqueue([answer, fn = std::move(fn), number, state = state_.get()] {
        std::string value = fn();
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->value = std::move(value);
            answer->done.notify_all();
        }
        state->callsRun.store(number);
    });
    // A page still at the work an earlier call found it busy with would
    // spend this wait's bound on that same work and answer nothing again:
    // it answers nothing at once, and what was asked runs in its turn.
    if (cpuBound && busyUntilCall_ != 0) {
        if (state_->callsRun.load() < busyUntilCall_) return std::nullopt;
        busyUntilCall_ = 0;
    }
    // The page is busy once its thread has spent kCallBound of its own CPU
    // while the call waits: until `fn` has run, that CPU goes to work queued
    // before it or to `fn` itself (jobs run in order). A thread not given a
    // core meanwhile (a machine busy with other work) uses none of it, so
    // it is waited for as long as it gets on: only kCallBackstop of real
    // time in which it used no CPU at all ends the wait (a thread never
    // started, or blocked). Counting all the real time since the call
    // instead made a page merely slow to be scheduled, its thread just
    // made, answer "" beside a CPU stress run. Each wait is at most what is
    // left of the CPU bound, in real time: a thread cannot use more CPU
    // than the real time that passes, so no answer is waited for past the
    // bound by more than one such step, and nothing polls.
    // A thread not yet started answers 0: what it will use from its start
    // on counts against the bound.
    const std::optional<double> cpuAtStart = state_->cpuSeconds();
    double cpuSeen = cpuAtStart.value_or(0);
    auto lastProgress = std::chrono::steady_clock::now();
    const auto backstop = std::chrono::duration<double>(cpuBound ? kCallBackstop : kManualTimeBackstop);
    {
        std::unique_lock<std::mutex> lock(answer->mutex);
        for (;;) {
            // A thread that ended answers nothing more.
            if (!cpuAtStart) break;
            lock.unlock();
            const std::optional<double> cpuNow = state_->cpuSeconds();
            lock.lock();
            if (answer->value) break;
            if (!cpuNow) break;
            const auto now = std::chrono::steady_clock::now();
            if (*cpuNow > cpuSeen) {
                cpuSeen = *cpuNow;
                lastProgress = now;
            }
            const double cpuUsed = cpuBound ? *cpuNow - *cpuAtStart : 0;
            if (cpuUsed >= kCallBound) break;
            const auto realLeft = backstop - (now - lastProgress);
            if (realLeft <= std::chrono::duration<double>::zero()) break;
            const auto step = std::min<std::chrono::duration<double>>(
                std::chrono::duration<double>(kCallBound - cpuUsed), realLeft);
            if (answer->done.wait_for(lock, step, [&] { return answer->value.has_value(); })) break;
        }
        if (answer->value) {
            std::optional<std::string> value = std::move(answer->value);
            lock.unlock();
            // What the page told while it answered comes before the answer's
            // use (a job waited for in manual time leaves it to its turn).
            if (cpuBound) deliverMessages();
            return value;
        }
    }
    ++gCallsWaitedOut;
    if (cpuBound) busyUntilCall_ = number;
    if (what && !busyLogged_) {
        busyLogged_ = true;
        Logf("WebView page %s was busy past %.0f ms of its CPU (or not run at all for %.0f s): %s answered nothing "
             "(logged once a page)",
             ClipForLog(name_).c_str(), kCallBound * 1000, kCallBackstop, what);
    }
    return std::nullopt;
}

void PageThread::stop(std::function<void()> last) {
    if (state_->stopped.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(state_->messagesMutex);
        state_->messages.clear();
    }
    state_->condition.lock();
    state_->last = std::move(last);
    state_->condition.broadcast();
    state_->condition.unlock();
}

const std::atomic<bool>* PageThread::currentStopFlag() { return tStopFlag; }

bool PageThread::isCurrent() const { return state_->thread.load() == std::this_thread::get_id(); }

bool PageThread::isStopped() const { return state_->stopped; }

std::size_t PageThread::running() { return gRunning; }

}  // namespace platform::web
