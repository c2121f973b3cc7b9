#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/SaveQueue.h"

namespace platform {
namespace {

// What the jobs did, in order, and a gate that holds the worker in a job.
struct Record {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> ran;
    bool open = false;
    bool held = false;  // a job waits at the gate

    void add(const std::string& what) {
        std::lock_guard lock(mutex);
        ran.push_back(what);
    }
    void waitForGate() {
        std::unique_lock lock(mutex);
        held = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return held; });
    }
    void openGate() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

class SaveQueueTest : public ::testing::Test {
protected:
    void TearDown() override {
        SaveQueue::wait();
        SaveQueue::setInBackground(false);
    }
};

// In the background the caller goes on at once; the worker runs the saves
// in the order handed over, and a newer save of a file replaces the one still
// waiting (not one already running).
TEST_F(SaveQueueTest, TheWorkerSavesInOrderAndTheNewestOfAFileWins) {
    SaveQueue::setInBackground(true);
    Record record;
    const auto caller = std::this_thread::get_id();
    bool ranOnCaller = false;
    SaveQueue::save("a", [&] {
        ranOnCaller = std::this_thread::get_id() == caller;
        record.waitForGate();  // the worker is held in this job
        record.add("a1");
    });
    record.waitUntilHeld();
    SaveQueue::save("a", [&] { record.add("a2"); });
    SaveQueue::save("b", [&] { record.add("b1"); });
    SaveQueue::save("a", [&] { record.add("a3"); });  // replaces a2, keeps its place
    record.openGate();
    SaveQueue::wait();
    EXPECT_FALSE(ranOnCaller);
    EXPECT_EQ(record.ran, (std::vector<std::string>{"a1", "a3", "b1"}));
}

// Not in the background a save runs on the caller, after what is still queued.
TEST_F(SaveQueueTest, OffTheBackgroundASaveRunsOnTheCallerAfterTheQueued) {
    Record record;
    SaveQueue::setInBackground(true);
    SaveQueue::save("a", [&] {
        record.waitForGate();
        record.add("queued");
    });
    SaveQueue::setInBackground(false);
    std::thread opener([&] { record.openGate(); });
    const auto caller = std::this_thread::get_id();
    bool onCaller = false;
    SaveQueue::save("a", [&] {
        onCaller = std::this_thread::get_id() == caller;
        record.add("now");
    });
    opener.join();
    EXPECT_TRUE(onCaller);
    EXPECT_EQ(record.ran, (std::vector<std::string>{"queued", "now"}));
}

// A save handed over for later waits on the platform clock; a newer save of
// the same file joins it (the newest job, the earlier time), and wait() runs
// it at once, as every way out of the program does.
TEST_F(SaveQueueTest, ASaveForLaterWaitsForItsTimeAndWaitRunsItAtOnce) {
    Clock::useManualTime();
    SaveQueue::setInBackground(true);
    Record record;
    SaveQueue::saveAfter("settings", 3, [&] { record.add("first"); });
    SaveQueue::saveAfter("settings", 3, [&] { record.add("second"); });  // joins, keeps the time
    SaveQueue::save("other", [&] { record.add("other"); });  // not held up by the one waiting
    SaveQueue::waitForDue();
    EXPECT_EQ(record.ran, (std::vector<std::string>{"other"}));
    Clock::advance(2);
    SaveQueue::waitForDue();
    EXPECT_EQ(record.ran.size(), 1u);
    Clock::advance(1);
    SaveQueue::waitForDue();
    EXPECT_EQ(record.ran, (std::vector<std::string>{"other", "second"}));

    SaveQueue::saveAfter("settings", 60, [&] { record.add("on the way out"); });
    SaveQueue::wait();
    EXPECT_EQ(record.ran.back(), "on the way out");
}

}  // namespace
}  // namespace platform
