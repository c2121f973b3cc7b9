#include <gtest/gtest.h>

#include "platform/testing/Pump.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/KANConstants.h"
#include "analytics/KANGlobalStore.h"
#include "analytics/KANStoreThread.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "analytics/KANTracker.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/foundation/RunLoop.h"

using namespace analytics;
using analytics::testing_support::StoredEvents;
using analytics::testing_support::StoredRecords;
using sim::AnalyticsCollector;
using Reply = AnalyticsCollector::Reply;

namespace {

class TrackerCompletions : public KANTrackerDelegate {
public:
    void trackerDispatchDidComplete(KANTracker&, unsigned dispatched, unsigned failed) override {
        results.emplace_back(dispatched, failed);
    }
    std::vector<std::pair<unsigned, unsigned>> results;
};

class TrackerTest : public analytics::testing_support::CollectorTest {
protected:
    KANTracker& tracker = KANTracker::sharedTracker();
    TrackerCompletions completions;

    // Starting opens the store, disk work kept off the main thread.
    void start(int period = -1) {
        platform::testing::OnWorker([&] { tracker.startTrackerWithAccountID("UA-1234-5", period, &completions); });
    }
    void track(int count, int from = 0) {
        for (int i = from; i < from + count; ++i)
            ASSERT_TRUE(tracker.trackEvent("Radio", "e" + std::to_string(i), std::nullopt, -1)) << i;
    }
    // Dispatches and waits for the end of the dispatch; answers its counts.
    std::pair<unsigned, unsigned> dispatchAndWait() {
        const std::size_t before = completions.results.size();
        EXPECT_TRUE(tracker.dispatch());
        EXPECT_TRUE(pumpUntil([&] { return completions.results.size() > before; }));
        return completions.results.size() > before ? completions.results.back() : std::make_pair(0u, 0u);
    }
    std::vector<std::string> sentActions(std::size_t from = 0) const {
        std::vector<std::string> actions;
        const auto requests = collector.requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const std::string ktme = requests[i].queryValue("ktme").value_or("");
            actions.push_back(ktme.substr(ktme.find('*') + 1, ktme.find(')') - ktme.find('*') - 1));
        }
        return actions;
    }
    static std::vector<std::string> names(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i) out.push_back("e" + std::to_string(i));
        return out;
    }
};

TEST_F(TrackerTest, HitsSurviveRestartUntilSent) {
    collector.replyInTurn({Reply::Status(503), Reply::Ok()});
    start();
    track(3);
    EXPECT_EQ(dispatchAndWait(), std::make_pair(0u, 3u));
    tracker.stopTracker();

    start();  // a new store on the same file
    ASSERT_EQ(StoredEvents(), 3u);
    const std::size_t before = collector.requestCount();
    EXPECT_EQ(dispatchAndWait(), std::make_pair(3u, 0u));
    EXPECT_EQ(sentActions(before), names(0, 3));
    tracker.stopTracker();

    start();
    EXPECT_EQ(StoredEvents(), 0u);
    EXPECT_FALSE(tracker.dispatch());
}

