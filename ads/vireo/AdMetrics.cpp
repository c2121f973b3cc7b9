/*
 * Turns ad events into two results: a display record with its times, and the tracker requests for
 * that event. recordDateAndTime runs under lock_, finds or adds the record, measures the duration
 * and calls fire, which copies the ad's addresses and leaves the rest to the tracker worker. There
 * updateTracker fills in the duration, signURL stamps and signs, and trackExternalMetrics queues
 * the requests. An "ast" must come before an ad's other events, because they look up the record it
 * adds and do nothing without one.
 */
#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/VireoNumbers.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/SerialThread.h"
#include "platform/net/PixelQueue.h"

namespace vireo {

// A missing key or a value that is not an array gives an empty list, and items that are not
// strings are skipped, so a malformed ad record fires fewer trackers rather than failing.
std::vector<std::string> AdMetrics::trackerList(const platform::Value& ad, const char* key) {
    std::vector<std::string> out;
    const auto* list = ad.find(key);
    if (!list || !list->isArray()) return out;
    for (const auto& item : *list->array())
        if (item.isString()) out.push_back(*item.string());
    return out;
}

std::string AdMetrics::simpleSign(const std::string& text) {
    return platform::crypto::Digest::md5Hex(text + kVireoSigningSalt);
}

// With time 1700000000, "h?a=1&t=[vir_ts]&s=[vir_sign]" becomes "h?a=1&t=1700000000&s=" plus the
// digest of "a=1&t=1700000000" and the salt. An address that does not fit this form comes back
// exactly as given, with even "[vir_ts]" left in place.
std::string AdMetrics::signURL(const std::string& url) {
    // Stamping, splitting, joining and digesting cost what the address is
    // long, and its template is the server's: addresses are signed on the
    // thread that sends them, never in a main-loop task.
    if (url.size() > kLongTrackerAddress) platform::AssertOffMainLoop("signing a long tracker address");
    const auto now = static_cast<std::uint64_t>(platform::Clock::now());
    // The time goes in before the digest is taken, so the signature covers it.
    const std::string stamped =
        platform::ReplaceAll(url, "[vir_ts]", platform::StringWithFormat("%" PRIu64, now));
    const auto parts = platform::Split(stamped, "?");
    const std::string_view tag = "[vir_sign]";
    if (parts.size() != 2 || parts[1].size() < tag.size() || parts[1].substr(parts[1].size() - tag.size()) != tag)
        return url;
    auto parameters = platform::Split(parts[1], "&");
    // The signature's own parameter is left out of the signed text, so at least one other is
    // needed.
    if (parameters.size() < 2) return url;
    const std::string last = parameters.back();
    parameters.pop_back();
    const std::string signedText = platform::Join(parameters, "&");
    vireoLogger(3, "Calculating simplesign on " + signedText);
    return parts[0] + "?" + signedText + "&" + platform::ReplaceAll(last, tag, simpleSign(signedText));
}

// The duration is filled in before signing, so that the signature covers it: "d=[vir_du]" with
// "12" is signed as "d=12". Addresses without the closing tag are passed on with only the duration
// filled.
std::vector<std::string> AdMetrics::updateTracker(const std::vector<std::string>& list, const std::string& duration) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& address : list) {
        std::string filled = platform::ReplaceAll(address, "[vir_du]", duration);
        const std::string_view tag = "[vir_sign]";
        if (filled.size() >= tag.size() && std::string_view(filled).substr(filled.size() - tag.size()) == tag)
            filled = signURL(filled);
        out.push_back(std::move(filled));
    }
    return out;
}

namespace {

// Fills and signs trackers, one list after the other.
platform::SerialThread& TrackerWorker() {
    // Allocated once and never deleted, so no destructor joins or tears down the thread at process
    // exit while other code may still post to it.
    static auto* thread = new platform::SerialThread("vireo-trackers");
    return *thread;
}

}  // namespace

std::uint64_t AdMetrics::trackerOwner() {
    static const std::uint64_t owner = platform::net::PixelQueue::makeOwner();
    return owner;
}

void AdMetrics::trackExternalMetrics(const std::vector<std::string>& list) {
    namespace net = platform::net;
    for (const auto& address : list) {
        vireoLogger(3, "Reporting tracker " + address);
        net::URLRequest request(address, net::URLCachePolicy::ReloadIgnoringLocalCacheData, 10.0);
        // The address is the server's template's, of its length: a log line
        // keeps its start (the pixel queue tells the end in a main-loop task).
        if (request.url().isEmpty()) {
            vireoLogger(0, "Unable to initiate request. " + platform::ClipForLog(address));
            // One unusable address does not hold back the rest of the list.
            continue;
        }
        net::PixelQueue::shared().enqueue(trackerOwner(), std::move(request),
                                          [logged = platform::ClipForLog(address)](const auto& result) {
            if (result.outcome != net::PixelQueue::Outcome::Finished)
                vireoLogger(0, "Unable to initiate request. " + logged);
        });
    }
}

