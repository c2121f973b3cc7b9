// The process-wide hook the test main installs: every statement that starts
// running on the main thread is reported, whichever store's connection runs
// it; one only prepared, or run on a worker, is not.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sqlite/StatementCheck.h"
#include "platform/testing/MainThreadViolations.h"

namespace {

// The check hooks in as a connection opens, so one opened before InstallStatementCheck() would
// report nothing.
struct Connection {
    sqlite3* db = nullptr;
    explicit Connection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~Connection() { sqlite3_close(db); }
};

// TAVIO_HOME must be set, since a std::string cannot be built from a null pointer.
std::string StorePath() { return std::string(std::getenv("TAVIO_HOME")) + "/check.sql"; }

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// One step is enough, as the trace fires when a statement starts running, not for each row.
void StepOnce(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

void PrepareOnly(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    sqlite3_finalize(statement);
}

TEST(StatementCheckTest, EveryStatementThatRunsOnTheMainThreadIsReported) {
    platform::sqlite::InstallStatementCheck();  // twice is once
    {
        // Made by a worker: the table is there for every case.
        std::thread([] {
            Connection c(StorePath());
            Exec(c.db, "CREATE TABLE t (a INTEGER)");
        }).join();
    }
    // The reported text stops before the first quote or digit, and describe() then adds its own
    // ")": "VALUES (42)" is cut to "VALUES (" and reads "VALUES ()". An exec of two statements
    // gives two reports, in the order they run.
    const struct {
        const char* name;
        std::function<void(sqlite3*)> work;
        bool onWorker;
        std::vector<std::string> reported;
    } cases[] = {
        {"an exec", [](sqlite3* db) { Exec(db, "INSERT INTO t VALUES (42)"); }, false,
         {"a statement on check.sql (INSERT INTO t VALUES ()"}},
        {"a step", [](sqlite3* db) { StepOnce(db, "SELECT a FROM t WHERE a = 'x'"); }, false,
         {"a statement on check.sql (SELECT a FROM t WHERE a = )"}},
        {"two statements of one exec", [](sqlite3* db) { Exec(db, "BEGIN; COMMIT;"); }, false,
         {"a statement on check.sql (BEGIN;)", "a statement on check.sql (COMMIT;)"}},
        {"a statement only prepared", [](sqlite3* db) { PrepareOnly(db, "SELECT a FROM t"); }, false, {}},
        {"an exec on a worker", [](sqlite3* db) { Exec(db, "INSERT INTO t VALUES (1)"); }, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::MainThreadViolations violations;
        {
            Connection connection(StorePath());
            ASSERT_NE(connection.db, nullptr);
            // The join comes before the connection closes, so the handle is used by one thread at
            // a time and the work is done before the reports are read.
            if (c.onWorker) std::thread([&] { c.work(connection.db); }).join();
            else c.work(connection.db);
        }
        EXPECT_EQ(violations.take(), c.reported);
    }
}

TEST(StatementCheckTest, AStoreInMemoryIsCheckedToo) {
    platform::testing::MainThreadViolations violations;
    Connection connection(":memory:");
    Exec(connection.db, "CREATE TABLE t (a INTEGER)");
    // A memory database has no file name, hence the other wording. The statement has no quote or
    // digit and is shorter than 60 characters, so it appears whole.
    EXPECT_EQ(violations.take(), std::vector<std::string>{"a statement on a store in memory (CREATE TABLE t (a INTEGER))"});
}

}  // namespace
