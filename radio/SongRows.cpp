/*
 * Moves songs between database rows and CSong objects for the stores that share these helpers.
 * Reading builds a fresh song from a row. Writing binds values in a fixed order that the caller's
 * SQL must match. The matching and removing helpers work on the caller's list and leave the
 * database work to a callback, so they hold no state of their own.
 */
#include "radio/SongRows.h"

#include <cstdint>

#include "radio/CSong.h"
#include "radio/SongArtwork.h"
#include "radio/SqlStatement.h"
#include "radio/StoreSupport.h"

namespace radio {

std::shared_ptr<CSong> SongFromRow(const SqlStatement& s, const SongRowColumns& c) {
    auto song = std::make_shared<CSong>();
    // A row with this flag set leads to DecodeImage, which asserts that it is off the main thread,
    // so load such rows on a worker.
    if (s.columnInt(c.imageFlag) != 0) {
        song->setArtworkFetched(true);
        platform::Data bytes = s.columnBlob(c.albumImage);
        // Decode first: the next line moves the bytes away.
        song->setAlbumImageCompress(DecodeImage(bytes));
        song->setAlbumImageJPEG(std::move(bytes));
    }
    song->setStationID(static_cast<unsigned>(s.columnInt(c.stationID)));
    song->AddBannerURL(s.columnText(c.bannerURL));
    song->AddCallSign(s.columnText(c.callsign));
    song->AddStationName(s.columnText(c.stationName));
    song->AddAMGID(s.columnText(c.AMGID));
    song->AddTitle(s.columnText(c.songName));
    song->AddArtist(s.columnText(c.artist));
    song->setNTrackId(static_cast<int>(s.columnInt(c.trackId)));
    if (c.orderNumber >= 0) song->setOrderNumber(static_cast<unsigned>(s.columnInt(c.orderNumber)));
    // columnText gives an empty string for NULL, so NULL is tested first and the address is then
    // left unset.
    if (!s.columnIsNull(c.purchaseURL)) {
        std::string url = s.columnText(c.purchaseURL);
        if (url != "null") song->setPurchaseURL(std::move(url));
    }
    return song;
}

void BindSongStationColumns(store::Bindings& s, int first, const CSong& song) {
    s.bindText(first, song.stationName());
    s.bindInt(first + 1, static_cast<std::int64_t>(song.stationID()));
    s.bindText(first + 2, song.bannerURL());
    s.bindText(first + 3, song.callSign());
}

// The song in memory changes before the row is written, and keeps the thumbnail if the write
// fails. The flag bound as 1 is what makes SongFromRow decode the image on the next load.
bool UpdateSongImageRow(CSong& source, CSong& row, const char* updateImageSQL, unsigned rowKey) {
    // The thumbnail was made with the artwork, off the main loop.
    const auto& jpeg = source.albumImageJPEG();
    if (!jpeg) return false;
    row.setAlbumImageCompress(source.albumImageCompress());
    row.setAlbumImageJPEG(jpeg);
    return store::Update(updateImageSQL, [&](store::Bindings& s) {
        s.bindBlob(1, *jpeg);
        s.bindInt(2, 1);
        s.bindKey(3, rowKey);
    });
}

bool SameArtistAndTitle(const CSong& a, const CSong& b) { return a.artist() == b.artist() && a.title() == b.title(); }

bool SameTrackArtistAndTitle(const CSong& a, const CSong& b) {
    return a.nTrackId() == b.nTrackId() && SameArtistAndTitle(a, b);
}

void UpdateStoredMatches(const std::vector<std::shared_ptr<CSong>>& stored, const std::shared_ptr<CSong>& song,
                         bool (*same)(const CSong&, const CSong&), const std::function<void(CSong& match)>& update) {
    if (!song || song->artworkFetched()) return;
    const auto matches = stored;  // `update` may reach the list that holds them
    for (const auto& s : matches) {
        if (same(*s, *song)) update(*s);
    }
}

void RemoveSongsOfTrack(std::vector<std::shared_ptr<CSong>>& songs, int trackId,
                        const std::function<void(const CSong&)>& removeRow) {
    // Goes from the back, so erasing never shifts a song still to be visited: for tracks 7, 9, 7
    // and trackId 7, indexes 2 and 0 go and 9 stays. `victim` keeps the song alive during the
    // callback, which must not change `songs` itself.
    for (std::size_t i = songs.size(); i-- > 0;) {
        if (songs[i]->nTrackId() != trackId) continue;
        auto victim = songs[i];
        removeRow(*victim);
        songs.erase(songs.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace radio
