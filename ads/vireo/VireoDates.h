#pragma once
// Dates as the engine reads them from the store (the user's answers, an
// edited or damaged file): saturating, nothing beyond about ±3000 years of
// 1970, and a value that is not a number read as a fixed stamp.

#include <algorithm>
#include <ctime>

namespace vireo {

inline constexpr double kDateLimit = 1e11;

// `seconds` within ±kDateLimit; `ifNotANumber` when it is not a number.
inline double SaneSeconds(double seconds, double ifNotANumber = 0) {
    if (!(seconds == seconds)) seconds = ifNotANumber;
    return std::clamp(seconds, -kDateLimit, kDateLimit);
}

// The local calendar date of a stamp, read saturating as above.
inline std::tm LocalDate(double seconds, double ifNotANumber = 0) {
    const auto t = static_cast<std::time_t>(SaneSeconds(seconds, ifNotANumber));
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace vireo
