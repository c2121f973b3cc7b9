#pragma once
// The recently played songs, oldest first in the list (index 0 of
// GetSongAtIndex is the newest), at most SongMaxNum of them, mirrored into the
// table `HistorySongs`. Main thread only.

#include <memory>
#include <span>
#include <vector>

struct sqlite3;

namespace radio {

class CSong;

class CHistorySongsMgr : public std::enable_shared_from_this<CHistorySongsMgr> {
public:
    static constexpr const char* kLoadKeysSQL = "SELECT pk FROM HistorySongs ORDER BY pk";

    static std::shared_ptr<CHistorySongsMgr> Instance();
    static void ResetInstance();  // tests

    CHistorySongsMgr();

    // Adds a played song unless it is already there (track id, artist and
    // title); when the list is full the oldest song goes first.
    void ToggleFavorite(const std::shared_ptr<CSong>& song);
    bool isSongAlreadyExist(const CSong& song) const;
    // Index 0 is the newest song.
    std::shared_ptr<CSong> GetSongAtIndex(unsigned index) const;
    unsigned GetSongCount() const { return static_cast<unsigned>(historySongs_.size()); }

    // Each matching history song (track id, artist and title) takes the
    // song's purchase address / artwork, in memory and in its own row, unless
    // the song's artwork is already marked as fetched.
    void UpdateSongPurchaseURL(const std::shared_ptr<CSong>& song);
    void UpdateHistorySongImg(const std::shared_ptr<CSong>& song);
    bool UpdateSongPurchaseURLIntoDB(const CSong& source, CSong& row);
    bool UpdateSongImgIntoDB(CSong& source, CSong& row);

    bool InsertSongIntoDB(CSong& song);
    // Removes every history song with the song's track id.
    void RemoveSong(const CSong& song);
    bool RemoveSongFromDB(const CSong& song);
    void RemoveAllSong();
    bool RemoveAllSongDB();

    // Start-up, in two halves: the rows are read, in stored order, into new
    // songs (their artwork decoded) on the worker that opens the database,
    // then appended to the list on the main loop.
    using StoredRows = std::vector<std::shared_ptr<CSong>>;
    static StoredRows ReadStoredRows(sqlite3* db);
    void ApplyStoredRows(std::span<const std::shared_ptr<CSong>> songs);

    void AddFavoriteSong(std::shared_ptr<CSong> song);
    const std::vector<std::shared_ptr<CSong>>& historySongs() const { return historySongs_; }
    void setHistorySongs(std::vector<std::shared_ptr<CSong>> songs) { historySongs_ = std::move(songs); }
    int SongMaxNum() const { return songMaxNum_; }
    void setSongMaxNum(int n) { songMaxNum_ = n; }

private:
    std::vector<std::shared_ptr<CSong>> historySongs_;
    int songMaxNum_ = 25;
};

}  // namespace radio
