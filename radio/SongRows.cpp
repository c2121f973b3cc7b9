#include "radio/SongRows.h"

#include "radio/CSong.h"
#include "radio/SongArtwork.h"
#include "radio/SqlStatement.h"

namespace radio {

std::shared_ptr<CSong> SongFromRow(const SqlStatement& s, const SongRowColumns& c) {
    auto song = std::make_shared<CSong>();
    if (s.columnInt(c.imageFlag) != 0) {
        song->setArtworkFetched(true);
        song->setAlbumImageCompress(DecodeImage(s.columnBlob(c.albumImage)));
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
    if (!s.columnIsNull(c.purchaseURL)) {
        std::string url = s.columnText(c.purchaseURL);
        if (url != "null") song->setPurchaseURL(std::move(url));
    }
    return song;
}

}  // namespace radio
