#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainLoopTasks.h"

namespace platform {

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();
// A timer interval of zero or less would fire without ever letting time move;
// like the platform, such timers use a tenth of a millisecond.
constexpr double kShortestInterval = 0.0001;
// In real time, a run waiting for a condition looks at it at least this
// often, since the condition may be changed by a thread that posts nothing.
constexpr double kConditionPoll = 0.01;
// The longest single wait: a timer or perform set further out (a server may
// ask for one centuries away) is looked at again after a day. A wait beyond
// 2^63 ns would overflow inside std::chrono and return at once, spinning the
// idle loop.
constexpr double kLongestWait = 24 * 60 * 60;

double effectiveInterval(double interval) { return interval > 0 ? interval : kShortestInterval; }

// Lets a postAndWait() caller go once its work has run (or has been dropped).
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    void release() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
};

}  // namespace

struct RunLoop::Impl {
    struct Posted {
        std::uint64_t seq;
        std::function<void()> fn;
        std::shared_ptr<Waiter> waiter;
        const char* file = nullptr;
        int line = 0;
    };
    struct Perform {
        std::uint64_t seq;
        double due;
        const void* target;
        std::string action;
        Value argument;
        std::function<void()> fn;
        const char* file = nullptr;
        int line = 0;
    };
    struct Frame {
        bool stopped = false;
    };

    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id owner = std::this_thread::get_id();
    // One counter orders everything queued: posted work, performs and timer
    // schedules, so that items due at the same time run in the order queued.
    std::uint64_t nextSeq = 1;
    // Bumped on every change a waiting run must look at.
    std::uint64_t wakeups = 0;
    // Bumped each time a run goes to wait (RunLoop::waits).
    std::uint64_t waits = 0;
    std::deque<Posted> posted;
    std::vector<Perform> performs;
    // Scheduled timers by (due, sequence): the next one is the first, and a
    // timer is added or removed in logarithmic time (a page may set many
    // thousands). Each timer keeps its key (Timer::scheduledDue_, sequence_).
    using TimerKey = std::pair<double, std::uint64_t>;
    std::map<TimerKey, std::shared_ptr<Timer>> timers;
    std::vector<Frame*> frames;  // active runs, innermost last
    int clockListener = -1;

    void wake(std::unique_lock<std::mutex>& lock) {
        ++wakeups;
        lock.unlock();
        cv.notify_all();
    }

    // Caller holds the mutex. Files `timer` under its fire date and a new
    // sequence number (after everything queued so far), moving it if it was
    // filed already.
    void schedule(const std::shared_ptr<Timer>& timer) {
        unschedule(*timer);
        double due = timer->fireDate_;
        if (std::isnan(due)) due = kForever;
        timer->scheduledDue_ = due;
        timer->sequence_ = nextSeq++;
        timer->scheduled_ = true;
        timers.emplace(TimerKey{due, timer->sequence_}, timer);
    }

    // Caller holds the mutex. Takes `timer` out; answers the loop's reference
    // (to be released after the mutex).
    std::shared_ptr<Timer> unschedule(Timer& timer) {
        if (!timer.scheduled_) return nullptr;
        timer.scheduled_ = false;
        auto it = timers.find(TimerKey{timer.scheduledDue_, timer.sequence_});
        if (it == timers.end()) return nullptr;
        std::shared_ptr<Timer> held = std::move(it->second);
        timers.erase(it);
        return held;
    }

    // Caller holds the mutex. Earliest due time of a valid timer or perform.
    double nextDue() const {
        double next = kForever;
        for (const auto& [key, t] : timers) {
            if (t->valid_) {
                next = key.first;
                break;
            }
        }
        for (const auto& p : performs) next = std::min(next, p.due);
        return next;
    }

    struct Job {
        std::function<void()> fn;
        const char* file = nullptr;
        int line = 0;
        explicit operator bool() const { return static_cast<bool>(fn); }
    };

