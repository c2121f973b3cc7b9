#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/Pump.h"
#include "radio/CFavoriteMgr.h"
#include "radio/LocalDatabase.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

using testing::StoreTest;

class LocalDatabaseTest : public StoreTest {
protected:
    static void CopyFile(const std::string& from, const std::string& to) {
        std::filesystem::remove(to);
        if (std::filesystem::exists(from)) std::filesystem::copy_file(from, to);
    }
    static long long Count(const std::string& path, const std::string& sql) {
        sqlite3* other = platform::testing::OnWorker([&] { return LocalDatabase::Open(path); });
        if (!other) return -1;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(other, sql.c_str(), -1, &s, nullptr);
        const long long n = s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        sqlite3_close(other);
        return n;
    }
};

// Commits go to a write-ahead log: a row is in the files as soon as it is
// committed, so a program that ends without closing the database (a crash)
// loses nothing.
TEST_F(LocalDatabaseTest, CommittedRowsAreInTheFilesBeforeTheDatabaseCloses) {
    const std::string path = LocalDatabase::Path();
    const std::string crashed = path + ".crashed";
    Exec("DELETE FROM history");
    Exec("INSERT INTO history (id) VALUES (4242)");
    for (const char* suffix : {"", "-wal"}) CopyFile(path + suffix, crashed + suffix);
    EXPECT_EQ(Count(crashed, "SELECT count(*) FROM history WHERE id = 4242"), 1);
}

// A database removed while its log stayed (the program ended without closing
// it): the fresh copy of the shipped file must not take the old log's pages.
TEST_F(LocalDatabaseTest, FreshCopyLeavesTheLogOfARemovedFileBehind) {
    const std::string path = LocalDatabase::Path();
    Exec("INSERT INTO history (id) VALUES (4242)");
    const std::string kept = path + ".kept";
    for (const char* suffix : {"-wal", "-shm"}) CopyFile(path + suffix, kept + suffix);
    LocalDatabase::Close(db);
    db = nullptr;
    hub.setDatabase(nullptr);
    std::filesystem::remove(path);
    for (const char* suffix : {"-wal", "-shm"}) CopyFile(kept + suffix, path + suffix);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));

    platform::Error error;
    ASSERT_TRUE(platform::testing::OnWorker([&] { return LocalDatabase::CopySeedIfMissing(&error); }))
        << error.localizedDescription();
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path + ".copy"));
    EXPECT_EQ(Count(path, "SELECT count(*) FROM history WHERE id = 4242"), 0);
    Restart();
    EXPECT_EQ(QueryInt("SELECT count(*) FROM history WHERE id = 4242"), 0);
}

// The open, the seed copy (which opens the copy) and the stored lists' reads
// wait on the disk: on the main thread each fails the test that does it.
TEST_F(LocalDatabaseTest, OpeningAndReadingOnTheMainThreadFailLoudly) {
    EXPECT_NONFATAL_FAILURE(
        {
            sqlite3* other = LocalDatabase::Open(LocalDatabase::Path());
            sqlite3_close(other);
        },
        "opening the radio database");
    LocalDatabase::Close(db);
    db = nullptr;
    hub.setDatabase(nullptr);
    std::filesystem::remove(LocalDatabase::Path());
    EXPECT_NONFATAL_FAILURE(LocalDatabase::CopySeedIfMissing(), "opening the radio database");
    Restart();
    EXPECT_NONFATAL_FAILURE(CFavoriteMgr::ReadStoredRows(db), "reading the stored lists");
}

}  // namespace
}  // namespace radio
