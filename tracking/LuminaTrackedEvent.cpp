/*
 * Converts a tracked event into the forms it is passed on in: a typed record, a dictionary, and
 * two texts. isAdEvent() decides between the ad record and the plain one; both get their shared
 * fields from FillCommon(), and the ad record adds its own fields and the link statistics from
 * getVisitCounts(). The dictionary has two sets of names, chosen by a setting read from the
 * analytics manager at each call. All these forms leave out or zero the position when its
 * horizontal accuracy is negative.
 */
#include "tracking/LuminaTrackedEvent.h"

#include <cmath>
#include <ctime>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SaturatingCast.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace tracking {

namespace {

// Answers nothing for an empty map, so the caller leaves the record's field unset instead of
// sending an empty list. Entries come out sorted by name, the map's order.
template <class Record>
std::optional<std::vector<Record>> NumbersArray(const std::map<std::string, double>& values) {
    if (values.empty()) return std::nullopt;
    std::vector<Record> out;
    for (const auto& [key, value] : values) {
        Record r;
        r.setKey(key);
        r.setValue(value);
        out.push_back(std::move(r));
    }
    return out;
}

// Follows the same rule as NumbersArray(): no list for an empty map, otherwise sorted by name.
std::optional<std::vector<MMStringData>> StringsArray(const std::map<std::string, std::string>& values) {
    if (values.empty()) return std::nullopt;
    std::vector<MMStringData> out;
    for (const auto& [key, value] : values) {
        MMStringData r;
        r.setKey(key);
        r.setValue(value);
        out.push_back(std::move(r));
    }
    return out;
}

// The fields both records share, filled the same way.
template <class Record>
void FillCommon(const LuminaTrackedEvent& event, Record& record) {
    record.setEventID(platform::StringWithFormat("%u", event.eventID));
    if (event.eventType) record.setKey(*event.eventType);
    if (event.timestamp) record.setTime(ISO8601StringFromDate(*event.timestamp));
    record.setConn(event.connStatusEnum());
    // A negative horizontal accuracy is taken as no position, and then all five fields stay unset
    // together.
    if (event.location && event.location->horizontalAccuracy >= 0) {
        record.setLat(event.location->latitude);
        record.setLon(event.location->longitude);
        record.setAlt(event.location->altitude);
        record.setHorizontalAccuracy(event.location->horizontalAccuracy);
        record.setVerticalAccuracy(event.location->verticalAccuracy);
    }
    // The record's fields are 16 bits: larger counts and durations clamp.
    if (event.userCount > 0) record.setUCount(platform::SaturatingCast<std::int16_t>(event.userCount));
    // Zero means nothing to report and leaves the field unset. A duration of 40000 goes out as
    // 32767.
    if (event.userDuration != 0) record.setUDur(platform::SaturatingCast<std::int16_t>(event.userDuration));
    if (!event.userDict.empty()) record.setUDict(event.userDict);
    if (auto s = StringsArray(event.stringValues)) record.setStringValues(std::move(s));
    if (auto n = NumbersArray<MMNumberData>(event.numericValues)) record.setNumericValues(std::move(n));
    if (auto d = NumbersArray<MMNumberData>(event.durationValues)) record.setDurationValues(std::move(d));
}

}  // namespace

