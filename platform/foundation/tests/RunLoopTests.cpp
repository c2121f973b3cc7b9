#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace platform {
namespace {

constexpr double kStart = 1'800'000'000.0;

// The main run loop is the process's main thread's, whichever thread speaks
// to it first: a worker that checks where it runs before the main thread has
// touched the loop must neither be told it is the main thread nor take the
// loop from it (the main thread's posted work would then never run).
TEST(MainRunLoopTest, IsTheProcessMainThreadsWhoeverAsksFirst) {
    FILE* probe = ::popen(TAVIO_FIRST_CALLER_PROBE, "r");
    ASSERT_NE(probe, nullptr);
    std::string heard;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, probe)) heard += buffer;
    EXPECT_EQ(::pclose(probe), 0);
    EXPECT_EQ(heard, "worker 0 main 1\n");
}

// Manual time and a record of what fired, with the clock at each firing.
class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::useManualTime(kStart); }

    RunLoop& loop() { return RunLoop::main(); }
    // Records `label` at the current time (relative to kStart).
    std::function<void()> mark(std::string label) {
        return [this, label] { fired.push_back({label, Clock::now() - kStart}); };
    }
    Timer::Callback markTimer(std::string label) {
        return [this, label](Timer&) { fired.push_back({label, Clock::now() - kStart}); };
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& f : fired) out.push_back(f.first);
        return out;
    }

    std::vector<std::pair<std::string, double>> fired;
};

using Fired = std::vector<std::pair<std::string, double>>;

TEST_F(RunLoopTest, ManualTimeFiresTimersInDueOrderThenSchedulingOrder) {
    Timer::scheduled(5, false, markTimer("5a"));
    Timer::scheduled(2, false, markTimer("2a"));
    Timer::scheduled(5, false, markTimer("5b"));
    Timer::scheduled(2, false, markTimer("2b"));
    loop().performAfterDelay(this, "p", {}, 2, mark("2p"));
    loop().runFor(10);
    EXPECT_EQ(fired, (Fired{{"2a", 2}, {"2b", 2}, {"2p", 2}, {"5a", 5}, {"5b", 5}}));
    EXPECT_EQ(Clock::now(), kStart + 10);  // exactly the end of the run
}

TEST_F(RunLoopTest, RunNeverJumpsPastItsOwnEnd) {
    auto t = Timer::scheduled(10, false, markTimer("t"));
    loop().runFor(4);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(Clock::now(), kStart + 4);
    EXPECT_TRUE(t->isValid());
    loop().runFor(6);  // due exactly at the end: fires within this run
    EXPECT_EQ(fired, (Fired{{"t", 10}}));
    EXPECT_FALSE(t->isValid());  // a one-shot timer is done after firing
    EXPECT_EQ(Clock::now(), kStart + 10);
}

TEST_F(RunLoopTest, RepeatingTimerFiresAtEachIntervalUntilInvalidated) {
    int count = 0;
    auto timer = Timer::scheduled(3, true, [&](Timer& t) {
        fired.push_back({"tick", Clock::now() - kStart});
        if (++count == 4) t.invalidate();
    }, Value::dict({{"station", 42}}));
    EXPECT_EQ(timer->userInfo()["station"].asInt(), 42);
    EXPECT_TRUE(timer->repeats());
    EXPECT_EQ(timer->interval(), 3);
    loop().runFor(10);
    EXPECT_EQ(fired, (Fired{{"tick", 3}, {"tick", 6}, {"tick", 9}}));
    EXPECT_TRUE(timer->isValid());
    loop().runFor(10);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoopTest, EarlyFireRunsNowAndKeepsARepeatingSchedule) {
    auto once = Timer::scheduled(5, false, markTimer("once"));
    auto every = Timer::scheduled(4, true, markTimer("every"));
    once->fire();
    every->fire();
    EXPECT_EQ(fired, (Fired{{"once", 0}, {"every", 0}}));
    EXPECT_FALSE(once->isValid());
    EXPECT_TRUE(every->isValid());
    loop().runFor(8);
    EXPECT_EQ(fired, (Fired{{"once", 0}, {"every", 0}, {"every", 4}, {"every", 8}}));
    every->invalidate();
    every->fire();  // an invalid timer does not fire
    EXPECT_EQ(fired.size(), 4u);
}

TEST_F(RunLoopTest, SetFireDateMovesATimer) {
    auto t = Timer::scheduled(5, false, markTimer("t"));
    t->setFireDate(Clock::monotonic() + 1);
    loop().runFor(2);
    EXPECT_EQ(fired, (Fired{{"t", 1}}));
}

