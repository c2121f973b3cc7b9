#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "radio/CSkipMgr.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/ShortDateTimeFormat.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

using testing::AddDirectoryStation;

class SkipStoreTest : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        platform::Clock::useManualTime();
    }

    std::shared_ptr<CStation> StationWithSkips(unsigned id, int skips) {
        auto info = AddDirectoryStation(id, "Station " + std::to_string(id));
        info->CreateStation();
        for (int i = 0; i < skips; ++i) info->station()->AddSkip();
        return info->station();
    }

    // What the application does on going to the background, then a restart
    // `minutes` later with the start-up load and clear.
    void SaveAndRestartAfter(double minutes) {
        auto skips = CSkipMgr::Instance();
        skips->ClearStations();
        skips->SaveSkipCounts();
        Restart();
        platform::Clock::advance(minutes * 60);
        testing::LoadStored<CSkipMgr>();
        CSkipMgr::Instance()->ClearStations();
    }

    std::shared_ptr<CStation> Loaded(unsigned id) {
        auto info = CStationGuideService::Instance()->GetStationForID(id);
        return info ? info->station() : nullptr;
    }
};

TEST_F(SkipStoreTest, SkipsSurviveARestartWithinTheirHour) {
    struct Case {
        double minutesLater;
        unsigned skipsBack;
        bool held;
    } cases[] = {{30, 3, true}, {90, 3, true}, {150, 0, false}};
    for (const auto& c : cases) {
        StationWithSkips(42, 3);
        SaveAndRestartAfter(c.minutesLater);
        auto station = Loaded(42);
        ASSERT_NE(station, nullptr);
        EXPECT_EQ(station->GetSkipCount(), c.skipsBack) << c.minutesLater;
        const auto& held = CSkipMgr::Instance()->stations();
        EXPECT_EQ(held.has_value() && held->count("42") == 1, c.held) << c.minutesLater;
        EXPECT_EQ(CSkipMgr::Instance()->isSweeping(), c.held);
        // Loaded, then the table emptied: the stations live on in memory only.
        EXPECT_EQ(QueryInt("SELECT count(*) FROM skips"), c.held ? 0 : 1) << c.minutesLater;

        // Within 300 seconds the sweep lets the expired skips go.
        platform::RunLoop::main().runFor(CSkipMgr::kSweepInterval);
        const bool expired = c.minutesLater >= 60;
        EXPECT_EQ(station->GetSkipCount(), expired ? 0u : c.skipsBack) << c.minutesLater;
        EXPECT_EQ(CSkipMgr::Instance()->isSweeping(), c.held && !expired);

        Restart();
        Exec("DELETE FROM skips");
    }
}

TEST_F(SkipStoreTest, SavedTextHoldsTheCountAndEachExpiry) {
    auto station = StationWithSkips(7, 2);
    CSkipMgr::Instance()->SaveSkipCounts();
    const auto rows = QueryTexts("SELECT skips FROM skips WHERE id=7");
    ASSERT_EQ(rows.size(), 1u);
    const auto parts = platform::Split(rows[0], "|");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "2");
    EXPECT_EQ(ParseShortDateTime(parts[1]), platform::Date::now().addingTimeInterval(3600));
}

TEST_F(SkipStoreTest, TextWithFewerPartsThanItsCountRestoresThoseThere) {
    const std::string expiry = FormatShortDateTime(platform::Date::now().addingTimeInterval(600));
    Exec("INSERT INTO skips (id, name, slogan, skips) VALUES (9, 'Nine', '', '4|" + expiry + "|" + expiry + "')");
    testing::LoadStored<CSkipMgr>();
    auto station = Loaded(9);
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->GetSkipCount(), 2u);
    EXPECT_EQ(CStationGuideService::Instance()->GetStationForID(9)->name(), "Nine");
}

// A row's text is the file's, of any length: the station takes at most the
// skips it can hold, the latest of those not yet past, so that it gets a
// skip back when it would have with all of them.
TEST_F(SkipStoreTest, ARowOfManyExpiriesGivesTheStationAtMostItsSkips) {
    struct Case {
        const char* name;
        unsigned expiries;
        unsigned held;
    };
    const Case cases[] = {
        {"fewer than a station holds", CStation::kMaxSkips - 1, CStation::kMaxSkips - 1},
        {"as many as a station holds", CStation::kMaxSkips, CStation::kMaxSkips},
        {"far more than a station holds", 20000, CStation::kMaxSkips},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Exec("DELETE FROM skips");
        std::string text = std::to_string(c.expiries);
        std::vector<std::string> expiries;
        for (unsigned i = 0; i < c.expiries; ++i) {
            expiries.push_back(FormatShortDateTime(platform::Date::now().addingTimeInterval(60.0 + i)));
            text += "|" + expiries.back();
        }
        Exec("INSERT INTO skips (id, name, slogan, skips) VALUES (9, 'Nine', '', '" + text + "')");
        testing::LoadStored<CSkipMgr>();
        auto station = Loaded(9);
        ASSERT_NE(station, nullptr);
        ASSERT_EQ(station->GetSkipCount(), c.held);
        EXPECT_EQ(station->GetSkipInfoAtIndex(0), expiries[c.expiries - c.held]);
        EXPECT_EQ(station->GetSkipInfoAtIndex(c.held - 1), expiries.back());
    }
}

