/*
 * Seeds the user defaults with favourites in their old property-list form, lets
 * CPropertyListMigrate move them, and checks the outcome through the favourite managers and
 * directly in the database. The limits and the old lists must be in place before ReadPlist is
 * called, because the move runs on a worker that the tests then wait for on the main run loop. One
 * test covers the field mapping, the limit on stations and a repeated start, the other the ceiling
 * on how much of an old list is read.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CPropertyListMigrate.h"
#include "radio/CSong.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/tests/RadioTestSupport.h"

namespace radio {
namespace {

using platform::Value;

class MigrationTest : public testing::StoreTest {
protected:
    // An omitted url gives an empty iTunesURL entry, not a missing key.
    static Value OldSong(const char* title, const char* artist, const char* url = "") {
        return Value::dict({{"Title", title}, {"Album", "Album"}, {"Artist", artist}, {"iTunesURL", url},
                            {"IMGURL", ""}});
    }
    // The identifier is stored as text, and the slogan sits one level down in the info dictionary,
    // so the migration has to convert the one and unpack the other.
    static Value OldStation(int id) {
        return Value::dict({{"name", "Old " + std::to_string(id)},
                            {"identifier", std::to_string(id)},
                            {"info", Value::dict({{"StationSlogan", "Slogan " + std::to_string(id)}})}});
    }
    // Turns the main loop while waiting, so work posted to it can still run. Without a worker
    // there is nothing to wait for. After 30 seconds the assertion fails, but it returns only from
    // this helper, not from the calling test.
    void WaitForWorker() {
        auto worker = CPropertyListMigrate::Instance()->worker();
        if (!worker) return;
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return worker->isFinished(); }, 30));
    }
};

TEST_F(MigrationTest, MovesOldFavoritesOnceAndRemovesTheOldKeys) {
    // Below the five stations stored further down, so the cut shows.
    hub.setNMaxStationFav(3);
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(CPropertyListMigrate::kOldSongsKey,
                       Value::array({OldSong("", "Nobody"), OldSong("Song A", ""),
                                     OldSong("Song B", "Artist B", "http://store.example/b")}));
    Value stations;
    for (int id = 1; id <= 5; ++id) stations.push_back(OldStation(id));
    defaults.setObject(CPropertyListMigrate::kOldStationsKey, stations);

    CPropertyListMigrate::Instance()->ReadPlist();
    WaitForWorker();

    // Songs: the one without a title is not moved.
    auto songs = CFavoriteSongsMgr::Instance();
    ASSERT_EQ(songs->GetSongCount(), 2u);
    auto a = songs->GetSongAtIndex(0);
    EXPECT_EQ(a->title(), "Song A");
    // An empty artist or purchase address in the old entry arrives as the text "null", not as an
    // empty string.
    EXPECT_EQ(a->artist(), "null");
    EXPECT_EQ(a->album(), "Album");
    EXPECT_EQ(a->purchaseURL(), "null");
    EXPECT_EQ(a->nTrackId(), -1);
    // Order numbers of moved songs start at 0 and have no gap for the skipped untitled entry.
    EXPECT_EQ(a->orderNumber(), 0u);
    EXPECT_EQ(songs->GetSongAtIndex(1)->orderNumber(), 1u);
    // Columns for which an old song holds no value. The expected NULL is stored text: in SQL,
    // joining a real NULL with || would make the whole result NULL.
    EXPECT_EQ(QueryTexts("SELECT stationName || '/' || stationID || '/' || callsign || '/' || bannerURL || '/' || "
                         "AMGID FROM FavoriteSongs ORDER BY pk"),
              (std::vector<std::string>{"NULL/1/NULL/NULL/-1", "NULL/1/NULL/NULL/-1"}));
    EXPECT_EQ(QueryTexts("SELECT purchaseURL FROM FavoriteSongs ORDER BY pk"),
              (std::vector<std::string>{"null", "http://store.example/b"}));

    // Stations: cut to the application's favourite limit.
    auto favorites = CFavoriteMgr::Instance();
    ASSERT_EQ(favorites->GetStationCount(), 3u);
    auto third = CStationGuideService::Instance()->GetStationForID(3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->slogan(), "Slogan 3");
    EXPECT_TRUE(third->favorite());
    // Favourite stations are numbered from 1, unlike the songs above.
    EXPECT_EQ(QueryTexts("SELECT orderNumber FROM favorites ORDER BY pk"),
              (std::vector<std::string>{"1", "2", "3"}));

    // The old keys are gone for good, so a second start moves nothing.
    platform::UserDefaults::resetStandard();
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey(CPropertyListMigrate::kOldSongsKey).isNull());
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey(CPropertyListMigrate::kOldStationsKey).isNull());
    CPropertyListMigrate::Instance()->ReadPlist();
    WaitForWorker();
    // Unchanged counts show that the second run added no duplicates.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM FavoriteSongs"), 2);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM favorites"), 3);
}

// The old lists are the preferences file's, of any length, and the lists'
// limits the configuration's: of each old list at most kMaximumOldEntries
// entries are read and moved.
TEST_F(MigrationTest, AnOldListIsReadOnlyAsFarAsItsCeiling) {
    constexpr std::size_t kEntries = 4 * CPropertyListMigrate::kMaximumOldEntries;
    // Both configured limits are lifted out of the way, so only the migration's own ceiling can
    // cut the lists.
    hub.setNMaxStationFav(std::numeric_limits<int>::max());
    CFavoriteSongsMgr::Instance()->setSongMaxNum(std::numeric_limits<int>::max());
    Value songs, stations;
    for (std::size_t i = 0; i < kEntries; ++i) {
        // Names count from 1, so the entry at index i is "Song i+1" and the last one moved carries
        // the ceiling itself as its number.
        const std::string n = std::to_string(i + 1);
        songs.push_back(OldSong(("Song " + n).c_str(), "Artist"));
        stations.push_back(OldStation(static_cast<int>(i + 1)));
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(CPropertyListMigrate::kOldSongsKey, songs);
    defaults.setObject(CPropertyListMigrate::kOldStationsKey, stations);

    CPropertyListMigrate::Instance()->ReadPlist();
    WaitForWorker();

    auto moved = CFavoriteSongsMgr::Instance();
    ASSERT_EQ(moved->GetSongCount(), CPropertyListMigrate::kMaximumOldEntries);
    EXPECT_EQ(moved->GetSongAtIndex(0)->title(), "Song 1");
    EXPECT_EQ(moved->GetSongAtIndex(moved->GetSongCount() - 1)->title(),
              "Song " + std::to_string(CPropertyListMigrate::kMaximumOldEntries));
    EXPECT_EQ(CFavoriteMgr::Instance()->GetStationCount(), CPropertyListMigrate::kMaximumOldEntries);
    // The old keys go even though three quarters of each list was left unread.
    EXPECT_TRUE(defaults.objectForKey(CPropertyListMigrate::kOldSongsKey).isNull());
    EXPECT_TRUE(defaults.objectForKey(CPropertyListMigrate::kOldStationsKey).isNull());
}

}  // namespace
}  // namespace radio
