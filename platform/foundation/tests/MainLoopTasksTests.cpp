#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainTaskBound.h"

namespace {

using platform::MainLoopTask;
using platform::RunLoop;

// The clock the tasks are timed by, stepped by hand: a task "works" for
// exactly what it steps, so that every figure below is known to the last bit
// however busy the machine is.
double gTaskClock = 0;
void work(double seconds) { gTaskClock += seconds; }

// Collects what goes over the bound instead of logging it, and puts the test
// main's bound, handler and clock back after.
class MainLoopTasksTest : public testing::Test {
protected:
    void SetUp() override {
        gTaskClock = 0;
        platform::SetMainLoopTaskClock([] { return gTaskClock; });
        platform::SetMainLoopTaskBound(0.02);
        platform::SetLongMainLoopTaskHandler([this](const MainLoopTask& task) { over_.push_back(task); });
        platform::ResetLongestMainLoopTask();
    }
    void TearDown() override {
        platform::SetMainLoopTaskClock({});
        platform::testing::InstallTestMainTaskBound();
    }

    std::vector<MainLoopTask> over_;
};

constexpr const char* kHere = "platform/foundation/tests/MainLoopTasksTests.cpp:";

TEST_F(MainLoopTasksTest, EachKindOfWorkIsTimedAndNamedByWhereItWasQueued) {
    struct Case {
        const char* name;
        void (*queue)();
    };
    const Case cases[] = {
        {"posted", [] { RunLoop::main().post([] { work(0.03); }); }},
        {"timer", [] { platform::Timer::scheduled(0, false, [](platform::Timer&) { work(0.03); }); }},
        {"perform", [] { RunLoop::main().performAfterDelay(nullptr, "spin", {}, 0, [] { work(0.03); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        over_.clear();
        platform::ResetLongestMainLoopTask();
        c.queue();
        RunLoop::main().runFor(0.05);
        const MainLoopTask longest = platform::LongestMainLoopTask();
        EXPECT_DOUBLE_EQ(longest.cpuSeconds, 0.03);
        EXPECT_NE(longest.where.find(kHere), std::string::npos) << longest.where;
        ASSERT_EQ(over_.size(), 1u);
        EXPECT_EQ(over_[0].where, longest.where);
    }
}

TEST_F(MainLoopTasksTest, ShortTasksAreKeptAsLongestButNotReported) {
    RunLoop::main().post([] { work(0.005); });
    RunLoop::main().runPending();
    EXPECT_DOUBLE_EQ(platform::LongestMainLoopTask().cpuSeconds, 0.005);
    EXPECT_TRUE(over_.empty());
}

// A task that runs the loop inside itself (a modal wait, a test helper) is
// charged only its own work, not that of the tasks it ran meanwhile.
TEST_F(MainLoopTasksTest, ATaskThatRunsTheLoopIsChargedOnlyItsOwnTime) {
    constexpr int kNested = 4;
    constexpr double kEach = 0.015;
    constexpr double kOwn = 0.01;
    RunLoop::main().post([] {
        work(kOwn / 2);
        for (int i = 0; i < kNested; ++i) RunLoop::main().post([] { work(kEach); });
        RunLoop::main().runPending();
        work(kOwn / 2);
    });
    std::vector<double> charged;
    platform::SetLongMainLoopTaskHandler([&](const MainLoopTask& task) { charged.push_back(task.cpuSeconds); });
    platform::SetMainLoopTaskBound(0);  // every task reports what it was charged
    RunLoop::main().runPending();
    ASSERT_EQ(charged.size(), static_cast<std::size_t>(kNested + 1));
    for (int i = 0; i < kNested; ++i) EXPECT_NEAR(charged[i], kEach, 1e-9) << "nested task " << i;
    EXPECT_NEAR(charged.back(), kOwn, 1e-9) << "the outer task";
    EXPECT_NEAR(platform::LongestMainLoopTask().cpuSeconds, kEach, 1e-9);
}

TEST_F(MainLoopTasksTest, TheProgramLogsAPlaceOnce) {
    platform::SetLongMainLoopTaskHandler(nullptr);
    platform::LogCapture capture;
    for (int i = 0; i < 3; ++i) {
        RunLoop::main().post([] { work(0.025); });
        RunLoop::main().runPending();
    }
    int lines = 0;
    for (const std::string& line : capture.lines())
        if (line.rfind(std::string("Main loop: a task from ") + kHere, 0) == 0) ++lines;
    EXPECT_EQ(lines, 1);
}

// Without a clock of its own, a task is timed by the main thread's CPU time,
// so waiting (a sleep, a blocked read) is not work: what it is charged is
// within what the thread used around it, whatever the wait took.
TEST_F(MainLoopTasksTest, ByDefaultWaitingIsNotWork) {
    platform::SetMainLoopTaskClock({});
    RunLoop::main().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    const double before = platform::ThreadCPUSeconds();
    RunLoop::main().runPending();
    const double used = platform::ThreadCPUSeconds() - before;
    const MainLoopTask longest = platform::LongestMainLoopTask();
    EXPECT_NE(longest.where.find(kHere), std::string::npos) << longest.where;
    EXPECT_LE(longest.cpuSeconds, used);
}

}  // namespace
