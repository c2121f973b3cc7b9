/*
 * Describes a single run as a wire record: strings, numbers and flags about the run itself, plus
 * the two lists of events that belong to it. The macros supply storage and accessors, and the
 * table in fields() gives the base class the ID and member for each. Storage types matter beyond
 * memory, because they also decide how wide a value is on the wire.
 */
#pragma once
// One run of the application with its events, inside a BroadcastData.
// Field 14 is named "adEvents" on the wire description; its accessor is luminaAdEvents.
// The wire-record contract (writing, reading, description, full initializer
// `withValues`) is WireRecord.h's.

#include "tracking/LuminaAdEvent.h"
#include "tracking/Event.h"
#include "tracking/WireRecord.h"

namespace tracking {

// List entries count against the budget of the protocol object reading them. That budget,
// kMaxElements, is 1 << 18 = 262144 for a whole decode, so the runs of one upload share it rather
// than getting one each.
class Run : public WireRecord<Run> {
public:
    static constexpr const char* kRecordName = "Run";

    // The 16-bit members hold at most 32767, and a larger value wraps on conversion: 40000 would
    // be stored as -25536. Callers must keep durations and counts within range.
    TNS_WIRE_FIELD(WireString, id, Id)
    TNS_WIRE_FIELD(WireString, appVersion, AppVersion)
    TNS_WIRE_FIELD(std::int64_t, interval, Interval)
    TNS_WIRE_FIELD(WireString, start, Start)
    TNS_WIRE_FIELD(std::int16_t, dur, Dur)
    TNS_WIRE_FIELD(bool, abEnd, AbEnd)
    TNS_WIRE_FIELD(bool, first, First)
    TNS_WIRE_FIELD(bool, firstHr, FirstHr)
    TNS_WIRE_FIELD(bool, firstDay, FirstDay)
    TNS_WIRE_FIELD(bool, firstMon, FirstMon)
    TNS_WIRE_FIELD(std::int16_t, countHr, CountHr)
    TNS_WIRE_FIELD(std::int16_t, countDay, CountDay)
    TNS_WIRE_FIELD(std::int16_t, countMon, CountMon)
    TNS_WIRE_FIELD(WireList<LuminaAdEvent>, luminaAdEvents, LuminaAdEvents)
    TNS_WIRE_FIELD(WireList<Event>, events, Events)
    TNS_WIRE_FIELD(WireString, systemVersion, SystemVersion)
    TNS_WIRE_FIELD(WireString, rev, Rev)

    static constexpr auto fields() {
        // IDs are scoped to their record, so 14 and 15 here are independent of the same numbers in
        // MMClientRequest. Give a new field an unused ID.
        return std::make_tuple(Field(1, "id", &Run::id_),
                               Field(2, "appVersion", &Run::appVersion_),
                               Field(3, "interval", &Run::interval_),
                               Field(4, "start", &Run::start_),
                               Field(5, "dur", &Run::dur_),
                               Field(6, "abEnd", &Run::abEnd_),
                               Field(7, "first", &Run::first_),
                               Field(8, "firstHr", &Run::firstHr_),
                               Field(9, "firstDay", &Run::firstDay_),
                               Field(10, "firstMon", &Run::firstMon_),
                               Field(11, "countHr", &Run::countHr_),
                               Field(12, "countDay", &Run::countDay_),
                               Field(13, "countMon", &Run::countMon_),
                               Field(14, "adEvents", &Run::luminaAdEvents_),
                               Field(15, "events", &Run::events_),
                               Field(16, "systemVersion", &Run::systemVersion_),
                               Field(17, "rev", &Run::rev_));
    }
};

}  // namespace tracking
