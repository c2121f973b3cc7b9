/*
 * Splits a location text into an escaped city and a plain state, and gathers the stations
 * announced while the city is prepared. Prepare opens the gate and registers for the station
 * event; an announcement then passes through OnStationAdded to AddStationInfo, which appends it.
 * Unprepare closes the gate but keeps the list for reading and sorting.
 */
#include "radio/CCityInfo.h"

#include "platform/foundation/Text.h"
#include "radio/CEventMgr.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"
#include "radio/StationSort.h"

namespace radio {

namespace {
// The name travels as one query value, so everything but the unreserved
// characters is escaped ("&", "=" and "+" would end or change the value).
std::string EscapeCity(std::string_view city) { return platform::PercentEscape(city); }
}  // namespace

CCityInfo::CCityInfo(const std::string& location) { setLocationName(location); }

// The registered callback holds a bare this, so it must be gone before the object is.
CCityInfo::~CCityInfo() { CEventMgr::Unregister(this); }

void CCityInfo::setLocationName(const std::string& location) {
    locationName_ = location;
    // With "Chicago, IL, USA" the first comma is at 7, the city is "Chicago", the skip moves i
    // from 7 to 9 and the state is "IL"; the rest stays only in locationName_. Without a comma the
    // whole text is the city and the state stays empty.
    const auto comma = location.find(',');
    const std::string city = location.substr(0, comma);
    cityName_ = EscapeCity(city);
    stateName_.clear();
    if (location.size() > city.size()) {
        std::size_t i = city.size();
        while (i < location.size() && (location[i] == ',' || location[i] == ' ')) ++i;
        const auto end = location.find(',', i);
        stateName_ = location.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
}

void CCityInfo::SetLocation(const std::string& city, const std::string& state) {
    cityName_ = EscapeCity(city);
    stateName_ = state;
    locationName_ = city + ", " + state;
}

void CCityInfo::Prepare() {
    bAcceptStation_ = true;
    stationList_.clear();
    CEventMgr::Unregister(this, kStationAddedEvent);  // one registration however often prepared
    CEventMgr::Register(this, [this](const platform::Notification& n) { OnStationAdded(n); },
                        kStationAddedEvent);
}

void CCityInfo::Unprepare() {
    bAcceptStation_ = false;
    CEventMgr::Unregister(this, kStationAddedEvent);
}

void CCityInfo::OnStationAdded(const platform::Notification& n) {
    if (auto info = CStationGuideService::StationFromNotification(n)) AddStationInfo(std::move(info));
}

void CCityInfo::AddStationInfo(std::shared_ptr<CBaseStationInfo> info) {
    if (bAcceptStation_ && info) stationList_.push_back(std::move(info));
}

std::shared_ptr<CBaseStationInfo> CCityInfo::GetStationAtIndex(unsigned index) const {
    return index < stationList_.size() ? stationList_[index] : nullptr;
}

void CCityInfo::SortStations() { SortStationsByName(stationList_); }

}  // namespace radio
