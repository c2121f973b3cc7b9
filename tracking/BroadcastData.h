#pragma once
// The regular upload: a snapshot of the device (location fields only when
// the tracker has a location) and the queued events grouped into runs.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/Run.h"
#include "tracking/WireRecord.h"

namespace tracking {

class BroadcastData : public WireRecord<BroadcastData> {
public:
    static constexpr const char* kRecordName = "BroadcastData";

    TNS_WIRE_FIELD(WireString, time, Time)
    TNS_WIRE_FIELD(bool, locTrOn, LocTrOn)
    TNS_WIRE_FIELD(bool, locSrvOn, LocSrvOn)
    TNS_WIRE_FIELD(double, lat, Lat)
    TNS_WIRE_FIELD(double, lon, Lon)
    TNS_WIRE_FIELD(double, alt, Alt)
    TNS_WIRE_FIELD(double, horizontalAccuracy, HorizontalAccuracy)
    TNS_WIRE_FIELD(double, verticalAccuracy, VerticalAccuracy)
    TNS_WIRE_FIELD(WireList<Run>, runs, Runs)
    TNS_WIRE_FIELD(WireString, rev, Rev)

    static constexpr auto fields() {
        return std::make_tuple(Field(1, "time", &BroadcastData::time_),
                               Field(2, "locTrOn", &BroadcastData::locTrOn_),
                               Field(3, "locSrvOn", &BroadcastData::locSrvOn_),
                               Field(4, "lat", &BroadcastData::lat_),
                               Field(5, "lon", &BroadcastData::lon_),
                               Field(6, "alt", &BroadcastData::alt_),
                               Field(7, "horizontalAccuracy", &BroadcastData::horizontalAccuracy_),
                               Field(8, "verticalAccuracy", &BroadcastData::verticalAccuracy_),
                               Field(9, "runs", &BroadcastData::runs_),
                               Field(10, "rev", &BroadcastData::rev_));
    }
};

}  // namespace tracking