    // Caller holds the mutex. Takes the next piece of work that is ready at
    // `now` and was queued before `limit`; an empty job when none is.
    // Nothing is destroyed here: whatever is taken lives in the returned job.
    Job take(double now, std::uint64_t limit) {
        if (!posted.empty() && posted.front().seq < limit) {
            auto item = std::make_shared<Posted>(std::move(posted.front()));
            posted.pop_front();
            const char* file = item->file;
            const int line = item->line;
            return Job{[item] {
                           struct Release {
                               Waiter* w;
                               ~Release() {
                                   if (w) w->release();
                               }
                           } release{item->waiter.get()};
                           if (item->fn) item->fn();
                       },
                       file, line};
        }
        // The earliest (due, seq) among performs and timers.
        std::ptrdiff_t perform = -1;
        double bestDue = kForever;
        std::uint64_t bestSeq = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t i = 0; i < performs.size(); ++i) {
            const Perform& p = performs[i];
            if (p.due <= now && p.seq < limit && (p.due < bestDue || (p.due == bestDue && p.seq < bestSeq))) {
                perform = static_cast<std::ptrdiff_t>(i);
                bestDue = p.due;
                bestSeq = p.seq;
            }
        }
        // Timers in due order: the first one that may run now. Those queued
        // after `limit` wait for a later turn; an invalidated one is on its
        // way out.
        std::shared_ptr<Timer> timer;
        for (const auto& [key, t] : timers) {
            if (key.first > now || key > TimerKey{bestDue, bestSeq}) break;
            if (t->valid_ && key.second < limit) {
                timer = t;
                break;
            }
        }
        if (timer) {
            unschedule(*timer);
            std::shared_ptr<Timer> t = std::move(timer);
            if (!t->repeats_) {
                return Job{[t] {
                               Timer::Callback callback = std::move(t->callback_);
                               if (callback) callback(*t);
                               t->invalidate();
                           },
                           t->file_, t->line_};
            }
            // Next firing one interval on; intervals missed while the loop was
            // busy are skipped, not fired in a burst.
            double interval = effectiveInterval(t->interval_);
            double fired = t->scheduledDue_;
            double next = fired + interval;
            if (next <= now) next = fired + interval * (std::floor((now - fired) / interval) + 1);
            if (next <= now) next = now + interval;
            t->fireDate_ = next;
            schedule(t);
            return Job{[t] {
                           if (!t->valid_) return;
                           Timer::Callback callback = t->callback_;
                           if (callback) callback(*t);
                       },
                       t->file_, t->line_};
        }
        if (perform >= 0) {
            auto item = std::make_shared<Perform>(std::move(performs[static_cast<std::size_t>(perform)]));
            performs.erase(performs.begin() + perform);
            const char* file = item->file;
            const int line = item->line;
            return Job{[item] {
                           if (item->fn) item->fn();
                       },
                       file, line};
        }
        return {};
    }

    // Runs a job taken by take(): on the main loop's thread, as one timed task.
    void runJob(const Job& job) {
        if (std::this_thread::get_id() == owner) detail::RunMainLoopTask(job.fn, job.file, job.line);
        else job.fn();
    }

    void runLoop(double end, const std::function<bool()>* done) {
        Frame frame;
        {
            std::lock_guard lock(mutex);
            frames.push_back(&frame);
        }
        struct Pop {
            Impl* impl;
            Frame* frame;
            ~Pop() {
                std::lock_guard lock(impl->mutex);
                auto& f = impl->frames;
                f.erase(std::remove(f.begin(), f.end(), frame), f.end());
            }
        } pop{this, &frame};

        bool finishing = false;
        double finishAt = 0;
        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        for (;;) {
            if (done && (*done)()) return;
            Job job;
            double jumpTo = 0;
            {
                std::unique_lock lock(mutex);
                if (frame.stopped) return;
                double now = Clock::monotonic();
                // Past its deadline a run finishes what was ready when the
                // deadline passed, and returns: work that keeps queueing
                // more must not hold it forever. (Work due at the deadline
                // itself runs as usual.)
                if (!finishing && now > end) {
                    finishing = true;
                    finishAt = now;
                    limit = nextSeq;
                }
                job = take(finishing ? finishAt : now, limit);
                if (!job) {
                    if (finishing || now >= end) return;
                    double next = std::min(nextDue(), end);
                    std::uint64_t seen = wakeups;
                    auto changed = [&] { return wakeups != seen; };
                    if (Clock::isManual()) {
                        if (next == kForever) {
                            // Nothing will ever be due: wait for work, a stop or a clock move.
                            ++waits;
                            cv.wait(lock, changed);
                            continue;
                        }
                        jumpTo = next;  // outside the lock: advancing calls the clock's listeners
                    } else {
                        double wait = std::min(next - now, kLongestWait);
                        if (done) wait = std::min(wait, kConditionPoll);
                        ++waits;
                        cv.wait_for(lock, std::chrono::duration<double>(wait), changed);
                        continue;
                    }
                }
            }
            if (job) {
                runJob(job);
                continue;
            }
            Clock::advanceTo(jumpTo);
        }
    }
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->clockListener = Clock::addAdvanceListener([impl] {
        std::unique_lock lock(impl->mutex);
        impl->wake(lock);
    });
}