// An address that asks for no signature passes through signURL unchanged and is still sent.
// "[vir_du]" is not filled on this path.
void AdMetrics::fireSigned(std::string address) {
    if (address.empty()) return;
    TrackerWorker().perform([address = std::move(address)] { trackExternalMetrics({signURL(address)}); });
}

// Returns a copy, so the caller can read it without the lock while events go on changing the list.
std::optional<std::vector<AdDisplay>> AdMetrics::returnDisplayArray() const {
    std::lock_guard l(lock_);
    return adDisplays_;
}

void AdMetrics::setArray(std::optional<std::vector<AdDisplay>> displays) {
    std::lock_guard l(lock_);
    adDisplays_ = std::move(displays);
}

// Searches from the newest record back, since the same ad may have been shown before. The pointer
// goes into the vector: it is good only while lock_ is held and until the next push_back.
AdDisplay* AdMetrics::relevantAdDisplay(const std::string& type, int adId) {
    if (!adDisplays_) return nullptr;
    for (auto it = adDisplays_->rbegin(); it != adDisplays_->rend(); ++it)
        if (it->at == type && it->ai == adId) return &*it;
    return nullptr;
}

// The player's time counts only when dos_ is at least 3.2; otherwise the time since shownAt is
// used, even if a playback time was passed.
int AdMetrics::durationOf(const AdDisplay& display, std::optional<double> playbackTime) const {
    // Never below 0: -1 is "not recorded", and an ad whose end were measured
    // as -1 would stay "not ended" and be ended again at the application's end.
    const double seconds =
        playbackTime && dos_ >= 3.2f ? *playbackTime : platform::Clock::monotonic() - display.shownAt;
    return std::max(0, SaturatingCast<int>(seconds));
}

void AdMetrics::fire(const platform::Value& ad, const char* key, std::string duration) {
    // Copied out here, so the worker never touches the caller's ad record. The worker's task does
    // not take lock_, which the caller holds now.
    auto list = trackerList(ad, key);
    if (list.empty()) return;
    // Filled and signed on the tracker worker: events come from the main
    // loop (and the engine's stop), which never does work whose size the
    // server's template chose; then sent through the pixel queue.
    TrackerWorker().perform([list = std::move(list), duration = std::move(duration)] {
        trackExternalMetrics(updateTracker(list, duration));
    });
}

void AdMetrics::recordDateAndTime(const std::string& event, const platform::Value& ad,
                                  std::optional<double> playbackTime) {
    const double now = platform::Clock::now();
    // Handled before the lock because it touches no display record.
    if (event == "apst") {
        platform::Random::seed(static_cast<std::uint64_t>(now));
        PropertyHandler::removePropsObjectForKey("apet");
        PropertyHandler::setPropsObject(platform::Value(static_cast<std::int64_t>(now)), "apst");
        return;
    }
    {
        std::lock_guard l(lock_);
        const bool hasAd = ad.isDictionary();
        const std::string type = hasAd ? ad["at"].asString() : std::string();
        // An ad without "ai" gets -1, so such ads of one type share a key and the newest record is
        // taken.
        const int adId = hasAd ? SaturatingCast<int>(ad["ai"].asInt(-1)) : -1;
        if (event == "apet") {
            PropertyHandler::setPropsObject(platform::Value(static_cast<std::int64_t>(now)), "apet");
            // The end time is stored above even when no ad is given or none was ever shown.
            if (!hasAd || !adDisplays_) return;
            // Ends an ad still open when the application ends; one that already had its "aet"
            // keeps its duration and does not fire "tae" twice.
            if (auto* display = relevantAdDisplay(type, adId); display && display->vi == -1) {
                display->vi = durationOf(*display, std::nullopt);
                fire(ad, "tae", std::to_string(display->vi));
            }
        } else if (!hasAd) {
            return;
        } else if (event == "ast") {
            if (!adDisplays_) adDisplays_.emplace();
            AdDisplay display;
            // No duration exists yet at the start, so "[vir_du]" becomes "na".
            fire(ad, "tvi", "na");
            display.ci = SaturatingCast<int>(ad["ci"].asInt(-1));
            display.ai = adId;
            display.bi = ad.contains("bi") ? SaturatingCast<int>(ad["bi"].asInt(-1)) : display.ci;
            display.at = type;
            display.st = now;
            display.shownAt = platform::Clock::monotonic();
            adDisplays_->push_back(std::move(display));
        } else {
            auto* display = relevantAdDisplay(type, adId);
            if (!display) return;
            const int duration = durationOf(*display, playbackTime);
            const std::string text = std::to_string(duration);
            if (event == "aet") {
                // Only the first end counts.
                if (display->vi == -1) {
                    fire(ad, "tae", text);
                    display->vi = duration;
                }
            } else if (event == "askt") {
                // Unlike the end, a repeated skip or click fires again and overwrites the earlier
                // second.
                fire(ad, "tsk", text);
                display->sk = duration;
            } else if (event == "act") {
                fire(ad, "tcl", text);
                display->cl = duration;
            } else if ((event == "awst" || event == "awet") && playbackTime) {
                // These two leave the display record as it is and are reported only while a
                // playback time is given.
                fire(ad, event == "awst" ? "tws" : "twe", text);
            }
        }
    }
}

}  // namespace vireo
