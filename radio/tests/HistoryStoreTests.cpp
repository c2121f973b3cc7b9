/*
 * Checks the station history and the history of songs, both in memory and in their database
 * tables. The tests change the lists through the managers and compare the result with what SQL
 * finds in `history` or `HistorySongs`. Where a test restarts, it calls LoadStored afterwards, so
 * the lists it then checks come from the stored rows. Both managers list the newest entry first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CSong.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/tests/RadioTestSupport.h"
#include "radio/tests/StationListTest.h"

namespace radio {
namespace {

using testing::AddDirectoryStation;

class HistoryTest : public testing::StationListTest<CHistoryMgr> {
protected:
    // AddStationByID gets only the id, so the station is put in the directory beforehand. An id
    // already there is not added again, which lets a second play meet the same entry, row key
    // included.
    void Play(unsigned id) {
        if (!CStationGuideService::Instance()->GetStationForID(id)) {
            AddDirectoryStation(id, "Station " + std::to_string(id));
        }
        CHistoryMgr::Instance()->AddStationByID(id);
    }
};

// The list is newest first, so plays of 1, 2, 1 give {2, 1}: the third play neither moves station
// 1 to the front nor adds a third row.
TEST_F(HistoryTest, StationPlayedAgainKeepsItsPlace) {
    Play(1);
    Play(2);
    Play(1);
    EXPECT_EQ(Ids(), (std::vector<unsigned>{2, 1}));
    EXPECT_EQ(QueryInt("SELECT count(*) FROM history"), 2);
}

TEST_F(HistoryTest, RestartKeepsNewestFirst) {
    for (unsigned id : {1u, 2u, 3u}) Play(id);
    EXPECT_EQ(Ids(), (std::vector<unsigned>{3, 2, 1}));
    Restart();
    testing::LoadStored<CHistoryMgr>();
    EXPECT_EQ(Ids(), (std::vector<unsigned>{3, 2, 1}));
    // The entries come back into the directory with their rows.
    auto entry = CStationGuideService::Instance()->GetStationForID(2);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name(), "Station 2");
    EXPECT_NE(entry->historyPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
}

TEST_F(HistoryTest, StationPlayedAfterClearingIsStoredAgain) {
    // Both ways of clearing must meet the same expectations; the name tells in a failure which one
    // was running.
    const std::pair<const char*, std::function<void()>> clears[] = {
        {"ClearHistory", [] { CHistoryMgr::Instance()->ClearHistory(); }},
        {"clearStationHistory", [] { CHistoryMgr::Instance()->clearStationHistory(); }},
    };
    for (const auto& [name, clear] : clears) {
        Play(1);
        Play(2);
        clear();
        EXPECT_EQ(CHistoryMgr::Instance()->GetStationCount(), 0u) << name;
        EXPECT_EQ(QueryInt("SELECT count(*) FROM history"), 0) << name;
        // The directory entry outlives the clearing, so its key has to be reset too: a key left
        // over would name a row that is gone.
        EXPECT_EQ(CStationGuideService::Instance()->GetStationForID(1)->historyPrimaryKey(),
                  CBaseStationInfo::kNoPrimaryKey)
            << name;

        Play(1);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM history WHERE id=1"), 1) << name;
        // Reloading shows that the replayed station really has a row, and that station 2 has not
        // come back.
        Restart();
        testing::LoadStored<CHistoryMgr>();
        EXPECT_EQ(Ids(), (std::vector<unsigned>{1})) << name;
        // Leaves the history empty, so that the second way of clearing starts from the same state
        // as the first.
        CHistoryMgr::Instance()->ClearHistory();
    }
}

class HistorySongsTest : public testing::StoreTest {
protected:
    // Builds a new object on each call, so two songs with equal arguments are equal only by their
    // fields, and neither has a row key yet.
    static std::shared_ptr<CSong> Song(int trackId, const std::string& title, const std::string& artist = "Artist") {
        auto s = std::make_shared<CSong>();
        s->setNTrackId(trackId);
        s->AddTitle(title);
        s->AddArtist(artist);
        return s;
    }
    // Ordered by key, which puts the oldest row first: the reverse of GetSongAtIndex.
    std::vector<std::string> StoredTitles() { return QueryTexts("SELECT songName FROM HistorySongs ORDER BY pk"); }
};

TEST_F(HistorySongsTest, TheSongOverTheLimitDropsTheOldest) {
    auto mgr = CHistorySongsMgr::Instance();
    ASSERT_EQ(mgr->SongMaxNum(), 25);
    // 26 songs, S0 to S25, against a limit of 25: adding S25 pushes out S0, which leaves S25 at
    // index 0 and S1 at index 24.
    for (int i = 0; i < 26; ++i) mgr->ToggleFavorite(Song(i, "S" + std::to_string(i)));
    EXPECT_EQ(mgr->GetSongCount(), 25u);
    EXPECT_EQ(mgr->GetSongAtIndex(0)->title(), "S25");   // newest
    EXPECT_EQ(mgr->GetSongAtIndex(24)->title(), "S1");  // oldest kept
    EXPECT_EQ(mgr->GetSongAtIndex(25), nullptr);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM HistorySongs"), 25);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM HistorySongs WHERE songName='S0'"), 0);
}

// Despite its name, ToggleFavorite does not take a song out when it is given an equal one again.
// Track id, title and artist all count towards being the same song.
TEST_F(HistorySongsTest, DuplicatesAreIgnored) {
    auto mgr = CHistorySongsMgr::Instance();
    mgr->ToggleFavorite(Song(1, "A"));
    mgr->ToggleFavorite(Song(1, "A"));
    mgr->ToggleFavorite(Song(2, "A"));  // another track with the same title is another song
    EXPECT_EQ(mgr->GetSongCount(), 2u);
    EXPECT_TRUE(mgr->isSongAlreadyExist(*Song(1, "A")));
    EXPECT_FALSE(mgr->isSongAlreadyExist(*Song(1, "A", "Someone else")));
}

TEST_F(HistorySongsTest, ClearingAllAndDroppingTheOldestDeleteExactlyWhatTheyName) {
    auto mgr = CHistorySongsMgr::Instance();
    for (int i = 0; i < 3; ++i) mgr->ToggleFavorite(Song(i, "Old" + std::to_string(i)));
    mgr->RemoveAllSong();
    EXPECT_EQ(mgr->GetSongCount(), 0u);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM HistorySongs"), 0);

    mgr->setSongMaxNum(2);
    // With room for two, tracks 10, 11 and 12 leave New1 and New2; New0 is dropped from the table
    // as well.
    for (int i = 0; i < 3; ++i) mgr->ToggleFavorite(Song(10 + i, "New" + std::to_string(i)));
    EXPECT_EQ(StoredTitles(), (std::vector<std::string>{"New1", "New2"}));
    // Track 11 is New1. The song passed is a fresh object without a row key, so the row has to be
    // found by what the song says of itself.
    mgr->RemoveSong(*Song(11, ""));
    EXPECT_EQ(StoredTitles(), (std::vector<std::string>{"New2"}));
}

TEST_F(HistorySongsTest, PurchaseAddressUpdateWritesEachMatchingRow) {
    auto mgr = CHistorySongsMgr::Instance();
    mgr->ToggleFavorite(Song(5, "Other"));
    mgr->ToggleFavorite(Song(7, "Playing"));
    // The song the player holds is not the stored object: it has no row key.
    auto nowPlaying = Song(7, "Playing");
    // The single quotes would end an SQL string literal early if the address were pasted into the
    // statement unescaped.
    nowPlaying->setPurchaseURL("http://store.example/buy?song='7'");
    mgr->UpdateSongPurchaseURL(nowPlaying);

    EXPECT_EQ(QueryTexts("SELECT purchaseURL FROM HistorySongs ORDER BY pk"),
              (std::vector<std::string>{"null", "http://store.example/buy?song='7'"}));
    // Index 0 is the newest song, "Playing": the stored object is updated along with its row.
    EXPECT_EQ(mgr->GetSongAtIndex(0)->purchaseURL(), "http://store.example/buy?song='7'");

    // A song whose artwork is already marked as fetched changes nothing.
    auto fetched = Song(5, "Other");
    fetched->setArtworkFetched(true);
    fetched->setPurchaseURL("http://ignored");
    mgr->UpdateSongPurchaseURL(fetched);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM HistorySongs WHERE purchaseURL='http://ignored'"), 0);
}

TEST_F(HistorySongsTest, FailedWritesAreLoggedAndLeaveTheSongsAsTheyWere) {
    auto mgr = CHistorySongsMgr::Instance();
    auto kept = Song(1, "Kept");
    mgr->ToggleFavorite(kept);
    // Rows are written on a separate writer, so the key can be relied on only after the writes
    // have settled.
    testing::SettleWrites();
    const unsigned keptKey = kept->historySongPrimaryKey();
    ASSERT_NE(keptKey, CSong::kNoPrimaryKey);
    // The triggers come after "Kept" is stored, or its own insert would be refused. The text given
    // to RAISE becomes SQLite's error message, which is what the log is searched for.
    for (const char* op : {"INSERT", "DELETE"}) {
        Exec(std::string("CREATE TRIGGER refuse_") + op + " BEFORE " + op +
             " ON HistorySongs BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    platform::LogCapture capture;
    auto refused = Song(2, "Refused");
    mgr->ToggleFavorite(refused);
    testing::SettleWrites();  // the writes fail on the writer, after the tap
    EXPECT_TRUE(capture.contains("Failed to insert into database with message 'refused'."));
    EXPECT_EQ(refused->historySongPrimaryKey(), CSong::kNoPrimaryKey);

    capture.clear();
    // Two calls, two refused deletes, hence exactly two equal log lines. SQLite runs the trigger
    // for each row, so deleting everything is refused only because "Kept" is still in the table.
    mgr->RemoveAllSongDB();
    mgr->RemoveSongFromDB(*kept);
    testing::SettleWrites();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>(2, "Failed to delete item with message 'refused'.")));
    EXPECT_EQ(StoredTitles(), (std::vector<std::string>{"Kept"}));
}

TEST_F(HistorySongsTest, RestartKeepsOrderAndFields) {
    auto mgr = CHistorySongsMgr::Instance();
    // Both kinds of quote must survive the trip through SQL.
    auto first = Song(1, "It's \"first\"", "O'Brien");
    first->AddStationName("Station");
    // Larger than a signed 32-bit integer can hold (2147483647), so a station id narrowed to one
    // on the way would come back changed.
    first->setStationID(4000000000u);
    first->AddCallSign("KABC");
    mgr->ToggleFavorite(first);
    mgr->ToggleFavorite(Song(2, "second"));
    EXPECT_EQ(first->AMGID(), "-1");

    Restart();
    testing::LoadStored<CHistorySongsMgr>();
    // Fetched anew, so that the checks do not run on the manager from before the restart.
    mgr = CHistorySongsMgr::Instance();
    ASSERT_EQ(mgr->GetSongCount(), 2u);
    EXPECT_EQ(mgr->GetSongAtIndex(0)->title(), "second");
    auto back = mgr->GetSongAtIndex(1);
    EXPECT_EQ(back->title(), "It's \"first\"");
    EXPECT_EQ(back->artist(), "O'Brien");
    EXPECT_EQ(back->stationID(), 4000000000u);
    EXPECT_EQ(back->callSign(), "KABC");
    EXPECT_EQ(back->purchaseURL(), "");
    EXPECT_FALSE(back->artworkFetched());
    EXPECT_NE(back->historySongPrimaryKey(), CSong::kNoPrimaryKey);
}

}  // namespace
}  // namespace radio
