#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Thread.h"

namespace platform {
namespace {

TEST(ClockTest, ManualTimeStandsStillUntilAdvanced) {
    Clock::useManualTime(1000.0);
    EXPECT_TRUE(Clock::isManual());
    EXPECT_EQ(Clock::now(), 1000.0);
    EXPECT_EQ(Clock::monotonic(), 1000.0);
    EXPECT_EQ(Date::now().timeIntervalSince1970(), 1000.0);
    Clock::advance(2.5);
    EXPECT_EQ(Clock::now(), 1002.5);
    Clock::advanceTo(1001.0);  // never backwards
    EXPECT_EQ(Clock::now(), 1002.5);
    Clock::advance(-1);
    EXPECT_EQ(Clock::now(), 1002.5);
    Clock::advanceTo(1010.0);
    EXPECT_EQ(Clock::monotonic(), 1010.0);
    EXPECT_DOUBLE_EQ(Date::fromTimeIntervalSince1970(1015.0).timeIntervalSinceNow(), 5.0);
}

// The wall clock may be set (back, by the user or the network) apart from
// the monotonic clock that intervals and timers follow.
TEST(ClockTest, TheWallClockStepsApartFromTheMonotonicClock) {
    Clock::useManualTime(1000.0);
    Clock::stepWallClock(-600);
    EXPECT_EQ(Clock::now(), 400.0);
    EXPECT_EQ(Clock::monotonic(), 1000.0);
    Clock::advance(10);
    EXPECT_EQ(Clock::now(), 410.0);
    EXPECT_EQ(Clock::monotonic(), 1010.0);
    Clock::useManualTime(2000.0);
    EXPECT_EQ(Clock::now(), Clock::monotonic()) << "a new manual time is in step again";
    Clock::useRealTime();
    const double before = Clock::now();
    Clock::stepWallClock(-600);
    EXPECT_GE(Clock::now(), before) << "real time is not stepped";
}

TEST(ClockTest, DefaultManualStartIsAFixedDate) {
    Clock::useManualTime();
    EXPECT_EQ(Clock::now(), 1'800'000'000.0);
}

TEST(ClockTest, RealTimeIgnoresAdvanceAndFollowsTheWallClock) {
    Clock::useRealTime();
    EXPECT_FALSE(Clock::isManual());
    double before = Clock::now();
    Clock::advance(1e6);
    EXPECT_LT(Clock::now(), before + 1000);
    EXPECT_GT(Clock::now(), 1.6e9);  // a date after 2020, i.e. the 1970 epoch
    double m = Clock::monotonic();
    EXPECT_LE(m, Clock::monotonic());
}

TEST(ClockTest, AdvanceListenersAreCalledUntilRemoved) {
    Clock::useManualTime(0);
    int calls = 0;
    int id = Clock::addAdvanceListener([&] { ++calls; });
    Clock::advance(1);
    Clock::advanceTo(5);
    EXPECT_EQ(calls, 2);
    Clock::removeAdvanceListener(id);
    Clock::advance(1);
    EXPECT_EQ(calls, 2);
    Clock::removeAdvanceListener(id);  // twice is harmless
}

TEST(ClockTest, ManualSleepEndsWhenAnotherThreadAdvancesPastIt) {
    Clock::useManualTime(100);
    std::atomic<double> sleptAt{0}, wokeAt{0};
    std::thread sleeper([&] {
        double start = Clock::now();
        Clock::sleepFor(10);
        wokeAt = Clock::now();
        sleptAt = start;
    });
    // Advance in small steps with a short real pause, so the sleeper is never
    // starved of the clock's locks on a loaded machine; bounded, so a lost
    // wake-up fails the test instead of hanging it.
    for (int step = 0; wokeAt.load() == 0 && step < 20000; ++step) {
        Clock::advance(0.5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bool woke = wokeAt.load() != 0;
    if (!woke) Clock::useRealTime();  // releases the sleeper so the thread can be joined
    sleeper.join();
    ASSERT_TRUE(woke) << "the sleeper never woke";
    EXPECT_GE(wokeAt.load() - sleptAt.load(), 10.0);
}

// A waiter blocked in Condition::waitUntil, with a way to know it is waiting:
// it sets `waiting` under the lock, so once the test holds the lock and sees
// the flag, the waiter has released the lock inside the wait.
struct TimedWaiter {
    Condition condition;
    bool waiting = false;
    bool result = false;
    double returnedAt = 0;
    std::unique_ptr<Thread> thread;

    void start(double deadline) {
        thread = std::make_unique<Thread>("waiter", [this, deadline](Thread&) {
            condition.lock();
            waiting = true;
            result = condition.waitUntil(deadline);
            returnedAt = Clock::now();
            condition.unlock();
        });
        thread->start();
        for (;;) {
            condition.lock();
            bool w = waiting;
            condition.unlock();
            if (w) return;
            std::this_thread::yield();
        }
    }
};

TEST(ConditionTest, ManualTimedWaitTimesOutWhenAnotherThreadAdvancesPastTheDeadline) {
    Clock::useManualTime(1000);
    TimedWaiter w;
    w.start(1005);
    Clock::advance(3);  // not there yet: the waiter keeps waiting
    Clock::advance(2);
    w.thread->join();
    EXPECT_FALSE(w.result);
    EXPECT_GE(w.returnedAt, 1005.0);
}

TEST(ConditionTest, ManualTimedWaitReportsASignal) {
    Clock::useManualTime(1000);
    TimedWaiter w;
    w.start(1005);
    w.condition.lock();
    w.condition.signal();
    w.condition.unlock();
    w.thread->join();
    EXPECT_TRUE(w.result);
    EXPECT_EQ(w.returnedAt, 1000.0);
}

TEST(ConditionTest, SignalWithoutHoldingTheLockIsNotLost) {
    Clock::useManualTime(1000);
    TimedWaiter w;
    w.start(1005);
    w.condition.broadcast();
    w.thread->join();
    EXPECT_TRUE(w.result);
}

TEST(ConditionTest, AdvancingWhileHoldingTheConditionLockDoesNotDeadlock) {
    Clock::useManualTime(0);
    TimedWaiter w;
    w.start(10);
    w.condition.lock();
    Clock::advance(20);  // wakes the waiter, which then needs this lock
    w.condition.unlock();
    w.thread->join();
    EXPECT_FALSE(w.result);
}

TEST(ConditionTest, PastDeadlineTimesOutAtOnce) {
    Clock::useManualTime(50);
    Condition c;
    c.lock();
    EXPECT_FALSE(c.waitUntil(50));
    EXPECT_FALSE(c.waitFor(0));
    c.unlock();
    Clock::useRealTime();
    c.lock();
    EXPECT_FALSE(c.waitFor(0.001));  // real time: a short real time-out
    c.unlock();
}

TEST(ConditionTest, SwitchingToRealTimeLetsAManualWaiterUseRealTime) {
    Clock::useManualTime(0);
    TimedWaiter w;
    w.start(1);  // a deadline long past on the wall clock
    Clock::useRealTime();
    w.thread->join();
    EXPECT_FALSE(w.result);
}

// A timed wait is an interval: the wall clock set forward or back meanwhile
// (by the user, or by the network's time at start) neither ends it early nor
// stretches it by the step. Five seconds asked are five seconds waited.
TEST(ConditionTest, ATimedWaitLastsItsIntervalWhateverTheWallClockIsSetTo) {
    for (const double step : {3600.0, -3600.0}) {
        SCOPED_TRACE(step > 0 ? "the wall clock set an hour forward" : "the wall clock set an hour back");
        Clock::useManualTime(1000);
        Condition condition;
        bool waiting = false;
        std::atomic<bool> returned{false};
        std::atomic<double> returnedAt{0};
        bool result = true;
        Thread waiter("waiter", [&](Thread&) {
            condition.lock();
            waiting = true;
            result = condition.waitFor(5);
            returnedAt = Clock::monotonic();
            returned = true;
            condition.unlock();
        });
        waiter.start();
        for (bool w = false; !w; std::this_thread::yield()) {
            condition.lock();
            w = waiting;
            condition.unlock();
        }
        Clock::stepWallClock(step);
        Clock::advance(1);  // wakes the waiter to look at the clock: 4 s are left
        for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Clock::advance(4);
        for (int i = 0; i < 2000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!returned) Clock::useRealTime();  // releases a waiter stuck on the wall clock, to join it
        waiter.join();
        EXPECT_FALSE(result) << "a time-out";
        EXPECT_EQ(returnedAt.load(), 1005.0) << "after five seconds on the monotonic clock, no sooner, no later";
    }
    Clock::useRealTime();
}

TEST(ThreadTest, NameCancelFlagAndLifecycle) {
    std::string seenName;
    bool seenMain = true;
    Thread thread("Monitor", [&](Thread& self) {
        seenName = Thread::currentName();
        seenMain = Thread::isMainThread();
        while (!self.isCancelled()) std::this_thread::yield();
    });
    EXPECT_FALSE(thread.isExecuting());
    thread.start();
    thread.cancel();
    thread.join();
    EXPECT_EQ(seenName, "Monitor");
    EXPECT_FALSE(seenMain);
    EXPECT_TRUE(thread.isCancelled());
    EXPECT_TRUE(thread.isFinished());
    EXPECT_FALSE(thread.isExecuting());
    EXPECT_EQ(thread.name(), "Monitor");
    EXPECT_EQ(Thread::currentName(), "main");
    EXPECT_TRUE(Thread::isMainThread());
}

TEST(ThreadTest, DetachedThreadKeepsItselfAliveAfterTheCallerLetsGo) {
    auto done = std::make_shared<Condition>();
    auto finished = std::make_shared<bool>(false);
    auto name = std::make_shared<std::string>();
    Thread::detachNew("detached", [done, finished, name](Thread& self) {
        *name = self.name();
        done->lock();
        *finished = true;
        done->signal();
        done->unlock();
    });  // the returned pointer is dropped at once
    done->lock();
    while (!*finished) done->waitFor(5);
    done->unlock();
    EXPECT_EQ(*name, "detached");
}

// A worker still running when the process ends is cancelled and joined before
// the process goes: its body sees the cancel, and its per-thread state is
// released. Once the workers have been ended no new one runs. Each case runs
// in a child process, which reports through a pipe.
TEST(ThreadTest, WorkersAreCancelledAndJoinedWhenTheProcessEnds) {
    struct Case {
        const char* name;
        bool mainEndsThem;  // main calls endWorkers() before exit, then tries a new worker
    } cases[] = {{"at exit", false}, {"by main", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            static int out = -1;
            out = fds[1];
            static auto say = [](const char* text) {
                [[maybe_unused]] auto n = ::write(out, text, std::char_traits<char>::length(text));
            };
            Thread::detachNew("worker", [](Thread& self) {
                struct State {
                    ~State() { say("released\n"); }
                };
                thread_local State state;
                (void)&state;
                say("started\n");
                while (!self.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                say("cancelled\n");
            });
            if (c.mainEndsThem) {
                Thread::endWorkers();
                Thread::detachNew("late", [](Thread&) { say("late\n"); });
            }
            std::exit(0);
        }
        ::close(fds[1]);
        std::string heard;
        char buffer[256];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, std::size_t(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(heard, "started\ncancelled\nreleased\n");
    }
}

}  // namespace
}  // namespace platform
