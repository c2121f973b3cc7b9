#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "platform/testing/Pump.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

// 2027-01-15 10:20:00 UTC; the tests run in UTC so hours and days are fixed.
constexpr double kNoon = 1800008400.0;

class TrackedEventDatabaseTest : public testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        setEnv("TZ", "UTC");
        tzset();
        setDefault("LuminaLogLevel", "VERBOSE");
        platform::Clock::useManualTime(kNoon);
    }
    void TearDown() override {
        platform::Clock::useRealTime();
        TrackingTest::TearDown();
        tzset();
    }
    static LuminaTrackedEvent Make(const std::string& type, double at = kNoon) {
        LuminaTrackedEvent e;
        e.eventType = type;
        e.timestamp = platform::Date::fromTimeIntervalSince1970(at);
        e.connStatus = "WiFiConnected";
        e.runID = 1000;
        return e;
    }
    static int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

TEST_F(TrackedEventDatabaseTest, EventsRoundTripWithTheirValues) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        ASSERT_TRUE(db.dbOK());
        LuminaTrackedEvent ad = Make("MMAdViewed");
        ad.adID = "ad-7";
        ad.adExit = 3;
        ad.userCount = 4;
        ad.userDuration = 12;
        ad.location = TrackedLocation{40.5, -73.25, 12, 65, 10};
        // Values that broke the old quote fix-up: " = ", quotes, semicolons, line ends.
        ad.stringValues = {{"MMAdSlot", "banner"}, {"tricky", "a = \"b\";\nc = d"}, {"quote", "it's"}};
        ad.numericValues = {{"n", 2.5}};
        ad.durationValues = {{"d", 7}};
        ad.userDict = {{"k", "v v"}};
        ad.breadcrumbs = {{"http://a/", 10}, {"MMEmbeddedBrowserClosed", 70}};
        ad.adChildAdID = "child";
        ad.adIsAClone = true;
        ASSERT_TRUE(db.insertTrackedEventToQueue(ad));
        LuminaTrackedEvent plain = Make("MMRunStartEvent");  // no ad id, no location
        ASSERT_TRUE(db.insertTrackedEventToQueue(plain));

        const auto events = db.retrieveQueuedEvents();
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 2u);
        const LuminaTrackedEvent& back = (*events)[0];
        EXPECT_EQ(back.eventID, ad.eventID);
        EXPECT_EQ(back.adID, "ad-7");
        EXPECT_EQ(back.adExit, 3);
        EXPECT_EQ(back.userCount, 4);
        EXPECT_EQ(back.userDuration, 12u);
        EXPECT_EQ(back.location, ad.location);
        EXPECT_EQ(back.stringValues, ad.stringValues);
        EXPECT_EQ(back.numericValues, ad.numericValues);
        EXPECT_EQ(back.durationValues, ad.durationValues);
        EXPECT_EQ(back.userDict, ad.userDict);
        EXPECT_EQ(back.breadcrumbs, ad.breadcrumbs);
        EXPECT_EQ(back.adChildAdID, "child");
        EXPECT_EQ(back.adParentAdID, "(null)");
        EXPECT_TRUE(back.adIsAClone);
        EXPECT_EQ(back.timestamp->timeIntervalSince1970(), kNoon);

        const LuminaTrackedEvent& none = (*events)[1];
        EXPECT_EQ(none.adID, "(null)");
        EXPECT_FALSE(none.isAdEvent());
        // An absent location stays absent: no position goes on the wire.
        EXPECT_FALSE(none.location);
        EXPECT_FALSE(none.eventRecord().latIsSet());

        EXPECT_EQ(db.retrieveQueuedPartialAdEvents(true)->size(), 1u);
        EXPECT_EQ((*db.retrieveQueuedPartialAdEvents(false))[0].eventType, "MMRunStartEvent");
    });
}

