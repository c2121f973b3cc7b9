#pragma once
// A city of the guide ("Chicago, IL"), its position once known, and the
// stations announced for it while it is prepared.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "radio/IStationContainer.h"
#include "radio/LocationCoordinate.h"

namespace radio {

class CCityInfo : public IStationContainer {
public:
    // `location` is the city, a comma, a blank and the state.
    explicit CCityInfo(const std::string& location);
    ~CCityInfo() override;
    CCityInfo(const CCityInfo&) = delete;
    CCityInfo& operator=(const CCityInfo&) = delete;

    // The city percent-escaped for a query, the state, and "city, state" as shown.
    const std::string& cityName() const { return cityName_; }
    const std::string& stateName() const { return stateName_; }
    const std::string& locationName() const { return locationName_; }
    void setLocationName(const std::string& location);
    void SetLocation(const std::string& city, const std::string& state);

    const std::optional<LocationCoordinate>& coords() const { return coords_; }
    void SetCoords(double latitude, double longitude) { coords_ = LocationCoordinate{latitude, longitude}; }

    bool bAcceptStation() const { return bAcceptStation_; }
    // Empties the list and collects the stations the guide announces.
    void Prepare() override;
    void Unprepare() override;
    void OnStationAdded(const platform::Notification& n);

    // Taken only while collecting.
    void AddStationInfo(std::shared_ptr<CBaseStationInfo> info) override;
    unsigned GetStationCount() const { return static_cast<unsigned>(stationList_.size()); }
    std::shared_ptr<CBaseStationInfo> GetStationAtIndex(unsigned index) const;
    void SortStations() override;
    const std::vector<std::shared_ptr<CBaseStationInfo>>& stationList() const { return stationList_; }

private:
    std::string cityName_;
    std::string stateName_;
    std::string locationName_;
    std::optional<LocationCoordinate> coords_;
    std::vector<std::shared_ptr<CBaseStationInfo>> stationList_;
    bool bAcceptStation_ = false;
};

}  // namespace radio