TEST_F(RunLoopTest, InvalidatingALaterTimerOfTheSameTurnPreventsIt) {
    std::shared_ptr<Timer> second;
    Timer::scheduled(1, false, [&](Timer&) {
        fired.push_back({"first", 1});
        second->invalidate();
    });
    second = Timer::scheduled(1, false, markTimer("second"));
    loop().runFor(2);
    EXPECT_EQ(labels(), std::vector<std::string>{"first"});
}

TEST_F(RunLoopTest, InvalidatedTimerReleasesItsCallback) {
    auto token = std::make_shared<int>(0);
    auto t = Timer::scheduled(1, true, [token](Timer&) {});
    EXPECT_EQ(token.use_count(), 2);
    t->invalidate();
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(RunLoopTest, ZeroDelayPerformRunsOnTheNextTurnNotAtOnce) {
    loop().performAfterDelay(this, "a", {}, 0, [&] {
        fired.push_back({"a", 0});
        loop().performAfterDelay(this, "b", {}, 0, mark("b"));
    });
    EXPECT_TRUE(fired.empty());
    loop().runPending();
    EXPECT_EQ(labels(), std::vector<std::string>{"a"});  // b was queued during this turn
    loop().runPending();
    EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Clock::now(), kStart);  // runPending never moves time
}

// Work that always queues more work (a view that invalidates its own
// layout, say) must not keep a run from its deadline.
TEST_F(RunLoopTest, ARunEndsAtItsDeadlineWhileWorkKeepsComing) {
    int turns = 0;
    std::function<void()> again = [&] {
        ++turns;
        Clock::advance(0.001);  // each turn takes a little time
        if (turns < 100000) loop().performAfterDelay(this, "again", {}, 0, again);
    };
    loop().performAfterDelay(this, "again", {}, 0, again);
    loop().runFor(1);
    EXPECT_LT(turns, 100000) << "the run did not end at its deadline";
    EXPECT_NEAR(Clock::now() - kStart, 1.0, 0.01);
    // Posted work that reposts itself is no different.
    turns = 0;
    std::function<void()> post = [&] {
        ++turns;
        Clock::advance(0.001);
        if (turns < 100000) loop().post(post);
    };
    loop().post(post);
    EXPECT_FALSE(loop().runUntil([] { return false; }, 1));
    EXPECT_LT(turns, 100000) << "the run did not end at its deadline";
    loop().reset();
}

TEST_F(RunLoopTest, CancelPerformsByTarget) {
    int other = 0;
    loop().performAfterDelay(this, "a", {}, 1, mark("a"));
    loop().performAfterDelay(this, "b", 7, 2, mark("b"));
    loop().performAfterDelay(&other, "a", {}, 1, mark("other"));
    loop().cancelPerforms(this);
    loop().runFor(5);
    EXPECT_EQ(labels(), std::vector<std::string>{"other"});
}

TEST_F(RunLoopTest, CancelPerformsByTargetActionAndEqualArgument) {
    int other = 0;
    Value station = Value::dict({{"id", 5}});
    loop().performAfterDelay(this, "Refresh", station, 1, mark("refresh 5"));
    loop().performAfterDelay(this, "Refresh", Value::dict({{"id", 6}}), 1, mark("refresh 6"));
    loop().performAfterDelay(this, "Reload", station, 1, mark("reload 5"));
    loop().performAfterDelay(&other, "Refresh", station, 1, mark("other refresh 5"));
    loop().performAfterDelay(this, "Refresh", Value(), 1, mark("refresh null"));
    // An equal argument, not the same object, is enough.
    loop().cancelPerforms(this, "Refresh", Value::dict({{"id", 5}}));
    loop().runFor(2);
    EXPECT_EQ(labels(), (std::vector<std::string>{"refresh 6", "reload 5", "other refresh 5", "refresh null"}));
}

TEST_F(RunLoopTest, PerformCanCancelAnotherDueInTheSameTurn) {
    int b = 0;
    loop().performAfterDelay(this, "a", {}, 1, [&] {
        fired.push_back({"a", 1});
        loop().cancelPerforms(&b);
    });
    loop().performAfterDelay(&b, "b", {}, 1, mark("b"));
    loop().runFor(2);
    EXPECT_EQ(labels(), std::vector<std::string>{"a"});
}

TEST_F(RunLoopTest, NestedRunsFireTimersAndReturnToTheOuterRun) {
    Timer::scheduled(1, false, [&](Timer&) {
        fired.push_back({"outer 1", Clock::now() - kStart});
        loop().runFor(3);  // nested: runs the timer at 2, returns at 4
        fired.push_back({"back", Clock::now() - kStart});
    });
    Timer::scheduled(2, false, markTimer("inner 2"));
    Timer::scheduled(5, false, markTimer("outer 5"));
    loop().runFor(10);
    EXPECT_EQ(fired, (Fired{{"outer 1", 1}, {"inner 2", 2}, {"back", 4}, {"outer 5", 5}}));
    EXPECT_EQ(Clock::now(), kStart + 10);
}

