#pragma once
// One row of the ad cache's adImpressionCap table: one shown impression,
// counted for impression caps. A plain value.

#include <cstdint>
#include <optional>
#include <string>

namespace lumina {

struct MMAdImpressionCap {
    std::optional<std::string> adIDUnique;  // the ad id followed by the time: the row's key
    std::optional<std::string> adID;
    double timestamp = 0;  // seconds since 1970
    std::int32_t adSlotWidth = 0;
    std::int32_t adSlotHeight = 0;

    bool operator==(const MMAdImpressionCap&) const = default;
};

}  // namespace lumina
