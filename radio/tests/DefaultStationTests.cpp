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
    platform::UserDefaults::resetStandard();
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey("FavoriteStationKey"), 321);
}

}  // namespace
}  // namespace radio
