/*
 * Checks that the lists of favourite stations and songs, and the history and skip counts, agree
 * with their SQLite rows. A typical test changes a list through its manager, looks at the rows
 * with SQL, then calls Restart and LoadStored to see what the rows alone bring back. Writes are
 * finished by a writer after the call that caused them, so tests that look at settled keys,
 * failure logs or commits call SettleWrites first. Failure alerts come through the main run loop,
 * which has to be run before hub.alerts is read.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Thread.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CSkipMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/tests/RadioTestSupport.h"
#include "radio/tests/StationListTest.h"

namespace radio {
namespace {

using testing::AddDirectoryStation;

class FavoriteStationsTest : public testing::StationListTest<CFavoriteMgr> {
protected:
    // Reads the numbers from the station objects in list order, so a correct list shows 1, 2, 3
    // and so on. Each listed id must be known to the guide service, because the station found is
    // dereferenced at once.
    std::vector<unsigned> OrderNumbers() {
        std::vector<unsigned> order;
        for (unsigned id : Ids()) order.push_back(CStationGuideService::Instance()->GetStationForID(id)->orderNumber());
        return order;
    }
    // The stored ids in stored order.
    std::vector<std::string> StoredIds() { return QueryTexts("SELECT id FROM favorites ORDER BY orderNumber"); }
    // Works by toggling, so an id that is already a favourite would be removed instead. The order
    // of the arguments becomes the order of the list.
    void AddFavorites(std::initializer_list<unsigned> ids) {
        for (unsigned id : ids) {
            CFavoriteMgr::Instance()->ToggleFavorite(AddDirectoryStation(id, "Station " + std::to_string(id)), 0);
        }
    }
};

TEST_F(FavoriteStationsTest, ToggleAddsAtTheEndWithOneRowAndReportsUsage) {
    auto a = AddDirectoryStation(101, "A");
    auto b = AddDirectoryStation(102, "B");
    auto mgr = CFavoriteMgr::Instance();
    mgr->ToggleFavorite(a, 4);
    {
        // The capture lives only around the second toggle, so the logged line must come from the
        // call with event 0 and not from the one with event 4.
        platform::LogCapture capture;
        mgr->ToggleFavorite(b, 0);
        EXPECT_TRUE(capture.contains("CFavoriteMgr.ToggleFavorite passed event == nil"));
    }
    EXPECT_EQ(Ids(), (std::vector<unsigned>{101, 102}));
    EXPECT_TRUE(b->favorite());
    // Station order numbers start at 1, so the second favourite gets 2, both on the object and in
    // its row.
    EXPECT_EQ(b->orderNumber(), 2u);
    EXPECT_NE(b->favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM favorites"), 2);
    EXPECT_EQ(QueryInt("SELECT orderNumber FROM favorites WHERE id=102"), 2);
    // The 4 is the event passed with the first toggle. The 0 passed with the second is logged but
    // does not turn up among the reported events.
    EXPECT_EQ(usageEvents, (std::vector<int>{4, 6, 6}));
}

TEST_F(FavoriteStationsTest, ToggleAgainRemovesTheRowAndRenumbersTheRest) {
    AddFavorites({1, 2, 3, 4});
    auto second = CStationGuideService::Instance()->GetStationForID(2);
    // The station is already a favourite, so this toggle removes it. Stations 3 and 4 move down
    // from numbers 3 and 4 to 2 and 3, in memory and in the rows, which keeps the numbers free of
    // gaps.
    CFavoriteMgr::Instance()->ToggleFavorite(second, 0);
    EXPECT_FALSE(second->favorite());
    EXPECT_EQ(second->favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
    EXPECT_EQ(Ids(), (std::vector<unsigned>{1, 3, 4}));
    EXPECT_EQ(OrderNumbers(), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(QueryTexts("SELECT orderNumber FROM favorites ORDER BY orderNumber"),
              (std::vector<std::string>{"1", "2", "3"}));

    // A later addition does not tie with a stored station after a restart.
    AddFavorites({5});
    // Station 5 is the fourth entry. Had the rows kept the numbers 1, 3 and 4, a new row numbered
    // 4 would share its number with station 4, and sorting by number could return those two either
    // way round.
    Restart();
    testing::LoadStored<CFavoriteMgr>();
    EXPECT_EQ(Ids(), (std::vector<unsigned>{1, 3, 4, 5}));
}

TEST_F(FavoriteStationsTest, MoveRenumbersTheEntriesBetweenAndSurvivesRestart) {
    AddFavorites({10, 11, 12, 13, 14, 15});
    auto mgr = CFavoriteMgr::Instance();
    // The target index comes first and the source second, both counted from 0. Station 14 goes
    // from index 4 to index 1, and 11, 12 and 13 each shift one place back.
    mgr->InsertStationToIndex_fromIndex(1, 4);
    EXPECT_EQ(Ids(), (std::vector<unsigned>{10, 14, 11, 12, 13, 15}));
    EXPECT_EQ(OrderNumbers(), (std::vector<unsigned>{1, 2, 3, 4, 5, 6}));
    // The move itself writes nothing; the screen stores the entries afterwards.
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"10", "11", "12", "13", "14", "15"}));
    // Stores the new number of every entry. Without this loop the restart would bring back the old
    // order, as the rows still hold the numbers from before the move.
    for (unsigned id : Ids()) mgr->UpdateStationInfoInDB(*CStationGuideService::Instance()->GetStationForID(id));

    Restart();
    testing::LoadStored<CFavoriteMgr>();
    EXPECT_EQ(Ids(), (std::vector<unsigned>{10, 14, 11, 12, 13, 15}));
    auto entry = CStationGuideService::Instance()->GetStationForID(14);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->favorite());
    EXPECT_EQ(entry->orderNumber(), 2u);
    EXPECT_NE(entry->favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
}

TEST_F(FavoriteStationsTest, NamesWithQuotesAreStoredAsTheyAre) {
    const std::string name = "Rock 'n' Roll \"Radio\"";
    const std::string slogan = "'); DROP TABLE favorites; --";
    // If the texts were pasted into the SQL statement, the quotes in the name would end the
    // literal early and the slogan could drop the table. Both must come back unchanged after the
    // restart.
    CFavoriteMgr::Instance()->ToggleFavorite(AddDirectoryStation(7, name, slogan), 0);
    Restart();
    testing::LoadStored<CFavoriteMgr>();
    auto entry = CStationGuideService::Instance()->GetStationForID(7);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name(), name);
    EXPECT_EQ(entry->slogan(), slogan);
}

TEST_F(FavoriteStationsTest, InconsistentFavoriteIsLogged) {
    auto stray = AddDirectoryStation(55, "Stray");
    // The flag alone makes the next toggle take the removal path, where the station has no index
    // in the list.
    stray->setFavorite(true);  // marked, but never added to the list
    platform::LogCapture capture;
    CFavoriteMgr::Instance()->ToggleFavorite(stray, 0);
    EXPECT_TRUE(capture.contains("We have an invalid index for something that was in our favorites"));
    CFavoriteMgr::Instance()->ToggleFavorite(nullptr, 0);  // nothing happens
}

// A second start in the same process reads the rows again: each station is
// listed once.
TEST_F(FavoriteStationsTest, RowsLoadedTwiceAreListedOnce) {
    // The ids are added out of numeric order, so the result also shows that loading follows the
    // stored order and not the id.
    AddFavorites({3, 1});
    Restart();
    testing::LoadStored<CFavoriteMgr>();
    testing::LoadStored<CFavoriteMgr>();
    EXPECT_EQ(Ids(), (std::vector<unsigned>{3, 1}));
}

TEST_F(FavoriteStationsTest, FailedWritesAreLoggedAndLeaveTheEntryAsItWas) {
    auto mgr = CFavoriteMgr::Instance();
    auto kept = AddDirectoryStation(1, "Kept");
    mgr->ToggleFavorite(kept, 0);
    // Lets the insert finish before the key is read, so keptKey is the key of the stored row and
    // can be compared after the refused removal.
    testing::SettleWrites();
    const unsigned keptKey = kept->favoritesPrimaryKey();
    ASSERT_NE(keptKey, CBaseStationInfo::kNoPrimaryKey);
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
        // Makes every later write to the table fail with the message 'refused', which the log
        // lines below repeat. SQLite triggers fire per affected row, so the UPDATE and DELETE
        // triggers need an existing row to refuse; that is why kept is stored before they are
        // created.
        Exec(std::string("CREATE TRIGGER refuse_") + op + " BEFORE " + op +
             " ON favorites BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    platform::LogCapture capture;
    auto refused = AddDirectoryStation(2, "Refused");
    mgr->ToggleFavorite(refused, 0);
    testing::SettleWrites();  // the writes fail on the writer, after the tap
    EXPECT_TRUE(capture.contains("Failed to insert into database with message 'refused'."));
    EXPECT_EQ(refused->favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
    // Told: the next start will not list it.
    platform::RunLoop::main().runPending();
    ASSERT_EQ(hub.alerts.size(), 1u);
    EXPECT_EQ(hub.alerts[0].title, "Failure");
    EXPECT_EQ(hub.alerts[0].message, "The station could not be added to your favorites. Please try again.");

    capture.clear();
    mgr->UpdateStationInfoInDB(*kept);
    testing::SettleWrites();
    EXPECT_TRUE(capture.contains("Failed to delete item with message 'refused'."));

    // A failed update logs the same text as a failed removal. Without clearing the capture here,
    // the next check would pass on the line left by the update.
    capture.clear();
    mgr->RemoveStationFromDB(*kept);
    testing::SettleWrites();
    EXPECT_TRUE(capture.contains("Failed to delete item with message 'refused'."));
    EXPECT_EQ(kept->favoritesPrimaryKey(), keptKey);  // the row is still there
    EXPECT_EQ(QueryInt("SELECT count(*) FROM favorites"), 1);
    platform::RunLoop::main().runPending();
    // One alert for the refused addition and one for the refused removal: the failed update
    // between them is logged but raises no alert.
    ASSERT_EQ(hub.alerts.size(), 2u);
    EXPECT_EQ(hub.alerts[1].message, "The station could not be removed from your favorites. Please try again.");
}

// Another player process on the same file commits while a favourite is
// added: the writer waits for its lock instead of failing at once with
// "database is locked" (and the favourite lost at the next start).
TEST_F(FavoriteStationsTest, AChangeWaitsWhileAnotherConnectionCommits) {
    // The file name returned by SQLite belongs to the connection, so it is copied into a string
    // before it leaves the worker.
    const std::string path = platform::testing::OnWorker([this] { return std::string(sqlite3_db_filename(db, "main")); });
    // Guards the two flags of the handshake. The other thread sets locked once it holds the
    // database lock; this thread sets queued once the favourite has been toggled. Each side waits
    // in a loop on its flag, so a signal sent before the wait begins is not missed.
    platform::Condition state;
    bool locked = false, queued = false;
    std::thread other([&] {
        sqlite3* connection = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // IMMEDIATE takes the write lock at once. A plain BEGIN would put it off until the first
        // write, and this transaction never writes, so there would be nothing to wait for.
        EXPECT_EQ(sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        state.lock();
        locked = true;
        state.broadcast();
        while (!queued) state.wait();
        state.unlock();
        // The writer meets the lock, then the commit ends it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(connection);
    });
    state.lock();
    while (!locked) state.wait();
    state.unlock();
    platform::LogCapture capture;
    auto added = AddDirectoryStation(7, "Added");
    CFavoriteMgr::Instance()->ToggleFavorite(added, 0);
    // Signals only after the toggle, so the other connection holds its lock for at least another
    // 300 ms once the change has been requested.
    state.lock();
    queued = true;
    state.broadcast();
    state.unlock();
    // The thread uses path, state and both flags by reference, so it must end before they go out
    // of scope. After the join the lock is gone as well, and the writer can finish.
    other.join();
    testing::SettleWrites();
    EXPECT_FALSE(capture.contains("Failed to insert into database with message 'database is locked'."));
    EXPECT_NE(added->favoritesPrimaryKey(), CBaseStationInfo::kNoPrimaryKey);
    EXPECT_EQ(StoredIds(), std::vector<std::string>{"7"});
    EXPECT_TRUE(hub.alerts.empty());
}

// Another player on the same file stores a favourite this one has not
// read: the same station added here is stored once, and its removal here
// holds at the next start.
TEST_F(FavoriteStationsTest, AStationAnotherPlayerStoredIsKeptOnceAndItsRemovalHolds) {
    // The row goes in by SQL, past the manager, whose list does not contain station 7. The toggle
    // that follows therefore takes the path of an addition and meets a row that already exists.
    Exec("INSERT INTO favorites (id, name, slogan, orderNumber) VALUES (7, 'Station 7', '', 1)");
    AddFavorites({7});
    EXPECT_EQ(QueryInt("SELECT count(*) FROM favorites WHERE id=7"), 1);

    Restart();
    testing::LoadStored<CFavoriteMgr>();
    ASSERT_EQ(Ids(), std::vector<unsigned>{7});
    // After loading, the station counts as a favourite, so the same call now removes it. A second
    // row for id 7 would survive here and bring the station back at the next start.
    CFavoriteMgr::Instance()->ToggleFavorite(CStationGuideService::Instance()->GetStationForID(7), 0);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM favorites WHERE id=7"), 0);

    Restart();
    testing::LoadStored<CFavoriteMgr>();
    EXPECT_TRUE(Ids().empty());
}

TEST_F(FavoriteStationsTest, MissingTableIsLoggedWhenLoading) {
    // Renaming the table makes preparing the load statement fail. The whole capture is compared,
    // so the load must log this one line and nothing else, and leave the list empty.
    Exec("ALTER TABLE favorites RENAME TO favorites_gone");
    platform::LogCapture capture;
    testing::LoadStored<CFavoriteMgr>();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Failed to prepare statement: no such table: favorites"}));
    EXPECT_EQ(CFavoriteMgr::Instance()->GetStationCount(), 0u);
}

class FavoriteSongsTest : public testing::StoreTest {
protected:
    // Leaves the purchase link and the AMGID unset, which the tests of stored defaults rely on.
    // The station ID exceeds 2147483647, the largest signed 32-bit value, but still fits an
    // unsigned one.
    static std::shared_ptr<CSong> Song(int trackId, const std::string& artist, const std::string& title) {
        auto s = std::make_shared<CSong>();
        s->setNTrackId(trackId);
        s->AddArtist(artist);
        s->AddTitle(title);
        s->AddStationName("Station");
        s->setStationID(3000000000u);  // needs the 64-bit column
        s->AddBannerURL("http://banner");
        s->AddCallSign("WXYZ");
        return s;
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> t;
        for (const auto& s : CFavoriteSongsMgr::Instance()->favoriteSongs()) t.push_back(s->title());
        return t;
    }
};

TEST_F(FavoriteSongsTest, LimitAndDuplicatesAreRefused) {
    auto mgr = CFavoriteSongsMgr::Instance();
    for (int i = 0; i < 20; ++i) mgr->ToggleFavorite(Song(i, "Artist", "Title " + std::to_string(i)));
    EXPECT_EQ(mgr->GetSongCount(), 20u);
    // The list holds at most 20 songs. The next one is dropped without taking the place of an
    // older song and without leaving a row.
    mgr->ToggleFavorite(Song(99, "Artist", "One too many"));
    EXPECT_EQ(mgr->GetSongCount(), 20u);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM FavoriteSongs"), 20);

    // Frees a place, so that the refusal on the next line comes from the duplicate and not from
    // the limit. Track 42 differs from track 5, yet artist and title match; with another artist
    // the same title is accepted and the count returns to 20.
    mgr->RemoveSongAtIndex(0);
    mgr->ToggleFavorite(Song(42, "Artist", "Title 5"));  // same artist and title: refused
    EXPECT_EQ(mgr->GetSongCount(), 19u);
    mgr->ToggleFavorite(Song(42, "Other Artist", "Title 5"));
    EXPECT_EQ(mgr->GetSongCount(), 20u);
}

TEST_F(FavoriteSongsTest, BookmarkTellsSongsApartByTrackIdToo) {
    auto mgr = CFavoriteSongsMgr::Instance();
    // The second call repeats track, artist and title and is refused. The third differs only in
    // its track id and is kept, which gives 2; a favourite with the same artist and title would
    // have been refused.
    mgr->BookmarkThisSong(Song(1, "A", "T"));
    mgr->BookmarkThisSong(Song(1, "A", "T"));
    mgr->BookmarkThisSong(Song(2, "A", "T"));
    EXPECT_EQ(mgr->GetSongCount(), 2u);
    // A bookmark leaves a missing AMGID unset; a favourite stores "-1".
    mgr->ToggleFavorite(Song(3, "B", "U"));
    EXPECT_EQ(QueryTexts("SELECT ifnull(AMGID, 'unset') FROM FavoriteSongs ORDER BY pk"),
              (std::vector<std::string>{"unset", "unset", "-1"}));
    // A missing purchase link is stored as the text "null" by bookmarks and favourites alike.
    EXPECT_EQ(QueryTexts("SELECT purchaseURL FROM FavoriteSongs ORDER BY pk"),
              (std::vector<std::string>{"null", "null", "null"}));
}

TEST_F(FavoriteSongsTest, RemoveSongRemovesEveryFavoriteOfTheTrack) {
    auto mgr = CFavoriteSongsMgr::Instance();
    mgr->BookmarkThisSong(Song(7, "A", "One"));
    mgr->BookmarkThisSong(Song(8, "B", "Two"));
    mgr->BookmarkThisSong(Song(7, "C", "Three"));
    // Only the track id is compared: the song passed has an empty artist and title, yet both
    // entries of track 7 go, from the list and from the table.
    mgr->RemoveSong(*Song(7, "", ""));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Two"}));
    EXPECT_EQ(QueryTexts("SELECT songName FROM FavoriteSongs"), (std::vector<std::string>{"Two"}));
}

// Another player on the same file stored a song this one has not read: the
// same song added here, as a favourite or a bookmark, is stored once, and its
// removal here, by its place or by its track, holds at the next start.
TEST_F(FavoriteSongsTest, ASongAnotherPlayerStoredIsKeptOnceAndItsRemovalHolds) {
    struct Case {
        const char* name;
        bool bookmark;
        bool byTrack;
    };
    // Covers all four pairings of the way a song is added and the way it is removed.
    for (const Case c : {Case{"favourite, removed by place", false, false}, Case{"bookmark, removed by track", true, true},
                         Case{"favourite, removed by track", false, true}, Case{"bookmark, removed by place", true, false}}) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM FavoriteSongs");
        Exec("INSERT INTO FavoriteSongs (id, songName, artist, orderNumber) VALUES (7, 'T', 'A', 0)");
        // Same title and artist under another track id. This row must outlive both the addition
        // and the removal of track 7, so matching rows by title and artist alone would fail the
        // test.
        Exec("INSERT INTO FavoriteSongs (id, songName, artist, orderNumber) VALUES (8, 'T', 'A', 1)");
        // Starts a manager that has not loaded the rows just inserted, so the song counts as new
        // to it although the table already has it.
        CFavoriteSongsMgr::ResetInstance();
        auto mgr = CFavoriteSongsMgr::Instance();
        if (c.bookmark) {
            mgr->BookmarkThisSong(Song(7, "A", "T"));
        } else {
            mgr->ToggleFavorite(Song(7, "A", "T"));
        }
        EXPECT_EQ(QueryInt("SELECT count(*) FROM FavoriteSongs WHERE id=7"), 1);

        Restart();
        testing::LoadStored<CFavoriteSongsMgr>();
        // Fetches the manager again, since the restart replaces the one that mgr referred to.
        mgr = CFavoriteSongsMgr::Instance();
        ASSERT_EQ(mgr->GetSongCount(), 2u);
        if (c.byTrack) {
            mgr->RemoveSong(*Song(7, "", ""));
        } else {
            // Looks up which place track 7 has after loading, so the removal does not depend on
            // how the two rows are ordered.
            const bool first = mgr->GetSongAtIndex(0)->nTrackId() == 7;
            mgr->RemoveSongAtIndex(first ? 0 : 1);
        }
        // The other track of the same title and artist is another song.
        EXPECT_EQ(QueryInt("SELECT count(*) FROM FavoriteSongs WHERE id=7"), 0);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM FavoriteSongs WHERE id=8"), 1);

        Restart();
        testing::LoadStored<CFavoriteSongsMgr>();
        EXPECT_EQ(CFavoriteSongsMgr::Instance()->GetSongCount(), 1u);
    }
}

TEST_F(FavoriteSongsTest, OrderSurvivesRemoveMoveAndRestart) {
    auto mgr = CFavoriteSongsMgr::Instance();
    for (int i = 0; i < 5; ++i) {
        auto s = Song(i, "Artist", "S" + std::to_string(i));
        // Gives each song the current count as its order number before it is added, so songs run
        // from 0 to 4, whereas stations are numbered from 1.
        s->setOrderNumber(mgr->GetSongCount());
        mgr->ToggleFavorite(s);
    }
    mgr->RemoveSongAtIndex(1);  // S0 S2 S3 S4, order numbers 0..3
    // Target first, then source, as with stations: S4 moves from index 3 to index 0.
    mgr->InsertSongToIndex(0, 3);  // S4 S0 S2 S3
    EXPECT_EQ(Titles(), (std::vector<std::string>{"S4", "S0", "S2", "S3"}));
    for (const auto& s : mgr->favoriteSongs()) {
        // The expected number is the distance of s from the first element. This needs s to be a
        // reference into the list; a copy made by the loop would have an unrelated address.
        EXPECT_EQ(s->orderNumber(), static_cast<unsigned>(&s - &mgr->favoriteSongs()[0]));
        mgr->UpdateSongOrderNumInDB(*s);
    }
    Restart();
    testing::LoadStored<CFavoriteSongsMgr>();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"S4", "S0", "S2", "S3"}));
}

TEST_F(FavoriteSongsTest, RestartRoundTripKeepsEveryField) {
    auto song = Song(12, "Guns 'n' Roses", "Sweet Child O' Mine");
    song->setPurchaseURL("http://store.example/it?x='1'");
    song->AddAMGID("P 1234");
    CFavoriteSongsMgr::Instance()->ToggleFavorite(song);
    auto noLink = Song(13, "Artist", "No \"link\"");
    CFavoriteSongsMgr::Instance()->ToggleFavorite(noLink);
    testing::SettleWrites();  // the row's key replaces the provisional one
    const unsigned key = song->favoritesSongPrimaryKey();

    Restart();
    testing::LoadStored<CFavoriteSongsMgr>();
    auto mgr = CFavoriteSongsMgr::Instance();
    ASSERT_EQ(mgr->GetSongCount(), 2u);
    auto back = mgr->GetSongAtIndex(0);
    EXPECT_EQ(back->title(), "Sweet Child O' Mine");
    EXPECT_EQ(back->artist(), "Guns 'n' Roses");
    EXPECT_EQ(back->purchaseURL(), "http://store.example/it?x='1'");
    EXPECT_EQ(back->AMGID(), "P 1234");
    EXPECT_EQ(back->nTrackId(), 12);
    EXPECT_EQ(back->stationID(), 3000000000u);
    EXPECT_EQ(back->stationName(), "Station");
    EXPECT_EQ(back->bannerURL(), "http://banner");
    EXPECT_EQ(back->callSign(), "WXYZ");
    EXPECT_EQ(back->favoritesSongPrimaryKey(), key);
    EXPECT_FALSE(back->artworkFetched());
    EXPECT_EQ(back->albumImageCompress(), nullptr);
    // The stored "null" is not taken as an address.
    EXPECT_EQ(mgr->GetSongAtIndex(1)->title(), "No \"link\"");
    EXPECT_EQ(mgr->GetSongAtIndex(1)->purchaseURL(), "");
    // With two songs loaded, index 2 is one past the end and yields null.
    EXPECT_EQ(mgr->GetSongAtIndex(2), nullptr);
    // The lookup goes by artist and title: the song passed has track id 0, while the stored one
    // has 13.
    EXPECT_EQ(mgr->GetSongAtSong(*Song(0, "Artist", "No \"link\"")), mgr->GetSongAtIndex(1));
}

}  // namespace
}  // namespace radio

namespace radio {
namespace {

// A tap that changes several rows (a removal renumbers every later row; a
// full history drops its oldest song to take the new one) is one commit, not
// one per row.
TEST_F(FavoriteSongsTest, EachTapThatChangesSeveralRowsIsOneCommit) {
    struct Case {
        const char* name;
        // Builds the starting state. It runs and settles before commits are counted, so it may
        // commit as often as it likes.
        std::function<void()> prepare;
        // The single action whose commits are counted.
        std::function<void()> tap;
    };
    const Case cases[] = {
        {"removing the first of 20 favourite stations",
         [] {
             // Removing the first of these stations deletes one row and renumbers 19 others, which
             // would make 20 commits if each row were written on its own.
             for (unsigned id = 1; id <= 20; ++id) {
                 CFavoriteMgr::Instance()->ToggleFavorite(
                     testing::AddDirectoryStation(id, "Station " + std::to_string(id)), 0);
             }
         },
         [] { CFavoriteMgr::Instance()->RemoveStationAtIndex(0); }},
        {"removing the first of 20 favourite songs",
         [] {
             for (int i = 0; i < 20; ++i) {
                 CFavoriteSongsMgr::Instance()->ToggleFavorite(Song(7000 + i, "Artist", "Title " + std::to_string(i)));
             }
         },
         [] { CFavoriteSongsMgr::Instance()->RemoveSongAtIndex(0); }},
        {"removing a track that is a favourite twice",
         [] {
             // Both songs are accepted because their titles differ. Removing by track id then has
             // two rows to delete in the one commit.
             CFavoriteSongsMgr::Instance()->ToggleFavorite(Song(7100, "Artist", "One"));
             CFavoriteSongsMgr::Instance()->ToggleFavorite(Song(7100, "Artist", "Two"));
         },
         [] { CFavoriteSongsMgr::Instance()->RemoveSong(*Song(7100, "Artist", "One")); }},
        {"a song played with the history full",
         [] {
             // Takes the limit from the manager and fills the history exactly to it, so the next
             // song has to push one out.
             const int max = CHistorySongsMgr::Instance()->SongMaxNum();
             for (int i = 0; i < max; ++i) {
                 CHistorySongsMgr::Instance()->ToggleFavorite(Song(7200 + i, "Artist", "Played " + std::to_string(i)));
             }
         },
         [] { CHistorySongsMgr::Instance()->ToggleFavorite(Song(7999, "Artist", "Newest")); }},
        // Going to the background or quitting: every station's skips at once,
        // all or none of them after a power cut.
        {"saving the skips of 5 stations",
         [] {
             for (unsigned id = 1; id <= 5; ++id) {
                 auto info = testing::AddDirectoryStation(id, "Station " + std::to_string(id));
                 // The station object has to be created before station() is used on the next line.
                 info->CreateStation();
                 info->station()->AddSkip();
                 CSkipMgr::Instance()->AddStation(info->station());
             }
             CSkipMgr::Instance()->ClearStations();
         },
         [] { CSkipMgr::Instance()->SaveSkipCounts(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the tables before the managers are restarted, so that songs from an earlier case
        // do not count towards a limit or get refused as duplicates.
        Exec("DELETE FROM favorites");
        Exec("DELETE FROM FavoriteSongs");
        Exec("DELETE FROM HistorySongs");
        Restart();
        c.prepare();
        // Waits for the writes of the preparation. Any still pending would commit after the hook
        // is set and be counted with the tap.
        testing::SettleWrites();
        int commits = 0;
        // SQLite calls the hook for each commit on this connection. It returns 0 to let the commit
        // go on; any other value would turn it into a rollback.
        sqlite3_commit_hook(
            db,
            [](void* count) {
                ++*static_cast<int*>(count);
                return 0;
            },
            &commits);
        c.tap();
        // The tap's writes must be done before the count is read, otherwise it could still be 0.
        testing::SettleWrites();
        // The hook holds the address of commits, which goes out of scope at the end of this pass,
        // so it is removed before the next case writes anything.
        sqlite3_commit_hook(db, nullptr, nullptr);
        EXPECT_EQ(commits, 1);
    }
}

}  // namespace
}  // namespace radio