TEST_F(TrackedEventDatabaseTest, FirstOfPeriodFlagsAndCounts) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaAnalyticsManager::sharedInstance().setIsFirstRun(true);
        {
            LuminaTrackedEventDatabase db;
            for (int i = 0; i < 2; ++i) {
                LuminaTrackedEvent e = Make("tap", kNoon + i);
                ASSERT_TRUE(db.insertTrackedEventToQueue(e));
                EXPECT_TRUE(e.isFirstForMonth && e.isFirstForDay && e.isFirstForHour);
                EXPECT_EQ(e.countForHour, 1);
                EXPECT_EQ(e.isFirstEver, i == 0);
            }
        }
        LuminaAnalyticsManager::sharedInstance().setIsFirstRun(false);
        LuminaTrackedEventDatabase db;  // the statistics come back from the table
        struct Case {
            const char* name;
            double at;
            bool firstHour, firstDay;
            int hour, day, month;
        } cases[] = {
            {"same hour", kNoon + 60, false, false, 2, 2, 2},
            {"next hour", kNoon + 3600, true, false, 1, 3, 3},
            {"next day", kNoon + 86400, true, true, 1, 1, 4},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            LuminaTrackedEvent e = Make("tap", c.at);
            ASSERT_TRUE(db.insertTrackedEventToQueue(e));
            EXPECT_FALSE(e.isFirstEver);
            EXPECT_FALSE(e.isFirstForMonth);
            EXPECT_EQ(e.isFirstForHour, c.firstHour);
            EXPECT_EQ(e.isFirstForDay, c.firstDay);
            EXPECT_EQ(e.countForHour, c.hour);
            EXPECT_EQ(e.countForDay, c.day);
            EXPECT_EQ(e.countForMonth, c.month);
        }
    });
}

TEST_F(TrackedEventDatabaseTest, AFailedInsertRollsBackAndLaterEventsAreStored) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaAnalyticsManager::sharedInstance().setIsFirstRun(false);
        LuminaTrackedEventDatabase db;
        LuminaTrackedEvent first = Make("tap");
        ASSERT_TRUE(db.insertTrackedEventToQueue(first));
        // The statistics row cannot be written: the event's insert must not stay behind.
        ASSERT_EQ(Exec(db.database(), "CREATE TRIGGER refuse BEFORE UPDATE ON eventMaxTimestamps BEGIN "
                                      "SELECT RAISE(ABORT, 'refused'); END;"),
                  SQLITE_OK);
        LuminaTrackedEvent second = Make("tap", kNoon + 5);
        EXPECT_FALSE(db.insertTrackedEventToQueue(second));
        EXPECT_TRUE(log_.contains("*MMT* insertTrackedEventToQueue insert failed: 'refused'"));
        EXPECT_EQ(db.retrieveQueuedEvents()->size(), 1u);
        EXPECT_EQ(db.mostRecentEvents().at("tap").countForHour, 1);  // untouched by the failure
        EXPECT_TRUE(sqlite3_get_autocommit(db.database()));

        ASSERT_EQ(Exec(db.database(), "DROP TRIGGER refuse;"), SQLITE_OK);
        LuminaTrackedEvent third = Make("tap", kNoon + 6);
        EXPECT_TRUE(db.insertTrackedEventToQueue(third));
        EXPECT_EQ(third.countForHour, 2);
        EXPECT_EQ(db.retrieveQueuedEvents()->size(), 2u);
    });
}

TEST_F(TrackedEventDatabaseTest, AcknowledgementTakesOnlyDecimalIds) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        LuminaTrackedEvent a = Make("a"), b = Make("b");
        ASSERT_TRUE(db.insertTrackedEventToQueue(a));
        ASSERT_TRUE(db.insertTrackedEventToQueue(b));
        EXPECT_TRUE(db.updateEventsAsBroadcast({}));
        // An id that is SQL text would mark every row; it is left out.
        EXPECT_TRUE(db.updateEventsAsBroadcast({std::to_string(a.eventID), "0) OR (1=1", "-1", "12a"}));
        EXPECT_TRUE(log_.contains("*MMT* updateEventsAsBroadcast skipped an event id that is not a number: '0) OR (1=1'"));
        const auto left = db.retrieveQueuedEvents();
        ASSERT_EQ(left->size(), 1u);
        EXPECT_EQ((*left)[0].eventID, b.eventID);
        EXPECT_TRUE(db.deleteBroadcastEvents());
        EXPECT_TRUE(db.deleteAllEvents());
        EXPECT_TRUE(db.retrieveQueuedEvents()->empty());
    });
}

