#pragma once
// The stored form of one tracked event: what the tracking manager makes of a
// LuminaEvent when it is tracked, what the tracked-event store queues until
// the server acknowledges it, and what the upload turns into wire records.
// A plain value; its conversions are the wire record, the log text and the
// visit analysis of an ad's breadcrumbs. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "tracking/Event.h"
#include "tracking/LuminaAdEvent.h"
#include "tracking/LuminaEvent.h"

namespace tracking {

// Where the device was. A negative horizontal accuracy marks a position that
// is not valid; the store keeps an absent location that way.
struct TrackedLocation {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double verticalAccuracy = 0;
    bool operator==(const TrackedLocation&) const = default;
};

// "yyyy-MM-dd'T'HH:mm:ssZ" in the device's time zone, always with the
// Gregorian calendar and ASCII digits whatever the process locale says
// ("2026-12-12T15:59:48+0000").
std::string ISO8601StringFromDate(platform::Date date);

class LuminaTrackedEvent {
public:
    // Run number, versions and hardware from the tracker. The event id is
    // given by the store when the event is queued (its row id), so ids are
    // unique across processes and never reused: a clock-seeded counter let a
    // burst of one process run into the ids of the next.
    LuminaTrackedEvent();

    bool isAdEvent() const;   // an ad id that is neither empty nor "(null)"
    bool isRunEvent() const;  // type "MMRunStartEvent"
    // "NotConnected" 0, "CDNConnected" 2, "WiFiConnected" 3, anything else 1.
    std::int32_t connStatusEnum() const;

    // An ad event's record or any other event's record.
    std::variant<Event, LuminaAdEvent> thriftRepresentation() const;
    Event eventRecord() const;
    LuminaAdEvent adEventRecord() const;

    // Link ids start at 1 in first-visit order; each visit lasts until the next
    // one (or the browser's closing); breadcrumbs come out latest first.
    static void getVisitCounts(std::vector<MMAdEventURL>& visitCounts,
                               std::vector<MMAdEventBreadcrumb>& breadcrumbs,
                               const std::vector<LuminaBreadcrumb>& trail);

    // The first-generation upload's dictionary; its key names follow
    // "MMBroadcastType" ("v1" or not).
    platform::Value dictionaryRepresentation() const;

    std::string loggingDescription() const;
    std::string description() const;

    std::int32_t dbID = -1;
    std::uint32_t eventID = 0;  // 0 until the event is queued
    std::uint32_t runID = 0;
    std::uint32_t runDuration = 0;
    std::int32_t runNumber = 0;
    std::int32_t adExit = 0;
    std::optional<platform::Date> timestamp;
    std::optional<std::string> eventType;
    std::optional<std::string> connStatus;
    std::optional<TrackedLocation> location;
    std::optional<std::string> adID;
    std::optional<std::string> adVersion;
    std::int32_t userCount = 0;
    std::uint32_t userDuration = 0;
    std::map<std::string, std::string> userDict;
    std::map<std::string, std::string> stringValues;
    std::map<std::string, double> numericValues;
    std::map<std::string, double> durationValues;
    std::vector<LuminaBreadcrumb> breadcrumbs;
    bool isFirstEver = false;
    bool isFirstForHour = false;
    bool isFirstForDay = false;
    bool isFirstForMonth = false;
    std::int32_t countForHour = 1;
    std::int32_t countForDay = 1;
    std::int32_t countForMonth = 1;
    std::optional<std::string> appVersion;
    std::optional<std::string> systemVersion;
    std::optional<std::string> hardwareVersion;
    std::optional<std::string> adChildAdID;
    std::optional<std::string> adParentAdID;
    bool adIsAClone = false;
};

}  // namespace tracking