// 45 records: a pipelined batch of 30, then one of 15 on the same connection,
// whatever way the answers are cut and spelt.
TEST_F(TrackerTest, BatchPipelinedOverOneConnectionAndAnsweredInPieces) {
    struct Case {
        const char* name;
        std::size_t pieceBytes;
        bool lowerCaseHeaders;
    };
    const Case cases[] = {
        {"answers written whole", 0, false},
        {"answers in pieces of 7 bytes", 7, false},
        {"lower-case header names, in pieces of 5 bytes", 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collector.clearRequests();
        const std::size_t connections = collector.acceptedConnections();
        collector.setWritePieces(c.pieceBytes, std::chrono::milliseconds(1));
        collector.setScript([&c](const AnalyticsCollector::Request&, std::size_t) { return Reply::Ok(c.lowerCaseHeaders); });
        start();
        track(45);
        EXPECT_EQ(dispatchAndWait(), std::make_pair(45u, 0u));
        EXPECT_EQ(StoredEvents(), 0u);
        EXPECT_EQ(collector.acceptedConnections(), connections + 1);
        EXPECT_EQ(sentActions(), names(0, 45));
        for (const auto& request : collector.requests()) EXPECT_EQ(request.connection, connections + 1);
        EXPECT_TRUE(KANTracker::getPipelineMode());
        tracker.stopTracker();
    }
}

// An answer that says the connection ends turns pipelining off: the rest go
// one to a connection, at most five batches in a dispatch.
TEST_F(TrackerTest, ConnectionCloseOrHttp10TurnsPipeliningOff) {
    const std::pair<const char*, Reply> cases[] = {{"Connection: close", Reply::OkClose()},
                                                   {"HTTP/1.0", Reply::Http10()}};
    for (const auto& [name, cannedReply] : cases) {
        SCOPED_TRACE(name);
        const Reply reply = cannedReply;
        collector.setScript([reply](const AnalyticsCollector::Request&, std::size_t) { return reply; });
        const std::size_t connections = collector.acceptedConnections();
        start();
        track(8);
        EXPECT_EQ(dispatchAndWait(), std::make_pair(5u, 3u));
        EXPECT_EQ(collector.acceptedConnections(), connections + 5);
        EXPECT_FALSE(KANTracker::getPipelineMode());
        EXPECT_EQ(dispatchAndWait(), std::make_pair(3u, 0u));
        EXPECT_EQ(collector.acceptedConnections(), connections + 8);
        tracker.stopTracker();
    }
}

// A collector that takes the requests and never answers: the dispatch ends
// as failed after the time-out, and the next one goes out.
TEST_F(TrackerTest, SilentCollectorTimesOutAndDispatchingGoesOn) {
    collector.replyInTurn({Reply::Silence(), Reply::Ok()});
    start();
    track(2);
    ASSERT_TRUE(tracker.dispatch());
    ASSERT_TRUE(pumpUntil([&] { return collector.requestCount() == 2; }));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(completions.results.empty());
    EXPECT_FALSE(tracker.dispatch());  // still under way

    platform::Clock::advance(KANDataDispatcher::kResponseTimeout);
    ASSERT_TRUE(pumpUntil([&] { return !completions.results.empty(); }));
    EXPECT_EQ(completions.results.back(), std::make_pair(0u, 2u));
    EXPECT_EQ(StoredEvents(), 2u);

    EXPECT_EQ(dispatchAndWait(), std::make_pair(2u, 0u));
    EXPECT_EQ(StoredEvents(), 0u);
}

// Another player (a second process) shares the store's file. However a
// dispatch ends, it deletes the records it sent and gives the others back,
// so the other player's next claim gets them; while the other player holds
// the records, a dispatch here sends none of them and still ends.
TEST_F(TrackerTest, EveryEndOfADispatchGivesItsClaimBackToTheOtherPlayer) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::function<void()> during;  // once the requests are in, before the dispatch's end
        std::vector<std::string> otherGets;
    };
    const std::vector<Case> cases = {
        {"all answered", {Reply::Ok()}, {}, {}},
        {"the collector fails the second", {Reply::Ok(), Reply::Status(503)}, {}, {"e1", "e2"}},
        {"the collector says nothing until the time-out",
         {Reply::Silence()},
         [] { platform::Clock::advance(KANDataDispatcher::kResponseTimeout); },
         {"e0", "e1", "e2"}},
        {"stopped during the dispatch",
         {Reply::Silence()},
         [&] {
             tracker.stopTracker();
             platform::testing::OnWorker([] { KANStoreThread::drain(); });
         },
         {"e0", "e1", "e2"}},
    };
    auto otherClaims = [] {
        return platform::testing::OnWorker([] {
            KANPersistentEventStore other;
            std::vector<std::string> actions;
            for (const auto& e : other.claimEvents().events) actions.push_back(e.action);
            return actions;
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.stopTracker();
        platform::testing::OnWorker([] { KANStoreThread::drain(); });
        for (const char* suffix : {"", "-wal", "-shm"})
            std::remove((KANPersistentEventStore::DefaultPath() + suffix).c_str());
        collector.clearRequests();
        collector.replyInTurn(c.replies);
        completions.results.clear();
        start();
        track(3);
        ASSERT_TRUE(tracker.dispatch());
        ASSERT_TRUE(pumpUntil([&] { return collector.requestCount() == 3; }));
        if (c.during) c.during();
        if (tracker.isStarted()) {
            ASSERT_TRUE(pumpUntil([&] { return !completions.results.empty(); }));
        }
        platform::testing::OnWorker([] { KANStoreThread::drain(); });
        EXPECT_EQ(otherClaims(), c.otherGets);
    }

    // The other player holds the records: nothing is sent here, the dispatch
    // still ends; once the other gives them back, they go from here.
    tracker.stopTracker();
    platform::testing::OnWorker([] { KANStoreThread::drain(); });
    collector.clearRequests();
    collector.replyInTurn({Reply::Ok()});
    start();
    track(2);
    platform::testing::OnWorker([] { KANStoreThread::drain(); });
    auto other = platform::testing::OnWorker([] { return std::make_unique<KANPersistentEventStore>(); });
    const auto held = platform::testing::OnWorker([&] { return other->claimEvents(); });
    ASSERT_EQ(held.events.size(), 5u);  // the last case's three and these two
    EXPECT_EQ(dispatchAndWait(), std::make_pair(0u, 0u));
    EXPECT_EQ(collector.requestCount(), 0u);
    platform::testing::OnWorker([&] { other.reset(); });  // a store let go gives its claim back
    EXPECT_EQ(dispatchAndWait(), std::make_pair(5u, 0u));
    EXPECT_EQ(StoredEvents(), 0u);
}

TEST_F(TrackerTest, HitOnTheWireForAnEventWithCustomVariables) {
    setenv("LC_ALL", "nb_NO.UTF-8", 1);
    start();
    ASSERT_TRUE(tracker.setCustomVariableAtIndex(1, "genre", "rock & roll", kKANVisitorScope));
    ASSERT_TRUE(tracker.setCustomVariableAtIndex(2, "a*b", "x=y"));
    ASSERT_TRUE(tracker.trackEvent("Radio", "Play", std::string("Rock FM"), 7));
    EXPECT_EQ(dispatchAndWait(), std::make_pair(1u, 0u));

    ASSERT_EQ(collector.requestCount(), 1u);
    const auto request = collector.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.path(), "/__ktm.gif");
    // The collector listens on a port of its own, which the Host field names.
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(collector.port()));
    EXPECT_EQ(request.header("User-Agent"), "KestrelAnalytics/1.1 (Phone; U; CPU Phone OS 4.1 like Mac OS X; nb-NO)");
    EXPECT_EQ(request.queryValue("ktme"),
              "5(Radio*Play*Rock FM)(7)8(1!genre*2!a'2b)9(1!rock%20&%20roll*2!x=y)11(1!1*2!3)");
    EXPECT_EQ(request.queryValue("ktmac"), "UA-1234-5");
    EXPECT_EQ(request.queryValue("ktmul"), "nb-NO");
    EXPECT_EQ(request.queryValue("ktmt"), "event");
    EXPECT_EQ(request.queryValue("ktmwv"), "4.5mi");
    EXPECT_EQ(request.queryValue("ktmsr"), "320x480");
    const std::string visitor = *tracker.visitorID();
    const std::string storeID = visitor.substr(0, visitor.find('.'));
    EXPECT_EQ(request.queryValue("ktmcc"), "__ktma=737325." + storeID + ".1800000000.1800000000.1800000000.1");
}

