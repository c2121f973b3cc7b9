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
    // Clamped to years 0001-9999 so that a nonsense value cannot overflow
    // time_t; a date that is not finite is told as the end it stands for
    // (+inf the last, -inf and NaN the first), as property lists write it,
    // never as 1970.
    constexpr double kFirst = -62135596800.0, kLast = 253402300799.0;
    const double seconds = std::isnan(seconds_) ? kFirst : std::clamp(seconds_, kFirst, kLast);
    std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace platform