RunLoop::~RunLoop() {
    Clock::removeAdvanceListener(impl_->clockListener);
    reset();
}

RunLoop& RunLoop::main() {
    // Never destroyed: worker threads may still post while the process exits.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

// Claimed while the program's statics are made, on the process's main
// thread before any worker can exist: a worker that asks first (a store's
// thread begun at start checking where it runs) then neither is told it is
// the main thread nor takes the loop from it.
namespace {
[[maybe_unused]] const bool kMainLoopClaimedAtStart = (RunLoop::main(), true);
}  // namespace

bool RunLoop::isMainThread() { return std::this_thread::get_id() == main().impl_->owner; }

void RunLoop::performAfterDelay(const void* target, std::string action, Value argument, double delay,
                                std::function<void()> fn, const char* file, int line) {
    std::unique_lock lock(impl_->mutex);
    double due = Clock::monotonic() + (delay > 0 ? delay : 0);
    impl_->performs.push_back(Impl::Perform{impl_->nextSeq++, due, target, std::move(action), std::move(argument),
                                            std::move(fn), file, line});
    impl_->wake(lock);
}

void RunLoop::cancelPerforms(const void* target) {
    std::vector<Impl::Perform> removed;  // destroyed after the lock is released
    std::unique_lock lock(impl_->mutex);
    auto& performs = impl_->performs;
    auto it = std::stable_partition(performs.begin(), performs.end(),
                                    [&](const Impl::Perform& p) { return p.target != target; });
    std::move(it, performs.end(), std::back_inserter(removed));
    performs.erase(it, performs.end());
    lock.unlock();
}

void RunLoop::cancelPerforms(const void* target, const std::string& action, const Value& argument) {
    std::vector<Impl::Perform> removed;
    std::unique_lock lock(impl_->mutex);
    auto& performs = impl_->performs;
    auto it = std::stable_partition(performs.begin(), performs.end(), [&](const Impl::Perform& p) {
        return !(p.target == target && p.action == action && p.argument == argument);
    });
    std::move(it, performs.end(), std::back_inserter(removed));
    performs.erase(it, performs.end());
    lock.unlock();
}

void RunLoop::post(std::function<void()> fn, const char* file, int line) {
    std::unique_lock lock(impl_->mutex);
    impl_->posted.push_back(Impl::Posted{impl_->nextSeq++, std::move(fn), nullptr, file, line});
    impl_->wake(lock);
}

void RunLoop::postAndWait(std::function<void()> fn) {
    if (std::this_thread::get_id() == impl_->owner) {
        if (fn) fn();
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    {
        std::unique_lock lock(impl_->mutex);
        impl_->posted.push_back(Impl::Posted{impl_->nextSeq++, std::move(fn), waiter});
        impl_->wake(lock);
    }
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->done; });
}

