#pragma once
// The one row of the ad cache's appImpressionCap table: the application-wide
// cap on full-screen impressions, and the upload mode. A plain value.

#include <cstdint>

namespace lumina {

struct MMAppImpressionCap {
    std::int32_t blank = 1;  // the row key, always 1
    std::int32_t appCapImpressionMax = 0;
    std::int32_t appCapImpressionTime = 0;
    std::int32_t appCapImpressionTimeType = 0;  // 1 hours, 2 days, else no cap
    std::int32_t internalEventUploadInterval = 0;

    bool operator==(const MMAppImpressionCap&) const = default;
};

}  // namespace lumina
