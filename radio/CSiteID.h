/*
 * Holds three independent numbers, stored as given; each starts at 0, so a reader cannot tell an
 * id never set from one set to 0.
 */
#pragma once
// The ad placement ids of one station.

namespace radio {

class CSiteID {
public:
    unsigned StationID() const { return stationID_; }
    void setStationID(unsigned v) { stationID_ = v; }
    unsigned BannerID() const { return bannerID_; }
    void setBannerID(unsigned v) { bannerID_ = v; }
    unsigned InterstitialID() const { return interstitialID_; }
    void setInterstitialID(unsigned v) { interstitialID_ = v; }

private:
    unsigned stationID_ = 0;
    unsigned bannerID_ = 0;
    unsigned interstitialID_ = 0;
};

}  // namespace radio
