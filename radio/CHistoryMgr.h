#pragma once
// The recently played stations, newest first, mirrored into the table
// `history`. A station played again keeps its place.

#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "radio/CBaseMgr.h"
#include "radio/StationRows.h"

struct sqlite3;

namespace radio {

class CStationInfo;

class CHistoryMgr : public CBaseMgr {
public:
    // The start-up query of the stored rows' keys. The newest row
    // has the highest key and the list is newest first, so the rows are read
    // newest first.
    static constexpr const char* kLoadKeysSQL = "SELECT pk FROM history ORDER BY pk DESC";

    static std::shared_ptr<CHistoryMgr> Instance();
    static void ResetInstance();  // tests

    CHistoryMgr();

    // Puts a station not yet in the list at the front and stores its row.
    void AddStationByID(unsigned stationID) override;
    bool AddStationToDB(CStationInfo& info);
    // Start-up, in two halves: the rows are read, newest first, on the
    // worker that opens the database, then put in the list on the main loop,
    // a few at a time.
    struct StoredRow {
        unsigned key = 0;
        StationRow station;
    };
    using StoredRows = std::vector<StoredRow>;
    static StoredRows ReadStoredRows(sqlite3* db);
    // Each row onto its directory entry, its id appended unless in `listed`
    // (no write): the ids the list holds (ListedIDs), kept up to date here,
    // so that no row searches the list.
    void ApplyStoredRows(std::span<const StoredRow> rows, std::unordered_set<unsigned>& listed);
    void ApplyStoredRows(const StoredRows& rows);

    // Both empty the list and the table. The entries forget their history
    // rows, so a station played again is stored again.
    void ClearHistory();
    void clearStationHistory();
    bool ClearHistoryDB();

    int StationMaxNum() const { return stationMaxNum_; }
    void setStationMaxNum(int n) { stationMaxNum_ = n; }

private:
    void ForgetRowsAndEmpty();

    int stationMaxNum_ = 20;
};

}  // namespace radio