TEST_F(TrackerTest, RecordChecks) {
    platform::Error error;
    EXPECT_FALSE(tracker.trackEvent("Radio", "Play", std::nullopt, -1, &error));
    EXPECT_EQ(error, platform::Error(kKANTrackerErrorDomain, kKANTrackerNotStartedError));

    start();
    struct Case {
        const char* name;
        std::function<bool(platform::Error*)> call;
        std::int64_t code;  // 0: accepted
    };
    const std::string name64(64, 'n'), name65(65, 'n');
    // Limits count characters: two and three bytes each here.
    std::string wide64, wide65, value64;
    for (int i = 0; i < 64; ++i) wide64 += "\xc3\xa9";       // é
    for (int i = 0; i < 64; ++i) value64 += "\xe2\x82\xac";  // €
    wide65 = wide64 + "\xc3\xa9";
    const std::vector<Case> cases = {
        {"page without /", [&](platform::Error* e) { return tracker.trackPageview("home", e); }, kKANInvalidInputError},
        {"empty page", [&](platform::Error* e) { return tracker.trackPageview("", e); }, kKANInvalidInputError},
        {"page", [&](platform::Error* e) { return tracker.trackPageview("/home", e); }, 0},
        {"empty category and action",
         [&](platform::Error* e) { return tracker.trackEvent("", "", std::nullopt, -1, e); }, 0},
        {"slot 0", [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(0, "n", "v", e); },
         kKANInvalidInputError},
        {"slot 6", [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(6, "n", "v", e); },
         kKANInvalidInputError},
        {"65-character name",
         [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, name65, "v", e); }, kKANInvalidInputError},
        {"64-character name", [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, name64, "v", e); },
         0},
        {"64 two-byte characters",
         [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, wide64, "v", e); }, 0},
        {"65 two-byte characters",
         [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, wide65, "v", e); },
         kKANInvalidInputError},
        {"64 three-byte characters of value",
         [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, "n", value64, e); }, 0},
        {"65-character value",
         [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, "n", name65, e); },
         kKANInvalidInputError},
        {"scope 0", [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, "n", "v", 0, e); },
         kKANInvalidInputError},
        {"scope 4", [&](platform::Error* e) { return tracker.setCustomVariableAtIndex(1, "n", "v", 4, e); },
         kKANInvalidInputError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Error e(kKANTrackerErrorDomain, 1);  // cleared first
        EXPECT_EQ(c.call(&e), c.code == 0);
        EXPECT_EQ(e, c.code == 0 ? platform::Error() : platform::Error(kKANTrackerErrorDomain, c.code));
    }
    const auto stored = StoredRecords();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].category, kKANPageviewEventCategory);
    EXPECT_EQ(stored[0].action, "/home");
}

