/*
 * Stores the texts and order number of a list entry and builds its station on request.
 */
#include "radio/CBaseStationInfo.h"

#include "radio/CStation.h"

namespace radio {

CBaseStationInfo::CBaseStationInfo(std::string name, std::string slogan, unsigned orderNumber)
    : name_(std::move(name)), slogan_(std::move(slogan)), orderNumber_(orderNumber) {}

CBaseStationInfo::~CBaseStationInfo() = default;

void CBaseStationInfo::CreateStation() {
    // A station already set or built is kept.
    if (!station_) station_ = std::make_shared<CStation>(name_, slogan_, favorite_);
}

}  // namespace radio
