/*
 * Collects an event's named values in one map per kind, turns clock readings into durations, and
 * converts the event to and from a generic dictionary value. A timer or ad view interval becomes a
 * duration when its end or stop runs, so the start must come first; without one the end or stop
 * changes nothing. notificationValue() and fromNotificationValue() must agree on the dictionary's
 * names. Running timers and an open view interval do not travel with it.
 */
#include "tracking/LuminaEvent.h"

#include <cmath>
#include <cstdint>

#include "platform/foundation/Clock.h"
#include "platform/foundation/SaturatingCast.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace tracking {

void LuminaEvent::setString(std::optional<std::string> value, const std::string& key) {
    // An empty string is still a value and is stored; only nullopt erases the entry.
    if (value) strings_[key] = std::move(*value);
    else strings_.erase(key);
}

void LuminaEvent::setNumber(std::optional<double> value, const std::string& key) {
    if (value) numbers_[key] = *value;
    else numbers_.erase(key);
}

void LuminaEvent::setDuration(double seconds, const std::string& key) { durations_[key] = seconds; }

void LuminaEvent::incrementNumberForKey(const std::string& key) {
    // An absent number becomes 1, and 2.7 becomes 3, because the fraction is dropped before the
    // addition.
    const auto it = numbers_.find(key);
    const double current = it == numbers_.end() ? 0 : it->second;
    // A page's number may be any double: its whole value clamps (NaN is 0).
    numbers_[key] = static_cast<double>(platform::SaturatingCast<std::int64_t>(current)) + 1;
}

// Starting a name again replaces its earlier start.
void LuminaEvent::startTimerForKey(const std::string& key) { timers_[key] = platform::Clock::monotonic(); }

void LuminaEvent::endTimerForKey(const std::string& key) {
    const auto it = timers_.find(key);
    if (it == timers_.end()) return;
    // Replaces the stored duration instead of adding to it: a start at 10.0 ended at 12.5 gives
    // 2.5, and a second end at 15.0 gives 5.0.
    durations_[key] = platform::Clock::monotonic() - it->second;
}

platform::Value LuminaEvent::notificationValue() const {
    platform::Dictionary out;
    // Left out when absent, so that reading back also yields an event without a key.
    if (eventKey_) out["key"] = platform::Value(*eventKey_);
    platform::Dictionary strings, numbers, durations;
    for (const auto& [k, v] : strings_) strings[k] = platform::Value(v);
    for (const auto& [k, v] : numbers_) numbers[k] = platform::Value(v);
    for (const auto& [k, v] : durations_) durations[k] = platform::Value(v);
    platform::Array crumbs;
    for (const auto& c : breadcrumbs_) {
        crumbs.emplace_back(platform::Dictionary{{"URL", platform::Value(c.url)}, {"Timestamp", platform::Value(c.timestamp)}});
    }
    out["strings"] = platform::Value(std::move(strings));
    out["numbers"] = platform::Value(std::move(numbers));
    out["durations"] = platform::Value(std::move(durations));
    out["breadcrumbs"] = platform::Value(std::move(crumbs));
    return platform::Value(std::move(out));
}

std::optional<LuminaEvent> LuminaEvent::fromNotificationValue(const platform::Value& value) {
    // Only a value that is no dictionary is refused outright. Below that, entries of the wrong
    // type are dropped one by one and the rest of the event survives.
    if (!value.isDictionary()) return std::nullopt;
    LuminaEvent event;
    if (const auto* key = value["key"].string()) event.eventKey_ = *key;
    if (const auto* d = value["strings"].dictionary()) {
        for (const auto& [k, v] : *d) {
            if (v.isString()) event.strings_[k] = *v.string();
        }
    }
    if (const auto* d = value["numbers"].dictionary()) {
        for (const auto& [k, v] : *d) {
            if (v.isNumber()) event.numbers_[k] = v.asDouble();
        }
    }
    if (const auto* d = value["durations"].dictionary()) {
        for (const auto& [k, v] : *d) {
            if (v.isNumber()) event.durations_[k] = v.asDouble();
        }
    }
    if (const auto* a = value["breadcrumbs"].array()) {
        for (const auto& c : *a) {
            if (const auto* url = c["URL"].string()) event.breadcrumbs_.push_back({*url, c["Timestamp"].asDouble()});
        }
    }
    return event;
}

std::string LuminaEvent::adIDText() const {
    const auto it = strings_.find(MMAdIDKey);
    return it == strings_.end() ? "(null)" : it->second;
}

void LuminaEvent::startRecordingViewDuration() {
    // A start during a running interval is ignored; moving the start forward would lose the time
    // already on screen.
    if (adViewStartTime_) return;
    adViewStartTime_ = platform::Clock::monotonic();
    LuminaAnalyticsManager::sharedInstance().logInternal("started tracking ad view duration for %s",
                                                         adIDText().c_str());
}

void LuminaEvent::stopRecordingViewDuration() {
    if (!adViewStartTime_) return;
    const double thisDuration = std::fabs(platform::Clock::monotonic() - *adViewStartTime_);
    const auto it = durations_.find(MMAdViewDurationKey);
    // Earlier intervals are kept: 4.0 seconds stored and a new interval of 2.5 give 6.5.
    const double total = thisDuration + (it == durations_.end() ? 0 : it->second);
    durations_[MMAdViewDurationKey] = total;
    // Closes the interval, so a repeated stop adds nothing and time until the next start is not
    // counted.
    adViewStartTime_.reset();
    LuminaAnalyticsManager::sharedInstance().logInternal(
        "paused tracking ad view duration for %s this duration(+%.1f seconds) total time (+%.1f seconds)",
        adIDText().c_str(), thisDuration, total);
}

void LuminaEvent::trackURLEvent(const std::string& url) {
    if (url.empty()) return;
    LuminaAnalyticsManager::sharedInstance().logInternal("adding breadcrumb: %s", url.c_str());
    // Uses calendar time, not the monotonic clock, because breadcrumb times are later written out
    // as dates.
    breadcrumbs_.push_back({url, platform::Date::now().timeIntervalSinceReferenceDate()});
}

void LuminaEvent::addNumbersFromDictionary(const platform::Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        if (value.isNumber()) {
            // A number already stored under the same name is overwritten.
            numbers_[key] = value.asDouble();
        } else {
            LuminaAnalyticsManager::sharedInstance().logDebugOrInternal(
                "skipping object in dictionary that is not an NSNumber: %s", key.c_str());
        }
    }
}

void LuminaEvent::addStringsFromDictionary(const platform::Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        if (const platform::ValueString* text = value.string()) {
            strings_[key] = *text;
        } else {
            LuminaAnalyticsManager::sharedInstance().logDebugOrInternal(
                "skipping object in dictionary that is not an NSString: %s", key.c_str());
        }
    }
}

void LuminaEvent::addDurationsFromDictionary(const platform::Dictionary& dictionary) {
    addNumbersFromDictionary(dictionary);
}

}  // namespace tracking
