#include <gtest/gtest.h>

#include <sqlite3.h>

#include "tracking/MMSQLite3DB.h"
#include "platform/testing/Pump.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

class MMSQLite3DBTest : public testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        setDefault("LuminaLogLevel", "VERBOSE");  // the store's failures are internal lines
    }
    platform::FileManager& files() { return platform::FileManager::defaultManager(); }
};

TEST_F(MMSQLite3DBTest, OpensUnderLibraryAndMakesTheFolders) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        const std::string folder = platform::Paths::library() + "/Lumina/MMTracking";
        EXPECT_FALSE(MMSQLite3DB::databaseExistsInDocumentsSubdir("MMTracking", "Lumina/MMTracking"));
        MMSQLite3DB db("MMTracking", "Lumina/MMTracking");
        ASSERT_TRUE(db.dbOK());
        EXPECT_TRUE(files().isDirectory(platform::Paths::library() + "/Lumina"));
        EXPECT_TRUE(files().fileExists(folder + "/MMTracking.sql"));
        EXPECT_TRUE(MMSQLite3DB::databaseExistsInDocumentsSubdir("MMTracking", "Lumina/MMTracking"));
    });
}

TEST_F(MMSQLite3DBTest, WithoutASubdirNothingOpens) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        MMSQLite3DB db("MMTracking", "");
        EXPECT_FALSE(db.dbOK());
        EXPECT_FALSE(db.columnsFromTable("events"));
        EXPECT_FALSE(db.addColumnToTable("clicks INTEGER", "events"));
        EXPECT_FALSE(files().fileExists(platform::Paths::library() + "/MMTracking.sql"));
    });
}

TEST_F(MMSQLite3DBTest, AFolderThatCannotBeMadeLeavesTheStoreClosed) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        ASSERT_TRUE(files().writeAtomically(platform::Paths::library() + "/blocked", platform::Data::fromString("x")));
        MMSQLite3DB db("MMTracking", "blocked/MMTracking");
        EXPECT_FALSE(db.dbOK());
        EXPECT_TRUE(log_.contains("*MMT* Failed to create DB path."));
    });
}

TEST_F(MMSQLite3DBTest, ColumnsAndUpgrades) {
    // The store's direct calls wait for the disk: a client of them is a worker.
    platform::testing::OnWorker([&] {
        MMSQLite3DB db("MMTracking", "Lumina/MMTracking");
        ASSERT_TRUE(db.dbOK());
        ASSERT_EQ(sqlite3_exec(db.database(), "CREATE TABLE events (eventID INTEGER, key TEXT);", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        EXPECT_EQ(db.columnsFromTable("events"), (std::vector<std::string>{"eventID", "key"}));
        EXPECT_TRUE(db.columnNamedExistsInTable("eventID", "events"));
        EXPECT_FALSE(db.columnNamedExistsInTable("EventID", "events"));  // case matters

        EXPECT_FALSE(db.columnNamedExistsInTable("eventID", "missing"));
        EXPECT_TRUE(log_.contains("*MMT* columnsFromTable select failed: 'no such table: missing'"));

        EXPECT_TRUE(db.addColumnToTable("clicks INTEGER", "events"));
        EXPECT_TRUE(log_.contains("*MMT* added a column (clicks INTEGER) to the events table."));
        EXPECT_TRUE(db.columnNamedExistsInTable("clicks", "events"));
        EXPECT_FALSE(db.addColumnToTable("clicks INTEGER", "events"));
        EXPECT_TRUE(log_.contains("*MMT* error adding column (clicks INTEGER): 'duplicate column name: clicks'"));

        EXPECT_EQ(MMSQLite3DB::stringWithUTF8String(nullptr), std::nullopt);
        EXPECT_EQ(MMSQLite3DB::stringWithUTF8String(reinterpret_cast<const unsigned char*>("caf\xc3\xa9")), "caf\xc3\xa9");
    });
}

}  // namespace
}  // namespace tracking
