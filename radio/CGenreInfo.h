#pragma once
// A genre of the guide and the stations announced for it while it is prepared.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "radio/IStationContainer.h"

namespace radio {

class CGenreInfo : public IStationContainer {
public:
    CGenreInfo(unsigned genreID, std::string genreName);
    ~CGenreInfo() override;
    CGenreInfo(const CGenreInfo&) = delete;
    CGenreInfo& operator=(const CGenreInfo&) = delete;

    unsigned genreID() const { return genreID_; }
    const std::string& genreName() const { return genreName_; }

    // Collects every station the guide announces until Unprepare.
    void Prepare() override;
    void Unprepare() override;
    void OnStationAdded(const platform::Notification& n);

    void AddStationInfo(std::shared_ptr<CBaseStationInfo> info) override;
    void removeAllStations() { stationList_.clear(); }
    unsigned GetStationCount() const { return static_cast<unsigned>(stationList_.size()); }
    std::shared_ptr<CBaseStationInfo> GetStationAtIndex(unsigned index) const;
    // Ascending by name, byte by byte (case-sensitive).
    void SortStations() override;
    const std::vector<std::shared_ptr<CBaseStationInfo>>& stationList() const { return stationList_; }

private:
    unsigned genreID_;
    std::string genreName_;
    std::vector<std::shared_ptr<CBaseStationInfo>> stationList_;
};

}  // namespace radio