// Gives local time with its UTC offset, or an empty string when the date cannot be broken down.
// Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, the last second of
// 1969 in UTC, where cutting off the fraction would give 1970.
std::string ISO8601StringFromDate(platform::Date date) {
    // Formatted by hand from the broken-down time: no locale, calendar or
    // numbering system of the process can change the digits or the year.
    const double seconds = std::floor(date.timeIntervalSince1970());
    // A date a page moved out of any calendar clamps, and is then no time.
    const std::time_t t = platform::SaturatingCast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    const long offset = local.tm_gmtoff;
    // The sign is printed separately, so hours and minutes must be split from a positive number:
    // an offset of -12600 seconds gives 12600, then 3 hours and 30 minutes, printed as -0330.
    const long magnitude = offset < 0 ? -offset : offset;
    return platform::StringWithFormat("%04d-%02d-%02dT%02d:%02d:%02d%c%02ld%02ld", local.tm_year + 1900,
                                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                      offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
}

// Fills in the run count and versions current at construction. An event that belongs to another
// run needs these fields set again afterwards.
LuminaTrackedEvent::LuminaTrackedEvent() {
    auto& tracker = LuminaAnalyticsManager::sharedInstance();
    runNumber = tracker.runCount();
    appVersion = tracker.appVersion();
    systemVersion = tracker.systemVersion();
    hardwareVersion = LuminaAnalyticsManager::deviceHardware();
}

// The text "(null)" is what an absent ID turns into when printed, so it counts as no ad, like an
// empty one.
bool LuminaTrackedEvent::isAdEvent() const { return adID && !adID->empty() && *adID != "(null)"; }

bool LuminaTrackedEvent::isRunEvent() const { return eventType && *eventType == MMRunStartEventKey; }

// An absent or unknown status maps to 1, not to 0. dictionaryRepresentation() differs here: it
// reports an absent status as "NotConnected".
std::int32_t LuminaTrackedEvent::connStatusEnum() const {
    if (!connStatus) return 1;
    if (*connStatus == "NotConnected") return 0;
    if (*connStatus == "CDNConnected") return 2;
    if (*connStatus == "WiFiConnected") return 3;
    return 1;
}

std::variant<Event, LuminaAdEvent> LuminaTrackedEvent::thriftRepresentation() const {
    if (isAdEvent()) return adEventRecord();
    return eventRecord();
}

Event LuminaTrackedEvent::eventRecord() const {
    Event record;
    FillCommon(*this, record);
    return record;
}

LuminaAdEvent LuminaTrackedEvent::adEventRecord() const {
    LuminaAdEvent record;
    record.setAdID(adID);
    record.setAdExit(adExit);
    // Slot and version are copied, not moved, out of stringValues, so FillCommon() sends them
    // again in the list of strings.
    if (auto slot = stringValues.find(MMAdSlotKey); slot != stringValues.end()) record.setAdSlotName(slot->second);
    if (auto v = stringValues.find(MMAdVersionKey); v != stringValues.end()) record.setAdVersion(v->second);
    // Without breadcrumbs both lists stay unset, not empty.
    if (!breadcrumbs.empty()) {
        std::vector<MMAdEventURL> counts;
        std::vector<MMAdEventBreadcrumb> trail;
        getVisitCounts(counts, trail, breadcrumbs);
        record.setVisitedAdEventLinks(std::move(counts));
        record.setBreadcrumbs(std::move(trail));
    }
    if (adChildAdID) record.setAdChildAdID(adChildAdID);
    if (adParentAdID) record.setAdParentAdID(adParentAdID);
    record.setAdIsAClone(adIsAClone ? 1 : 0);
    FillCommon(*this, record);
    return record;
}

// Gives each distinct URL a number from 1 in order of first visit, then walks the trail backwards
// to time each visit. With A at 10, B at 25, the closing marker at 40 and A at 50, A is 1 and B is
// 2. The breadcrumbs come out newest first: A for 0 seconds, B for 15, A for 15. The visit counts
// are 2 for A and 1 for B.
void LuminaTrackedEvent::getVisitCounts(std::vector<MMAdEventURL>& visitCounts,
                                        std::vector<MMAdEventBreadcrumb>& breadcrumbs,
                                        const std::vector<LuminaBreadcrumb>& trail) {
    visitCounts.clear();
    breadcrumbs.clear();
    std::vector<std::string> links;
    // Zero means the URL has no number, which is why numbering starts at 1.
    auto linkID = [&](const std::string& url) -> std::int16_t {
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i] == url) return static_cast<std::int16_t>(i + 1);
        }
        return 0;
    };
    // Numbering needs its own forward pass before the backward walk, which would otherwise number
    // the latest URL first. The closing marker gets no number.
    for (const auto& crumb : trail) {
        if (crumb.url != MMEmbeddedBrowserClosedURL && linkID(crumb.url) == 0) links.push_back(crumb.url);
    }
    std::map<std::string, std::int16_t> counts;
    // Zero stands for no later breadcrumb seen yet, so the last one in the trail gets a duration
    // of 0.
    double later = 0;
    for (auto it = trail.rbegin(); it != trail.rend(); ++it) {
        const std::int16_t id = linkID(it->url);
        const double t = it->timestamp;
        ++counts[it->url];
        const double duration = later > 0 ? later - t : 0;
        if (id != 0) {
            MMAdEventBreadcrumb crumb;
            crumb.setUrlID(id);
            crumb.setDuration(duration);
            crumb.setViewStart(ISO8601StringFromDate(platform::Date::fromTimeIntervalSinceReferenceDate(t)));
            breadcrumbs.push_back(std::move(crumb));
        }
        // Also runs for the closing marker, which yields no breadcrumb itself but ends the time of
        // the page before it.
        later = t;
    }
    for (const auto& [url, count] : counts) {
        const std::int16_t id = linkID(url);
        // The marker was counted along with the URLs and is dropped here. The remaining links are
        // ordered by URL, not by number.
        if (id == 0) continue;
        MMAdEventURL link;
        link.setId(id);
        link.setUrl(url);
        link.setVisitCount(count);
        visitCounts.push_back(std::move(link));
    }
}

