/*
 * Holds the data of a single event and the table that maps it to the wire. Members are declared
 * through the macro, then listed in fields() with a number and a name, and the base works from
 * that list. Plain values sit beside one string map and three lists, whose entries are
 * MMStringData or MMNumberData records.
 */
#pragma once
// Any event other than an ad event, as it travels to the tracking server.
// The same names as LuminaAdEvent with their own IDs.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/MMStringData.h"
#include "tracking/MMNumberData.h"
#include "tracking/WireRecord.h"

namespace tracking {

class Event : public WireRecord<Event> {
public:
    static constexpr const char* kRecordName = "Event";

    // Mind the widths when filling these in: `conn` has 32 bits, but the three counts, `uCount`
    // and `uDur` have 16 and hold at most 32767, so a larger number has to be limited before it is
    // stored.
    TNS_WIRE_FIELD(WireString, eventID, EventID)
    TNS_WIRE_FIELD(WireString, key, Key)
    TNS_WIRE_FIELD(WireString, time, Time)
    TNS_WIRE_FIELD(std::int32_t, conn, Conn)
    TNS_WIRE_FIELD(std::int16_t, countHr, CountHr)
    TNS_WIRE_FIELD(std::int16_t, countDay, CountDay)
    TNS_WIRE_FIELD(std::int16_t, countMon, CountMon)
    TNS_WIRE_FIELD(double, lat, Lat)
    TNS_WIRE_FIELD(double, lon, Lon)
    TNS_WIRE_FIELD(double, alt, Alt)
    TNS_WIRE_FIELD(std::int16_t, uCount, UCount)
    TNS_WIRE_FIELD(std::int16_t, uDur, UDur)
    TNS_WIRE_FIELD(WireMap<std::string>, uDict, UDict)
    TNS_WIRE_FIELD(double, horizontalAccuracy, HorizontalAccuracy)
    TNS_WIRE_FIELD(double, verticalAccuracy, VerticalAccuracy)
    TNS_WIRE_FIELD(WireList<MMStringData>, stringValues, StringValues)
    TNS_WIRE_FIELD(WireList<MMNumberData>, numericValues, NumericValues)
    TNS_WIRE_FIELD(WireList<MMNumberData>, durationValues, DurationValues)
    TNS_WIRE_FIELD(double, direction, Direction)
    TNS_WIRE_FIELD(double, directionAccuracy, DirectionAccuracy)

    static constexpr auto fields() {
        // Related fields don't always have neighbouring numbers: the position is 8 to 10, its
        // accuracies are 14 and 15, and the direction pair is 19 and 20. Keep them as they are,
        // because both ends must agree on them. The compiler won't catch a mix-up between members
        // of one type: `numericValues` and `durationValues` are both lists of MMNumberData, told
        // apart only by 17 and 18 and their names.
        return std::make_tuple(Field(1, "eventID", &Event::eventID_),
                               Field(2, "key", &Event::key_),
                               Field(3, "time", &Event::time_),
                               Field(4, "conn", &Event::conn_),
                               Field(5, "countHr", &Event::countHr_),
                               Field(6, "countDay", &Event::countDay_),
                               Field(7, "countMon", &Event::countMon_),
                               Field(8, "lat", &Event::lat_),
                               Field(9, "lon", &Event::lon_),
                               Field(10, "alt", &Event::alt_),
                               Field(11, "uCount", &Event::uCount_),
                               Field(12, "uDur", &Event::uDur_),
                               Field(13, "uDict", &Event::uDict_),
                               Field(14, "horizontalAccuracy", &Event::horizontalAccuracy_),
                               Field(15, "verticalAccuracy", &Event::verticalAccuracy_),
                               Field(16, "stringValues", &Event::stringValues_),
                               Field(17, "numericValues", &Event::numericValues_),
                               Field(18, "durationValues", &Event::durationValues_),
                               Field(19, "direction", &Event::direction_),
                               Field(20, "directionAccuracy", &Event::directionAccuracy_));
    }
};

}  // namespace tracking
