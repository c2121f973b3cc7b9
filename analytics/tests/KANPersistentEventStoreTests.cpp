#include <gtest/gtest.h>

#include <memory>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <functional>
#include <string>

#include "analytics/KANConstants.h"
#include "analytics/KANPersistentEventStore.h"
#include "platform/testing/Pump.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

using namespace analytics;

namespace {

// No statement may run on the main thread: each test body, the store it
// opens and the readings of the file run on a worker.
class HitStoreTest : public testing::Test {
protected:
    void SetUp() override { platform::Clock::useManualTime(1'800'000'000.0); }

    static KANEvent eventWith(std::string action, std::optional<KANCustomVariableBuffer> variables = {}) {
        KANEvent event = KANEvent::WithCategory("Radio", std::move(action), std::nullopt, -1);
        event.customVariableBuffer = std::move(variables);
        return event;
    }
    static KANCustomVariableBuffer variables(std::initializer_list<KANCustomVariable> list) {
        KANCustomVariableBuffer buffer;
        for (const auto& v : list) buffer.addCustomVariable(v);
        return buffer;
    }
    // Opening a store is disk work that must not run on the main thread: the
    // tests open theirs on a worker, as the tracker's owner does.
    static std::unique_ptr<KANPersistentEventStore> open(const std::string& path = KANPersistentEventStore::DefaultPath()) {
        return platform::testing::OnWorker([&] { return std::make_unique<KANPersistentEventStore>(path); });
    }
    static std::vector<std::string> actions(KANPersistentEventStore& store) {
        std::vector<std::string> out;
        for (const auto& e : store.peekEvents()) out.push_back(e.action);
        return out;
    }
    // Counts rows with a separate connection, as another reader of the file would.
    static int rows(const std::string& table) {
        sqlite3* db = nullptr;
        sqlite3_open(KANPersistentEventStore::DefaultPath().c_str(), &db);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &s, nullptr);
        const int count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        sqlite3_close(db);
        return count;
    }
};

TEST_F(HitStoreTest, FirstRunCreatesTablesCacheAndSession) {
    platform::testing::OnWorker([&] {
        auto opened = open();
        auto& store = *opened;
        ASSERT_TRUE(store.hasDatabase());
        EXPECT_EQ(rows("custom_var_cache"), 5);
        EXPECT_EQ(rows("session"), 1);
        EXPECT_EQ(rows("events"), 0);
        EXPECT_EQ(store.visits(), 1);
        EXPECT_EQ(store.timestampFirst(), 1'800'000'000);
        EXPECT_EQ(store.timestampPrevious(), store.timestampFirst());
        EXPECT_EQ(store.timestampCurrent(), store.timestampFirst());
        EXPECT_GE(store.storeID(), 0);
        EXPECT_EQ(store.visitorID(), std::to_string(store.storeID()) + ".1800000000");
        EXPECT_EQ(store.sessionID(), "1800000000");
    });
}

// Stored hits and the visit bookkeeping survive a restart until they are deleted.
TEST_F(HitStoreTest, HitsAndSessionSurviveRestartUntilDeleted) {
    platform::testing::OnWorker([&] {
        std::int32_t storeID = 0;
        {
            auto opened = open();
            auto& store = *opened;
            storeID = store.storeID();
            for (const char* action : {"one", "two", "three"}) {
                KANEvent event = eventWith(action);
                ASSERT_TRUE(store.putEvent(event));
            }
        }
        platform::Clock::advance(3600);
        {
            auto opened = open();
            auto& store = *opened;
            EXPECT_EQ(store.storeID(), storeID);
            EXPECT_EQ(store.storedEvents(), 3u);
            EXPECT_EQ(store.visits(), 2);
            EXPECT_EQ(store.timestampFirst(), 1'800'000'000);
            EXPECT_EQ(store.timestampPrevious(), 1'800'000'000);
            EXPECT_EQ(store.timestampCurrent(), 1'800'003'600);
            const auto events = store.peekEvents();
            ASSERT_EQ(events.size(), 3u);
            EXPECT_EQ(events[0].visits, 1);  // the bookkeeping of the run that stored it
            EXPECT_TRUE(store.deleteEvent(events[1].eventID));
        }
        auto opened = open();
        auto& store = *opened;
        EXPECT_EQ(store.storedEvents(), 2u);
        EXPECT_EQ(actions(store), (std::vector<std::string>{"one", "three"}));
        EXPECT_EQ(store.visits(), 2);  // the stored count stays 1
    });
}

TEST_F(HitStoreTest, FullStoreRefusesAndStoresNothing) {
    platform::testing::OnWorker([&] {
        auto opened = open();
        auto& store = *opened;
        for (unsigned i = 0; i < KANPersistentEventStore::kMaxStoredEvents; ++i) {
            KANEvent event = eventWith("e" + std::to_string(i));
            ASSERT_TRUE(store.putEvent(event)) << i;
        }
        KANEvent extra = eventWith("extra");
        platform::Error error;
        EXPECT_FALSE(store.putEvent(extra, &error));
        EXPECT_EQ(error, platform::Error(kKANPersistentEventStoreErrorDomain, kKANInvalidInputError));
        EXPECT_EQ(rows("events"), 1000);
        EXPECT_EQ(store.peekEvents(-1).size(), 1000u);
        EXPECT_EQ(store.peekEvents(10).back().action, "e9");
    });
}

TEST_F(HitStoreTest, VariablesTravelWithTheirRecordAndFillTheCache) {
    platform::testing::OnWorker([&] {
        auto opened = open();
        auto& store = *opened;
        KANEvent event = eventWith("tagged", variables({KANCustomVariable(1, "genre", "rock", kKANVisitorScope),
                                                        KANCustomVariable(4, "city", "Oslo", kKANPageScope)}));
        event.label = std::nullopt;
        ASSERT_TRUE(store.putEvent(event));
        KANEvent plain = eventWith("plain");
        ASSERT_TRUE(store.putEvent(plain));
        EXPECT_EQ(rows("custom_variables"), 2);

        const auto events = store.peekEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].customVariableBuffer, event.customVariableBuffer);
        EXPECT_FALSE(events[0].label.has_value());
        EXPECT_FALSE(events[1].hasCustomVariables());
        EXPECT_EQ(store.getVisitorCustomVarAtSlot(1), "rock");
        EXPECT_EQ(store.getVisitorCustomVarAtSlot(4), std::nullopt);  // page scope

        EXPECT_TRUE(store.deleteEvent(events[0].eventID));
        EXPECT_EQ(rows("custom_variables"), 0);
        EXPECT_EQ(store.storedEvents(), 1u);
    });
}

TEST_F(HitStoreTest, FirstRecordAfterRestartInheritsVisitorVariables) {
    platform::testing::OnWorker([&] {
        {
            auto opened = open();
            auto& store = *opened;
            KANEvent event = eventWith("tagged", variables({KANCustomVariable(2, "tier", "gold", kKANVisitorScope)}));
            ASSERT_TRUE(store.putEvent(event));
        }
        auto opened = open();
        auto& store = *opened;
        KANEvent first = eventWith("first");
        KANEvent second = eventWith("second");
        ASSERT_TRUE(store.putEvent(first));
        ASSERT_TRUE(store.putEvent(second));
        const auto events = store.peekEvents();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1].customVariableBuffer->customVariableAt(2),
                  KANCustomVariable(2, "tier", "gold", kKANVisitorScope));
        EXPECT_FALSE(events[2].hasCustomVariables());
    });
}

TEST_F(HitStoreTest, UnopenableFileFailsEveryOperation) {
    platform::testing::OnWorker([&] {
        platform::LogCapture log;
        auto opened = open("/nonexistent-folder/kestrelanalytics.sql");
        auto& store = *opened;
        EXPECT_FALSE(store.hasDatabase());
        EXPECT_TRUE(log.contains("Unable to open Kestrel Analytics database"));
        KANEvent event = eventWith("lost");
        platform::Error error;
        EXPECT_FALSE(store.putEvent(event, &error));
        EXPECT_EQ(error, platform::Error(kKANPersistentEventStoreErrorDomain, kKANDatabaseError));
        EXPECT_TRUE(store.peekEvents().empty());
        EXPECT_FALSE(store.deleteEvent(1));
    });
}

// Another connection in the middle of its own change holds the write lock
// past the store's wait for it, so the store's change cannot finish
// (SQLITE_BUSY, not SQLITE_ERROR). The change
// must be rolled back and reported, and the next change must be able to begin.
TEST_F(HitStoreTest, ChangeThatCannotFinishRollsBackAndLeavesNoTransactionOpen) {
    platform::testing::OnWorker([&] {
        struct Case {
            const char* name;
            std::function<bool(KANPersistentEventStore&)> change;
            std::vector<std::string> actionsAfterFailure;
        };
        const std::vector<Case> cases = {
            {"put",
             [](KANPersistentEventStore& store) {
                 KANEvent event = eventWith("refused");
                 return store.putEvent(event);
             },
             {"kept"}},
            {"delete",
             [](KANPersistentEventStore& store) { return store.deleteEvent(store.peekEvents().front().eventID); },
             {"kept"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::remove(KANPersistentEventStore::DefaultPath().c_str());
            auto opened = open();
            auto& store = *opened;
            KANEvent kept = eventWith("kept");
            ASSERT_TRUE(store.putEvent(kept));

            sqlite3* writer = nullptr;
            ASSERT_EQ(sqlite3_open(KANPersistentEventStore::DefaultPath().c_str(), &writer), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

            {
                platform::LogCapture log;
                EXPECT_FALSE(c.change(store));
                EXPECT_TRUE(log.contains("database is locked"));
            }
            EXPECT_EQ(store.storedEvents(), 1u);
            sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(writer);

            EXPECT_EQ(actions(store), c.actionsAfterFailure);
            EXPECT_EQ(rows("events"), 1);
            // The failed change left nothing open: the next ones begin and commit.
            KANEvent later = eventWith("later");
            EXPECT_TRUE(store.putEvent(later));
            EXPECT_TRUE(store.deleteEvent(store.peekEvents().front().eventID));
            EXPECT_EQ(rows("events"), 1);
            EXPECT_EQ(actions(store),
                      std::vector<std::string>{"later"});
        }
    });
}

// The file can be there without its tables: another process (a second
// player started at the same moment) has just made it and not yet created
// them, or a run ended between the two. The store must make what is missing
// rather than take the file for a complete one and refuse every record from
// then on, in this run and every later one.
TEST_F(HitStoreTest, AFileWithoutItsTablesGetsThem) {
    platform::testing::OnWorker([&] {
        struct Case {
            const char* name;
            const char* made;  // what the file holds before the store opens it
        };
        const std::vector<Case> cases = {
            {"an empty file, as a process that just made it leaves it", nullptr},
            {"the records' table only", "CREATE TABLE events ( 'event_id' INTEGER PRIMARY KEY, 'random_val' INTEGER "
                                        "NOT NULL, 'timestamp_first' INTEGER NOT NULL, 'timestamp_previous' INTEGER "
                                        "NOT NULL, 'timestamp_current' INTEGER NOT NULL, 'visits' INTEGER NOT NULL, "
                                        "'category' CHAR(256) NOT NULL, 'action' CHAR(256) NOT NULL, 'label' "
                                        "CHAR(256), 'value' INTEGER);"},
            {"the variables' tables only", "CREATE TABLE custom_var_cache (cv_id INTEGER PRIMARY KEY AUTOINCREMENT "
                                           "NOT NULL, cv_scope INTEGER NOT NULL, cv_index INTEGER NOT NULL, cv_name "
                                           "CHAR(64) NOT NULL, cv_value CHAR(64) NOT NULL);"},
        };
        const std::string path = KANPersistentEventStore::DefaultPath();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
            if (c.made) {
                sqlite3* other = nullptr;
                ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(other, c.made, nullptr, nullptr, nullptr), SQLITE_OK);
                sqlite3_close(other);
            } else {
                std::ofstream(path, std::ios::binary).flush();
            }
            {
                auto opened = open();
                auto& store = *opened;
                ASSERT_TRUE(store.hasDatabase());
                KANEvent event = eventWith("kept");
                EXPECT_TRUE(store.putEvent(event));
                EXPECT_EQ(store.storedEvents(), 1u);
                EXPECT_EQ(rows("session"), 1);
                EXPECT_EQ(rows("custom_var_cache"), 5);
            }
            auto reopened = open();
            EXPECT_EQ(actions(*reopened), std::vector<std::string>{"kept"});
            EXPECT_EQ(reopened->visits(), 2);
        }
    });
}

// Two players share the file: the other one's change (a record, a sent
// record's deletion) holds the write lock for a moment. A record stored then
// waits for it rather than being refused and lost.
TEST_F(HitStoreTest, AnotherProcessesShortChangeDelaysARecordWithoutLosingIt) {
    platform::testing::OnWorker([&] {
        auto opened = open();
        auto& store = *opened;
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(KANPersistentEventStore::DefaultPath().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM events;", nullptr, nullptr, nullptr), SQLITE_OK);
        std::atomic<bool> putting{false};
        std::thread commit([&] {
            while (!putting) std::this_thread::yield();
            // The store's change is under way (or failed at once): the other one ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        });
        KANEvent event = eventWith("kept");
        platform::LogCapture log;
        putting = true;
        const bool stored = store.putEvent(event);
        commit.join();
        sqlite3_close(other);
        EXPECT_TRUE(stored);
        EXPECT_FALSE(log.contains("database is locked"));
        EXPECT_EQ(actions(store), std::vector<std::string>{"kept"});
    });
}

// The store's commits go to a write-ahead log: what was stored is in the
// files even when the program ends without closing the store (a crash), and a
// log left behind by a removed file is not applied to the new one.
TEST_F(HitStoreTest, StoredRecordsOutliveACrashAndAStaleLogIsDropped) {
    platform::testing::OnWorker([&] {
        const std::string path = KANPersistentEventStore::DefaultPath();
        const std::string copy = path + ".crashed";
        auto copyFile = [](const std::string& from, const std::string& to) {
            std::remove(to.c_str());
            std::ifstream in(from, std::ios::binary);
            if (!in) return;
            std::ofstream(to, std::ios::binary) << in.rdbuf();
        };
        {
            auto opened = open();
            auto& store = *opened;
            KANEvent event = eventWith("kept");
            ASSERT_TRUE(store.putEvent(event));
            // The files as a crash now would leave them.
            for (const char* suffix : {"", "-wal"}) copyFile(path + suffix, copy + suffix);
        }
        {
            auto crashed = open(copy);
            EXPECT_EQ(actions(*crashed), std::vector<std::string>{"kept"});
        }

        // A removed store whose log stayed: the new store starts empty.
        {
            auto opened = open();
            auto& store = *opened;
            KANEvent event = eventWith("old");
            ASSERT_TRUE(store.putEvent(event));
            for (const char* suffix : {"-wal", "-shm"}) copyFile(path + suffix, copy + suffix);
        }
        std::remove(copy.c_str());
        auto fresh = open(copy);
        ASSERT_TRUE(fresh->hasDatabase());
        EXPECT_EQ(fresh->storedEvents(), 0u);
        EXPECT_TRUE(actions(*fresh).empty());
    });
}

// Two players share the file, each with its own connection: what one
// dispatch claims, the other's leaves alone until it is given back, its
// store is let go, or the claim lapses (its dispatcher died); a record sent
// under a claim that lapsed and was taken over is not deleted under its new
// holder, nor are its variables.
TEST_F(HitStoreTest, ADispatchsClaimKeepsItsRecordsFromTheOtherPlayer) {
    platform::testing::OnWorker([&] {
        struct Case {
            const char* name;
            // Given the two stores and what `first` claimed; answers what
            // `second` claims then.
            std::function<KANPersistentEventStore::Claim(std::unique_ptr<KANPersistentEventStore>& first,
                                                         KANPersistentEventStore& second,
                                                         const KANPersistentEventStore::Claim& claimed)>
                then;
            std::vector<std::string> secondGets;
            std::vector<std::string> storedAfter;
        };
        const double lasts = KANPersistentEventStore::kClaimSeconds;
        const std::vector<Case> cases = {
            {"held: the other player gets nothing",
             [](auto&, auto& second, const auto&) { return second.claimEvents(); },
             {},
             {"a", "b", "c"}},
            {"sent and deleted under the claim, the rest given back",
             [](auto& first, auto& second, const auto& claimed) {
                 EXPECT_TRUE(first->deleteClaimedEvent(claimed.events[0].eventID, claimed.id));
                 EXPECT_TRUE(first->releaseClaim(claimed.id));
                 return second.claimEvents();
             },
             {"b", "c"},
             {"b", "c"}},
            {"the other player's deletion under a claim it does not hold deletes nothing",
             [](auto&, auto& second, const auto& claimed) {
                 EXPECT_TRUE(second.deleteClaimedEvent(claimed.events[0].eventID, claimed.id + 1));
                 return second.claimEvents();
             },
             {},
             {"a", "b", "c"}},
            {"a store let go gives its claim back",
             [](auto& first, auto& second, const auto&) {
                 first.reset();
                 return second.claimEvents();
             },
             {"a", "b", "c"},
             {"a", "b", "c"}},
            {"not yet lapsed at the bound",
             [lasts](auto&, auto& second, const auto&) {
                 platform::Clock::advance(lasts);
                 return second.claimEvents();
             },
             {},
             {"a", "b", "c"}},
            {"lapsed: taken over, and the late sender deletes nothing under the new holder",
             [lasts](auto& first, auto& second, const auto& claimed) {
                 platform::Clock::advance(lasts + 1);
                 auto taken = second.claimEvents();
                 EXPECT_TRUE(first->deleteClaimedEvent(claimed.events[0].eventID, claimed.id));
                 EXPECT_EQ(rows("custom_variables"), 1);
                 return taken;
             },
             {"a", "b", "c"},
             {"a", "b", "c"}},
            {"a claim stamped by a clock far ahead is taken over too",
             [lasts](auto&, auto& second, const auto&) {
                 platform::Clock::useManualTime(1'800'000'000.0 - lasts - 1);  // the clock set back
                 return second.claimEvents();
             },
             {"a", "b", "c"},
             {"a", "b", "c"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            platform::Clock::useManualTime(1'800'000'000.0);
            const std::string path = KANPersistentEventStore::DefaultPath();
            for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
            auto first = open();
            auto second = open();
            for (const char* action : {"a", "b", "c"}) {
                KANEvent event = eventWith(action, variables({KANCustomVariable(2, "tier", action, kKANPageScope)}));
                if (std::string(action) != "a") event.customVariableBuffer.reset();
                ASSERT_TRUE(first->putEvent(event));
            }
            const auto claimed = first->claimEvents();
            ASSERT_NE(claimed.id, 0);
            ASSERT_EQ(claimed.events.size(), 3u);
            ASSERT_TRUE(claimed.events[0].customVariableBuffer);
            EXPECT_EQ(claimed.events[0].customVariableBuffer->customVariableAt(2)->value(), "a");
            const auto got = c.then(first, *second, claimed);
            std::vector<std::string> gotActions;
            for (const auto& e : got.events) gotActions.push_back(e.action);
            EXPECT_EQ(gotActions, c.secondGets);
            EXPECT_EQ(got.id != 0, !c.secondGets.empty());
            EXPECT_EQ(actions(*second), c.storedAfter);
            EXPECT_EQ(second->storedEvents(), c.storedAfter.size());
        }
    });
}

// A file made before dispatches claimed their records (its records table
// without the claim's columns) opens as before: the columns are added, its
// records are free to claim, read and delete as ever.
TEST_F(HitStoreTest, AFileWithoutTheClaimsColumnsGetsThem) {
    platform::testing::OnWorker([&] {
        const std::string path = KANPersistentEventStore::DefaultPath();
        {
            sqlite3* old = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
            const char* made =
                "CREATE TABLE events ( 'event_id' INTEGER PRIMARY KEY, 'random_val' INTEGER NOT NULL, "
                "'timestamp_first' INTEGER NOT NULL, 'timestamp_previous' INTEGER NOT NULL, "
                "'timestamp_current' INTEGER NOT NULL, 'visits' INTEGER NOT NULL, 'category' CHAR(256) NOT NULL, "
                "'action' CHAR(256) NOT NULL, 'label' CHAR(256), 'value' INTEGER);"
                "CREATE TABLE session ( 'timestamp_first' INTEGER PRIMARY KEY, 'timestamp_previous' INTEGER NOT "
                "NULL, 'timestamp_current' INTEGER NOT NULL, 'visits' INTEGER NOT NULL, 'store_id' INTEGER NOT "
                "NULL);"
                "INSERT INTO session VALUES (1700000000, 1700000000, 1700000000, 1, 42);"
                "INSERT INTO events (random_val, timestamp_first, timestamp_previous, timestamp_current, visits, "
                "category, action, label, value) VALUES (7, 1700000000, 1700000000, 1700000000, 1, 'Radio', "
                "'stored before', 'old', 3);";
            ASSERT_EQ(sqlite3_exec(old, made, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(old);
        }
        auto opened = open();
        auto& store = *opened;
        ASSERT_TRUE(store.hasDatabase());
        EXPECT_EQ(store.storeID(), 42);
        EXPECT_EQ(store.storedEvents(), 1u);
        EXPECT_EQ(rows("events"), 1);
        const auto claimed = store.claimEvents();
        ASSERT_EQ(claimed.events.size(), 1u);
        EXPECT_EQ(claimed.events[0].action, "stored before");
        EXPECT_EQ(claimed.events[0].label, "old");
        EXPECT_EQ(claimed.events[0].value, 3);
        KANEvent later = eventWith("later");
        ASSERT_TRUE(store.putEvent(later));
        EXPECT_EQ(actions(store), (std::vector<std::string>{"stored before", "later"}));
        EXPECT_TRUE(store.deleteClaimedEvent(claimed.events[0].eventID, claimed.id));
        EXPECT_EQ(actions(store), std::vector<std::string>{"later"});
        // A second player opening it after the columns are there takes it as it stands.
        auto other = open();
        EXPECT_EQ(other->claimEvents().events.size(), 1u);
    });
}

}  // namespace