TEST_F(TrackedEventDatabaseTest, EventIdsAreRowIdsUniqueAcrossProcesses) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        // One process queues a burst; the next, started at once, queues more. The
        // ids come from the store, so none repeats and acknowledging the first
        // process's events leaves the second's queued.
        std::vector<std::string> firstIDs;
        {
            LuminaTrackedEventDatabase db;
            for (int i = 0; i < 5; ++i) {
                LuminaTrackedEvent e = Make("burst");
                ASSERT_TRUE(db.insertTrackedEventToQueue(e));
                EXPECT_EQ(e.eventID, static_cast<std::uint32_t>(e.dbID));
                firstIDs.push_back(std::to_string(e.eventID));
            }
        }
        LuminaAnalyticsManager::resetShared();  // another process, the same second
        {
            LuminaTrackedEventDatabase db;
            std::vector<std::uint32_t> secondIDs;
            for (int i = 0; i < 3; ++i) {
                LuminaTrackedEvent e = Make("next");
                ASSERT_TRUE(db.insertTrackedEventToQueue(e));
                secondIDs.push_back(e.eventID);
            }
            for (auto id : secondIDs) {
                EXPECT_EQ(std::count(firstIDs.begin(), firstIDs.end(), std::to_string(id)), 0) << id;
            }
            ASSERT_TRUE(db.updateEventsAsBroadcast(firstIDs));
            const auto left = db.retrieveQueuedEvents();
            ASSERT_EQ(left->size(), 3u);
            for (const auto& e : *left) EXPECT_EQ(e.eventType, "next");
            EXPECT_EQ((*left)[0].eventID, secondIDs[0]);
        }
        // Deleted rows do not give their ids back.
        LuminaTrackedEventDatabase db;  // deletes the acknowledged rows on opening
        ASSERT_TRUE(db.deleteAllEvents());
        LuminaTrackedEvent later = Make("later");
        ASSERT_TRUE(db.insertTrackedEventToQueue(later));
        EXPECT_EQ(later.eventID, 9u);
    });
}

TEST_F(TrackedEventDatabaseTest, AcknowledgedRowsAreMarkedByRow) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        ASSERT_EQ(Exec(db.database(), "PRAGMA synchronous = OFF;"), SQLITE_OK);  // 520 commits, not 520 disk syncs
        std::vector<std::int32_t> rows;
        for (int i = 0; i < 520; ++i) {  // more than one statement's worth
            LuminaTrackedEvent e = Make("tap");
            ASSERT_TRUE(db.insertTrackedEventToQueue(e));
            if (i != 300) rows.push_back(e.dbID);
        }
        EXPECT_TRUE(db.updateRowsAsBroadcast({}));
        ASSERT_TRUE(db.updateRowsAsBroadcast(rows));
        const auto left = db.retrieveQueuedEvents();
        ASSERT_EQ(left->size(), 1u);
        EXPECT_EQ((*left)[0].dbID, 301);
    });
}

TEST_F(TrackedEventDatabaseTest, AnotherConnectionWritingDelaysAnInsertWithoutLosingIt) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        ASSERT_TRUE(db.dbOK());  // the store's thread has made the file
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(LuminaTrackedEventDatabase::pathForDatabase("MMTracking", "Lumina/MMTracking").c_str(),
                               &other),
                  SQLITE_OK);
        // A reader does not hold a writer up (the store keeps a write-ahead log).
        ASSERT_EQ(Exec(other, "BEGIN; SELECT count(*) FROM v2TrackedEvents;"), SQLITE_OK);
        LuminaTrackedEvent beside = Make("tap");
        EXPECT_TRUE(db.insertTrackedEventToQueue(beside));
        Exec(other, "COMMIT;");

        // A write transaction holds the lock until it ends.
        auto beginWriting = [&] { ASSERT_EQ(Exec(other, "BEGIN IMMEDIATE;"), SQLITE_OK); };
        // The writer ends while the insert waits: the event is stored.
        beginWriting();
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Exec(other, "COMMIT;");
        });
        LuminaTrackedEvent waited = Make("tap", kNoon + 1);
        EXPECT_TRUE(db.insertTrackedEventToQueue(waited));
        release.join();
        EXPECT_EQ(db.retrieveQueuedEvents()->size(), 2u);

        // A writer that does not end: the insert on the caller gives up and says so.
        db.setBusyTimeout(20);
        beginWriting();
        LuminaTrackedEvent refused = Make("tap", kNoon + 2);
        EXPECT_FALSE(db.insertTrackedEventToQueue(refused));
        EXPECT_TRUE(log_.contains("*MMT* insertTrackedEventToQueue insert failed: 'database is locked'"));
        EXPECT_TRUE(sqlite3_get_autocommit(db.database()));

        // Handed to the store's writer instead, the caller goes on at once and the
        // event waits in memory, tried again, until the store can be written.
        LuminaTrackedEvent kept = Make("kept", kNoon + 3);
        std::atomic<bool> written{false};
        db.queueTrackedEvent(kept, [&](const LuminaTrackedEvent&) { written = true; });
        EXPECT_EQ(db.pendingEvents(), 1u);
        EXPECT_FALSE(db.flushQueuedEvents(30));  // answers once the writer has found the store locked
        EXPECT_TRUE(log_.contains("Event \"kept\" kept in memory: the event store cannot be written now; it is tried again."));
        Exec(other, "COMMIT;");
        sqlite3_close(other);
        // The writer's pause between tries runs on the platform clock.
        platform::Clock::advance(LuminaTrackedEventDatabase::kRetryLongestSeconds);
        EXPECT_TRUE(db.flushQueuedEvents(30));
        EXPECT_TRUE(written);
        const auto events = db.retrieveQueuedEvents();
        ASSERT_EQ(events->size(), 3u);
        EXPECT_EQ(events->back().eventType, "kept");
    });
}

