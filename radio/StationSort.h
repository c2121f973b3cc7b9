#pragma once
// The order of the genre and city station lists.

#include <memory>
#include <vector>

namespace radio {

class CBaseStationInfo;

// Sorts ascending by the entries' names, byte by byte (case-sensitive, literal).
void SortStationsByName(std::vector<std::shared_ptr<CBaseStationInfo>>& list);

}  // namespace radio
