/*
 * Reads station rows and matches them by id to directory entries, creating an entry only when the
 * lookup finds none.
 */
#include "radio/StationRows.h"

#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"

namespace radio {

StationRow StationRowFrom(const SqlStatement& s) {
    return StationRow{static_cast<unsigned>(s.columnInt(0)), s.columnText(1), s.columnText(2)};
}

std::shared_ptr<CStationInfo> DirectoryEntryForRow(const StationRow& row) {
    auto directory = CStationGuideService::Instance();
    auto info = directory->GetStationForID(row.stationID);
    // An entry already there is returned unchanged; the row's name and slogan are ignored.
    if (!info) {
        info = std::make_shared<CStationInfo>(row.name, row.slogan, row.stationID);
        directory->AddStationInfo(info);
    }
    return info;
}

}  // namespace radio
