#pragma once
// Activity pixels: plain GET requests whose answers are ignored and whose
// failures are silent. Every pixel goes through platform::net::PixelQueue:
// a video ad's lists ("startActivity", "endActivity", a button's
// "activity", the timed "log") are the server's to make as long as it likes,
// so they run a few at a time under the ad's key, and what the queue does
// not keep for one ad is dropped.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ads::meridian {

class MMLog {
public:
    // The pixel's pairs in the order they go out ("version" among them).
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // 1 "EXPAND" ... 9 "INAPPLOAD"; any other "INTERACTION".
    static std::string stringFromLogType(int type);
    // Fires `url` and forgets it, under `owner` (the ad it belongs to; one
    // key for every pixel not tied to an ad).
    static void logURL(const std::string& url, std::uint64_t owner = sharedOwner());
    // The key of the pixels that belong to no ad.
    static std::uint64_t sharedOwner();
    static void log(const Pairs& pairs, int activity, const std::string& acid);
    static void log(const Pairs& pairs, const std::string& activity, const std::string& acid);
    // The pixel's address: the live pixel when "version" is "live", else the
    // test pixel; an empty acid goes as "99"; pairs with empty values are left
    // out; every key and value is escaped on its own.
    static std::string pixelURL(const Pairs& pairs, const std::string& activity, const std::string& acid);
    // Pixels sent whose connections have not ended yet.
    static int pixelsInFlight();
};

}  // namespace ads::meridian
