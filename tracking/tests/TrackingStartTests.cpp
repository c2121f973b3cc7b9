// The tracker's start while its store opens on the store's own thread: the
// open held on a latch, the main loop keeps turning, the events recorded
// meanwhile are stored in order with the run's confirmed id and count; an
// open that fails; a tracker let go while the open runs; two trackers on one
// store.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaEvent.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/MMReachability.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

constexpr double kStart = 1800000000.0;  // 2027-01-15 08:00:00 UTC
constexpr std::uint32_t kRunID = static_cast<std::uint32_t>(kStart - platform::kReferenceDateSince1970);

// Holds the store's opens on the store's thread until released.
class OpenLatch {
public:
    void hold() {
        LuminaTrackedEventDatabase::SetOpenGateForTesting([this] {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        });
    }
    // Whether an open waits at the latch now (or has waited).
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Should the main thread wait for the held open, the latch is let go
    // after a while (less than any wait of the store's), so that the test
    // fails rather than hangs: `watched` answers whether it had to.
    void watch() {
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::seconds(4), [this] { return watched_; })) return;
            rescued_ = released_ = true;
            changed_.notify_all();
        });
    }
    bool watched() {
        {
            std::lock_guard lock(mutex_);
            watched_ = true;
        }
        changed_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        std::lock_guard lock(mutex_);
        return !rescued_;
    }
    ~OpenLatch() {
        watched();
        release();
        LuminaTrackedEventDatabase::SetOpenGateForTesting({});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
    bool watched_ = false;
    bool rescued_ = false;
    std::thread watchdog_;
};

class TrackingStartTest : public testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        setEnv("TZ", "UTC");
        tzset();
        platform::Clock::useManualTime(kStart);
        MMBroadcaster::resetShared();
        MMReachability::resetShared();
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
        LuminaAnalyticsManager::resetShared();
        setDefault("LuminaLogLevel", "VERBOSE");
    }
    void TearDown() override {
        latch_.release();
        LuminaAnalyticsManager::resetShared();
        MMBroadcaster::resetShared();
        platform::net::Reachability::clearOverrides();
        MMReachability::resetShared();
        platform::Clock::useRealTime();
        TrackingTest::TearDown();
        tzset();
    }

    static LuminaAnalyticsManager& tracker() { return LuminaAnalyticsManager::sharedInstance(); }

    // Runs the main loop until `done`, for up to 20 real seconds.
    static bool RunUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            platform::RunLoop::main().runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The events of the tracker's store, in row order (waits for the store:
    // the test's own reading).
    static std::vector<LuminaTrackedEvent> Stored() {
        auto* db = tracker().trackedEventDB();
        EXPECT_TRUE(db->storeQueuedEvents());
        const auto events = testing::QueuedOf(*db);
        return events ? *events : std::vector<LuminaTrackedEvent>{};
    }

    static std::vector<std::string> Types(const std::vector<LuminaTrackedEvent>& events) {
        std::vector<std::string> types;
        for (const auto& e : events) types.push_back(e.eventType.value_or(""));
        return types;
    }

    OpenLatch latch_;
};

