/*
 * Holds one genre's id and name and the stations collected for it. Between Prepare and Unprepare
 * it listens for station-added events and appends each station they carry; sorting is a separate
 * step, so stations that arrive later land at the end until the next sort.
 */
#include "radio/CGenreInfo.h"

#include "radio/CEventMgr.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"
#include "radio/StationSort.h"

namespace radio {

CGenreInfo::CGenreInfo(unsigned genreID, std::string genreName)
    : genreID_(genreID), genreName_(std::move(genreName)) {}

// The registered handler captures a bare `this`, so it must not outlive the object, even when
// Unprepare was never called.
CGenreInfo::~CGenreInfo() { CEventMgr::Unregister(this); }

void CGenreInfo::Prepare() {
    CEventMgr::Unregister(this, kStationAddedEvent);  // one registration however often prepared
    CEventMgr::Register(this, [this](const platform::Notification& n) { OnStationAdded(n); },
                        kStationAddedEvent);
}

void CGenreInfo::Unprepare() { CEventMgr::Unregister(this, kStationAddedEvent); }

void CGenreInfo::OnStationAdded(const platform::Notification& n) {
    if (auto info = CStationGuideService::StationFromNotification(n)) AddStationInfo(std::move(info));
}

void CGenreInfo::AddStationInfo(std::shared_ptr<CBaseStationInfo> info) {
    if (info) stationList_.push_back(std::move(info));
}

std::shared_ptr<CBaseStationInfo> CGenreInfo::GetStationAtIndex(unsigned index) const {
    return index < stationList_.size() ? stationList_[index] : nullptr;
}

void CGenreInfo::SortStations() { SortStationsByName(stationList_); }

}  // namespace radio
