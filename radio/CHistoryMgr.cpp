/*
 * Keeps the list of played stations, the station directory's entries and the table `history` in
 * step. A played station goes into the list first and then into the table, while its directory
 * entry carries the key of its row and so tells whether a row exists. An insert reports back
 * through a callback, which touches the entry only if it still carries the key given to it
 * beforehand. At start-up the path is reversed: ReadStoredRows collects the rows on a worker, and
 * ApplyStoredRows brings them into directory and list without writing.
 */
#include "radio/CHistoryMgr.h"

#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/SharedInstance.h"
#include "radio/StationRows.h"
#include "radio/StoreSupport.h"

namespace radio {

namespace {
constexpr const char* kHistoryInsertSQL = "INSERT INTO history (id, name, slogan) VALUES (?, ?, ?)";
constexpr const char* kHistorySelectSQL = "SELECT id,name,slogan FROM history WHERE pk=?";
constexpr const char* kHistoryDeleteAllSQL = "DELETE FROM history";
}  // namespace

std::shared_ptr<CHistoryMgr> CHistoryMgr::Instance() { return SharedInstance<CHistoryMgr>::get(); }

void CHistoryMgr::ResetInstance() { SharedInstance<CHistoryMgr>::reset(); }

CHistoryMgr::CHistoryMgr() = default;

void CHistoryMgr::AddStationByID(unsigned stationID) {
    if (FindIndexByID(stationID) >= 0) return;
    if (!stations_) stations_ = std::make_unique<CTable<unsigned>>(0);
    stations_->Insert(stationID, 0);
    auto info = CStationGuideService::Instance()->GetStationForID(stationID);
    if (info && info->historyPrimaryKey() == CBaseStationInfo::kNoPrimaryKey) AddStationToDB(*info);
}

// The entry holds the row's provisional key until the insert has run; then
// the row's key, or none when it failed (unless cleared meanwhile).
bool CHistoryMgr::AddStationToDB(CStationInfo& info) {
    const unsigned stationID = info.stationID();
    auto pending = std::make_shared<unsigned>(CBaseStationInfo::kNoPrimaryKey);
    // The callback takes the station's id, not a reference to `info`, and looks the entry up again
    // when it runs. `pending` is shared because the provisional key is known only when Insert
    // returns, after the callback has been handed over.
    const auto key = store::Insert(
        kHistoryInsertSQL, [&](store::Bindings& s) { BindStationColumns(s, info); },
        [stationID, pending](std::optional<unsigned> row) {
            auto entry = CStationGuideService::Instance()->GetStationForID(stationID);
            if (entry && entry->historyPrimaryKey() == *pending) {
                entry->setHistoryPrimaryKey(row.value_or(CBaseStationInfo::kNoPrimaryKey));
            }
        });
    if (!key) return false;
    *pending = *key;
    info.setHistoryPrimaryKey(*key);
    return true;
}

CHistoryMgr::StoredRows CHistoryMgr::ReadStoredRows(sqlite3* db) {
    StoredRows rows;
    store::ReadEachRow(db, kLoadKeysSQL, kHistorySelectSQL,
                       [&](unsigned key, const SqlStatement& s) { rows.push_back({key, StationRowFrom(s)}); });
    return rows;
}

void CHistoryMgr::ApplyStoredRows(const StoredRows& rows) {
    auto listed = ListedIDs();
    ApplyStoredRows(rows, listed);
}

void CHistoryMgr::ApplyStoredRows(std::span<const StoredRow> rows, std::unordered_set<unsigned>& listed) {
    for (const auto& row : rows) {
        DirectoryEntryForRow(row.station)->setHistoryPrimaryKey(row.key);
        // The qualified call bypasses this class's override, which would put each row at the front
        // and turn rows 9, 7, 4 into 4, 7, 9; the base call appends.
        if (listed.insert(row.station.stationID).second) CBaseMgr::AddStationByID(row.station.stationID);
    }
}

void CHistoryMgr::ClearHistory() {
    ForgetRowsAndEmpty();
    ClearHistoryDB();
}

void CHistoryMgr::clearStationHistory() {
    ForgetRowsAndEmpty();
    ClearHistoryDB();
}

void CHistoryMgr::ForgetRowsAndEmpty() {
    // Every entry that had a row forgets it, not only those still listed, so
    // no station is left thinking it is stored.
    for (const auto& [key, info] : CStationGuideService::Instance()->stations()) {
        if (info) info->setHistoryPrimaryKey(CBaseStationInfo::kNoPrimaryKey);
    }
    if (stations_) stations_->SetCount(0);
}

bool CHistoryMgr::ClearHistoryDB() {
    return store::Run(kHistoryDeleteAllSQL, store::kPrepareDeleteFailed, store::kDeleteFailed);
}

}  // namespace radio
