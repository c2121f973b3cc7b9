#pragma once
// The user's favourite songs, in display order, mirrored into the table
// `FavoriteSongs` as they change. Main thread only.

#include <memory>
#include <span>
#include <vector>

struct sqlite3;

namespace radio {

class CSong;

class CFavoriteSongsMgr : public std::enable_shared_from_this<CFavoriteSongsMgr> {
public:
    static constexpr const char* kLoadKeysSQL = "SELECT pk FROM FavoriteSongs ORDER BY orderNumber";
    // Usage event of a song made a favourite (reported when it is stored with its artwork).
    static constexpr int kSongFavoriteEvent = 18;

    static std::shared_ptr<CFavoriteSongsMgr> Instance();
    static void ResetInstance();  // tests

    CFavoriteSongsMgr();

    // Adds the song unless one with the same artist and title is a favourite
    // or the list is full (SongMaxNum).
    void ToggleFavorite(const std::shared_ptr<CSong>& song);
    // The same, with track id, artist and title all deciding a duplicate.
    void BookmarkThisSong(const std::shared_ptr<CSong>& song);
    // Removes the song at `index` and its row; the later songs move up one.
    void RemoveSongAtIndex(unsigned index);
    // Removes every favourite with the song's track id.
    void RemoveSong(const CSong& song);
    // Moves a song; the songs between take their new positions as order
    // numbers, written afterwards with UpdateSongOrderNumInDB.
    void InsertSongToIndex(unsigned to, unsigned from);
    bool UpdateSongOrderNumInDB(const CSong& song);

    // Gives every favourite with the song's artist and title the song's
    // artwork, unless the song's artwork is already marked as fetched.
    void UpdateFavoriteSongImg(const std::shared_ptr<CSong>& song);
    // Thumbnail of `source`'s artwork (made with it off the main loop),
    // stored in `row` and in its table row.
    bool UpdateSongImgIntoDB(CSong& source, CSong& row);
    bool UpdateSongImgIntoDB(CSong& song) { return UpdateSongImgIntoDB(song, song); }

    bool InsertSongIntoDB(CSong& song);
    bool BookmarkInsertSongIntoDB(CSong& song);
    bool RemoveSongFromDB(const CSong& song);

    // Start-up, in two halves: the rows are read, in stored order, into new
    // songs (their artwork decoded) on the worker that opens the database,
    // then appended to the list on the main loop.
    using StoredRows = std::vector<std::shared_ptr<CSong>>;
    static StoredRows ReadStoredRows(sqlite3* db);
    void ApplyStoredRows(std::span<const std::shared_ptr<CSong>> songs);

    unsigned GetSongCount() const { return static_cast<unsigned>(favoriteSongs_.size()); }
    std::shared_ptr<CSong> GetSongAtIndex(unsigned index) const;
    // The favourite with the same artist and title.
    std::shared_ptr<CSong> GetSongAtSong(const CSong& song) const;
    void AddFavoriteSong(std::shared_ptr<CSong> song);
    const std::vector<std::shared_ptr<CSong>>& favoriteSongs() const { return favoriteSongs_; }
    void setFavoriteSongs(std::vector<std::shared_ptr<CSong>> songs) { favoriteSongs_ = std::move(songs); }

    int SongMaxNum() const { return songMaxNum_; }
    void setSongMaxNum(int n) { songMaxNum_ = n; }

private:
    bool InsertSong(CSong& song, bool bookmark);

    std::vector<std::shared_ptr<CSong>> favoriteSongs_;
    int songMaxNum_ = 20;
};

}  // namespace radio