TEST_F(TrackerTest, FiveHundredRecordsPerStart) {
    start();
    track(500);
    platform::Error error;
    EXPECT_FALSE(tracker.trackEvent("Radio", "e500", std::nullopt, -1, &error));
    EXPECT_EQ(error, platform::Error(kKANTrackerErrorDomain, kKANEventsPerSessionLimitError));
    tracker.stopTracker();
    start();
    EXPECT_TRUE(tracker.trackEvent("Radio", "again", std::nullopt, -1));
    EXPECT_EQ(StoredEvents(), 501u);
}

TEST_F(TrackerTest, VariablesTravelWithTheNextRecordOnly) {
    start();
    ASSERT_TRUE(tracker.setCustomVariableAtIndex(2, "first", "1"));
    ASSERT_TRUE(tracker.setCustomVariableAtIndex(2, "second", "2"));
    track(2);
    const auto stored = StoredRecords();
    ASSERT_EQ(stored.size(), 2u);
    KANCustomVariableBuffer expected;
    expected.addCustomVariable(KANCustomVariable(2, "second", "2", kKANPageScope));
    EXPECT_EQ(stored[0].customVariableBuffer, expected);
    EXPECT_FALSE(stored[1].hasCustomVariables());
}

// The dispatch timer: started by a positive period, stopped by an empty
// dispatch until the next record, and firing on platform time.
TEST_F(TrackerTest, DispatchTimer) {
    start(-1);
    EXPECT_FALSE(tracker.isTimerRunning());
    start(10);
    EXPECT_TRUE(tracker.isTimerRunning());

    track(1);
    platform::Clock::advance(10);
    ASSERT_TRUE(pumpUntil([&] { return !completions.results.empty(); }));
    EXPECT_EQ(completions.results.back(), std::make_pair(1u, 0u));

    platform::Clock::advance(10);  // nothing stored: the timer rests
    pumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(tracker.isTimerRunning());
    track(1, 1);
    EXPECT_TRUE(tracker.isTimerRunning());
    tracker.stopTracker();

    start(0);
    start(10);
    EXPECT_FALSE(tracker.isTimerRunning());
}

