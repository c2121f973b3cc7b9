/*
 * Gives a guide entry its station id and passes that id on to the station built from it.
 */
#include "radio/CStationInfo.h"

#include "radio/CStation.h"

namespace radio {

CStationInfo::CStationInfo(std::string name, std::string slogan, unsigned orderNumber, unsigned stationID)
    : CBaseStationInfo(std::move(name), std::move(slogan), orderNumber), stationID_(stationID) {}

CStationInfo::CStationInfo(std::string name, std::string slogan, unsigned stationID)
    : CBaseStationInfo(std::move(name), std::move(slogan)), stationID_(stationID) {}

void CStationInfo::CreateStation() {
    CBaseStationInfo::CreateStation();
    // The base call above must come first, because it provides station().
    station()->setStationID(stationID_);
}

}  // namespace radio
