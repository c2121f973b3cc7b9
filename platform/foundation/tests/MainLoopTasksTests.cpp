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

// Uses `seconds` of this thread's CPU.
void spin(double seconds) {
    const double until = platform::ThreadCPUSeconds() + seconds;
    volatile unsigned sink = 0;
    while (platform::ThreadCPUSeconds() < until) sink = sink + 1;
}

// Collects what goes over the bound instead of logging it, and puts the test
// main's bound and handler back after.
class MainLoopTasksTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SetMainLoopTaskBound(0.02);
        platform::SetLongMainLoopTaskHandler([this](const MainLoopTask& task) { over_.push_back(task); });
        platform::ResetLongestMainLoopTask();
    }
    void TearDown() override { platform::testing::InstallTestMainTaskBound(); }

    std::vector<MainLoopTask> over_;
};

TEST_F(MainLoopTasksTest, EachKindOfWorkIsTimedAndNamedByWhereItWasQueued) {
    struct Case {
        const char* name;
        void (*queue)();
    };
    const Case cases[] = {
        {"posted", [] { RunLoop::main().post([] { spin(0.03); }); }},
        {"timer", [] { platform::Timer::scheduled(0, false, [](platform::Timer&) { spin(0.03); }); }},
        {"perform", [] { RunLoop::main().performAfterDelay(nullptr, "spin", {}, 0, [] { spin(0.03); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        over_.clear();
        platform::ResetLongestMainLoopTask();
        c.queue();
        RunLoop::main().runFor(0.05);
        const MainLoopTask longest = platform::LongestMainLoopTask();
        EXPECT_GE(longest.cpuSeconds, 0.03);
        EXPECT_NE(longest.where.find("platform/foundation/tests/MainLoopTasksTests.cpp:"), std::string::npos)
            << longest.where;
        ASSERT_EQ(over_.size(), 1u);
        EXPECT_EQ(over_[0].where, longest.where);
    }
}

TEST_F(MainLoopTasksTest, ShortTasksAreKeptAsLongestButNotReported) {
    RunLoop::main().post([] { spin(0.005); });
    RunLoop::main().runPending();
    EXPECT_GT(platform::LongestMainLoopTask().cpuSeconds, 0.0);
    EXPECT_TRUE(over_.empty());
}

// A task that runs the loop inside itself (a modal wait, a test helper) is
// charged only its own work, not that of the tasks it ran meanwhile.
TEST_F(MainLoopTasksTest, ATaskThatRunsTheLoopIsChargedOnlyItsOwnTime) {
    constexpr int kNested = 4;
    constexpr double kEach = 0.015;
    // Charged for what it ran, the outer task would have used at least the
    // nested tasks' sum; each of them, or the outer task's own work, stays
    // far under that however busy the machine (the spins count this
    // thread's own CPU). The bound sits between the two.
    constexpr double kSum = kNested * kEach;
    platform::SetMainLoopTaskBound(kSum - kEach);
    RunLoop::main().post([] {
        for (int i = 0; i < kNested; ++i) RunLoop::main().post([] { spin(kEach); });
        RunLoop::main().runPending();
    });
    RunLoop::main().runPending();
    EXPECT_TRUE(over_.empty()) << over_.size() << " reported, the first " << over_[0].cpuSeconds;
    EXPECT_LT(platform::LongestMainLoopTask().cpuSeconds, kSum);
}

TEST_F(MainLoopTasksTest, TheProgramLogsAPlaceOnceAndWaitingIsNotWork) {
    platform::SetLongMainLoopTaskHandler(nullptr);
    platform::LogCapture capture;
    for (int i = 0; i < 3; ++i) {
        RunLoop::main().post([] { spin(0.025); });
        RunLoop::main().runPending();
    }
    // Waiting (a sleep, a blocked read) uses no CPU and is not counted here;
    // the off-main-thread check is what catches a wait.
    RunLoop::main().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    RunLoop::main().runPending();
    int lines = 0;
    for (const std::string& line : capture.lines())
        if (line.rfind("Main loop: a task from platform/foundation/tests/MainLoopTasksTests.cpp:", 0) == 0) ++lines;
    EXPECT_EQ(lines, 1);
}

}  // namespace
