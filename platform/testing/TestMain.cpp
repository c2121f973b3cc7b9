// Every test gets a fresh world: its own TAVIO_HOME, real time, an empty main
// run loop, no observers and freshly read user defaults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/StartupReads.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/StatementCheck.h"
#include "platform/testing/CallerTrace.h"
#include "platform/testing/MainTaskBound.h"

namespace {

// How many of a test's main-thread waits TAVIO_MAIN_THREAD_CHECK_WHERE traces.
constexpr int kTracedPerTest = 4;
int tracedThisTest = 0;  // the main thread's

class FreshWorld : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        char pattern[] = "/tmp/tavio-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        home_ = dir;
        setenv("TAVIO_HOME", home_.c_str(), 1);
        platform::Clock::useRealTime();
        platform::RunLoop::main().reset();
        platform::NotificationCenter::defaultCenter().reset();
        platform::UserDefaults::resetStandard();
        platform::Bundle::resetMain();
        platform::ResetLongestMainLoopTask();
        // What the program's start reads from its home, for this test's.
        platform::RunStartupReads();
        tracedThisTest = 0;
    }
    void OnTestEnd(const testing::TestInfo&) override {
        platform::RunLoop::main().reset();
        platform::NotificationCenter::defaultCenter().reset();
        platform::Clock::useRealTime();
        if (!std::getenv("TAVIO_KEEP_TEST_HOME")) {
            std::error_code ec;
            std::filesystem::remove_all(home_, ec);
        }
    }

private:
    std::string home_;
};

// A test fails on any synchronous load (or other long wait) on the main
// thread: a socket's read, write or wait, a store's statement, joining a
// network worker. TAVIO_MAIN_THREAD_CHECK=log only logs it, for a run that looks
// for every such wait at once instead of the first of each test.
bool mainThreadCheckIsFatal() {
    const char* mode = std::getenv("TAVIO_MAIN_THREAD_CHECK");
    return !mode || std::strcmp(mode, "log") != 0;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Tests never play to the desktop's speakers (nor try its sound server
    // first); a test that wants a sink names one.
    setenv("TAVIO_AUDIO", "null", 0);
    platform::RunLoop::main();  // the main run loop belongs to this thread
    // Every store's statements are checked off the main thread, from the first store on.
    platform::sqlite::InstallStatementCheck();
    // Work that waits on the network or the disk on the main thread fails the test that does it.
    if (mainThreadCheckIsFatal()) {
        // TAVIO_MAIN_THREAD_CHECK_WHERE=1 adds where each of the first few of
        // each test came from (slowly: the debug information is read each time).
        const bool where = std::getenv("TAVIO_MAIN_THREAD_CHECK_WHERE") != nullptr;
        platform::SetMainThreadViolationHandler([where](std::string_view what) {
            const bool traced = where && tracedThisTest++ < kTracedPerTest;
            ADD_FAILURE() << "Main thread: " << what << " must run on a worker"
                          << (traced ? platform::testing::CallerTrace() : std::string());
        });
    }
    // A main-loop task's CPU time is a figure for the log, not a verdict:
    // what may not run on the main loop is checked by kind, above and in the
    // product's own paths. TAVIO_MAIN_TASK_BOUND_MS makes it a failure, for a
    // developer hunting a freeze (MainTaskBound.h).
    platform::testing::InstallTestMainTaskBound();
    testing::UnitTest::GetInstance()->listeners().Append(new FreshWorld);
    const int result = RUN_ALL_TESTS();
    // Workers still running (a transfer a test left behind) end now, while
    // everything they use still stands.
    platform::Thread::endWorkers();
    return result;
}
