#pragma once
// The directory entry of a station of the guide.

#include "radio/CBaseStationInfo.h"

namespace radio {

class CStationInfo : public CBaseStationInfo {
public:
    CStationInfo(std::string name, std::string slogan, unsigned orderNumber, unsigned stationID);
    CStationInfo(std::string name, std::string slogan, unsigned stationID);

    unsigned stationID() const { return stationID_; }
    void setStationID(unsigned id) { stationID_ = id; }

    void CreateStation() override;

private:
    unsigned stationID_ = 0;
};

}  // namespace radio
