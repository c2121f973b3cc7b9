/*
 * Lays out one ad event as thirty typed fields, with a table that ties each of them to a number
 * and a name. The TNS_WIRE_FIELD lines declare the data: plain values, maps, and lists of nested
 * records. fields() then returns a tuple with one Field per member, made of its number, its name
 * and a pointer to the member. The WireRecord base takes the class as its template argument and
 * can so reach the record name and the table at compile time. Declarations and table run in the
 * same order, and a change to one needs the matching change to the other.
 */
#pragma once
// An ad event as it travels to the tracking server. Its record name is
// "AdEvent". `conn` is the network status number of the stored event.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/MMStringData.h"
#include "tracking/MMNumberData.h"
#include "tracking/MMAdEventBreadcrumb.h"
#include "tracking/MMAdEventURL.h"
#include "tracking/WireRecord.h"

namespace tracking {

// The base is instantiated while this class is still incomplete, and fields() has a deduced return
// type. The base can therefore use the table inside member function bodies, which are instantiated
// later, but not in its own member declarations.
class LuminaAdEvent : public WireRecord<LuminaAdEvent> {
public:
    // A literal kept apart from the class name, so renaming the class leaves the record's name as
    // it is.
    static constexpr const char* kRecordName = "AdEvent";

    // The declared widths bound what a sender may put in. The std::int16_t counters hold at most
    // 32767, so a larger count has to be limited before it is set: 40000 cut to 16 bits would read
    // as -25536.
    TNS_WIRE_FIELD(WireString, eventID, EventID)
    TNS_WIRE_FIELD(WireString, key, Key)
    TNS_WIRE_FIELD(WireString, time, Time)
    TNS_WIRE_FIELD(WireString, adID, AdID)
    TNS_WIRE_FIELD(std::int32_t, conn, Conn)
    TNS_WIRE_FIELD(double, lat, Lat)
    TNS_WIRE_FIELD(double, lon, Lon)
    TNS_WIRE_FIELD(double, alt, Alt)
    TNS_WIRE_FIELD(std::int16_t, uCount, UCount)
    TNS_WIRE_FIELD(std::int16_t, uDur, UDur)
    TNS_WIRE_FIELD(WireMap<std::string>, uDict, UDict)
    TNS_WIRE_FIELD(double, horizontalAccuracy, HorizontalAccuracy)
    TNS_WIRE_FIELD(double, verticalAccuracy, VerticalAccuracy)
    TNS_WIRE_FIELD(WireMap<std::int16_t>, urlCounts, UrlCounts)
    TNS_WIRE_FIELD(std::int32_t, adExit, AdExit)
    TNS_WIRE_FIELD(std::int16_t, countHr, CountHr)
    TNS_WIRE_FIELD(std::int16_t, countDay, CountDay)
    TNS_WIRE_FIELD(std::int16_t, countMon, CountMon)
    TNS_WIRE_FIELD(WireList<MMStringData>, stringValues, StringValues)
    TNS_WIRE_FIELD(WireList<MMNumberData>, numericValues, NumericValues)
    TNS_WIRE_FIELD(WireList<MMAdEventBreadcrumb>, breadcrumbs, Breadcrumbs)
    TNS_WIRE_FIELD(WireList<MMAdEventURL>, visitedAdEventLinks, VisitedAdEventLinks)
    TNS_WIRE_FIELD(WireList<MMNumberData>, durationValues, DurationValues)
    TNS_WIRE_FIELD(double, direction, Direction)
    TNS_WIRE_FIELD(double, directionAccuracy, DirectionAccuracy)
    TNS_WIRE_FIELD(WireString, adSlotName, AdSlotName)
    TNS_WIRE_FIELD(WireString, adVersion, AdVersion)
    TNS_WIRE_FIELD(WireString, adChildAdID, AdChildAdID)
    TNS_WIRE_FIELD(WireString, adParentAdID, AdParentAdID)
    TNS_WIRE_FIELD(std::int16_t, adIsAClone, AdIsAClone)

    static constexpr auto fields() {
        // Number, name and member are paired by hand here, and the compiler does not check that
        // they belong together. Exchanging the pointers of 6 and 7 would still compile, as both
        // members are double, and would send latitude as longitude. A member declared above but
        // left out of this tuple is not seen by code that walks the table.
        return std::make_tuple(Field(1, "eventID", &LuminaAdEvent::eventID_),
                               Field(2, "key", &LuminaAdEvent::key_),
                               Field(3, "time", &LuminaAdEvent::time_),
                               Field(4, "adID", &LuminaAdEvent::adID_),
                               Field(5, "conn", &LuminaAdEvent::conn_),
                               Field(6, "lat", &LuminaAdEvent::lat_),
                               Field(7, "lon", &LuminaAdEvent::lon_),
                               Field(8, "alt", &LuminaAdEvent::alt_),
                               Field(9, "uCount", &LuminaAdEvent::uCount_),
                               Field(10, "uDur", &LuminaAdEvent::uDur_),
                               Field(11, "uDict", &LuminaAdEvent::uDict_),
                               Field(12, "horizontalAccuracy", &LuminaAdEvent::horizontalAccuracy_),
                               Field(13, "verticalAccuracy", &LuminaAdEvent::verticalAccuracy_),
                               Field(14, "urlCounts", &LuminaAdEvent::urlCounts_),
                               Field(15, "adExit", &LuminaAdEvent::adExit_),
                               Field(16, "countHr", &LuminaAdEvent::countHr_),
                               Field(17, "countDay", &LuminaAdEvent::countDay_),
                               Field(18, "countMon", &LuminaAdEvent::countMon_),
                               Field(19, "stringValues", &LuminaAdEvent::stringValues_),
                               Field(20, "numericValues", &LuminaAdEvent::numericValues_),
                               Field(21, "breadcrumbs", &LuminaAdEvent::breadcrumbs_),
                               Field(22, "visitedAdEventLinks", &LuminaAdEvent::visitedAdEventLinks_),
                               Field(23, "durationValues", &LuminaAdEvent::durationValues_),
                               Field(24, "direction", &LuminaAdEvent::direction_),
                               Field(25, "directionAccuracy", &LuminaAdEvent::directionAccuracy_),
                               Field(26, "adSlotName", &LuminaAdEvent::adSlotName_),
                               Field(27, "adVersion", &LuminaAdEvent::adVersion_),
                               Field(28, "adChildAdID", &LuminaAdEvent::adChildAdID_),
                               Field(29, "adParentAdID", &LuminaAdEvent::adParentAdID_),
                               Field(30, "adIsAClone", &LuminaAdEvent::adIsAClone_));
    }
};

}  // namespace tracking
