#pragma once
// An event under construction: a key plus named strings, numbers, durations,
// running timers and a trail of visited URLs (breadcrumbs), filled in by
// whoever observes something worth counting (mostly the ad runtime) and then
// handed once to the tracking manager, which copies what it stores. Also the
// shared vocabulary of event keys and value names. Main thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

namespace tracking {

// Key in a notification's user information whose value is a LuminaEvent.
inline constexpr const char* MMAdEventKey = "MMAdEvent";
// Event key of an ad impression.
inline constexpr const char* MMAdViewedKey = "MMAdViewed";
// Value names: strings.
inline constexpr const char* MMAdIDKey = "MMAdID";
inline constexpr const char* MMAdSlotKey = "MMAdSlot";
inline constexpr const char* MMAdVersionKey = "MMAdVersion";
inline constexpr const char* MMAdChildAdID = "MMAdChildAdID";
inline constexpr const char* MMAdParentAdID = "MMAdParentAdID";
// Numbers: how the ad was left, and its start in seconds since 2001.
inline constexpr const char* MMAdExitKey = "MMAdExit";
inline constexpr const char* MMAdStartTimeKey = "MMAdStartTimeKey";
// Durations: seconds on screen.
inline constexpr const char* MMAdViewDurationKey = "MMAdViewDuration";
// Set by the ad runtime.
inline constexpr const char* MMAdUrlStringKey = "MMAdUrlString";
inline constexpr const char* MMAdExpandKey = "MMAdExpand";
inline constexpr const char* MMAdAppForceExpandKey = "MMAdAppForceExpand";
inline constexpr const char* MMAdCollapseKey = "MMAdCollapse";
// Click-through kinds.
inline constexpr const char* MMAdClickThru_Browser = "MMAdClickThru_Browser";
inline constexpr const char* MMAdClickThru_Email = "MMAdClickThru_Email";
inline constexpr const char* MMAdClickThru_SMS = "MMAdClickThru_SMS";
inline constexpr const char* MMAdClickThru_MusicStore = "MMAdClickThru_MusicStore";
inline constexpr const char* MMAdClickThru_AppStore = "MMAdClickThru_AppStore";
inline constexpr const char* MMAdClickThru_YouTube = "MMAdClickThru_YouTube";
inline constexpr const char* MMAdClickThru_KestrelMaps = "MMAdClickThru_KestrelMaps";
inline constexpr const char* MMAdClickThru_Phone = "MMAdClickThru_Phone";
inline constexpr const char* MMAdClickThru_CustomApp = "MMAdClickThru_CustomApp";
inline constexpr const char* MMAdClickThru_ExternalApp = "MMAdClickThru_ExternalApp";
// Names the tracking manager reads or writes.
inline constexpr const char* MMUserCountKey = "MMUserCount";
inline constexpr const char* MMUserDurationKey = "MMUserDuration";
inline constexpr const char* MMAdCloneAdIDKey = "MMAdCloneAdID";
inline constexpr const char* MMRunStartEventKey = "MMRunStartEvent";
inline constexpr const char* MMInventoryTrackingForSessionKey = "MMInventoryTrackingForSession";
// The breadcrumb URL that marks the embedded browser's closing.
inline constexpr const char* MMEmbeddedBrowserClosedURL = "MMEmbeddedBrowserClosed";

struct LuminaBreadcrumb {
    std::string url;
    double timestamp = 0;  // seconds since 1 January 2001
    bool operator==(const LuminaBreadcrumb&) const = default;
};

class LuminaEvent {
public:
    LuminaEvent() = default;
    explicit LuminaEvent(std::optional<std::string> eventKey) : eventKey_(std::move(eventKey)) {}

    // Nothing removes the name.
    void setString(std::optional<std::string> value, const std::string& key);
    void setNumber(std::optional<double> value, const std::string& key);
    void setDuration(double seconds, const std::string& key);
    // The number's whole value plus 1; an absent number counts as 0.
    void incrementNumberForKey(const std::string& key);

    // A timer's end stores the seconds since its start as the duration of the
    // same name; the start stays, so a later end measures from it again.
    // Timers and view intervals are measured on the monotonic clock: a wall
    // clock set on or back meanwhile changes no duration.
    void startTimerForKey(const std::string& key);
    void endTimerForKey(const std::string& key);

    // On-screen intervals of an ad add up in "MMAdViewDuration".
    void startRecordingViewDuration();
    void stopRecordingViewDuration();

    // Appends a breadcrumb stamped now; an empty URL is ignored.
    void trackURLEvent(const std::string& url);

    // Number values go to numbers, string values to strings; any other value
    // is skipped with a log line. Durations given as a dictionary go to
    // numbers too, as they always have.
    void addNumbersFromDictionary(const platform::Dictionary& dictionary);
    void addStringsFromDictionary(const platform::Dictionary& dictionary);
    void addDurationsFromDictionary(const platform::Dictionary& dictionary);

    // The event as it travels in a notification's user information under
    // "MMAdEvent": a dictionary of its key, strings, numbers, durations and
    // breadcrumbs. Reading answers nothing for a value of another shape.
    platform::Value notificationValue() const;
    static std::optional<LuminaEvent> fromNotificationValue(const platform::Value& value);

    const std::optional<std::string>& eventKey() const { return eventKey_; }
    void setEventKey(std::optional<std::string> key) { eventKey_ = std::move(key); }
    const std::map<std::string, std::string>& strings() const { return strings_; }
    void setStrings(std::map<std::string, std::string> v) { strings_ = std::move(v); }
    const std::map<std::string, double>& numbers() const { return numbers_; }
    void setNumbers(std::map<std::string, double> v) { numbers_ = std::move(v); }
    const std::map<std::string, double>& durations() const { return durations_; }
    void setDurations(std::map<std::string, double> v) { durations_ = std::move(v); }
    // Starts on the monotonic clock (platform::Clock::monotonic()).
    const std::map<std::string, double>& timers() const { return timers_; }
    void setTimers(std::map<std::string, double> v) { timers_ = std::move(v); }
    const std::vector<LuminaBreadcrumb>& breadcrumbs() const { return breadcrumbs_; }
    void setBreadcrumbs(std::vector<LuminaBreadcrumb> v) { breadcrumbs_ = std::move(v); }
    // On the monotonic clock.
    const std::optional<double>& adViewStartTime() const { return adViewStartTime_; }
    void setAdViewStartTime(std::optional<double> v) { adViewStartTime_ = v; }

private:
    std::string adIDText() const;

    std::optional<std::string> eventKey_;
    std::map<std::string, std::string> strings_;
    std::map<std::string, double> numbers_;
    std::map<std::string, double> durations_;
    std::map<std::string, double> timers_;
    std::vector<LuminaBreadcrumb> breadcrumbs_;
    std::optional<double> adViewStartTime_;
};

}  // namespace tracking
