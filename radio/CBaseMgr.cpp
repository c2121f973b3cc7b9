/*
 * Keeps station ids in a table that this class creates only in AddStationByID. Without the table,
 * queries answer 0, -1 or an empty set, and removal does nothing.
 */
#include "radio/CBaseMgr.h"

namespace radio {

CBaseMgr::~CBaseMgr() = default;

unsigned CBaseMgr::GetStationCount() const { return stations_ ? stations_->count() : 0; }

int CBaseMgr::FindIndexByID(unsigned stationID) const {
    if (!stations_) return -1;
    for (unsigned i = 0; i < stations_->count(); ++i) {
        if (*stations_->Element(i) == stationID) return static_cast<int>(i);
    }
    return -1;
}

std::unordered_set<unsigned> CBaseMgr::ListedIDs() const {
    std::unordered_set<unsigned> ids;
    if (!stations_) return ids;
    // Duplicates collapse here: a table of 7, 9, 7 gives two ids, while GetStationCount() answers
    // 3.
    for (unsigned i = 0; i < stations_->count(); ++i) ids.insert(*stations_->Element(i));
    return ids;
}

unsigned CBaseMgr::GetStationIDAtIndex(unsigned index) const {
    if (!stations_) return 0;
    const unsigned* e = stations_->Element(index);
    return e ? *e : 0;
}

void CBaseMgr::RemoveStationAtIndex(unsigned index) {
    if (stations_) stations_->Remove(index);
}

void CBaseMgr::InsertStationToIndex_withTableCell(unsigned index, unsigned stationID) {
    // Without a table the id is dropped; only AddStationByID makes one.
    if (stations_) stations_->Insert(stationID, index);
}

void CBaseMgr::AddStationByID(unsigned stationID) {
    if (!stations_) stations_ = std::make_unique<CTable<unsigned>>(0);
    stations_->Insert(stationID, static_cast<unsigned>(-1));
}

}  // namespace radio