TEST_F(RunLoopTest, StopEndsOnlyTheInnermostRun) {
    loop().performAfterDelay(this, "outer", {}, 1, [&] {
        fired.push_back({"inner run", 1});
        loop().performAfterDelay(this, "stop inner", {}, 1, [&] { loop().stop(); });
        loop().run();
        fired.push_back({"inner stopped", Clock::now() - kStart});
        loop().performAfterDelay(this, "stop outer", {}, 1, [&] { loop().stop(); });
    });
    loop().run();
    EXPECT_EQ(fired, (Fired{{"inner run", 1}, {"inner stopped", 2}}));
    EXPECT_EQ(Clock::now(), kStart + 3);
}

TEST_F(RunLoopTest, RunUntilAnswersWhetherTheConditionWasMet) {
    bool done = false;
    Timer::scheduled(3, false, [&](Timer&) { done = true; });
    Timer::scheduled(4, false, markTimer("later"));
    EXPECT_TRUE(loop().runUntil([&] { return done; }, 10));
    EXPECT_EQ(Clock::now(), kStart + 3);  // returned as soon as it was met
    EXPECT_TRUE(fired.empty());
    EXPECT_FALSE(loop().runUntil([] { return false; }, 5));
    EXPECT_EQ(Clock::now(), kStart + 8);
    EXPECT_EQ(labels(), std::vector<std::string>{"later"});
}

TEST_F(RunLoopTest, ManyTimersKeepTheirOrderThroughMovesAndInvalidations) {
    // A page may set tens of thousands of timers; each still fires at its
    // time, in scheduling order among equals, unless invalidated or moved.
    constexpr int kCount = 20000;
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::pair<double, int>> expected;  // (due, index) of those that should fire
    std::vector<int> order;
    for (int i = 0; i < kCount; ++i) {
        const double delay = 1 + (i * 7919) % 97;  // many share a due time
        timers.push_back(Timer::scheduled(delay, false, [&order, i](Timer&) { order.push_back(i); }));
    }
    for (int i = 0; i < kCount; ++i) {
        if (i % 3 == 0) {
            timers[i]->invalidate();
        } else if (i % 5 == 0) {
            timers[i]->setFireDate(Clock::monotonic() + 0.5);  // moved to the front, after the others moved
        }
    }
    for (int i = 0; i < kCount; ++i) {
        if (i % 3 == 0) continue;
        expected.push_back({i % 5 == 0 ? 0.5 : 1 + (i * 7919) % 97, i});
    }
    // Equal due times fire in the order scheduled (the moved ones in the order moved).
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    loop().runFor(100);
    std::vector<int> expectedOrder;
    for (const auto& [due, i] : expected) expectedOrder.push_back(i);
    EXPECT_EQ(order, expectedOrder);
    for (int i = 0; i < kCount; ++i) EXPECT_FALSE(timers[i]->isValid()) << i;
    // The loop has let go of every one of them.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(timers[i].use_count(), 1) << i;
}

TEST_F(RunLoopTest, ResetDropsEverything) {
    auto t = Timer::scheduled(1, true, markTimer("timer"));
    loop().performAfterDelay(this, "p", {}, 1, mark("perform"));
    loop().post(mark("posted"));
    loop().reset();
    EXPECT_FALSE(t->isValid());
    loop().runFor(5);
    EXPECT_TRUE(fired.empty());
}

TEST_F(RunLoopTest, PostAndWaitOnTheMainThreadIsADirectCall) {
    bool ran = false;
    loop().postAndWait([&] { ran = RunLoop::isMainThread(); });
    EXPECT_TRUE(ran);
    bool viaPerform = false;
    loop().performOnMainThread([&] { viaPerform = true; }, true);
    EXPECT_TRUE(viaPerform);
    bool posted = false;
    loop().performOnMainThread([&] { posted = true; }, false);
    EXPECT_FALSE(posted);  // without waiting: queued for the next turn
    loop().runPending();
    EXPECT_TRUE(posted);
}

TEST_F(RunLoopTest, ManualRunWithNothingScheduledWaitsForPostedWork) {
    std::thread worker([&] { loop().post([&] { loop().stop(); }); });
    loop().run();  // returns only through the posted stop
    worker.join();
    EXPECT_EQ(Clock::now(), kStart);
}

