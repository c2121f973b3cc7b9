#include "platform/foundation/Date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/foundation/Clock.h"

namespace platform {

Date Date::now() { return Date(Clock::now()); }

double Date::timeIntervalSinceNow() const { return seconds_ - Clock::now(); }

std::string Date::iso8601() const {
    // Clamped to years 0001-9999 so that a nonsense value cannot overflow time_t.
    double seconds = std::isfinite(seconds_) ? std::clamp(seconds_, -62135596800.0, 253402300799.0) : 0.0;
    std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace platform
