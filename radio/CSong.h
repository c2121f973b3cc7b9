#pragma once
// One song or ad item of a station, as the relay or the stream's metadata
// describes it, with the row keys of its favourite and history rows.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"

namespace platform::ui {
class Image;
}

namespace radio {

class CSong {
public:
    static constexpr unsigned kNoPrimaryKey = 0xFFFFFFFFu;
    // Item types.
    static constexpr unsigned kTypeAd = 1;
    static constexpr unsigned kTypeSong = 2;
    static constexpr unsigned kTypeOther = 3;

    using ImagePtr = std::shared_ptr<platform::ui::Image>;

    CSong();
    ~CSong();

    const std::string& artist() const { return artist_; }
    void AddArtist(std::string v) { artist_ = std::move(v); }
    const std::string& title() const { return title_; }
    void AddTitle(std::string v) { title_ = std::move(v); }
    const std::string& album() const { return album_; }
    void AddAlbum(std::string v) { album_ = std::move(v); }
    const std::string& AMGID() const { return AMGID_; }
    void AddAMGID(std::string v) { AMGID_ = std::move(v); }
    const std::string& stationName() const { return stationName_; }
    void AddStationName(std::string v) { stationName_ = std::move(v); }
    unsigned stationID() const { return stationID_; }
    void setStationID(unsigned v) { stationID_ = v; }
    const std::string& bannerURL() const { return bannerURL_; }
    void AddBannerURL(std::string v) { bannerURL_ = std::move(v); }
    const std::string& callSign() const { return callSign_; }
    void AddCallSign(std::string v) { callSign_ = std::move(v); }
    const std::string& artworkURL() const { return artworkURL_; }
    void AddArtwork(std::string v) { artworkURL_ = std::move(v); }
    void AddStationArt(std::string v) { artworkURL_ = std::move(v); }
    const std::string& purchaseURL() const { return purchaseURL_; }
    void setPurchaseURL(std::string v) { purchaseURL_ = std::move(v); }
    // Takes the store address out of a tracking link: the text after its
    // "RD_PARM1=" marker, percent-unescaped. A link without the marker is kept
    // as it is.
    void AddPurchaseURL(const std::string& trackingLink);
    const std::string& highSpeedAdURL() const { return highSpeedAdURL_; }
    const std::string& lowSpeedAdURL() const { return lowSpeedAdURL_; }
    // Below 33 kbit/s the low-speed address, else the high-speed one.
    void AddAd(std::string url, int bitrate);

    const ImagePtr& albumImage() const { return albumImage_; }
    void setAlbumImage(ImagePtr image) { albumImage_ = std::move(image); }
    const ImagePtr& albumImageCompress() const { return albumImageCompress_; }
    void setAlbumImageCompress(ImagePtr image) { albumImageCompress_ = std::move(image); }
    // The stored thumbnail's JPEG bytes (albumImageCompress encoded), made
    // with it off the main loop or read with it from the store: the stores
    // write these and never encode on the main loop.
    const std::optional<platform::Data>& albumImageJPEG() const { return albumImageJPEG_; }
    void setAlbumImageJPEG(std::optional<platform::Data> bytes) { albumImageJPEG_ = std::move(bytes); }

    unsigned type() const { return type_; }
    void AddType(unsigned t) { type_ = t; }
    unsigned duration() const { return duration_; }
    void setDuration(unsigned d) { duration_ = d; }
    bool artworkFetched() const { return artworkFetched_; }
    void setArtworkFetched(bool f) { artworkFetched_ = f; }
    int nTrackId() const { return nTrackId_; }
    void setNTrackId(int id) { nTrackId_ = id; }
    const std::string& albumArtName() const { return albumArtName_; }
    void AddAlbumArtName(std::string v) { albumArtName_ = std::move(v); }
    unsigned orderNumber() const { return orderNumber_; }
    void setOrderNumber(unsigned n) { orderNumber_ = n; }
    unsigned favoritesSongPrimaryKey() const { return favoritesSongPrimaryKey_; }
    void setFavoritesSongPrimaryKey(unsigned k) { favoritesSongPrimaryKey_ = k; }
    unsigned historySongPrimaryKey() const { return historySongPrimaryKey_; }
    void setHistorySongPrimaryKey(unsigned k) { historySongPrimaryKey_ = k; }

private:
    std::string artist_, title_, album_, AMGID_, stationName_;
    unsigned stationID_ = 0;
    std::string bannerURL_, callSign_, artworkURL_, purchaseURL_, highSpeedAdURL_, lowSpeedAdURL_;
    ImagePtr albumImage_, albumImageCompress_;
    std::optional<platform::Data> albumImageJPEG_;
    unsigned type_ = 0;
    unsigned duration_ = 0;
    bool artworkFetched_ = false;
    int nTrackId_ = -1;
    std::string albumArtName_;
    unsigned orderNumber_ = 0;
    unsigned favoritesSongPrimaryKey_ = kNoPrimaryKey;
    unsigned historySongPrimaryKey_ = kNoPrimaryKey;
};

}  // namespace radio
