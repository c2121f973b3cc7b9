#include "radio/CHistorySongsMgr.h"

#include "radio/CSong.h"
#include "radio/LocalDatabase.h"
#include "radio/SharedInstance.h"
#include "radio/SongArtwork.h"
#include "radio/SongRows.h"
#include "radio/StoreSupport.h"

namespace radio {

namespace {

constexpr const char* kInsertSQL =
    "INSERT INTO HistorySongs (id, songName,artist,purchaseURL,AMGID,stationName,stationID,bannerURL,callsign ) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kDeleteSQL = "DELETE FROM HistorySongs WHERE pk=?";
constexpr const char* kDeleteAllSQL = "DELETE FROM HistorySongs";
constexpr const char* kUpdatePurchaseSQL = "UPDATE HistorySongs SET purchaseURL = ?  WHERE pk = ?";
constexpr const char* kUpdateImageSQL = "UPDATE HistorySongs SET albumImage = ?,ablumImageFlag = ?  WHERE pk = ?";
constexpr const char* kSelectSQL =
    "SELECT id,songName,artist,albumImage,ablumImageFlag,purchaseURL,AMGID,stationName,stationID,bannerURL,"
    "callsign FROM HistorySongs WHERE pk=?";

bool SameSong(const CSong& a, const CSong& b) {
    return a.nTrackId() == b.nTrackId() && a.artist() == b.artist() && a.title() == b.title();
}

}  // namespace

std::shared_ptr<CHistorySongsMgr> CHistorySongsMgr::Instance() { return SharedInstance<CHistorySongsMgr>::get(); }

void CHistorySongsMgr::ResetInstance() { SharedInstance<CHistorySongsMgr>::reset(); }

CHistorySongsMgr::CHistorySongsMgr() = default;

void CHistorySongsMgr::ToggleFavorite(const std::shared_ptr<CSong>& song) {
    if (!song || isSongAlreadyExist(*song)) return;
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
        if (SameSong(*s, song)) return true;
    }
    return false;
}

std::shared_ptr<CSong> CHistorySongsMgr::GetSongAtIndex(unsigned index) const {
    if (index >= historySongs_.size()) return nullptr;
    return historySongs_[historySongs_.size() - 1 - index];
}

void CHistorySongsMgr::UpdateSongPurchaseURL(const std::shared_ptr<CSong>& song) {
    if (!song || song->artworkFetched()) return;
    // Each match is written under its own row key: the song given is usually
    // the one playing, not the stored object.
    const auto matches = historySongs_;
    for (const auto& h : matches) {
        if (SameSong(*h, *song)) UpdateSongPurchaseURLIntoDB(*song, *h);
    }
}

bool CHistorySongsMgr::UpdateSongPurchaseURLIntoDB(const CSong& source, CSong& row) {
    row.setPurchaseURL(source.purchaseURL());
    SqlStatement* s = store::Cached(kUpdatePurchaseSQL, store::kPrepareFailed);
    if (!s) return false;
    s->bindText(1, source.purchaseURL().empty() ? std::string("null") : source.purchaseURL());
    s->bindInt(2, row.historySongPrimaryKey());
    return store::Execute(*s, store::kDeleteFailed);
}

void CHistorySongsMgr::UpdateHistorySongImg(const std::shared_ptr<CSong>& song) {
    if (!song || song->artworkFetched()) return;
    const auto matches = historySongs_;
    for (const auto& h : matches) {
        if (SameSong(*h, *song)) UpdateSongImgIntoDB(*song, *h);
    }
}

bool CHistorySongsMgr::UpdateSongImgIntoDB(CSong& source, CSong& row) {
    auto jpeg = ThumbnailJPEG(source.albumImage());
    if (!jpeg) return false;
    auto thumbnail = DecodeImage(*jpeg);
    source.setAlbumImageCompress(thumbnail);
    row.setAlbumImageCompress(thumbnail);
    SqlStatement* s = store::Cached(kUpdateImageSQL, store::kPrepareFailed);
    if (!s) return false;
    s->bindBlob(1, *jpeg);
    s->bindInt(2, 1);
    s->bindInt(3, row.historySongPrimaryKey());
    return store::Execute(*s, store::kDeleteFailed);
}

bool CHistorySongsMgr::InsertSongIntoDB(CSong& song) {
    if (song.purchaseURL().empty()) song.setPurchaseURL("null");
    if (song.AMGID().empty()) song.AddAMGID("-1");
    SqlStatement* s = store::Cached(kInsertSQL, store::kPrepareInsertFailed);
    if (!s) return false;
    s->bindInt(1, song.nTrackId());
    s->bindText(2, song.title());
    s->bindText(3, song.artist());
    s->bindText(4, song.purchaseURL());
    s->bindText(5, song.AMGID());
    s->bindText(6, song.stationName());
    s->bindInt(7, static_cast<std::int64_t>(song.stationID()));
    s->bindText(8, song.bannerURL());
    s->bindText(9, song.callSign());
    if (!store::Execute(*s, store::kInsertFailed)) return false;
    song.setHistorySongPrimaryKey(store::LastInsertRowID());
    return true;
}

void CHistorySongsMgr::RemoveSong(const CSong& song) {
    const int trackId = song.nTrackId();
    for (std::size_t i = historySongs_.size(); i-- > 0;) {
        if (historySongs_[i]->nTrackId() != trackId) continue;
        auto victim = historySongs_[i];
        RemoveSongFromDB(*victim);
        historySongs_.erase(historySongs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool CHistorySongsMgr::RemoveSongFromDB(const CSong& song) {
    SqlStatement* s = store::Cached(kDeleteSQL, store::kPrepareDeleteFailed);
    if (!s) return false;
    s->bindInt(1, song.historySongPrimaryKey());
    return store::Execute(*s, store::kDeleteFailed);
}

void CHistorySongsMgr::RemoveAllSong() {
    historySongs_.clear();
    RemoveAllSongDB();
}

bool CHistorySongsMgr::RemoveAllSongDB() {
    SqlStatement* s = store::Cached(kDeleteAllSQL, store::kPrepareDeleteFailed);
    if (!s) return false;
    return store::Execute(*s, store::kDeleteFailed);
}

void CHistorySongsMgr::LoadSongInfoForKey(unsigned key) {
    SqlStatement* s = store::Cached(kSelectSQL, store::kPrepareFailed);
    if (!s) return;
    SqlStatement::ResetGuard reset(s);
    s->bindInt(1, key);
    if (!s->stepRow()) return;
    auto song = SongFromRow(*s, SongRowColumns{0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10});
    song->setHistorySongPrimaryKey(key);
    AddFavoriteSong(std::move(song));
}

void CHistorySongsMgr::LoadFromDB() {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return;
    SqlStatement keys(db, kLoadKeysSQL);
    if (!keys.ok()) {
        store::LogFailure(store::kPrepareFailed, keys.errorMessage());
        return;
    }
    while (keys.stepRow()) LoadSongInfoForKey(static_cast<unsigned>(keys.columnInt(0)));
}

void CHistorySongsMgr::AddFavoriteSong(std::shared_ptr<CSong> song) {
    if (song) historySongs_.push_back(std::move(song));
}

}  // namespace radio
