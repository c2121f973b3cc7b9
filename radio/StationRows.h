#pragma once
// What the station stores (favourites, history, skips) share: each of their
// tables begins with the columns id, name and slogan, and a row read back
// belongs to an entry of the station directory.

#include <memory>
#include <string>

#include "radio/SqlStatement.h"

namespace radio {

class CStationInfo;

// The leading columns of a station row.
struct StationRow {
    unsigned stationID = 0;
    std::string name, slogan;
};

// Columns 0 to 2 (id, name, slogan) of the current row of `s`.
StationRow StationRowFrom(const SqlStatement& s);

// Binds the station's id, name and slogan to parameters 1 to 3 (`Station`
// is a CStationInfo or a CStation; `Binder` records the values of a queued
// statement).
template <class Binder, class Station>
void BindStationColumns(Binder& s, const Station& station) {
    s.bindInt(1, station.stationID());
    s.bindText(2, station.name());
    s.bindText(3, station.slogan());
}

// The directory's entry of the row's station; when the directory has none, a
// new entry made from the row's name and slogan, added to the directory.
std::shared_ptr<CStationInfo> DirectoryEntryForRow(const StationRow& row);

}  // namespace radio
