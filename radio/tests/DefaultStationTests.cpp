#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "radio/DefaultStationMgr.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

using DefaultStationTest = testing::StoreTest;

TEST_F(DefaultStationTest, UpdateThenSelectGivesTheNewId) {
    auto mgr = DefaultStationMgr::shard();
    EXPECT_EQ(mgr->SelectStationId(), 0);
    EXPECT_TRUE(mgr->UpdataStationId(1234));
    EXPECT_EQ(mgr->SelectStationId(), 1234);
    EXPECT_TRUE(mgr->UpdataStationId(99));
    EXPECT_EQ(mgr->SelectStationId(), 99);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM DefaultStation"), 1);
}

TEST_F(DefaultStationTest, WithoutRowTheUserDefaultAnswers) {
    platform::UserDefaults::standard().setInteger("FavoriteStationKey", 555);
    EXPECT_EQ(DefaultStationMgr::shard()->SelectStationId(), 555);
}

TEST_F(DefaultStationTest, OldDatabaseWithoutTheTableUsesTheUserDefault) {
    Exec("DROP TABLE DefaultStation");
    platform::UserDefaults::standard().setInteger("FavoriteStationKey", 1);
    auto mgr = DefaultStationMgr::shard();
    EXPECT_TRUE(mgr->UpdataStationId(321));
    EXPECT_EQ(mgr->SelectStationId(), 321);
    // It was saved: a restart reads it back.
    testing::SettleWrites();
    platform::UserDefaults::resetStandard();
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey("FavoriteStationKey"), 321);
}

// The table is read at start on the opening worker and kept: the screens'
// questions on the main loop read no row, and the writes keep what is kept
// as the table has it (a select without an order answers the oldest row).
TEST_F(DefaultStationTest, ReadOnceAtStartAndKeptAsTheTableHasIt) {
    auto mgr = DefaultStationMgr::shard();
    platform::UserDefaults::standard().setInteger("FavoriteStationKey", 12);
    Exec("INSERT INTO DefaultStation(StationId) VALUES (0)");
    testing::LoadStored<DefaultStationMgr>();
    EXPECT_EQ(mgr->SelectStationId(), 12) << "a row holding 0: the user default";

    Exec("DELETE FROM DefaultStation");
    Exec("INSERT INTO DefaultStation(StationId) VALUES (77)");
    Exec("INSERT INTO DefaultStation(StationId) VALUES (88)");
    testing::LoadStored<DefaultStationMgr>();
    EXPECT_EQ(mgr->SelectStationId(), 77);
    Exec("DROP TABLE DefaultStation");
    EXPECT_EQ(mgr->SelectStationId(), 77) << "the answer came from the table";
    Exec("CREATE TABLE DefaultStation (StationId INTEGER, pk INTEGER PRIMARY KEY)");
    Exec("INSERT INTO DefaultStation(StationId) VALUES (77)");

    EXPECT_TRUE(mgr->InsertStationId(99));
    EXPECT_EQ(mgr->SelectStationId(), 77) << "a row added beside the first";
    EXPECT_TRUE(mgr->UpdataStationId(5));
    EXPECT_EQ(mgr->SelectStationId(), 5);

    Restart();
    testing::LoadStored<DefaultStationMgr>();
    EXPECT_EQ(DefaultStationMgr::shard()->SelectStationId(), 5);
}

}  // namespace
}  // namespace radio