// A first and a second run, each started with the open held: the start
// returns, the main loop turns, the events of the wait are kept in order, and
// the run count and first-run flag are those of the run.
TEST_F(TrackingStartTest, TheStartDoesNotWaitForTheOpenAndKeepsWhatIsRecordedMeanwhile) {
    // The previous process's run: stored and counted, then let go.
    struct Case {
        const char* name;
        bool previousRun;
        int runCount;
        bool firstRun;
    } cases[] = {{"first run", false, 1, true}, {"second run", true, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = platform::Paths::home() + "/" + c.name;
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(home, true));
        setEnv("TAVIO_HOME", home);
        LuminaAnalyticsManager::resetShared();
        for (const char* key : {"MMCurrentRunCount", "MMFirstLaunchDate", "MMLastTermDate"}) {
            platform::UserDefaults::standard().removeObjectForKey(key);
        }
        if (c.previousRun) {
            tracker().initializeWithAppID(std::string("app-1"), std::string("1.0"), false);
            ASSERT_TRUE(tracker().trackedEventDB()->storeQueuedEvents());
            platform::RunLoop::main().runPending();  // the run's confirmation
            testing::OnStoreClient([&] { tracker().trackedEventDB()->deleteAllEvents(); });  // sent: only this run's events stay
            LuminaAnalyticsManager::resetShared();
            platform::Clock::advance(60);
        }
        OpenLatch latch;
        latch.hold();
        latch.watch();
        const std::uint32_t runID = static_cast<std::uint32_t>(platform::Date::now().timeIntervalSinceReferenceDate());
        tracker().initializeWithAppID(std::string("app-1"), std::string("1.0"), false);
        ASSERT_TRUE(RunUntil([&] { return latch.held() > 0; }));
        // The answers the callers get at once.
        EXPECT_EQ(tracker().runID(), runID);
        EXPECT_EQ(tracker().runCount(), c.runCount);
        EXPECT_EQ(tracker().isFirstRun(), c.firstRun);
        EXPECT_TRUE(tracker().trackingFlag());
        // The main loop turns and records while the open is held.
        int ticks = 0;
        auto timer = platform::Timer::scheduled(0.5, true, [&](platform::Timer&) {
            tracker().trackEvent("tick-" + std::to_string(++ticks));
        });
        for (int i = 0; i < 4; ++i) {
            platform::Clock::advance(0.5);
            platform::RunLoop::main().runPending();
        }
        timer->invalidate();
        EXPECT_EQ(ticks, 4);
        EXPECT_EQ(latch.held(), 1);
        EXPECT_TRUE(tracker().incrementRunForecastingForAdSlot("banner"));
        EXPECT_GE(tracker().trackedEventDB()->pendingEvents(), 5u);
        EXPECT_TRUE(latch.watched()) << "the main thread waited for the open";
        latch.release();

        ASSERT_TRUE(RunUntil([&] { return tracker().trackedEventDB()->pendingEvents() == 0; }));
        platform::RunLoop::main().runPending();
        const auto stored = Stored();
        EXPECT_EQ(Types(stored),
                  (std::vector<std::string>{MMRunStartEventKey, "tick-1", "tick-2", "tick-3", "tick-4"}));
        for (const auto& e : stored) {
            SCOPED_TRACE(e.eventType.value_or(""));
            EXPECT_EQ(e.runID, runID);
            EXPECT_EQ(e.runNumber, c.runCount);
        }
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.front().isFirstEver, c.firstRun);
        EXPECT_EQ(tracker().runID(), runID);
        EXPECT_EQ(tracker().runCount(), c.runCount);
        EXPECT_EQ(tracker().isFirstRun(), c.firstRun);
        EXPECT_EQ(LuminaAnalyticsManager::intForKey("MMCurrentRunCount"), c.runCount);
        // The slot request made during the open was counted after the start's clean-up.
        const auto forecast = testing::OnStoreClient([&] { return tracker().trackedEventDB()->runForecastingData(); });
        ASSERT_TRUE(forecast);
        EXPECT_EQ(forecast->count("banner") ? forecast->at("banner") : 0, 1);
        LuminaAnalyticsManager::resetShared();
    }
}

