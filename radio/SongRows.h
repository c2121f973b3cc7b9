#pragma once
// Reading a song back from a favourite or history row.

#include <memory>

namespace radio {

class CSong;
class SqlStatement;

// The column positions of a song row as the stores select them.
struct SongRowColumns {
    int trackId, songName, artist, albumImage, imageFlag, purchaseURL, AMGID;
    int orderNumber;  // -1 when the row has none
    int stationName, stationID, bannerURL, callsign;
};

// A new song from the current row of `s`. The artwork is decoded when the
// row's flag says it holds one; a stored "null" purchase address means none.
std::shared_ptr<CSong> SongFromRow(const SqlStatement& s, const SongRowColumns& c);

}  // namespace radio