TEST_F(RunLoopTest, RunWithoutAnEndJumpsToTheNextTimer) {
    Timer::scheduled(5, false, [&](Timer&) {
        fired.push_back({"t", Clock::now() - kStart});
        loop().stop();
    });
    loop().run();
    EXPECT_EQ(fired, (Fired{{"t", 5}}));
}

class RunLoopRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::useRealTime(); }
};

TEST_F(RunLoopRealTimeTest, PostAndWaitFromAWorkerRunsOnTheMainThread) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> workerResumed{false};
    std::atomic<int> order{0};
    int valueSeenByWorker = 0;
    int value = 0;
    Thread worker("worker", [&](Thread&) {
        RunLoop::main().postAndWait([&] {
            ranOnMain = RunLoop::isMainThread() && Thread::currentName() == "main";
            value = 42;
        });
        valueSeenByWorker = value;  // the work is finished when postAndWait returns
        workerResumed = true;
        RunLoop::main().post([&] { order = 1; });
    });
    worker.start();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return order.load() == 1; }, 60));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(workerResumed);
    EXPECT_EQ(valueSeenByWorker, 42);
}

TEST_F(RunLoopRealTimeTest, ShortTimersFireInOrder) {
    // Real time moves while the timers are scheduled, so the expected order is
    // that of their due times, whatever a loaded machine made of them.
    std::vector<std::pair<double, int>> due;
    std::vector<int> order;
    for (int i : {2, 1, 0}) {
        auto timer = Timer::scheduled(0.001 * i, false, [&order, i](Timer&) { order.push_back(i); });
        due.emplace_back(timer->fireDate(), i);
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> expected;
    for (const auto& [when, i] : due) expected.push_back(i);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 3; }, 60));
    EXPECT_EQ(order, expected);
}

TEST_F(RunLoopRealTimeTest, ARunEndsAtItsDeadlineWhileWorkKeepsComingAndTimersStillFire) {
    // A cap on the turns so that a run that never ends fails instead of hanging.
    constexpr int kCap = 50'000'000;
    int turns = 0;
    std::function<void()> again = [&] {
        if (++turns < kCap) RunLoop::main().performAfterDelay(this, "again", {}, 0, again);
    };
    RunLoop::main().performAfterDelay(this, "again", {}, 0, again);
    int ticks = 0;
    auto tick = Timer::scheduled(0.001, true, [&](Timer&) { ++ticks; });
    RunLoop::main().runFor(0.2);
    tick->invalidate();
    EXPECT_LT(turns, kCap) << "the run did not end at its deadline";
    EXPECT_GT(ticks, 0) << "a timer starved by work that is always ready";
    RunLoop::main().reset();
}

// A timer or perform centuries away (beyond what std::chrono can wait at
// once) leaves the idle loop asleep, not spinning, until work arrives.
TEST_F(RunLoopRealTimeTest, AWaitCenturiesAwayLeavesTheIdleLoopAsleep) {
    struct Case {
        const char* name;
        bool timer;
        double seconds;
    };
    for (const Case& c : {Case{"a timer a thousand years out", true, 3.2e10},
                          Case{"a timer at the largest double", true, 1.7e308},
                          Case{"a perform a thousand years out", false, 3.2e10}}) {
        SCOPED_TRACE(c.name);
        bool farFired = false;
        std::shared_ptr<Timer> far;
        if (c.timer) far = Timer::scheduled(c.seconds, false, [&](Timer&) { farFired = true; });
        else RunLoop::main().performAfterDelay(this, "far", {}, c.seconds, [&] { farFired = true; });
        bool stopped = false;
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            RunLoop::main().post([&] {
                stopped = true;
                RunLoop::main().stop();
            });
        });
        const std::uint64_t waitsBefore = RunLoop::main().waits();
        RunLoop::main().run();
        const std::uint64_t waits = RunLoop::main().waits() - waitsBefore;
        waker.join();
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(farFired);
        // Asleep, the loop waits once until the waker's work comes (a
        // spurious wake-up or two at most); a wait that returns at once
        // goes round thousands of times in those 0.4 s, however busy the
        // machine.
        EXPECT_LT(waits, 20u) << "the idle loop kept a core busy";
        if (far) far->invalidate();
        RunLoop::main().cancelPerforms(this);
    }
}

TEST_F(RunLoopRealTimeTest, ResetReleasesAWorkerWaitingForDroppedWork) {
    std::atomic<bool> aboutToWait{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        aboutToWait = true;
        RunLoop::main().postAndWait([&] { ran = true; });
    });
    while (!aboutToWait) std::this_thread::yield();
    // The loop never runs: only reset can let the worker go.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        worker.join();
        joined = true;
    });
    while (!joined) {
        RunLoop::main().reset();
        std::this_thread::yield();
    }
    joiner.join();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace platform