// Another tracker of the store (another process) takes the run's second and
// counts a run while this one's open is held: this run gets the id below and
// the next count, and the events recorded before the answer are stored with
// them, their durations counted from the id the run got.
TEST_F(TrackingStartTest, TwoTrackersOnOneStoreKeepRunsOfTheirOwn) {
    LuminaTrackedEventDatabase other;  // the other tracker's store: open before this start
    ASSERT_TRUE(other.dbOK());
    latch_.hold();
    latch_.watch();
    tracker().initializeWithAppID(std::string("app-1"), std::string("1.0"), false);
    ASSERT_TRUE(RunUntil([&] { return latch_.held() > 0; }));
    EXPECT_EQ(tracker().runID(), kRunID);
    EXPECT_EQ(tracker().runCount(), 1);
    EXPECT_FALSE(tracker().isFirstRun());
    // The other tracker started in the same second: it takes the run id and
    // counts its run first.
    platform::testing::OnWorker([&] {
        EXPECT_EQ(other.reserveRunID(kRunID), kRunID);
        EXPECT_EQ(other.incrementCounter("MMCurrentRunCount", 0), 1);
    });
    platform::Clock::advance(2);
    tracker().trackEvent("before the answer");
    EXPECT_TRUE(latch_.watched()) << "the main thread waited for the open";
    latch_.release();
    // The answer reaches the main loop; until then events carry the clock's id.
    ASSERT_TRUE(RunUntil([&] { return tracker().runID() != kRunID; }));
    EXPECT_EQ(tracker().runID(), kRunID - 1);
    EXPECT_EQ(tracker().runCount(), 2);
    EXPECT_EQ(LuminaAnalyticsManager::intForKey("MMCurrentRunCount"), 2);
    tracker().trackEvent("after the answer");
    const auto stored = Stored();
    EXPECT_EQ(Types(stored), (std::vector<std::string>{MMRunStartEventKey, "before the answer", "after the answer"}));
    const std::uint32_t durations[] = {1, 3, 3};
    for (std::size_t i = 0; i < stored.size() && i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].runID, kRunID - 1);
        EXPECT_EQ(stored[i].runNumber, 2);
        EXPECT_EQ(stored[i].runDuration, durations[i]);
    }
}

// Every way the main loop reads or changes the store once the tracker runs
// goes through the store's writer: no statement of the store's own
// connection runs on the main thread.
TEST_F(TrackingStartTest, TheMainLoopRunsNoStatementOfTheStore) {
    tracker().initializeWithAppID(std::string("app-1"), std::string("1.0"), false);
    auto* db = tracker().trackedEventDB();
    ASSERT_TRUE(db->dbOK());
    platform::RunLoop::main().runPending();
    struct Trace {
        std::thread::id main = std::this_thread::get_id();
        std::mutex mutex;
        std::vector<std::string> onMain;
    } trace;
    sqlite3_trace_v2(
        db->database(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) -> int {
            auto* t = static_cast<Trace*>(context);
            if (std::this_thread::get_id() != t->main) return 0;
            std::lock_guard lock(t->mutex);
            t->onMain.emplace_back(static_cast<const char*>(sql));
            return 0;
        },
        &trace);
    auto post = [](const char* name) {
        platform::NotificationCenter::defaultCenter().post(name, &platform::ui::Application::sharedApplication());
    };
    const struct {
        const char* name;
        std::function<void()> call;
    } paths[] = {
        {"an event", [] { tracker().trackEvent("tap"); }},
        {"a slot request", [] { tracker().incrementRunForecastingForAdSlot("banner"); }},
        {"an upload decision", [] { tracker().attemptBroadcastExcludingCurrentRun(false, false); }},
        {"an ad events' upload decision", [] { tracker().attemptInternalAdEventBroadcast(); }},
        {"acknowledged rows", [] { tracker().markRowsAsBroadcast({1, 2}); }},
        {"acknowledged ids", [] { tracker().markEventsAsBroadcast({"1", "2"}); }},
        {"a new run after a stay in the background",
         [&] {
             post(platform::ui::kApplicationDidEnterBackgroundNotification);
             platform::Clock::advance(31);
             post(platform::ui::kApplicationWillEnterForegroundNotification);
         }},
        {"reset", [] { tracker().reset(); }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        path.call();
        // The writer's answers come back to the main loop, which may hand on more.
        for (int round = 0; round < 4; ++round) {
            db->flushQueuedEvents();
            platform::RunLoop::main().runPending();
        }
        std::lock_guard lock(trace.mutex);
        EXPECT_EQ(trace.onMain, std::vector<std::string>{});
        trace.onMain.clear();
    }
    sqlite3_trace_v2(db->database(), 0, nullptr, nullptr);
}

// A store whose folder cannot be made: as ever the start goes on with the
// clock's id and the count from user defaults, the failure is logged, the
// events stay in memory, and letting the tracker go neither crashes nor waits.
TEST_F(TrackingStartTest, AnOpenThatFailsIsLoggedAndNothingBreaks) {
    // A file where the store's folder belongs.
    ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(platform::Paths::library(), true));
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(platform::Paths::library() + "/Lumina",
                                                                        platform::Data::fromString("in the way")));
    setDefault("MMCurrentRunCount", platform::Value(static_cast<std::int64_t>(6)));
    tracker().initializeWithAppID(std::string("app-1"), std::string("1.0"), false);
    tracker().trackEvent("kept");
    ASSERT_TRUE(RunUntil([&] { return log_.contains("*MMT* Failed to create DB path."); }));
    ASSERT_TRUE(RunUntil([&] { return log_.contains("kept in memory: the event store cannot be written now"); }));
    platform::RunLoop::main().runPending();
    EXPECT_EQ(tracker().runID(), kRunID);
    EXPECT_EQ(tracker().runCount(), 7);
    EXPECT_TRUE(tracker().isFirstRun());
    EXPECT_EQ(LuminaAnalyticsManager::intForKey("MMCurrentRunCount"), 7);
    EXPECT_FALSE(tracker().trackedEventDB()->dbOK());
    EXPECT_EQ(tracker().trackedEventDB()->pendingEvents(), 2u);
    // The let-go wakes the writer from its pause between tries (the clock
    // stands still: it would last for ever) and counts what it still held,
    // rather than trying again: counted in tries, not timed.
    const auto writer = tracker().trackedEventDB()->handle();
    ASSERT_TRUE(RunUntil([&] { return writer.failedTries() > 0; }));
    const std::uint64_t tries = writer.failedTries();
    LuminaAnalyticsManager::resetShared();
    EXPECT_EQ(writer.failedTries(), tries) << "the let-go tried again";
    EXPECT_TRUE(log_.contains("2 events could not be stored before the event store closed."));
}