void RunLoop::run() { impl_->runLoop(kForever, nullptr); }

// A run with an end returns once platform time has passed it and the work
// that was ready then has run, even while more keeps coming; what is due at
// the end itself runs first.
void RunLoop::runFor(double seconds) {
    impl_->runLoop(Clock::monotonic() + (seconds > 0 ? seconds : 0), nullptr);
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    if (!done) {
        runFor(timeoutSeconds);
        return false;
    }
    impl_->runLoop(Clock::monotonic() + (timeoutSeconds > 0 ? timeoutSeconds : 0), &done);
    return done();
}

void RunLoop::runPending() {
    std::uint64_t limit;
    {
        std::lock_guard lock(impl_->mutex);
        limit = impl_->nextSeq;  // what is queued from here on waits for the next turn
    }
    for (;;) {
        Impl::Job job;
        {
            std::lock_guard lock(impl_->mutex);
            job = impl_->take(Clock::monotonic(), limit);
        }
        if (!job) return;
        impl_->runJob(job);
    }
}

void RunLoop::stop() {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->frames.empty()) impl_->frames.back()->stopped = true;
    impl_->wake(lock);
}

void RunLoop::reset() {
    std::deque<Impl::Posted> posted;
    std::vector<Impl::Perform> performs;
    decltype(impl_->timers) timers;
    {
        std::unique_lock lock(impl_->mutex);
        posted.swap(impl_->posted);
        performs.swap(impl_->performs);
        timers.swap(impl_->timers);
        for (auto& [key, t] : timers) {
            t->valid_ = false;
            t->scheduled_ = false;
        }
        impl_->wake(lock);
    }
    // A thread waiting for dropped work is let go rather than left hanging.
    for (auto& p : posted)
        if (p.waiter) p.waiter->release();
}

std::uint64_t RunLoop::waits() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->waits;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
    if (!timer) return;
    std::shared_ptr<Timer> removed;  // released after the lock
    std::unique_lock lock(impl_->mutex);
    if (timer->valid_) impl_->schedule(timer);
    else removed = impl_->unschedule(*timer);
    impl_->wake(lock);
}

void RunLoop::removeTimer(Timer& timer) {
    std::shared_ptr<Timer> removed;  // released after the lock
    std::unique_lock lock(impl_->mutex);
    removed = impl_->unschedule(timer);
    impl_->wake(lock);
}

// --- Timer ---

Timer::Timer(double interval, bool repeats, Callback callback, Value userInfo)
    : interval_(interval), repeats_(repeats), callback_(std::move(callback)), userInfo_(std::move(userInfo)) {}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Callback callback, Value userInfo,
                                        const char* file, int line) {
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(callback), std::move(userInfo));
    timer->file_ = file;
    timer->line_ = line;
    timer->fireDate_ = Clock::monotonic() + effectiveInterval(interval);
    RunLoop::main().addTimer(timer);
    return timer;
}

void Timer::fire() {
    if (!valid_) return;
    auto keep = weak_from_this().lock();  // the callback may drop the last owner
    Callback callback = callback_;
    if (callback) callback(*this);
    // Firing early leaves a repeating timer's schedule as it was.
    if (!repeats_) invalidate();
}

void Timer::invalidate() {
    if (!valid_.exchange(false)) return;
    // Release what the callback holds, as the loop releases the timer. Only
    // on the loop's thread, which is the only one that runs the callback.
    if (RunLoop::isMainThread()) callback_ = nullptr;
    RunLoop::main().removeTimer(*this);
}

void Timer::setFireDate(double when) {
    fireDate_ = when;
    if (auto self = weak_from_this().lock(); self && valid_) RunLoop::main().addTimer(self);
    else RunLoop::main().removeTimer(*this);
}

}  // namespace platform