// The global store's parameters describe the started tracker, and nothing
// while it is stopped.
TEST_F(TrackerTest, GlobalStoreParametersFollowTheTracker) {
    auto& store = KANGlobalStore::sharedGlobalStore();
    EXPECT_EQ(store.parameters(), platform::Value::dict({}));
    start();
    const platform::Value parameters = store.parameters();
    EXPECT_EQ(parameters, platform::Value::dict({{"ga_hid", store.hitID()},
                                                 {"ga_sid", *tracker.sessionID()},
                                                 {"ga_vid", *tracker.visitorID()},
                                                 {"ga_fc", 1},
                                                 {"ga_wpids", "UA-1234-5"}}));
    EXPECT_FALSE(store.hitID().empty());
    EXPECT_EQ(store.hitID().find_first_not_of("0123456789"), std::string::npos);
    tracker.stopTracker();
    EXPECT_EQ(store.parameters(), platform::Value::dict({}));
}

}  // namespace

// A start whose store opens slowly (held on a latch on the starting worker)
// holds no caller on the main thread: the main loop's timer fires, and every
// call there answers at once, as before a start; once the open ends the
// tracker is started and records.
TEST_F(TrackerTest, AStartWhoseStoreOpensSlowlyHoldsNoCallerOnTheMainThread) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    KANPersistentEventStore::SetOpenGateForTesting([&] {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    auto release = [&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    };
    std::thread starter([&] { tracker.startTrackerWithAccountID("UA-1234-5", -1, &completions); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    // Should a call below wait for the open, the latch is let go after a
    // while so that the test fails rather than hangs.
    bool asked = false, rescued = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(5), [&] { return asked; })) return;
        rescued = released = true;
        changed.notify_all();
    });
    int ticks = 0;
    auto timer = platform::Timer::scheduled(1, true, [&](platform::Timer&) { ++ticks; });
    for (int i = 0; i < 3; ++i) {
        platform::Clock::advance(1);
        platform::RunLoop::main().runPending();
    }
    timer->invalidate();
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(tracker.isStarted());
    EXPECT_FALSE(tracker.dispatch());
    EXPECT_EQ(tracker.accountID(), std::nullopt);
    platform::Error error;
    EXPECT_FALSE(tracker.trackEvent("Radio", "early", std::nullopt, -1, &error));
    EXPECT_EQ(error.code, kKANTrackerNotStartedError);
    {
        std::lock_guard lock(mutex);
        asked = true;
        EXPECT_FALSE(rescued) << "a call on the main thread waited for the open";
    }
    changed.notify_all();
    watchdog.join();
    release();
    starter.join();
    KANPersistentEventStore::SetOpenGateForTesting({});
    EXPECT_TRUE(tracker.isStarted());
    track(1);
    EXPECT_EQ(dispatchAndWait(), std::make_pair(1u, 0u));
    EXPECT_EQ(sentActions(), names(0, 1));
}