// The table is the file's, of any length: a start takes the skips of the
// stations of its latest kMaximumStoredStations rows, and the rest are left
// where they are, as another player's rows are.
TEST_F(SkipStoreTest, AStartHoldsTheStationsOfTheLatestRowsOnly) {
    constexpr unsigned kRows = CSkipMgr::kMaximumStoredStations + 50;
    const std::string expiry = FormatShortDateTime(platform::Date::now().addingTimeInterval(600));
    Exec("BEGIN");
    for (unsigned id = 1; id <= kRows; ++id) {
        Exec("INSERT INTO skips (id, name, slogan, skips) VALUES (" + std::to_string(id) + ", 'S', '', '1|" + expiry +
             "')");
    }
    Exec("COMMIT");
    testing::LoadStored<CSkipMgr>();
    const auto& held = CSkipMgr::Instance()->stations();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->size(), std::size_t{CSkipMgr::kMaximumStoredStations});
    EXPECT_EQ(held->count(std::to_string(kRows)), 1u) << "the latest row";
    EXPECT_EQ(held->count("1"), 0u) << "the earliest row";
    CSkipMgr::Instance()->ClearStations();
    testing::SettleWrites();
    EXPECT_EQ(QueryInt("SELECT count(*) FROM skips"), 50);
}

// Clearing takes the rows of the stations held this run, and only once one
// is held: the rest are another player's.
TEST_F(SkipStoreTest, ClearingWaitsUntilAStationWasHeldThisRunAndTakesOnlyItsRows) {
    Exec("INSERT INTO skips (id, name, slogan, skips) VALUES (1, 'One', '', '0')");
    Exec("INSERT INTO skips (id, name, slogan, skips) VALUES (2, 'Two', '', '0')");
    CSkipMgr::Instance()->ClearStations();
    EXPECT_EQ(QueryInt("SELECT count(*) FROM skips"), 2);
    StationWithSkips(2, 1);
    CSkipMgr::Instance()->ClearStations();
    EXPECT_EQ(QueryTexts("SELECT id FROM skips"), std::vector<std::string>{"1"});
}

// Another player on the same file saves its skips of the hour as it quits.
// Whatever this player (holding a station with a skip) does with its own
// as it leaves, comes back or starts, the other's skips are still there at
// the other's next start.
TEST_F(SkipStoreTest, AnotherPlayersSavedSkipsOutliveWhatThisPlayerWrites) {
    const auto otherQuits = [this] {
        const std::string expiry = FormatShortDateTime(platform::Date::now().addingTimeInterval(1800));
        Exec("INSERT INTO skips (id, name, slogan, skips) VALUES (9, 'Nine', '', '2|" + expiry + "|" + expiry + "')");
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"going to the background or quitting",
         [&] {
             otherQuits();
             CSkipMgr::Instance()->ClearStations();
             CSkipMgr::Instance()->SaveSkipCounts();
         }},
        {"coming back to the foreground",
         [&] {
             otherQuits();
             CSkipMgr::Instance()->ClearStations();
         }},
        {"starting: its own rows read, then cleared",
         [&] {
             CSkipMgr::Instance()->SaveSkipCounts();
             Restart();
             testing::LoadStored<CSkipMgr>();
             otherQuits();
             CSkipMgr::Instance()->ClearStations();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Exec("DELETE FROM skips");
        StationWithSkips(2, 1);
        c.act();
        EXPECT_EQ(QueryInt("SELECT count(*) FROM skips WHERE id=9"), 1);

        Restart();
        testing::LoadStored<CSkipMgr>();
        auto other = Loaded(9);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->GetSkipCount(), 2u);
    }
}

TEST_F(SkipStoreTest, SweepStopsWhenTheLastStationIsFree) {
    auto early = StationWithSkips(1, 1);
    platform::Clock::advance(1000);
    auto late = StationWithSkips(2, 1);
    auto skips = CSkipMgr::Instance();
    EXPECT_TRUE(skips->isSweeping());

    platform::RunLoop::main().runFor(3000);  // past the first skip's expiry, before the second's
    ASSERT_TRUE(skips->stations().has_value());
    EXPECT_EQ(skips->stations()->count("1"), 0u);
    EXPECT_EQ(skips->stations()->count("2"), 1u);
    EXPECT_TRUE(skips->isSweeping());

    platform::RunLoop::main().runFor(1200);
    EXPECT_TRUE(skips->stations()->empty());
    EXPECT_FALSE(skips->isSweeping());
    EXPECT_EQ(late->GetSkipCount(), 0u);

    // A new skip starts the sweep again.
    early->AddSkip();
    EXPECT_TRUE(skips->isSweeping());
}

}  // namespace
}  // namespace radio
