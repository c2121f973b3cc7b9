#pragma once
// One row of the ad cache's webViewLocating table: an ad slot as one web
// view shows it. A plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumina {

struct MMSlotData {
    std::optional<std::string> currentWebView;  // the row's key
    std::int32_t requests = 0;                  // ad requests made from that web view
    std::optional<std::string> adID;            // the ad shown there now
    std::int32_t adSlotType = 0;
    std::optional<std::vector<std::string>> blockList;
    std::optional<std::vector<std::string>> slotTargetKeywords;
    std::optional<std::string> adSlotID;  // the slot's name
    std::int32_t adSlotWidth = 0;
    std::int32_t adSlotHeight = 0;

    bool operator==(const MMSlotData&) const = default;
};

}  // namespace lumina