platform::Value LuminaTrackedEvent::dictionaryRepresentation() const {
    // Any setting other than "v1", or none, selects the second name of each pair below.
    const bool v1 = LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey) == std::optional<std::string>("v1");
    platform::Dictionary d;
    d["eventID"] = platform::Value(static_cast<std::int64_t>(dbID));  // the row id, as it always was
    if (eventType) d[v1 ? "eventKey" : "key"] = platform::Value(*eventType);
    if (timestamp) {
        // The v1 form carries the date itself, the other form whole seconds since 1970.
        if (v1) d["eventTime"] = platform::Value(*timestamp);
        else d["time"] = platform::Value(platform::SaturatingCast<std::int64_t>(timestamp->timeIntervalSince1970()));
    }
    const bool noStatus = !connStatus || *connStatus == "(null)";
    d[v1 ? "connectionStatus" : "conn"] = platform::Value(noStatus ? std::string("NotConnected") : *connStatus);
    if (isAdEvent()) d[v1 ? "adID" : "ad"] = platform::Value(*adID);
    if (!v1) {
        d["runID"] = platform::Value(static_cast<std::int64_t>(runID));
        if (runDuration != 0) d["dur"] = platform::Value(static_cast<std::int64_t>(runDuration));
        d["runNum"] = platform::Value(static_cast<std::int64_t>(runNumber));
    }
    // Stricter than the other forms: a latitude within 0.001 degrees of zero also counts as no
    // position, and longitude and altitude are then left out with it.
    if (location && location->horizontalAccuracy >= 0 && std::fabs(location->latitude) > 0.001) {
        // Passing through float rounds the coordinate to single precision, although the value is
        // stored as a double.
        d[v1 ? "latitude" : "lat"] = platform::Value(static_cast<double>(static_cast<float>(location->latitude)));
        d[v1 ? "longitude" : "lon"] = platform::Value(static_cast<double>(static_cast<float>(location->longitude)));
        d[v1 ? "alt" : "altitude"] = platform::Value(static_cast<double>(static_cast<float>(location->altitude)));
    }
    if (!v1 && userCount > 0) d["uCount"] = platform::Value(static_cast<std::int64_t>(userCount));
    if (!v1 && userDuration != 0) d["uDur"] = platform::Value(static_cast<std::int64_t>(userDuration));
    if (!userDict.empty()) {
        platform::Dictionary dict;
        for (const auto& [k, v] : userDict) dict[k] = platform::Value(v);
        // The user's values go in as one descriptive text, not as a nested dictionary.
        d[v1 ? "description" : "uDict"] = platform::Value(platform::Value(std::move(dict)).description());
    }
    if (appVersion) d["appVersion"] = platform::Value(*appVersion);
    if (systemVersion) d["systemVersion"] = platform::Value(*systemVersion);
    return platform::Value(std::move(d));
}

namespace {

// What "%@" gives for an object: its description, "(null)" when absent.
std::string Described(const std::optional<std::string>& text) { return text ? *text : "(null)"; }
std::string Described(const std::optional<platform::Date>& date) {
    return date ? platform::Value(*date).description() : "(null)";
}
// An empty map prints like an absent value.
template <class V>
std::string Described(const std::map<std::string, V>& values) {
    if (values.empty()) return "(null)";
    platform::Dictionary dictionary;
    for (const auto& [key, value] : values) dictionary[key] = platform::Value(value);
    return platform::Value(std::move(dictionary)).description();
}

}  // namespace

std::string LuminaTrackedEvent::loggingDescription() const {
    // The temporary strings behind the c_str() calls live until the end of this full statement, so
    // the formatting must stay within it.
    std::string out = platform::StringWithFormat(
        "=> [%d:%d:%d] %s: %d \"%s\" (%s)", runNumber, static_cast<int>(runID), static_cast<int>(runDuration),
        Described(timestamp).c_str(), static_cast<int>(eventID), Described(eventType).c_str(),
        Described(connStatus).c_str());
    if (location && location->horizontalAccuracy >= 0) {
        out += platform::StringWithFormat("\nLocation: %.2f lat, %.2f lon, %.2f alt", location->latitude,
                                          location->longitude, location->altitude);
    }
    // isAdEvent() has already checked that adID is present, which makes the dereference valid.
    if (isAdEvent()) out += "\nadId: " + *adID;
    if (userCount != 0) out += platform::StringWithFormat("\nuserCount: %d", userCount);
    if (userDuration != 0) out += platform::StringWithFormat("\nuserDur: %d", static_cast<int>(userDuration));
    if (!stringValues.empty()) out += "\nstringValues: " + Described(stringValues);
    if (!numericValues.empty()) out += "\nnumericValues: " + Described(numericValues);
    if (!durationValues.empty()) out += "\ndurationValues: " + Described(durationValues);
    return out;
}

// Prints every field in a fixed order, with zeros or "(null)" for what is absent, whereas
// loggingDescription() leaves out the optional lines.
std::string LuminaTrackedEvent::description() const {
    // Guards each location access below; without a usable position the three coordinates print as
    // 0.00.
    const bool placed = location && location->horizontalAccuracy >= 0;
    return platform::StringWithFormat(
        "%d %d %d %d %d %s %s %s %d %d %d %d %.2f/%.2f/%.2f %s %s %s", dbID, static_cast<int>(eventID),
        static_cast<int>(runID), static_cast<int>(runDuration), runNumber, Described(timestamp).c_str(),
        Described(eventType).c_str(), Described(connStatus).c_str(), isFirstEver ? 1 : 0, isFirstForHour ? 1 : 0,
        isFirstForDay ? 1 : 0, isFirstForMonth ? 1 : 0, placed ? location->latitude : 0.0,
        placed ? location->longitude : 0.0, placed ? location->altitude : 0.0, Described(userDict).c_str(),
        Described(appVersion).c_str(), Described(systemVersion).c_str());
}

}  // namespace tracking
