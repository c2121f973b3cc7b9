/*
 * Builds a station from a music id and type, read when it is created: later setter calls leave
 * that station unchanged.
 */
#include "radio/CSearchInfo.h"

#include "radio/CStation.h"

namespace radio {

CSearchInfo::CSearchInfo(std::string name, unsigned musicID, unsigned type)
    : CBaseStationInfo(std::move(name), kSlogan), musicID_(musicID), type_(type) {}

void CSearchInfo::CreateStation() {
    CBaseStationInfo::CreateStation();
    auto& s = station();
    s->AddInteractive(true);
    // Wraps to the largest unsigned value.
    s->setStationID(static_cast<unsigned>(-1));
    s->setMusicID(musicID_);
    s->setMusicType(type_);
}

}  // namespace radio
