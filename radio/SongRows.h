#pragma once
// What the favourite-song and history-song stores share: reading a song back
// from its row, the station columns that end every song insert, the artwork
// update of a stored song, and how a song is matched and removed by track.

#include <functional>
#include <memory>
#include <vector>

namespace radio {

class CSong;
class SqlStatement;
namespace store {
class Bindings;
}

// The column positions of a song row as the stores select them.
struct SongRowColumns {
    int trackId, songName, artist, albumImage, imageFlag, purchaseURL, AMGID;
    int orderNumber;  // -1 when the row has none
    int stationName, stationID, bannerURL, callsign;
};

// A new song from the current row of `s`. The artwork is decoded when the
// row's flag says it holds one; a stored "null" purchase address means none.
std::shared_ptr<CSong> SongFromRow(const SqlStatement& s, const SongRowColumns& c);

// Binds the song's station name, station id (64-bit), banner address and call
// sign to parameters `first` to `first` + 3.
void BindSongStationColumns(store::Bindings& s, int first, const CSong& song);

// The thumbnail of `source`'s artwork (made with it, off the main loop: see
// ArtworkSet) kept on `row` and written into row `rowKey` with
// `updateImageSQL` (image, flag, key). False when `source` has none.
bool UpdateSongImageRow(CSong& source, CSong& row, const char* updateImageSQL, unsigned rowKey);

// Same artist and title (exact).
bool SameArtistAndTitle(const CSong& a, const CSong& b);
// Same track id, artist and title.
bool SameTrackArtistAndTitle(const CSong& a, const CSong& b);

// Unless `song`'s artwork is already marked as fetched, hands every stored
// song that `same` matches with it to `update`. Each match is written under
// its own row: the song given is usually the one playing, not the stored one.
void UpdateStoredMatches(const std::vector<std::shared_ptr<CSong>>& stored, const std::shared_ptr<CSong>& song,
                         bool (*same)(const CSong&, const CSong&), const std::function<void(CSong& match)>& update);

// Removes from `songs` every song with `trackId`, each after `removeRow`
// deleted its row.
void RemoveSongsOfTrack(std::vector<std::shared_ptr<CSong>>& songs, int trackId,
                        const std::function<void(const CSong&)>& removeRow);

}  // namespace radio