// The owner stops the tracker (and lets its delegate go) while a start on a
// worker still opens the store: the start must not come to life afterwards
// with the delegate it was given, a dispatch timer and records accepted.
TEST_F(TrackerTest, AStopWhileTheStartOpensItsStoreEndsThatStart) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    KANPersistentEventStore::SetOpenGateForTesting([&] {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    });
    auto gone = std::make_unique<TrackerCompletions>();
    std::thread starter([&] { tracker.startTrackerWithAccountID("UA-1234-5", 10, gone.get()); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    platform::LogCapture log;
    tracker.stopTracker();
    gone.reset();  // as the owner may once the tracker is stopped
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    starter.join();
    KANPersistentEventStore::SetOpenGateForTesting({});
    EXPECT_FALSE(tracker.isStarted());
    EXPECT_FALSE(tracker.isTimerRunning());
    EXPECT_TRUE(log.contains("a start was given up: the tracker was stopped while it opened the store"));
    platform::Error error;
    EXPECT_FALSE(tracker.trackEvent("Radio", "late", std::nullopt, -1, &error));
    EXPECT_EQ(error.code, kKANTrackerNotStartedError);
    // A start after the stop starts as ever.
    start();
    EXPECT_TRUE(tracker.isStarted());
}

namespace {

// Holds the store's thread until released: while held, every call the main
// thread makes must answer at once. A call that waited for the store would
// show as a hold that ran out (10 s), never as a hang.
class StoreThreadHold {
public:
    void hold() {
        auto state = state_;
        KANStoreThread::perform([state] {
            std::unique_lock lock(state->mutex);
            state->holding = true;
            state->changed.notify_all();
            state->ranOut = !state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->released; });
        });
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->holding; });
    }
    // Lets the store's thread go and waits (on a worker) for the work queued meanwhile.
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
        platform::testing::OnWorker([] { KANStoreThread::drain(); });
        EXPECT_FALSE(state_->ranOut) << "a call on the main thread waited for the store's thread";
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false, released = false, ranOut = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::vector<std::string> StoredActions() {
    std::vector<std::string> actions;
    for (const auto& event : analytics::testing_support::StoredRecords()) actions.push_back(event.action);
    return actions;
}

void RemoveStoreFiles() {
    const std::string path = KANPersistentEventStore::DefaultPath();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

void CopyFile(const std::string& from, const std::string& to) {
    std::remove(to.c_str());
    std::ifstream in(from, std::ios::binary);
    if (!in) return;
    std::ofstream(to, std::ios::binary) << in.rdbuf();
}

}  // namespace

