#pragma once
// The user's favourite stations, in display order, mirrored into the table
// `favorites` of the local database as they change. The list holds station
// ids; the entries live in the station directory.

#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "radio/CBaseMgr.h"
#include "radio/StationRows.h"

struct sqlite3;

namespace radio {

class CStationInfo;

class CFavoriteMgr : public CBaseMgr {
public:
    // The start-up query of the stored rows' keys, in stored order.
    static constexpr const char* kLoadKeysSQL = "SELECT pk FROM favorites ORDER BY orderNumber";
    // Usage event of a station made a favourite.
    static constexpr int kStationFavoriteEvent = 6;

    static std::shared_ptr<CFavoriteMgr> Instance();
    static void ResetInstance();  // tests

    CFavoriteMgr();

    // Adds a station that is not a favourite (reporting `event`, when not 0,
    // and the station-favourite event) or removes one that is.
    void ToggleFavorite(const std::shared_ptr<CStationInfo>& info, int event);
    // Appends the id when it is not in the list and stores the entry's row.
    void AddStationByID(unsigned stationID) override;
    // Removes the favourite at `index`, its row, and renumbers the later ones.
    void RemoveStationAtIndex(unsigned index) override;
    // Moves the id at `from` to `to` and renumbers the entries between; the
    // rows are written afterwards with UpdateStationInfoInDB.
    void InsertStationToIndex_fromIndex(unsigned to, unsigned from);

    // The row writes are queued to the stores' writer (radio/StoreSupport.h):
    // each answers whether it was queued; a failure is logged there.
    bool UpdateStationInfoInDB(const CStationInfo& info);
    bool InsertStationIntoDB(CStationInfo& info);
    bool RemoveStationFromDB(CStationInfo& info);

    // Start-up, in two halves: the rows are read, in stored order, on the
    // worker that opens the database, then put in the list on the main loop,
    // a few at a time.
    struct StoredRow {
        unsigned key = 0;
        StationRow station;
        unsigned orderNumber = 0;
    };
    using StoredRows = std::vector<StoredRow>;
    static StoredRows ReadStoredRows(sqlite3* db);
    // Each row into the directory, its id appended unless in `listed` (no
    // write): the ids the list holds (ListedIDs), kept up to date here, so
    // that no row searches the list.
    void ApplyStoredRows(std::span<const StoredRow> rows, std::unordered_set<unsigned>& listed);
    void ApplyStoredRows(const StoredRows& rows);

    int StationMaxNum() const { return stationMaxNum_; }
    void setStationMaxNum(int n) { stationMaxNum_ = n; }

private:
    void RemoveStationFromPreviousIndex(unsigned index);

    int stationMaxNum_ = 20;
};

}  // namespace radio
