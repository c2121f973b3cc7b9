#pragma once
// What a collection of stations may do; every operation is optional and does
// nothing unless the container overrides it.

#include <memory>

namespace radio {

class CBaseStationInfo;

class IStationContainer {
public:
    virtual ~IStationContainer() = default;
    virtual void SortStations() {}
    virtual void AddStationInfo(std::shared_ptr<CBaseStationInfo> /*info*/) {}
    virtual void AddStationByID(unsigned /*stationID*/) {}
    virtual void Prepare() {}
    virtual void Unprepare() {}
};

}  // namespace radio
