/*
 * Holds the played songs in a vector, oldest at the front, and repeats its changes in the table
 * `HistorySongs`. ToggleFavorite is the way in for a newly played song: it rejects a duplicate,
 * drops the oldest song at the limit, appends the new one and inserts its row. A song object
 * carries the primary key of its row, so updates and single deletes address rows by key. Stored
 * rows take a shorter path at start-up, through ReadStoredRows and ApplyStoredRows, which writes
 * nothing back.
 */
#include "radio/CHistorySongsMgr.h"

#include "radio/CSong.h"
#include "radio/SharedInstance.h"
#include "radio/SongRows.h"
#include "radio/StoreSupport.h"

namespace radio {

namespace {

constexpr const char* kHistorySongInsertSQL =
    "INSERT INTO HistorySongs (id, songName,artist,purchaseURL,AMGID,stationName,stationID,bannerURL,callsign ) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kHistorySongDeleteSQL = "DELETE FROM HistorySongs WHERE pk=?";
constexpr const char* kHistorySongDeleteAllSQL = "DELETE FROM HistorySongs";
constexpr const char* kHistorySongUpdatePurchaseSQL = "UPDATE HistorySongs SET purchaseURL = ?  WHERE pk = ?";
constexpr const char* kHistorySongUpdateImageSQL =
    "UPDATE HistorySongs SET albumImage = ?,ablumImageFlag = ?  WHERE pk = ?";
constexpr const char* kHistorySongSelectSQL =
    "SELECT id,songName,artist,albumImage,ablumImageFlag,purchaseURL,AMGID,stationName,stationID,bannerURL,"
    "callsign FROM HistorySongs WHERE pk=?";

}  // namespace

std::shared_ptr<CHistorySongsMgr> CHistorySongsMgr::Instance() { return SharedInstance<CHistorySongsMgr>::get(); }

void CHistorySongsMgr::ResetInstance() { SharedInstance<CHistorySongsMgr>::reset(); }

CHistorySongsMgr::CHistorySongsMgr() = default;

void CHistorySongsMgr::ToggleFavorite(const std::shared_ptr<CSong>& song) {
    if (!song || isSongAlreadyExist(*song)) return;
    // The oldest song's delete and the new song's insert: one commit.
    store::Transaction transaction;
    // With a limit of 25 and 25 songs listed, the front one goes and the count is 25 again after
    // the append. The empty check matters for a limit of 0, where front() would otherwise be
    // called on an empty vector.
    if (static_cast<int>(historySongs_.size()) >= songMaxNum_ && !historySongs_.empty()) {
        auto oldest = historySongs_.front();
        RemoveSongFromDB(*oldest);
        historySongs_.erase(historySongs_.begin());
    }
    AddFavoriteSong(song);
    InsertSongIntoDB(*song);
}

bool CHistorySongsMgr::isSongAlreadyExist(const CSong& song) const {
    for (const auto& s : historySongs_) {
        if (SameTrackArtistAndTitle(*s, song)) return true;
    }
    return false;
}

std::shared_ptr<CSong> CHistorySongsMgr::GetSongAtIndex(unsigned index) const {
    if (index >= historySongs_.size()) return nullptr;
    // The newest song sits at the back, so the index is mirrored: with 3 songs, index 0 reads
    // element 2 and index 2 reads element 0.
    return historySongs_[historySongs_.size() - 1 - index];
}

void CHistorySongsMgr::UpdateSongPurchaseURL(const std::shared_ptr<CSong>& song) {
    UpdateStoredMatches(historySongs_, song, SameTrackArtistAndTitle,
                        [&](CSong& stored) { UpdateSongPurchaseURLIntoDB(*song, stored); });
}

bool CHistorySongsMgr::UpdateSongPurchaseURLIntoDB(const CSong& source, CSong& row) {
    row.setPurchaseURL(source.purchaseURL());
    return store::Update(kHistorySongUpdatePurchaseSQL, [&](store::Bindings& s) {
        // The row gets the text "null" for an empty address, while the song in memory keeps the
        // empty string.
        s.bindText(1, source.purchaseURL().empty() ? std::string("null") : source.purchaseURL());
        s.bindKey(2, row.historySongPrimaryKey());
    });
}

void CHistorySongsMgr::UpdateHistorySongImg(const std::shared_ptr<CSong>& song) {
    UpdateStoredMatches(historySongs_, song, SameTrackArtistAndTitle,
                        [&](CSong& stored) { UpdateSongImgIntoDB(*song, stored); });
}

bool CHistorySongsMgr::UpdateSongImgIntoDB(CSong& source, CSong& row) {
    return UpdateSongImageRow(source, row, kHistorySongUpdateImageSQL, row.historySongPrimaryKey());
}

bool CHistorySongsMgr::InsertSongIntoDB(CSong& song) {
    // The placeholders go into the song itself, so memory and row hold the same values.
    if (song.purchaseURL().empty()) song.setPurchaseURL("null");
    if (song.AMGID().empty()) song.AddAMGID("-1");
    auto pending = std::make_shared<unsigned>(CSong::kNoPrimaryKey);
    // A weak pointer lets the manager be reset while an insert is under way; the callback then
    // finds nothing to update.
    std::weak_ptr<CHistorySongsMgr> weak = weak_from_this();
    const auto key = store::Insert(
        kHistorySongInsertSQL,
        [&](store::Bindings& s) {
            s.bindInt(1, song.nTrackId());
            s.bindText(2, song.title());
            s.bindText(3, song.artist());
            s.bindText(4, song.purchaseURL());
            s.bindText(5, song.AMGID());
            BindSongStationColumns(s, 6, song);
        },
        [weak, pending](std::optional<unsigned> row) {
            // The listed song that still holds the provisional key.
            auto self = weak.lock();
            if (!self) return;
            for (const auto& s : self->historySongs_) {
                if (s->historySongPrimaryKey() == *pending) s->setHistorySongPrimaryKey(row.value_or(CSong::kNoPrimaryKey));
            }
        });
    if (!key) return false;
    *pending = *key;
    song.setHistorySongPrimaryKey(*key);
    return true;
}

void CHistorySongsMgr::RemoveSong(const CSong& song) {
    store::Transaction transaction;
    // Track id alone decides here, so songs with another artist or title go too; one transaction
    // covers their deletes.
    RemoveSongsOfTrack(historySongs_, song.nTrackId(), [this](const CSong& victim) { RemoveSongFromDB(victim); });
}

bool CHistorySongsMgr::RemoveSongFromDB(const CSong& song) {
    return store::DeleteRow(kHistorySongDeleteSQL, song.historySongPrimaryKey());
}

void CHistorySongsMgr::RemoveAllSong() {
    historySongs_.clear();
    RemoveAllSongDB();
}

bool CHistorySongsMgr::RemoveAllSongDB() {
    return store::Run(kHistorySongDeleteAllSQL, store::kPrepareDeleteFailed, store::kDeleteFailed);
}

CHistorySongsMgr::StoredRows CHistorySongsMgr::ReadStoredRows(sqlite3* db) {
    StoredRows songs;
    store::ReadEachRow(db, kLoadKeysSQL, kHistorySongSelectSQL, [&](unsigned key, const SqlStatement& s) {
        // The numbers are column positions in kHistorySongSelectSQL, from 0 for id to 10 for
        // callsign, so a change to that column order has to be repeated here.
        auto song = SongFromRow(s, SongRowColumns{0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10});
        song->setHistorySongPrimaryKey(key);
        songs.push_back(std::move(song));
    });
    return songs;
}

void CHistorySongsMgr::ApplyStoredRows(std::span<const std::shared_ptr<CSong>> songs) {
    for (const auto& song : songs) AddFavoriteSong(song);
}

void CHistorySongsMgr::AddFavoriteSong(std::shared_ptr<CSong> song) {
    // Null is ignored, since the loops over the list dereference its entries without a check.
    if (song) historySongs_.push_back(std::move(song));
}

}  // namespace radio