// An upload's claim is made after the events handed to the writer are
// stored: the writer's try failing against another connection's lock (held
// past its busy time-out, then released) makes the claim wait for the next
// try, not go on without the event.
TEST_F(TrackedEventDatabaseTest, AnUploadClaimsTheEventsHandedOverThroughAFailedTry) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        ASSERT_TRUE(db.dbOK());  // the store's thread has made the file
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(LuminaTrackedEventDatabase::pathForDatabase("MMTracking", "Lumina/MMTracking").c_str(),
                               &other),
                  SQLITE_OK);
        LuminaTrackedEvent before = Make("before");
        ASSERT_TRUE(db.insertTrackedEventToQueue(before));
        ASSERT_EQ(Exec(other, "BEGIN IMMEDIATE;"), SQLITE_OK);
        db.queueTrackedEvent(Make("handed", kNoon + 1));
        // The lock ends once the writer has failed a try; its pause before
        // the next runs on the platform clock.
        std::thread release([&] {
            db.flushQueuedEvents(30);
            Exec(other, "COMMIT;");
            platform::Clock::advance(LuminaTrackedEventDatabase::kRetryLongestSeconds);
        });
        const auto claim = db.claimQueuedEvents({});
        release.join();
        sqlite3_close(other);
        ASSERT_TRUE(claim);
        LuminaTrackedEventDatabase::QueueFilter mine;
        mine.claim = *claim;
        const auto events = db.queuedEvents(mine);
        ASSERT_TRUE(events);
        std::vector<std::string> claimed;
        for (const auto& e : *events) claimed.push_back(e.eventType.value_or(""));
        EXPECT_EQ(claimed, (std::vector<std::string>{"before", "handed"}));
    });
}

// The writer lives as long as the store: events handed over by several
// threads at once, while another asks the store to flush, are all stored
// when the store closes without a flush of its own, and a store closed
// before any event came ends its writer too.
TEST_F(TrackedEventDatabaseTest, EventsHandedOverFromManyThreadsAreStoredWhenTheStoreCloses) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        { LuminaTrackedEventDatabase unused; }
        constexpr int kThreads = 8;
        constexpr int kEach = 20;
        {
            LuminaTrackedEventDatabase db;
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&db, &go, t] {
                    while (!go) std::this_thread::yield();
                    for (int i = 0; i < kEach; ++i) db.queueTrackedEvent(Make("t" + std::to_string(t), kNoon + i));
                });
            }
            go = true;
            db.flushQueuedEvents(0.001);
            EXPECT_LE(db.pendingEvents(), std::size_t(kThreads * kEach));
            for (auto& thread : threads) thread.join();
        }
        LuminaTrackedEventDatabase reopened;
        const auto count = reopened.countQueuedEvents({});
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, kThreads * kEach);
    });
}

