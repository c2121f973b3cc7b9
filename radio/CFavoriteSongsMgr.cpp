/*
 * Keeps a list of favourite songs in memory and queues the matching changes to its database table.
 * An addition checks for a duplicate and for the limit, appends the song, then replaces its rows;
 * the final row key arrives later in a callback that looks the song up in the list, so the list
 * must hold it first. Removals and the renumbering they cause share a transaction. At start-up the
 * stored rows become songs in one step and are appended in another, with no write back.
 */
#include "radio/CFavoriteSongsMgr.h"

#include <algorithm>

#include "radio/CSong.h"
#include "radio/SharedInstance.h"
#include "radio/SongArtwork.h"
#include "radio/SongRows.h"
#include "radio/StoreSupport.h"
#include "radio/UsageEvents.h"

namespace radio {

namespace {

// Parameters are bound by position, so InsertSong has to follow these column lists. In this pair
// orderNumber comes before AMGID; in the two bookmark statements below it comes after.
constexpr const char* kFavoriteSongInsertWithImageSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,albumImage,ablumImageFlag,purchaseURL,orderNumber,AMGID,"
    "stationName,stationID,bannerURL,callsign ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?,?,?,?)";
constexpr const char* kFavoriteSongInsertSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,purchaseURL,orderNumber,AMGID,stationName,stationID,"
    "bannerURL,callsign ) VALUES (?, ?, ?, ?, ?, ?, ?,?,?,?)";
constexpr const char* kFavoriteSongBookmarkWithImageSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,albumImage,ablumImageFlag,purchaseURL,AMGID,orderNumber,"
    "stationName,stationID,bannerURL,callsign  ) VALUES (?, ?, ?, ?,?,?,?,?,?,?,?,?)";
constexpr const char* kFavoriteSongBookmarkSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,purchaseURL,AMGID,orderNumber,stationName,stationID,"
    "bannerURL,callsign  ) VALUES (?, ?, ?, ?,?,?,?,?,?,?)";
// A favourite song is its track, title and artist, however many rows name it:
// another player on the same file may have stored the same song, unseen by
// this one, so an addition replaces the song's rows and a removal removes
// every one of them (or the song would come back at the next start). One
// player's list never holds two songs alike in all three.
constexpr const char* kFavoriteSongDeleteSongSQL = "DELETE FROM FavoriteSongs WHERE id=? AND songName=? AND artist=?";
constexpr const char* kFavoriteSongUpdateOrderSQL = "UPDATE FavoriteSongs set orderNumber = ? WHERE pk = ?";
constexpr const char* kFavoriteSongUpdateImageSQL =
    "UPDATE FavoriteSongs SET albumImage = ?,ablumImageFlag = ?  WHERE pk = ?";
constexpr const char* kFavoriteSongSelectSQL =
    "SELECT id,songName,artist,albumImage,ablumImageFlag,purchaseURL,AMGID,orderNumber,stationName,stationID,"
    "bannerURL,callsign  FROM FavoriteSongs WHERE pk=?";

// Stores empty text as SQL NULL. A bookmark's AMGID takes this path, while a toggled favourite
// gets the text "-1" instead.
void BindTextOrNull(store::Bindings& s, int index, const std::string& text) {
    if (text.empty()) {
        s.bindNull(index);
    } else {
        s.bindText(index, text);
    }
}

}  // namespace

std::shared_ptr<CFavoriteSongsMgr> CFavoriteSongsMgr::Instance() {
    return SharedInstance<CFavoriteSongsMgr>::get();
}

void CFavoriteSongsMgr::ResetInstance() { SharedInstance<CFavoriteSongsMgr>::reset(); }

CFavoriteSongsMgr::CFavoriteSongsMgr() = default;

void CFavoriteSongsMgr::ToggleFavorite(const std::shared_ptr<CSong>& song) {
    if (!song) return;
    if (GetSongAtSong(*song)) return;
    // The count is cast so that the comparison is signed: at the default limit a 21st song is
    // refused (20 >= 20), and a limit of 0 or less refuses every song instead of turning into a
    // huge unsigned number.
    if (static_cast<int>(GetSongCount()) >= songMaxNum_) return;
    AddFavoriteSong(song);
    InsertSongIntoDB(*song);
}

// The same artist and title under another track id is accepted here, though ToggleFavorite would
// refuse it.
void CFavoriteSongsMgr::BookmarkThisSong(const std::shared_ptr<CSong>& song) {
    if (!song) return;
    for (const auto& s : favoriteSongs_) {
        if (SameTrackArtistAndTitle(*s, *song)) return;
    }
    if (static_cast<int>(GetSongCount()) >= songMaxNum_) return;
    AddFavoriteSong(song);
    BookmarkInsertSongIntoDB(*song);
}

void CFavoriteSongsMgr::RemoveSongAtIndex(unsigned index) {
    if (index >= favoriteSongs_.size()) return;
    auto song = favoriteSongs_[index];
    // The delete and the renumbering of every later row: one commit.
    store::Transaction transaction;
    RemoveSongFromDB(*song);
    favoriteSongs_.erase(favoriteSongs_.begin() + index);
    // The later songs move up one place; their rows follow so that the stored
    // order stays that of the list.
    for (std::size_t i = index; i < favoriteSongs_.size(); ++i) {
        auto& later = *favoriteSongs_[i];
        // Lowers the number the song carries instead of setting it to its index: with numbers 0,
        // 1, 2, 3, removing index 1 turns 2 and 3 into 1 and 2. A number of 0 stays 0.
        if (later.orderNumber() > 0) later.setOrderNumber(later.orderNumber() - 1);
        UpdateSongOrderNumInDB(later);
    }
}

// The transaction gathers the deletes of all matching songs. Later rows are not rewritten here: a
// gap in the order numbers does not change the order in which kLoadKeysSQL returns them.
void CFavoriteSongsMgr::RemoveSong(const CSong& song) {
    store::Transaction transaction;
    RemoveSongsOfTrack(favoriteSongs_, song.nTrackId(), [this](const CSong& victim) { RemoveSongFromDB(victim); });
}

// `to` is the final position, counted after the song has been taken out. Moving 1 to 3 in A B C D
// E gives A C D E, then A C D B E, and positions 1 to 3 are renumbered. With `to` at the last
// index the insertion point is the end of the shortened list, which is valid.
void CFavoriteSongsMgr::InsertSongToIndex(unsigned to, unsigned from) {
    const unsigned count = GetSongCount();
    if (from >= count || to >= count) return;
    auto song = favoriteSongs_[from];
    favoriteSongs_.erase(favoriteSongs_.begin() + from);
    favoriteSongs_.insert(favoriteSongs_.begin() + to, std::move(song));
    for (unsigned i = std::min(to, from); i <= std::max(to, from); ++i) favoriteSongs_[i]->setOrderNumber(i);
}

bool CFavoriteSongsMgr::UpdateSongOrderNumInDB(const CSong& song) {
    return store::Update(kFavoriteSongUpdateOrderSQL, [&](store::Bindings& s) {
        s.bindInt(1, song.orderNumber());
        s.bindKey(2, song.favoritesSongPrimaryKey());
    });
}

void CFavoriteSongsMgr::UpdateFavoriteSongImg(const std::shared_ptr<CSong>& song) {
    UpdateStoredMatches(favoriteSongs_, song, SameArtistAndTitle,
                        [&](CSong& favorite) { UpdateSongImgIntoDB(*song, favorite); });
}

// The artwork comes from `source` but the key from `row`, since the two may be different songs
// with the same artist and title.
bool CFavoriteSongsMgr::UpdateSongImgIntoDB(CSong& source, CSong& row) {
    return UpdateSongImageRow(source, row, kFavoriteSongUpdateImageSQL, row.favoritesSongPrimaryKey());
}

bool CFavoriteSongsMgr::InsertSongIntoDB(CSong& song) { return InsertSong(song, false); }

bool CFavoriteSongsMgr::BookmarkInsertSongIntoDB(CSong& song) { return InsertSong(song, true); }

bool CFavoriteSongsMgr::InsertSong(CSong& song, bool bookmark) {
    // This is the word "null" as text, not SQL NULL. Both defaults are set on the song itself, so
    // the object and its row hold the same values.
    if (song.purchaseURL().empty()) song.setPurchaseURL("null");
    if (!bookmark && song.AMGID().empty()) song.AddAMGID("-1");

    // The stored thumbnail's bytes were made with the artwork, off the main
    // loop (or read with it from the store).
    std::optional<platform::Data> jpeg;
    // Without fetched artwork `jpeg` stays unset, and a statement that omits both image columns is
    // chosen.
    if (song.artworkFetched()) jpeg = song.albumImageJPEG();
    const char* sql = bookmark ? (jpeg ? kFavoriteSongBookmarkWithImageSQL : kFavoriteSongBookmarkSQL)
                               : (jpeg ? kFavoriteSongInsertWithImageSQL : kFavoriteSongInsertSQL);
    // The callback is built before Insert returns the key it must look for, so both sides share
    // this cell, which is filled in below.
    auto pending = std::make_shared<unsigned>(CSong::kNoPrimaryKey);
    // A weak pointer, so that a queued write neither keeps the manager alive nor reaches it after
    // it is gone.
    std::weak_ptr<CFavoriteSongsMgr> weak = weak_from_this();
    const bool reportsArtwork = jpeg && !bookmark;
    const auto bind = [&](store::Bindings& s) {
        // The running index absorbs the optional image columns: with artwork purchaseURL is
        // parameter 6 and the station columns start at 9, without it they are at 4 and 7.
        int i = 1;
        s.bindInt(i++, song.nTrackId());
        s.bindText(i++, song.title());
        s.bindText(i++, song.artist());
        if (jpeg) {
            s.bindBlob(i++, *jpeg);
            s.bindInt(i++, 1);
        }
        s.bindText(i++, song.purchaseURL());
        if (bookmark) {
            BindTextOrNull(s, i++, song.AMGID());
            s.bindInt(i++, song.orderNumber());
        } else {
            s.bindInt(i++, song.orderNumber());
            s.bindText(i++, song.AMGID());
        }
        BindSongStationColumns(s, i, song);
    };
    store::Transaction transaction;  // no other player's write comes between the two
    // Must precede the insert: it matches on track, title and artist, so run afterwards it would
    // delete the new row too.
    RemoveSongFromDB(song);
    const auto key = store::Insert(sql, bind, [weak, pending, reportsArtwork](std::optional<unsigned> row) {
        if (row && reportsArtwork) UsageEvents::Report(kSongFavoriteEvent);
        // The listed song that still holds the provisional key.
        auto self = weak.lock();
        if (!self) return;
        for (const auto& s : self->favoriteSongs_) {
            // Searching the list by key, instead of holding on to the song, means that one removed
            // in the meantime is simply not found. A failed insert resets the key to
            // kNoPrimaryKey.
            if (s->favoritesSongPrimaryKey() == *pending) {
                s->setFavoritesSongPrimaryKey(row.value_or(CSong::kNoPrimaryKey));
            }
        }
    });
    if (!key) return false;
    *pending = *key;
    song.setFavoritesSongPrimaryKey(*key);
    return true;
}

// Matches on content and not on the primary key, so it also works for a song whose key is still
// provisional or was never set.
bool CFavoriteSongsMgr::RemoveSongFromDB(const CSong& song) {
    return store::Run(kFavoriteSongDeleteSongSQL, store::kPrepareDeleteFailed, store::kDeleteFailed,
                      [&](store::Bindings& s) {
                          s.bindInt(1, song.nTrackId());
                          s.bindText(2, song.title());
                          s.bindText(3, song.artist());
                      });
}

// Touches no member of the manager, only the new vector, which lets it run away from the main
// thread.
CFavoriteSongsMgr::StoredRows CFavoriteSongsMgr::ReadStoredRows(sqlite3* db) {
    StoredRows songs;
    store::ReadEachRow(db, kLoadKeysSQL, kFavoriteSongSelectSQL, [&](unsigned key, const SqlStatement& s) {
        // The numbers are column positions in kFavoriteSongSelectSQL, for example 6 for AMGID and
        // 7 for orderNumber; a change to the query must be matched here.
        auto song = SongFromRow(s, SongRowColumns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        // The row query does not select pk, so the key comes from the key query.
        song->setFavoritesSongPrimaryKey(key);
        songs.push_back(std::move(song));
    });
    return songs;
}

// Neither the limit nor duplicates are checked, so stored songs beyond songMaxNum_ are still
// listed.
void CFavoriteSongsMgr::ApplyStoredRows(std::span<const std::shared_ptr<CSong>> songs) {
    for (const auto& song : songs) AddFavoriteSong(song);
}

std::shared_ptr<CSong> CFavoriteSongsMgr::GetSongAtIndex(unsigned index) const {
    return index < favoriteSongs_.size() ? favoriteSongs_[index] : nullptr;
}

std::shared_ptr<CSong> CFavoriteSongsMgr::GetSongAtSong(const CSong& song) const {
    for (const auto& s : favoriteSongs_) {
        if (SameArtistAndTitle(*s, song)) return s;
    }
    return nullptr;
}

// Appends only: the duplicate and limit checks and the row write are up to the caller. A null song
// is ignored.
void CFavoriteSongsMgr::AddFavoriteSong(std::shared_ptr<CSong> song) {
    if (song) favoriteSongs_.push_back(std::move(song));
}

}  // namespace radio
