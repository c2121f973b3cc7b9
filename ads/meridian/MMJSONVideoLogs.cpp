/*
 * Files a video ad's timed URLs in order of time and hands them out as playback passes them. The
 * constructor drops unusable entries and sorts the rest once; urlsDueAt then only moves next_
 * forward through them, which works because the order never changes afterwards.
 */
#include "ads/meridian/MMJSONVideoLogs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ads::meridian {

MMJSONVideoLogs::MMJSONVideoLogs(const platform::Value& entries) {
    const auto* list = entries.array();
    if (!list) return;
    std::size_t urlCount = 0;
    for (const auto& entry : *list) {
        if (entries_.size() == kMaximumEntries) break;
        const auto* time = entry["time"].string();
        if (!time || time->empty()) continue;
        char* end = nullptr;
        const double seconds = std::strtod(time->c_str(), &end);
        // The whole text must be a number: "5" passes, "5s" is dropped. NaN must not get in, as it
        // would break the sort's ordering.
        if (*end != '\0' || !std::isfinite(seconds)) continue;
        Entry filed{seconds, {}};
        if (const auto* urls = entry["urls"].array()) {
            for (const auto& url : *urls) {
                // The count runs across all entries; once it is full, later entries are still
                // filed, with no URLs.
                if (urlCount == kMaximumURLs) break;
                if (const auto* text = url.string()) {
                    filed.urls.push_back(*text);
                    ++urlCount;
                }
            }
        }
        entries_.push_back(std::move(filed));
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.time < b.time; });
}

std::vector<std::string> MMJSONVideoLogs::urlsDueAt(double seconds) {
    std::vector<std::string> due;
    if (std::isnan(seconds)) return due;
    // With entries at 1, 3 and 5, a tick at 3.2 returns the first two and leaves next_ at 2.
    // Playing back from 0 returns neither again.
    while (next_ < entries_.size() && entries_[next_].time <= seconds) {
        const auto& urls = entries_[next_++].urls;
        due.insert(due.end(), urls.begin(), urls.end());
    }
    return due;
}

}  // namespace ads::meridian
