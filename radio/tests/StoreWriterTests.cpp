/*
 * Drives the stores' managers as taps would and compares the outcome with SQL rows and with the
 * lists loaded after a restart. The first test runs a table of cases: tables emptied, a restart,
 * the tap, the row check, a second restart, then the read-back, so what is read back comes from
 * storage and not from the lists the tap changed. The second test makes writes fail, first by a
 * trigger and then by a read-only connection, and checks what survives. The managers are
 * singletons, so the order of these steps matters.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Image.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CSkipMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/DefaultStationMgr.h"
#include "radio/SongArtwork.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

using testing::AddDirectoryStation;

// Every write a tap makes is queued to the stores' writer: the tap changes
// the lists at once, no statement runs on the main thread (the test main
// fails any that does), and once the writer has run what was queued the
// rows are those the synchronous writes left, in the order of the taps.
class StoreWriterTest : public testing::StoreTest {
protected:
    // Each call makes a new object. The artwork and purchase cases use this to hand a manager a
    // second song with the same track id and title as the one it was given first.
    static std::shared_ptr<CSong> Song(int trackId, const std::string& title) {
        auto s = std::make_shared<CSong>();
        s->setNTrackId(trackId);
        s->AddTitle(title);
        s->AddArtist("Artist");
        return s;
    }
    // Puts the station in the directory before toggling it, so that a case can fetch it again by
    // id and toggle it off.
    static void Favorite(unsigned id) {
        CFavoriteMgr::Instance()->ToggleFavorite(AddDirectoryStation(id, "Station " + std::to_string(id)), 0);
    }
    // Asks for one update per station, following the list's present order, so it has to come after
    // the move whose result is to be stored.
    static void StoreFavoriteOrder() {
        auto mgr = CFavoriteMgr::Instance();
        for (unsigned i = 0; i < mgr->GetStationCount(); ++i) {
            // The guide must know every station in the list, because the lookup is dereferenced
            // unchecked.
            mgr->UpdateStationInfoInDB(*CStationGuideService::Instance()->GetStationForID(mgr->GetStationIDAtIndex(i)));
        }
    }
    static void StoreFavoriteSongOrder() {
        auto mgr = CFavoriteSongsMgr::Instance();
        for (unsigned i = 0; i < mgr->GetSongCount(); ++i) mgr->UpdateSongOrderNumInDB(*mgr->GetSongAtIndex(i));
    }
    // What a start reads back, every list.
    static std::vector<std::string> ReadBack() {
        // Loads five stores before reading them. The skips are not among them, which is why the
        // skips case expects an empty read-back although its row exists.
        testing::LoadStored<CFavoriteMgr>();
        testing::LoadStored<CFavoriteSongsMgr>();
        testing::LoadStored<CHistoryMgr>();
        testing::LoadStored<CHistorySongsMgr>();
        testing::LoadStored<DefaultStationMgr>();
        // Expected values must follow the order used here: favourites, favourite songs, history,
        // history songs, default station.
        std::vector<std::string> out;
        auto favorites = CFavoriteMgr::Instance();
        for (unsigned i = 0; i < favorites->GetStationCount(); ++i) {
            out.push_back("favorite " + std::to_string(favorites->GetStationIDAtIndex(i)));
        }
        for (const auto& s : CFavoriteSongsMgr::Instance()->favoriteSongs()) out.push_back("favorite song " + s->title());
        auto history = CHistoryMgr::Instance();
        for (unsigned i = 0; i < history->GetStationCount(); ++i) {
            out.push_back("history " + std::to_string(history->GetStationIDAtIndex(i)));
        }
        auto songs = CHistorySongsMgr::Instance();
        for (unsigned i = 0; i < songs->GetSongCount(); ++i) out.push_back("history song " + songs->GetSongAtIndex(i)->title());
        // An id of 0 counts as no default station and adds no entry.
        if (const int id = DefaultStationMgr::shard()->SelectStationId()) out.push_back("default " + std::to_string(id));
        return out;
    }
};

TEST_F(StoreWriterTest, EveryTapIsWrittenOffTheMainThreadInOrderAndReadBackAtTheNextStart) {
    struct Case {
        const char* name;
        std::function<void()> tap;
        const char* query;  // what the rows hold once written
        // In the order the query gives them. SQLite promises no order without ORDER BY, so the
        // queries that expect several rows have one.
        std::vector<std::string> rows;
        std::vector<std::string> readBack;
    };
    const Case cases[] = {
        {"a favourite station added",
         [] { Favorite(1); },
         "SELECT id FROM favorites",
         {"1"},
         {"favorite 1"}},
        {"a favourite station added and removed at once",
         [] {
             Favorite(1);
             Favorite(2);
             // This second toggle takes station 1 out again. Station 2 keeps order number 1, which
             // it got as second in the list, hence the row 2:1: a removal does not close the gap.
             CFavoriteMgr::Instance()->ToggleFavorite(CStationGuideService::Instance()->GetStationForID(1), 0);
         },
         "SELECT id || ':' || orderNumber FROM favorites ORDER BY orderNumber",
         {"2:1"},
         {"favorite 2"}},
        {"favourite stations reordered while the last one is added",
         [] {
             Favorite(1);
             Favorite(2);
             Favorite(3);
             // The target index comes first, then the source: the station at index 2 moves to the
             // front, so 1, 2, 3 becomes 3, 1, 2.
             CFavoriteMgr::Instance()->InsertStationToIndex_fromIndex(0, 2);
             StoreFavoriteOrder();
         },
         "SELECT id FROM favorites ORDER BY orderNumber",
         {"3", "1", "2"},
         {"favorite 3", "favorite 1", "favorite 2"}},
        {"a favourite song added and removed at once",
         [] {
             CFavoriteSongsMgr::Instance()->ToggleFavorite(Song(1, "One"));
             CFavoriteSongsMgr::Instance()->ToggleFavorite(Song(2, "Two"));
             // Index 0 is "One", so "Two" is what remains.
             CFavoriteSongsMgr::Instance()->RemoveSongAtIndex(0);
         },
         "SELECT songName FROM FavoriteSongs",
         {"Two"},
         {"favorite song Two"}},
        {"favourite songs reordered while the last one is added",
         [] {
             for (int i = 0; i < 3; ++i) CFavoriteSongsMgr::Instance()->ToggleFavorite(Song(i, "S" + std::to_string(i)));
             // Moves index 2 to index 0, turning S0, S1, S2 into S2, S0, S1; the call after it
             // stores the new order.
             CFavoriteSongsMgr::Instance()->InsertSongToIndex(0, 2);
             StoreFavoriteSongOrder();
         },
         "SELECT songName FROM FavoriteSongs ORDER BY orderNumber",
         {"S2", "S0", "S1"},
         {"favorite song S2", "favorite song S0", "favorite song S1"}},
        {"a favourite song's artwork stored right after the song",
         [] {
             CFavoriteSongsMgr::Instance()->ToggleFavorite(Song(5, "Art"));
             // A separate object for the same track: the update has to find the stored favourite
             // from it and set that row's flag to 1.
             auto playing = Song(5, "Art");
             ApplyArtworkSet(*playing, platform::testing::OnWorker([] {
                                 return MakeArtworkSet(platform::ui::Image::imageNamed("b_edit.png"));
                             }));
             CFavoriteSongsMgr::Instance()->UpdateFavoriteSongImg(playing);
         },
         "SELECT songName || ':' || ablumImageFlag FROM FavoriteSongs",
         {"Art:1"},
         {"favorite song Art"}},
        {"stations played, one again",
         [] {
             for (unsigned id : {1u, 2u, 1u}) {
                 // Station 1 comes round twice, and the check keeps it from being added to the
                 // directory again.
                 if (!CStationGuideService::Instance()->GetStationForID(id)) AddDirectoryStation(id, "S");
                 // Playing station 1 again neither adds a row nor gives it a newer key: the rows
                 // stay 1, 2 by pk, and the list reads back latest first as 2, 1.
                 CHistoryMgr::Instance()->AddStationByID(id);
             }
         },
         "SELECT id FROM history ORDER BY pk",
         {"1", "2"},
         {"history 2", "history 1"}},
        {"the history cleared right after a play, then a play",
         [] {
             AddDirectoryStation(1, "S");
             AddDirectoryStation(2, "S");
             CHistoryMgr::Instance()->AddStationByID(1);
             // The clear has to run between the two inserts. Run before both, it would leave
             // station 1; run after both, it would take station 2 as well.
             CHistoryMgr::Instance()->ClearHistory();
             CHistoryMgr::Instance()->AddStationByID(2);
         },
         "SELECT id FROM history",
         {"2"},
         {"history 2"}},
        {"songs played past a full history, one bought",
         [] {
             auto mgr = CHistorySongsMgr::Instance();
             // With room for two songs, the third play pushes out P0, the oldest, leaving P1 and
             // P2.
             mgr->setSongMaxNum(2);
             for (int i = 0; i < 3; ++i) mgr->ToggleFavorite(Song(i, "P" + std::to_string(i)));
             auto bought = Song(2, "P2");
             bought->setPurchaseURL("http://buy");
             // Only P2 gets the link. P1 holds the text "null", not an SQL NULL, which would have
             // turned the whole concatenated value into NULL.
             mgr->UpdateSongPurchaseURL(bought);
         },
         "SELECT songName || ':' || purchaseURL FROM HistorySongs ORDER BY pk",
         {"P1:null", "P2:http://buy"},
         {"history song P2", "history song P1"}},
        {"every history song cleared right after a play",
         [] {
             CHistorySongsMgr::Instance()->ToggleFavorite(Song(1, "Gone"));
             CHistorySongsMgr::Instance()->RemoveAllSong();
         },
         "SELECT count(*) FROM HistorySongs",
         {"0"},
         {}},
        {"skips saved on going to the background",
         [] {
             auto info = AddDirectoryStation(9, "Nine");
             info->CreateStation();
             info->station()->AddSkip();
             // The row is expected even though the manager's stations are cleared before the save.
             // The query compares just the first character of the stored skips, 1 after a single
             // skip.
             CSkipMgr::Instance()->ClearStations();
             CSkipMgr::Instance()->SaveSkipCounts();
         },
         "SELECT id || ':' || substr(skips, 1, 1) FROM skips",
         {"9:1"},
         {}},
        {"the default station set twice",
         [] {
             DefaultStationMgr::shard()->InsertStationId(4);
             // Replaces the 4 inserted just before, so a single row with 5 is left.
             DefaultStationMgr::shard()->UpdataStationId(5);
         },
         "SELECT StationId FROM DefaultStation",
         {"5"},
         {"default 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"favorites", "FavoriteSongs", "history", "HistorySongs", "skips", "DefaultStation"}) {
            Exec(std::string("DELETE FROM ") + table);
        }
        // The deletes go straight to the tables, past the managers, so the restart must follow
        // them or the lists of the case before could linger.
        Restart();
        c.tap();
        // Checked before the second restart, so a wrong row shows up apart from a wrong load.
        EXPECT_EQ(QueryTexts(c.query), c.rows);
        Restart();
        EXPECT_EQ(ReadBack(), c.readBack);
    }
}

// A write that fails is logged as it always was, the lists keep what the tap
// did, and the writes queued after it still run.
TEST_F(StoreWriterTest, AFailedWriteIsLoggedAndLosesNothingElse) {
    // Refuses inserts into favorites alone; the history tables still accept theirs, which shows
    // that later writes go on after a failure.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON favorites BEGIN SELECT RAISE(ABORT, 'refused'); END");
    platform::LogCapture capture;
    auto refused = AddDirectoryStation(1, "Refused");
    CFavoriteMgr::Instance()->ToggleFavorite(refused, 0);
    CFavoriteMgr::Instance()->ToggleFavorite(refused, 0);  // removed before the insert failed
    Favorite(2);
    AddDirectoryStation(3, "Played");
    CHistoryMgr::Instance()->AddStationByID(3);
    CHistorySongsMgr::Instance()->ToggleFavorite(Song(1, "Heard"));
    // Station 1 was toggled on and off, and station 2 stays listed although its insert is refused.
    // The log and the keys, in contrast, are read only after the writes have settled.
    EXPECT_EQ(CFavoriteMgr::Instance()->GetStationCount(), 1u);
    testing::SettleWrites();
    const auto lines = capture.lines();
    // One line for station 1 and one for station 2; removing station 1 adds no further line of
    // this kind.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Failed to insert into database with message 'refused'."), 2);
    // A refused insert must leave the station without a key, as no row exists for it to point to.
    EXPECT_EQ(refused->favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
    EXPECT_EQ(CStationGuideService::Instance()->GetStationForID(2)->favoritesPrimaryKey(),
              CBaseStationInfo::kNoPrimaryKey);
    EXPECT_EQ(QueryTexts("SELECT id FROM history"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(QueryTexts("SELECT songName FROM HistorySongs"), (std::vector<std::string>{"Heard"}));

    // A file the program may not write: each write is logged, the lists the
    // screens read keep the taps, and nothing is left waiting at the close.
    Exec("DROP TRIGGER refuse");
    const std::string path = LocalDatabase::Path();
    LocalDatabase::Close(db);
    db = platform::testing::OnWorker([&] {
        sqlite3* readOnly = nullptr;
        sqlite3_open_v2(path.c_str(), &readOnly, SQLITE_OPEN_READONLY, nullptr);
        return readOnly;
    });
    ASSERT_NE(db, nullptr);
    // The old handle is closed by now, so the hub must have the new one before the next tap queues
    // a write.
    hub.setDatabase(db);
    capture.clear();
    Favorite(4);
    DefaultStationMgr::shard()->UpdataStationId(6);
    testing::SettleWrites();
    EXPECT_TRUE(capture.contains("Failed to insert into database with message 'attempt to write a readonly database'."));
    // Stations 2 and 4, neither of which has a row.
    EXPECT_EQ(CFavoriteMgr::Instance()->GetStationCount(), 2u);
    EXPECT_EQ(DefaultStationMgr::shard()->SelectStationId(), 6) << "kept in the user default";
    Restart();
    // No favourite comes back, since none was ever stored. The history entries were written in the
    // first half, before the file was reopened read-only.
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"history 3", "history song Heard", "default 6"}));
}

}  // namespace
}  // namespace radio
