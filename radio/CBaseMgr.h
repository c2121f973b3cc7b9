#pragma once
// An ordered list of station ids: the base of the favourites and history
// managers, which keep their stations in the order of this list.

#include <memory>
#include <unordered_set>

#include "radio/CTable.h"
#include "radio/IStationContainer.h"

namespace radio {

class CBaseMgr : public IStationContainer {
public:
    ~CBaseMgr() override;

    // 0 without a table.
    unsigned GetStationCount() const;
    // Index of the first element equal to `stationID`, or -1.
    int FindIndexByID(unsigned stationID) const;
    // The ids listed, for a caller that looks up many.
    std::unordered_set<unsigned> ListedIDs() const;
    // The id at `index`; 0 without a table or out of range.
    unsigned GetStationIDAtIndex(unsigned index) const;
    virtual void RemoveStationAtIndex(unsigned index);
    void InsertStationToIndex_withTableCell(unsigned index, unsigned stationID);
    // Creates the table when missing and appends the id.
    void AddStationByID(unsigned stationID) override;

    CTable<unsigned>* stations() { return stations_.get(); }

protected:
    std::unique_ptr<CTable<unsigned>> stations_;
};

}  // namespace radio