// A store being destroyed takes no more work, from any thread, and starts
// nothing: every way of handing it work races its destructor, from the
// writer's own jobs and reports (which run while it closes) and from another
// thread through a handle (which outlives the store). What was taken before
// is done (each event stored, each job run); what comes once the store began
// to close is refused and counted as not stored; and the store ends without
// waiting for a sender that never stops.
TEST_F(TrackedEventDatabaseTest, EveryWayOfHandingWorkOverRacesTheStoresEnd) {
    using Store = LuminaTrackedEventDatabase;
    using Done = std::function<void()>;
    // Each hands one piece of work over, whose `done` runs on the writer once
    // it is done; false when the store refused it. From the writer, each
    // piece done hands the next over; from another thread, a handle hands
    // them over one after another.
    using OnStore = std::function<bool(Store&, Done)>;
    using OnHandle = std::function<bool(const Store::Handle&, Done)>;
    struct Path {
        const char* name;
        bool event;  // hands over events: a refused one is an event not stored
        OnStore fromWriter;
        OnHandle fromThread;
    };
    const Path paths[] = {
        {"an event, handed on by its report", true,
         [](Store& db, Done done) {
             return db.queueTrackedEvent(Make("raced"), [done](const LuminaTrackedEvent&) { done(); });
         },
         {}},
        {"a job, handed on by itself", false, [](Store& db, Done done) { return db.performOnWriter(done); }, {}},
        {"a run's start, handed on once counted", false,
         [](Store& db, Done done) {
             return db.startRun({1000, 1}, false, 0, [done](Store::RunStamp) { done(); });
         },
         {}},
        {"a run's confirmation", false,
         [](Store& db, Done done) { return db.confirmRun() && db.performOnWriter(done); }, {}},
        {"an event from another thread", true, {},
         [](const Store::Handle& handle, Done done) {
             return handle.queueTrackedEvent(Make("raced"), [done](const LuminaTrackedEvent&) { done(); });
         }},
        {"a job from another thread", false, {},
         [](const Store::Handle& handle, Done done) {
             return handle.performOnWriter([done](Store&) { done(); });
         }},
    };
    constexpr int kRounds = 10;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        for (int round = 0; round < kRounds && !HasFailure(); ++round) {
            SCOPED_TRACE(round);
            if (path.event) platform::testing::OnWorker([] { Store().deleteAllEvents(); });
            log_.clear();
            struct Count {
                std::atomic<int> taken{0};
                std::atomic<int> refused{0};
                std::atomic<int> done{0};
            };
            auto count = std::make_shared<Count>();
            auto store = std::make_unique<Store>();
            const auto offer = [&count](bool taken) { ++(taken ? count->taken : count->refused); };
            if (path.fromWriter) {
                auto next = std::make_shared<Done>();
                *next = [db = store.get(), count, offer, again = std::weak_ptr<Done>(next), hand = path.fromWriter] {
                    ++count->done;
                    if (auto following = again.lock()) offer(hand(*db, *following));
                };
                offer(path.fromWriter(*store, *next));
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (count->done < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
                ASSERT_GE(count->done.load(), 3) << "the writer did not take the work in 20 s";
                // The end closes the intake before it waits for the writer:
                // the sender, which hands on more work each time its last
                // piece is done, is refused once (counted below) and the
                // wait ends with the writer's queue, not at its limit.
                store.reset();
                next.reset();
            } else {
                const Store::Handle handle = store->handle();
                const Done done = [count] { ++count->done; };
                std::atomic<bool> started{false};
                std::thread sender([&] {
                    bool taken;
                    do {
                        taken = path.fromThread(handle, done);
                        offer(taken);
                        started = true;
                        // One piece at a time, so that what was taken is done
                        // within the store's end, however loaded the machine.
                        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                        while (taken && count->done < count->taken && std::chrono::steady_clock::now() < limit) {
                            std::this_thread::yield();
                        }
                    } while (taken);
                });
                while (!started) std::this_thread::yield();
                store.reset();
                sender.join();
                // The store gone, its handle still refuses aloud.
                EXPECT_FALSE(path.fromThread(handle, done));
            }
            EXPECT_EQ(count->done.load(), count->taken.load()) << "work taken and never done";
            EXPECT_EQ(count->refused.load(), 1);
            if (path.event) {
                const auto stored = platform::testing::OnWorker([] { return Store().countQueuedEvents({}); });
                ASSERT_TRUE(stored);
                EXPECT_EQ(*stored, count->taken.load());
                EXPECT_TRUE(log_.contains("Event \"raced\" lost: the event store is closing."));
                // Refused on the writer, before the store's end counts it. (Another
                // thread's refusal may come after the count, and is logged alone.)
                if (path.fromWriter) {
                    EXPECT_TRUE(log_.contains("1 events could not be stored before the event store closed."))
                        << ::testing::PrintToString(log_.lines());
                }
            } else {
                EXPECT_TRUE(log_.contains("a reading of the event store was refused: the store is closing"));
            }
        }
    }
}