// Work the store took (a change handed over behind an event it cannot
// write) and never ran when it closed is said, as its events are, not
// dropped without a word.
TEST_F(TrackingStartTest, ChangesTheStoreTookAndNeverMadeAreSaidWhenItCloses) {
    ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(platform::Paths::library(), true));
    ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(platform::Paths::library() + "/Lumina",
                                                                        platform::Data::fromString("in the way")));
    tracker().initializeWithAppID(std::string("app-1"), std::string("1.0"), false);
    ASSERT_TRUE(RunUntil([&] { return log_.contains("kept in memory: the event store cannot be written now"); }));
    // Behind the run's start, which stays in memory: never made.
    EXPECT_TRUE(tracker().incrementRunForecastingForAdSlot("slot"));
    tracker().reset();
    LuminaAnalyticsManager::resetShared();
    EXPECT_TRUE(log_.contains("1 events could not be stored before the event store closed."));
    // The increment and the reset at least; a retry of the kept event that
    // the store took meanwhile (as a busy machine's timing has it) is one more.
    int notMade = 0;
    for (const std::string& line : log_.lines()) {
        const auto at = line.find(" changes of the event store were not made before it closed.");
        if (at != std::string::npos) notMade = std::atoi(line.substr(line.rfind(' ', at - 1) + 1).c_str());
    }
    EXPECT_GE(notMade, 2) << ::testing::PrintToString(log_.lines());
}

// The tracker let go while its store still opens: the let-go waits for the
// store's thread to store what was recorded, the run's answer finds no
// tracker to go to, and the events are in the store for the next process.
TEST_F(TrackingStartTest, ATrackerLetGoWhileTheOpenRunsLosesNothing) {
    latch_.hold();
    tracker().initializeWithAppID(std::string("app-1"), std::string("1.0"), false);
    ASSERT_TRUE(RunUntil([&] { return latch_.held() > 0; }));
    tracker().trackEvent("one");
    tracker().trackEvent("two");
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        latch_.release();
    });
    LuminaAnalyticsManager::resetShared();
    releaser.join();
    platform::RunLoop::main().runPending();  // the run's answer: nobody left to take it
    EXPECT_FALSE(tracker().trackingFlag());
    LuminaTrackedEventDatabase next;
    ASSERT_TRUE(next.dbOK());
    const auto stored = testing::QueuedOf(next);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Types(*stored), (std::vector<std::string>{MMRunStartEventKey, "one", "two"}));
    for (const auto& e : *stored) EXPECT_EQ(e.runID, kRunID);
}

}  // namespace
}  // namespace tracking
