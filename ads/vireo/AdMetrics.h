#pragma once
// Display records and tracker firing. Events come from the main thread and
// the stop path; `lock_` serialises them and guards the display list.
// Trackers are filled and signed on the engine's one tracker worker (the
// templates are the server's, of its length; events come from the main
// thread and the engine's stop, which never work through them), then sent
// through the process's pixel queue (platform/net/PixelQueue.h) under
// Vireo's own key: a few at a time, the rest waiting in order, past the
// queue's bound refused (logged once). The key lives for the process: a
// tracker records what happened, and goes out after the engine that fired
// it has stopped (its end report included).
//
// Signing: an address whose query's last parameter ends in "[vir_sign]" gets
// "[vir_ts]" replaced by the time and the signature (MD5 of the other
// parameters followed by the salt) in place of "[vir_sign]".

#include <cstddef>
#include <cstdint>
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
    // Hands each address to the pixel queue under trackerOwner() (ignoring
    // caches, 10 s time-out), logging failures; any thread.
    static void trackExternalMetrics(const std::vector<std::string>& list);
    // Signs `address` on the tracker worker, then sends it as above.
    static void fireSigned(std::string address);
    // Vireo's key in the pixel queue, for the process's life.
    static std::uint64_t trackerOwner();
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
