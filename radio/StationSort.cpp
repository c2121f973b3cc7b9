/*
 * Sorts stations by name, keeping equal names in their existing order; null entries compare as
 * empty names, so they sort to the front.
 */
#include "radio/StationSort.h"

#include <algorithm>

#include "radio/CBaseStationInfo.h"

namespace radio {

void SortStationsByName(std::vector<std::shared_ptr<CBaseStationInfo>>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        const std::string& na = a ? a->name() : std::string();
        const std::string& nb = b ? b->name() : std::string();
        return na < nb;
    });
}

}  // namespace radio
