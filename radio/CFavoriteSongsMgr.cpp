#include "radio/CFavoriteSongsMgr.h"

#include <algorithm>

#include "radio/CSong.h"
#include "radio/LocalDatabase.h"
#include "radio/SharedInstance.h"
#include "radio/SongArtwork.h"
#include "radio/SongRows.h"
#include "radio/StoreSupport.h"
#include "radio/UsageEvents.h"

namespace radio {

namespace {

constexpr const char* kInsertWithImageSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,albumImage,ablumImageFlag,purchaseURL,orderNumber,AMGID,"
    "stationName,stationID,bannerURL,callsign ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?,?,?,?)";
constexpr const char* kInsertSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,purchaseURL,orderNumber,AMGID,stationName,stationID,"
    "bannerURL,callsign ) VALUES (?, ?, ?, ?, ?, ?, ?,?,?,?)";
constexpr const char* kBookmarkWithImageSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,albumImage,ablumImageFlag,purchaseURL,AMGID,orderNumber,"
    "stationName,stationID,bannerURL,callsign  ) VALUES (?, ?, ?, ?,?,?,?,?,?,?,?,?)";
constexpr const char* kBookmarkSQL =
    "INSERT INTO FavoriteSongs (id, songName,artist,purchaseURL,AMGID,orderNumber,stationName,stationID,"
    "bannerURL,callsign  ) VALUES (?, ?, ?, ?,?,?,?,?,?,?)";
constexpr const char* kDeleteSQL = "DELETE FROM FavoriteSongs WHERE pk=?";
constexpr const char* kUpdateOrderSQL = "UPDATE FavoriteSongs set orderNumber = ? WHERE pk = ?";
constexpr const char* kUpdateImageSQL =
    "UPDATE FavoriteSongs SET albumImage = ?,ablumImageFlag = ?  WHERE pk = ?";
constexpr const char* kSelectSQL =
    "SELECT id,songName,artist,albumImage,ablumImageFlag,purchaseURL,AMGID,orderNumber,stationName,stationID,"
    "bannerURL,callsign  FROM FavoriteSongs WHERE pk=?";

bool SameArtistAndTitle(const CSong& a, const CSong& b) {
    return a.artist() == b.artist() && a.title() == b.title();
}

void BindTextOrNull(SqlStatement& s, int index, const std::string& text) {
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
    if (static_cast<int>(GetSongCount()) >= songMaxNum_) return;
    AddFavoriteSong(song);
    InsertSongIntoDB(*song);
}

void CFavoriteSongsMgr::BookmarkThisSong(const std::shared_ptr<CSong>& song) {
    if (!song) return;
    for (const auto& s : favoriteSongs_) {
        if (s->nTrackId() == song->nTrackId() && SameArtistAndTitle(*s, *song)) return;
    }
    if (static_cast<int>(GetSongCount()) >= songMaxNum_) return;
    AddFavoriteSong(song);
    BookmarkInsertSongIntoDB(*song);
}

void CFavoriteSongsMgr::RemoveSongAtIndex(unsigned index) {
    if (index >= favoriteSongs_.size()) return;
    auto song = favoriteSongs_[index];
    RemoveSongFromDB(*song);
    favoriteSongs_.erase(favoriteSongs_.begin() + index);
    // The later songs move up one place; their rows follow so that the stored
    // order stays that of the list.
    for (std::size_t i = index; i < favoriteSongs_.size(); ++i) {
        auto& later = *favoriteSongs_[i];
        if (later.orderNumber() > 0) later.setOrderNumber(later.orderNumber() - 1);
        UpdateSongOrderNumInDB(later);
    }
}

void CFavoriteSongsMgr::RemoveSong(const CSong& song) {
    const int trackId = song.nTrackId();
    for (std::size_t i = favoriteSongs_.size(); i-- > 0;) {
        if (favoriteSongs_[i]->nTrackId() != trackId) continue;
        auto victim = favoriteSongs_[i];
        RemoveSongFromDB(*victim);
        favoriteSongs_.erase(favoriteSongs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CFavoriteSongsMgr::InsertSongToIndex(unsigned to, unsigned from) {
    const unsigned count = GetSongCount();
    if (from >= count || to >= count) return;
    auto song = favoriteSongs_[from];
    favoriteSongs_.erase(favoriteSongs_.begin() + from);
    favoriteSongs_.insert(favoriteSongs_.begin() + to, std::move(song));
    for (unsigned i = std::min(to, from); i <= std::max(to, from); ++i) favoriteSongs_[i]->setOrderNumber(i);
}

bool CFavoriteSongsMgr::UpdateSongOrderNumInDB(const CSong& song) {
    SqlStatement* s = store::Cached(kUpdateOrderSQL, store::kPrepareFailed);
    if (!s) return false;
    s->bindInt(1, song.orderNumber());
    s->bindInt(2, song.favoritesSongPrimaryKey());
    return store::Execute(*s, store::kDeleteFailed);
}

void CFavoriteSongsMgr::UpdateFavoriteSongImg(const std::shared_ptr<CSong>& song) {
    if (!song || song->artworkFetched()) return;
    // Each matching favourite's own row gets the artwork: the song given is
    // often the one playing, which is not the stored object and has no row.
    const auto matches = favoriteSongs_;
    for (const auto& favorite : matches) {
        if (SameArtistAndTitle(*favorite, *song)) UpdateSongImgIntoDB(*song, *favorite);
    }
}

bool CFavoriteSongsMgr::UpdateSongImgIntoDB(CSong& source, CSong& row) {
    auto jpeg = ThumbnailJPEG(source.albumImage());
    if (!jpeg) return false;
    auto thumbnail = DecodeImage(*jpeg);
    source.setAlbumImageCompress(thumbnail);
    row.setAlbumImageCompress(thumbnail);
    SqlStatement* s = store::Cached(kUpdateImageSQL, store::kPrepareFailed);
    if (!s) return false;
    s->bindBlob(1, *jpeg);
    s->bindInt(2, 1);
    s->bindInt(3, row.favoritesSongPrimaryKey());
    return store::Execute(*s, store::kDeleteFailed);
}

bool CFavoriteSongsMgr::InsertSongIntoDB(CSong& song) { return InsertSong(song, false); }

bool CFavoriteSongsMgr::BookmarkInsertSongIntoDB(CSong& song) { return InsertSong(song, true); }

bool CFavoriteSongsMgr::InsertSong(CSong& song, bool bookmark) {
    if (song.purchaseURL().empty()) song.setPurchaseURL("null");
    if (!bookmark && song.AMGID().empty()) song.AddAMGID("-1");

    std::optional<platform::Data> jpeg;
    if (song.artworkFetched()) {
        jpeg = bookmark ? JPEGAtStoreQuality(song.albumImageCompress()) : ThumbnailJPEG(song.albumImage());
        if (jpeg && !bookmark) song.setAlbumImageCompress(DecodeImage(*jpeg));
    }
    const char* sql = bookmark ? (jpeg ? kBookmarkWithImageSQL : kBookmarkSQL)
                               : (jpeg ? kInsertWithImageSQL : kInsertSQL);
    SqlStatement* s = store::Cached(sql, store::kPrepareInsertFailed);
    if (!s) return false;

    int i = 1;
    s->bindInt(i++, song.nTrackId());
    s->bindText(i++, song.title());
    s->bindText(i++, song.artist());
    if (jpeg) {
        s->bindBlob(i++, *jpeg);
        s->bindInt(i++, 1);
    }
    s->bindText(i++, song.purchaseURL());
    if (bookmark) {
        BindTextOrNull(*s, i++, song.AMGID());
        s->bindInt(i++, song.orderNumber());
    } else {
        s->bindInt(i++, song.orderNumber());
        s->bindText(i++, song.AMGID());
    }
    s->bindText(i++, song.stationName());
    s->bindInt(i++, static_cast<std::int64_t>(song.stationID()));
    s->bindText(i++, song.bannerURL());
    s->bindText(i++, song.callSign());
    if (!store::Execute(*s, store::kInsertFailed)) return false;
    if (jpeg && !bookmark) UsageEvents::Report(kSongFavoriteEvent);
    song.setFavoritesSongPrimaryKey(store::LastInsertRowID());
    return true;
}

bool CFavoriteSongsMgr::RemoveSongFromDB(const CSong& song) {
    SqlStatement* s = store::Cached(kDeleteSQL, store::kPrepareDeleteFailed);
    if (!s) return false;
    s->bindInt(1, song.favoritesSongPrimaryKey());
    return store::Execute(*s, store::kDeleteFailed);
}

void CFavoriteSongsMgr::LoadSongInfoForKey(unsigned key) {
    SqlStatement* s = store::Cached(kSelectSQL, store::kPrepareFailed);
    if (!s) return;
    SqlStatement::ResetGuard reset(s);
    s->bindInt(1, key);
    if (!s->stepRow()) return;
    auto song = SongFromRow(*s, SongRowColumns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    song->setFavoritesSongPrimaryKey(key);
    AddFavoriteSong(std::move(song));
}

void CFavoriteSongsMgr::LoadFromDB() {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return;
    SqlStatement keys(db, kLoadKeysSQL);
    if (!keys.ok()) {
        store::LogFailure(store::kPrepareFailed, keys.errorMessage());
        return;
    }
    while (keys.stepRow()) LoadSongInfoForKey(static_cast<unsigned>(keys.columnInt(0)));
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

void CFavoriteSongsMgr::AddFavoriteSong(std::shared_ptr<CSong> song) {
    if (song) favoriteSongs_.push_back(std::move(song));
}

}  // namespace radio
