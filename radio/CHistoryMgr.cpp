#include "radio/CHistoryMgr.h"

#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/LocalDatabase.h"
#include "radio/SharedInstance.h"
#include "radio/StoreSupport.h"

namespace radio {

namespace {
constexpr const char* kInsertSQL = "INSERT INTO history (id, name, slogan) VALUES (?, ?, ?)";
constexpr const char* kSelectSQL = "SELECT id,name,slogan FROM history WHERE pk=?";
constexpr const char* kDeleteAllSQL = "DELETE FROM history";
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

bool CHistoryMgr::AddStationToDB(CStationInfo& info) {
    SqlStatement* s = store::Cached(kInsertSQL, store::kPrepareInsertFailed);
    if (!s) return false;
    s->bindInt(1, info.stationID());
    s->bindText(2, info.name());
    s->bindText(3, info.slogan());
    if (!store::Execute(*s, store::kInsertFailed)) return false;
    info.setHistoryPrimaryKey(store::LastInsertRowID());
    return true;
}

void CHistoryMgr::LoadStationInfoForKey(unsigned key) {
    SqlStatement* s = store::Cached(kSelectSQL, store::kPrepareFailed);
    if (!s) return;
    SqlStatement::ResetGuard reset(s);
    s->bindInt(1, key);
    if (!s->stepRow()) return;
    const auto stationID = static_cast<unsigned>(s->columnInt(0));
    auto directory = CStationGuideService::Instance();
    auto info = directory->GetStationForID(stationID);
    if (!info) {
        info = std::make_shared<CStationInfo>(s->columnText(1), s->columnText(2), stationID);
        directory->AddStationInfo(info);
    }
    info->setHistoryPrimaryKey(key);
    AddLoadedStation(stationID);
}

void CHistoryMgr::LoadFromDB() {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return;
    SqlStatement keys(db, kLoadKeysSQL);
    if (!keys.ok()) {
        store::LogFailure(store::kPrepareFailed, keys.errorMessage());
        return;
    }
    while (keys.stepRow()) LoadStationInfoForKey(static_cast<unsigned>(keys.columnInt(0)));
}

void CHistoryMgr::AddLoadedStation(unsigned stationID) {
    if (FindIndexByID(stationID) < 0) CBaseMgr::AddStationByID(stationID);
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
    SqlStatement* s = store::Cached(kDeleteAllSQL, store::kPrepareDeleteFailed);
    if (!s) return false;
    return store::Execute(*s, store::kDeleteFailed);
}

}  // namespace radio