// Two connections, as two processes sharing the store, count one type on
// from each other's events and keep one statistics row for it; rows doubled
// by an older version are folded into the latest when the store opens.
TEST_F(TrackedEventDatabaseTest, ConnectionsSharingTheStoreCountOnFromEachOther) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaAnalyticsManager::sharedInstance().setIsFirstRun(false);
        LuminaTrackedEventDatabase one;
        LuminaTrackedEventDatabase two;
        std::vector<int> counts;
        for (int i = 0; i < 4; ++i) {
            LuminaTrackedEvent e = Make("tap", kNoon + i);
            ASSERT_TRUE((i % 2 ? two : one).insertTrackedEventToQueue(e));
            counts.push_back(e.countForHour);
        }
        EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4}));
        sqlite3_stmt* rows = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(one.database(), "SELECT count(*) FROM eventMaxTimestamps WHERE eventType = 'tap';",
                                     -1, &rows, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(rows, 0), 1);
        sqlite3_finalize(rows);

        ASSERT_EQ(Exec(one.database(), "DROP INDEX eventMaxTimestampsType; INSERT INTO eventMaxTimestamps VALUES "
                                       "('tap', 1800000000.0, 9, 9, 9);"),
                  SQLITE_OK);
        LuminaTrackedEventDatabase reopened;
        EXPECT_EQ(reopened.mostRecentEvents().at("tap").countForHour, 4);
        LuminaTrackedEvent next = Make("tap", kNoon + 10);
        ASSERT_TRUE(reopened.insertTrackedEventToQueue(next));
        EXPECT_EQ(next.countForHour, 5);
    });
}

// Two uploaders on one store (two processes): what one claims, the other's
// claim leaves alone until it is given back or lapses (its uploader died).
TEST_F(TrackedEventDatabaseTest, AnUploadsClaimKeepsItsEventsFromTheOtherUploader) {
    platform::testing::OnWorker([&] {
        struct Case {
            const char* name;
            std::function<void(LuminaTrackedEventDatabase& first, std::int64_t claim)> then;
            bool otherGetsThem;
        };
        const Case cases[] = {
            {"held", [](auto&, auto) {}, false},
            {"given back", [](auto& first, auto claim) { EXPECT_TRUE(first.releaseClaim(claim)); }, true},
            {"not yet lapsed at the bound",
             [](auto&, auto) { platform::Clock::advance(LuminaTrackedEventDatabase::kClaimSeconds); }, false},
            {"lapsed", [](auto&, auto) { platform::Clock::advance(LuminaTrackedEventDatabase::kClaimSeconds + 1); },
             true},
            // Its uploader died while the clock ran ahead; the clock set right
            // must not keep the events from every upload until it catches up.
            {"stamped by a clock far ahead, then set back",
             [](auto&, auto) {
                 platform::Clock::useManualTime(kNoon - LuminaTrackedEventDatabase::kClaimSeconds - 1);
             },
             true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::Clock::useManualTime(kNoon);
            LuminaTrackedEventDatabase first;
            LuminaTrackedEventDatabase second;
            ASSERT_TRUE(first.deleteAllEvents());
            for (const char* type : {"a", "b"}) {
                LuminaTrackedEvent e = Make(type);
                ASSERT_TRUE(first.insertTrackedEventToQueue(e));
            }
            const auto claim = first.claimQueuedEvents({});
            ASSERT_TRUE(claim);
            c.then(first, *claim);
            const auto other = second.claimQueuedEvents({});
            ASSERT_EQ(other.has_value(), c.otherGetsThem);
            if (!other) continue;
            LuminaTrackedEventDatabase::QueueFilter mine;
            mine.claim = *other;
            const auto events = second.queuedEvents(mine);
            ASSERT_TRUE(events);
            EXPECT_EQ(events->size(), 2u);
        }
    });
}

// Processes of one second take run ids of their own; counters count on.
TEST_F(TrackedEventDatabaseTest, RunIdsAreReservedAndCountersCountedInTheStore) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase one;
        LuminaTrackedEventDatabase two;
        EXPECT_EQ(one.reserveRunID(5000), 5000u);
        EXPECT_EQ(two.reserveRunID(5000), 4999u);
        EXPECT_EQ(one.reserveRunID(5000), 4998u);
        EXPECT_EQ(one.incrementCounter("MMCurrentRunCount", 7), 8);
        EXPECT_EQ(two.incrementCounter("MMCurrentRunCount", 0), 9);
    });
}

