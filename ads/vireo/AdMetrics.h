#pragma once
// Display records and tracker firing. Events come from the main thread and
// the stop path; `lock_` serialises them and guards the display list.
// Trackers fire on a worker thread of their own per event, which fills,
// signs and fetches each address (one synchronous fetch per address), the
// end of an ad recorded at application end too: that comes from the
// engine's stop, on the main thread, which never waits for a tracker host
// nor works through the server's template.
//
// Signing: an address whose query's last parameter ends in "[vir_sign]" gets
// "[vir_ts]" replaced by the time and the signature (MD5 of the other
// parameters followed by the salt) in place of "[vir_sign]".

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/vireo/AdDisplay.h"
#include "platform/foundation/Value.h"

namespace vireo {

inline constexpr const char* kVireoSigningSalt = "quietmaplegarden";
// An address longer than this is signed only off the main loop
// (AssertOffMainLoop): its length is the server's template's.
inline constexpr std::size_t kLongTrackerAddress = 4u << 10;

class AdMetrics {
public:
    void setDos(float dos) { std::lock_guard l(lock_); dos_ = dos; }

    // Events "ast", "aet", "askt", "awst", "awet", "act", "apst", "apet".
    // `ad` is the ad record (or null); `playbackTime` the movie player's
    // current time when a movie is playing.
    void recordDateAndTime(const std::string& event, const platform::Value& ad,
                           std::optional<double> playbackTime = std::nullopt);

    // The display list; nothing before the first "ast" (or after setArray(nullopt)).
    std::optional<std::vector<AdDisplay>> returnDisplayArray() const;
    void setArray(std::optional<std::vector<AdDisplay>> displays);

    // Addresses with "[vir_du]" replaced, then signed when they ask for it.
    static std::vector<std::string> updateTracker(const std::vector<std::string>& list, const std::string& duration);
    // Fetches each address (ignoring caches, 10 s time-out), logging failures.
    static void trackExternalMetrics(const std::vector<std::string>& list);
    static std::string signURL(const std::string& url);
    static std::string simpleSign(const std::string& text);

    // The string addresses of an ad record's tracker list ("tvi", ...).
    static std::vector<std::string> trackerList(const platform::Value& ad, const char* key);

private:
    // Caller holds lock_.
    AdDisplay* relevantAdDisplay(const std::string& type, int adId);
    int durationOf(const AdDisplay& display, std::optional<double> playbackTime) const;
    // The ad's list `key`, filled with `duration`, signed and sent on a
    // tracker thread.
    void fire(const platform::Value& ad, const char* key, std::string duration);

    mutable std::mutex lock_;
    float dos_ = 0;                                     // guarded by lock_
    std::optional<std::vector<AdDisplay>> adDisplays_;  // guarded by lock_
};

}  // namespace vireo
