#pragma once
// The station directory: every station seen during a run, one entry per
// station id, whichever list it came from, so an entry (and the station built
// from it, with its skips and addresses) lives for the whole run.
// The guide's requests and answers are built on top of this directory.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace radio {

class CStationInfo;

class CStationGuideService {
public:
    using Directory = std::map<std::string, std::shared_ptr<CStationInfo>, std::less<>>;

    static std::shared_ptr<CStationGuideService> Instance();
    static void ResetInstance();  // tests

    CStationGuideService();
    virtual ~CStationGuideService();

    std::shared_ptr<CStationInfo> GetStationForID(unsigned stationID) const;
    // `key` is the station id in decimal.
    std::shared_ptr<CStationInfo> GetStationForKey(const std::string& key) const;
    std::optional<std::string> GetStationInfoName(unsigned stationID) const;
    // Stores the entry under its station id, replacing any entry of that id.
    void AddStationInfo(std::shared_ptr<CStationInfo> info);

    Directory stations() const;
    void setStations(Directory stations);

    // The "StationGuideService_StationAdded" user information names the entry
    // by its station id; these build it and resolve it through the directory.
    static platform::Value StationAddedUserInfo(const CStationInfo& info);
    static std::shared_ptr<CStationInfo> StationFromNotification(const platform::Notification& n);

private:
    mutable std::mutex mutex_;
    Directory stations_;
};

}  // namespace radio