TEST_F(TrackedEventDatabaseTest, CurrentRunIsLeftOutOnRequest) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaAnalyticsManager::sharedInstance().setRunID(2000);
        LuminaTrackedEventDatabase db;
        LuminaTrackedEvent old = Make("old"), current = Make("current");
        current.runID = 2000;
        ASSERT_TRUE(db.insertTrackedEventToQueue(old));
        ASSERT_TRUE(db.insertTrackedEventToQueue(current));
        const auto events = db.retrieveQueuedEventsExcludeCurrentRun(true);
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ((*events)[0].eventType, "old");
        EXPECT_EQ(db.retrieveQueuedEventsExcludeCurrentRun(false)->size(), 2u);
    });
}

TEST_F(TrackedEventDatabaseTest, RewriteAndLaterLocation) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        LuminaTrackedEvent a = Make("a"), b = Make("b");
        ASSERT_TRUE(db.insertTrackedEventToQueue(a));
        ASSERT_TRUE(db.insertTrackedEventToQueue(b));
        auto events = *db.retrieveQueuedEvents();
        events[0].stringValues = {{"k", "it's"}};
        events[0].userCount = 9;
        ASSERT_TRUE(db.updateTrackedEventInQueue(events[0]));
        EXPECT_TRUE(db.updateEventsWithLocation({}, TrackedLocation{}));
        ASSERT_TRUE(db.updateEventsWithLocation({events[1].dbID}, TrackedLocation{1, 2, 3, 10, 5}));
        const auto back = *db.retrieveQueuedEvents();
        EXPECT_EQ(back[0].stringValues, events[0].stringValues);
        EXPECT_EQ(back[0].userCount, 9);
        EXPECT_FALSE(back[0].location);
        EXPECT_EQ(back[1].location, (TrackedLocation{1, 2, 3, 10, 5}));
    });
}

TEST_F(TrackedEventDatabaseTest, Forecasting) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        EXPECT_FALSE(db.incrementRunForecastingForAdSlot("banner"));  // row created
        EXPECT_TRUE(db.incrementRunForecastingForAdSlot("banner"));
        EXPECT_FALSE(db.incrementRunForecastingForAdSlot("it's"));
        EXPECT_EQ(db.runForecastingData(), (std::map<std::string, std::int64_t>{{"banner", 2}, {"it's", 1}}));
        EXPECT_TRUE(db.clearRunForecasting());
        EXPECT_TRUE(db.runForecastingData()->empty());
    });
}

// The counts are the store's, a file other players share and that may be
// damaged, and the main loop makes them an event: what is read holds the
// kMaximumForecastSlots most requested slots at most, none named past
// kMaximumSlotNameBytes.
TEST_F(TrackedEventDatabaseTest, ForecastingReadsABoundedNumberOfSlots) {
    using Db = LuminaTrackedEventDatabase;
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        Db db;
        const std::string longName(Db::kMaximumSlotNameBytes + 1, 's');
        for (int i = 0; i < 3; ++i) db.incrementRunForecastingForAdSlot(longName);
        db.incrementRunForecastingForAdSlot("most requested");
        db.incrementRunForecastingForAdSlot("most requested");
        for (std::size_t i = 0; i < Db::kMaximumForecastSlots + 10; ++i) {
            db.incrementRunForecastingForAdSlot("slot " + std::to_string(i));
        }
        const auto read = db.runForecastingData();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), Db::kMaximumForecastSlots);
        EXPECT_EQ(read->count(longName), 0u);
        EXPECT_EQ(read->count("most requested"), 1u);
        EXPECT_EQ(read->at("most requested"), 2);
    });
}