// Every path of the hit store, through the tracker: each statement runs on
// the store's thread (none on the main thread), in the order the calls were
// made, with the results the store gave when it ran on the caller; the main
// thread's calls answer while the store's thread is busy; a store let go
// with work queued finishes that work first.
TEST_F(TrackerTest, EveryStorePathRunsOnTheStoresThreadInOrder) {
    const KANCustomVariable plan(1, "plan", "free", kKANVisitorScope);
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"records and their variables, stored in order while the store's thread is busy",
         [&] {
             start();
             StoreThreadHold hold;
             hold.hold();
             ASSERT_TRUE(tracker.setCustomVariableAtIndex(1, "plan", "free", kKANVisitorScope));
             track(3);
             EXPECT_EQ(tracker.getVisitorCustomVarAtIndex(1), "free");  // known at once
             EXPECT_EQ(tracker.getVisitorCustomVarAtIndex(2), std::nullopt);
             hold.release();
             EXPECT_EQ(StoredActions(), names(0, 3));
             const auto stored = StoredRecords();
             ASSERT_EQ(stored.size(), 3u);
             ASSERT_TRUE(stored[0].customVariableBuffer);
             EXPECT_EQ(stored[0].customVariableBuffer->customVariableAt(1), plan);
             EXPECT_FALSE(stored[1].hasCustomVariables());
         }},
        {"session and visitor as the store has them",
         [&] {
             start();
             const auto store = tracker.store();
             const auto fromStore = platform::testing::OnWorker([&] {
                 return KANStoreThread::run([&] { return std::make_pair(store->visitorID(), store->sessionID()); });
             });
             EXPECT_EQ(tracker.visitorID(), fromStore.first);
             EXPECT_EQ(tracker.sessionID(), fromStore.second);
         }},
        {"a store let go with records queued keeps them, and the next start reads them and the visitor variables",
         [&] {
             start();
             const std::string visitor = *tracker.visitorID();
             StoreThreadHold hold;
             hold.hold();
             ASSERT_TRUE(tracker.setCustomVariableAtIndex(1, "plan", "free", kKANVisitorScope));
             track(2);
             tracker.stopTracker();  // at once, the two records still queued
             hold.release();
             start();
             EXPECT_EQ(tracker.visitorID(), visitor);
             EXPECT_EQ(tracker.getVisitorCustomVarAtIndex(1), "free");
             EXPECT_EQ(StoredEvents(), 2u);
             // The first record after a start inherits the visitor variables.
             track(1, 2);
             const auto stored = StoredRecords();
             ASSERT_EQ(stored.size(), 3u);
             EXPECT_EQ(stored[2].action, "e2");
             ASSERT_TRUE(stored[2].customVariableBuffer);
             EXPECT_EQ(stored[2].customVariableBuffer->customVariableAt(1), plan);
         }},
        {"a dispatch reads, sends and deletes in order",
         [&] {
             start();
             track(3);
             StoreThreadHold hold;
             hold.hold();
             const std::size_t before = completions.results.size();
             EXPECT_TRUE(tracker.dispatch());   // the read is queued
             EXPECT_FALSE(tracker.dispatch());  // under way
             track(1, 3);                       // after the read, as the calls came: left for the next
             hold.release();
             ASSERT_TRUE(pumpUntil([&] { return completions.results.size() > before; }));
             EXPECT_EQ(completions.results.back(), std::make_pair(3u, 0u));
             EXPECT_EQ(sentActions(), names(0, 3));
             EXPECT_EQ(StoredActions(), names(3, 4));
             EXPECT_EQ(dispatchAndWait(), std::make_pair(1u, 0u));
             EXPECT_EQ(sentActions(), names(0, 4));
             EXPECT_EQ(StoredEvents(), 0u);
             EXPECT_FALSE(tracker.dispatch());  // nothing left
         }},
        {"a dispatch whose read comes back after a stop sends nothing and keeps the records",
         [&] {
             start();
             track(2);
             StoreThreadHold hold;
             hold.hold();
             EXPECT_TRUE(tracker.dispatch());
             tracker.stopTracker();
             hold.release();
             pumpFor(std::chrono::milliseconds(50));
             EXPECT_EQ(collector.requestCount(), 0u);
             start();
             EXPECT_EQ(StoredActions(), names(0, 2));
             EXPECT_EQ(dispatchAndWait(), std::make_pair(2u, 0u));
         }},
        {"a crashed store's records are read by the next start; a log without its file is dropped",
         [&] {
             const std::string path = KANPersistentEventStore::DefaultPath();
             start();
             track(2);
             // The files as a crash now would leave them (the records in the log).
             platform::testing::OnWorker([&] {
                 KANStoreThread::run([&] {
                     for (const char* suffix : {"", "-wal"}) CopyFile(path + suffix, path + ".crashed" + suffix);
                 });
             });
             tracker.stopTracker();
             platform::testing::OnWorker([] { KANStoreThread::drain(); });
             RemoveStoreFiles();
             for (const char* suffix : {"", "-wal"}) {
                 CopyFile(path + ".crashed" + suffix, path + suffix);
                 std::remove((path + ".crashed" + suffix).c_str());
             }
             start();
             EXPECT_EQ(StoredActions(), names(0, 2));
             EXPECT_EQ(dispatchAndWait(), std::make_pair(2u, 0u));
             track(1, 2);
             tracker.stopTracker();
             platform::testing::OnWorker([&] {
                 KANStoreThread::run([&] { CopyFile(path + "-wal", path + ".stale-wal"); });
             });
             RemoveStoreFiles();
             CopyFile(path + ".stale-wal", path + "-wal");
             std::remove((path + ".stale-wal").c_str());
             start();
             EXPECT_EQ(StoredEvents(), 0u);
             EXPECT_FALSE(tracker.dispatch());
         }},
    };

    std::vector<std::string> violations;
    const auto previous = platform::SetMainThreadViolationHandler(
        [&](std::string_view what) { violations.emplace_back(what); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.stopTracker();
        platform::testing::OnWorker([] { KANStoreThread::drain(); });
        RemoveStoreFiles();
        collector.clearRequests();
        violations.clear();
        c.run();
        tracker.stopTracker();
        platform::testing::OnWorker([] { KANStoreThread::drain(); });
        EXPECT_TRUE(violations.empty()) << violations.front();
    }
    platform::SetMainThreadViolationHandler(previous);
}
