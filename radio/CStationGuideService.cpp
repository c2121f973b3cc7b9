#include "radio/CStationGuideService.h"

#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"

namespace radio {

namespace {
std::mutex gInstanceMutex;
std::shared_ptr<CStationGuideService> gInstance;
}  // namespace

std::shared_ptr<CStationGuideService> CStationGuideService::Instance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) gInstance = std::make_shared<CStationGuideService>();
    return gInstance;
}

void CStationGuideService::ResetInstance() {
    std::lock_guard lock(gInstanceMutex);
    gInstance.reset();
}

CStationGuideService::CStationGuideService() = default;
CStationGuideService::~CStationGuideService() = default;

std::shared_ptr<CStationInfo> CStationGuideService::GetStationForID(unsigned stationID) const {
    return GetStationForKey(std::to_string(stationID));
}

std::shared_ptr<CStationInfo> CStationGuideService::GetStationForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = stations_.find(key);
    return it == stations_.end() ? nullptr : it->second;
}

std::optional<std::string> CStationGuideService::GetStationInfoName(unsigned stationID) const {
    auto info = GetStationForID(stationID);
    if (!info) return std::nullopt;
    return info->name();
}

void CStationGuideService::AddStationInfo(std::shared_ptr<CStationInfo> info) {
    if (!info) return;
    std::lock_guard lock(mutex_);
    stations_[std::to_string(info->stationID())] = std::move(info);
}

CStationGuideService::Directory CStationGuideService::stations() const {
    std::lock_guard lock(mutex_);
    return stations_;
}

void CStationGuideService::setStations(Directory stations) {
    std::lock_guard lock(mutex_);
    stations_ = std::move(stations);
}

platform::Value CStationGuideService::StationAddedUserInfo(const CStationInfo& info) {
    platform::Value v;
    v.set(kEventStationKey, info.stationID());
    return v;
}

std::shared_ptr<CStationInfo> CStationGuideService::StationFromNotification(const platform::Notification& n) {
    const platform::Value* id = n.userInfo.find(kEventStationKey);
    if (!id || !id->isInteger()) return nullptr;
    return Instance()->GetStationForID(static_cast<unsigned>(id->asInt()));
}

}  // namespace radio