// Slot requests are counted on the main thread while the store's writer
// commits events: every request counts, whatever the writer did between the
// count's reading and its change.
TEST_F(TrackedEventDatabaseTest, ForecastingCountsEveryRequestWhileTheWriterStoresEvents) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        LuminaTrackedEventDatabase db;
        constexpr int kRequests = 200;
        for (int i = 0; i < kRequests; ++i) {
            db.queueTrackedEvent(Make("burst"));
            db.incrementRunForecastingForAdSlot("banner");
        }
        ASSERT_TRUE(db.flushQueuedEvents());
        EXPECT_EQ(db.runForecastingData(), (std::map<std::string, std::int64_t>{{"banner", kRequests}}));
    });
}

TEST_F(TrackedEventDatabaseTest, OldCollectionTextStillReads) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        struct Case {
            const char* name;
            const char* text;
            std::map<std::string, std::string> expected;
        } cases[] = {
            {"bare values", "{\n    MMAdSlot = banner;\n    n = 2;\n}", {{"MMAdSlot", "banner"}, {"n", "2"}}},
            {"quoted values", "{\n    a = \"x y\";\n}", {{"a", "x y"}}},
            {"escaped form", "{\n    a = \"b = \\\"c\\\";\";\n}", {{"a", "b = \"c\";"}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(LuminaTrackedEventDatabase::dictionaryFromText(c.text), c.expected);
        }
    });
}

// A store of the first library version under Documents, as it was written.
TEST_F(TrackedEventDatabaseTest, OldStoreIsMovedMigratedAndGetsEventIds) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        const std::string oldFolder = platform::Paths::documents() + "/Vantrel/MMTracking";
        ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(oldFolder, true));
        {
            sqlite3* old = nullptr;
            ASSERT_EQ(sqlite3_open((oldFolder + "/MMTracking.sql").c_str(), &old), SQLITE_OK);
            ASSERT_EQ(Exec(old,
                           "CREATE TABLE trackedEvents (dbID INTEGER PRIMARY KEY AUTOINCREMENT, wasBroadcast INTEGER, "
                           "timestamp REAL, eventType CHAR(50), connStatus CHAR(20), latitude REAL, longitude REAL, "
                           "altitude REAL, userDict TEXT);"
                           "INSERT INTO trackedEvents VALUES (1, 0, 1800008000, 'launch', 'WiFiConnected', 1.5, 2.5, 0, "
                           "'{\n    source = home screen;\n}');"
                           "INSERT INTO trackedEvents VALUES (2, 0, 1800008100, 'launch', 'CDNConnected', 0, 0, 0, '{}');"
                           "INSERT INTO trackedEvents VALUES (3, 1, 1800008200, 'tap', 'WiFiConnected', 0, 0, 0, '{}');"),
                      SQLITE_OK);
            sqlite3_close(old);
        }
        LuminaTrackedEventDatabase db;
        ASSERT_TRUE(db.dbOK());
        EXPECT_TRUE(LuminaAnalyticsManager::sharedInstance().v1Upgrade());
        EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(platform::Paths::documents() + "/Vantrel"));
        EXPECT_TRUE(LuminaTrackedEventDatabase::databaseExists());

        const auto events = db.retrieveQueuedEvents();
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 2u);  // the acknowledged row was deleted at the open
        EXPECT_EQ((*events)[0].eventID, 1u);  // its row id: it can be acknowledged
        EXPECT_EQ((*events)[1].eventID, 2u);
        EXPECT_EQ((*events)[0].userDict, (std::map<std::string, std::string>{{"source", "home screen"}}));
        EXPECT_EQ((*events)[0].runID, 0u);
        ASSERT_EQ(db.mostRecentEvents().count("launch"), 1u);
        EXPECT_EQ(db.mostRecentEvents().at("launch").maxTimestamp, 1800008100.0);
        EXPECT_TRUE(db.updateEventsAsBroadcast({"1", "2"}));
        EXPECT_TRUE(db.retrieveQueuedEvents()->empty());
    });
}

}  // namespace
}  // namespace tracking
