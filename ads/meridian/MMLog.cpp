/*
 * Builds the addresses of activity pixels and sends them through the shared pixel queue. A numeric
 * activity becomes its name, pixelURL assembles the query, and logURL bounds the request and
 * enqueues it under an owner key. A counter shared by sender and completion tracks what is still
 * under way.
 */
#include "ads/meridian/MMLog.h"

#include <atomic>
#include <memory>

#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMDeviceValues.h"
#include "platform/foundation/Log.h"
#include "platform/net/PixelQueue.h"

namespace ads::meridian {

namespace {

std::atomic<int> inFlight{0};


}  // namespace

int MMLog::pixelsInFlight() {
    return inFlight.load();
}

std::string MMLog::stringFromLogType(int type) {
    switch (type) {
        // 5 has no case, so like 0 or 42 it becomes "INTERACTION".
        case 1:
            return "EXPAND";
        case 2:
            return "COLLAPSE";
        case 3:
            return "ON_LOAD";
        case 4:
            return "VIEW_VIDEO";
        case 6:
            return "CAROUSEL_LEFT";
        case 7:
            return "CAROUSEL_RIGHT";
        case 8:
            return "CALL";
        case 9:
            return "INAPPLOAD";
        default:
            return "INTERACTION";
    }
}

std::uint64_t MMLog::sharedOwner() {
    // Made on the first call and kept, so later calls return the same key.
    static const std::uint64_t owner = platform::net::PixelQueue::makeOwner();
    return owner;
}

void MMLog::logURL(const std::string& url, std::uint64_t owner) {
    platform::net::URLRequest request{std::string_view(url)};
    request.setTransferDeadline(kMMPixelBounds.deadline);
    request.setMaximumBodyLength(kMMPixelBounds.maximumBodyLength);
    // Counted before the enqueue, so a completion that runs at once cannot take the count below
    // zero.
    ++inFlight;
    // Nothing is read from a pixel's answer; its end only counts it out.
    platform::net::PixelQueue::shared().enqueue(owner, std::move(request),
                                                [](const platform::net::PixelQueue::Result&) { --inFlight; });
}

void MMLog::log(const Pairs& pairs, int activity, const std::string& acid) {
    log(pairs, stringFromLogType(activity), acid);
}

void MMLog::log(const Pairs& pairs, const std::string& activity, const std::string& acid) {
    const std::string url = pixelURL(pairs, activity, acid);
    platform::Log("MMLog: " + url);
    logURL(url);
}

std::string MMLog::pixelURL(const Pairs& pairs, const std::string& activity, const std::string& acid) {
    bool live = false;
    for (const auto& [key, value] : pairs) live = live || (key == "version" && value == "live");
    const auto e = [](const std::string& text) { return MMDeviceValues::urlEncode(text); };
    std::string url = MMAdServerURL() +
                      (live ? "/custom/common/pixel/image.php" : "/productiton/common/pixel/image.php") +
                      "?activity=" + e(activity) + "&acid=" + e(acid.empty() ? "99" : acid);
    // Pairs version=live and size="" with activity "CALL" and no acid give
    // "?activity=CALL&acid=99&version=live"; version is sent as well as choosing the path.
    for (const auto& [key, value] : pairs) {
        if (!value.empty()) url += "&" + e(key) + "=" + e(value);
    }
    return url;
}

}  // namespace ads::meridian
