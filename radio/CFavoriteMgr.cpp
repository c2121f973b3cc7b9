#include "radio/CFavoriteMgr.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/LocalDatabase.h"
#include "radio/SharedInstance.h"
#include "radio/StoreSupport.h"
#include "radio/UsageEvents.h"

namespace radio {

namespace {

constexpr const char* kInsertSQL = "INSERT INTO favorites (id, name, slogan,orderNumber) VALUES (?, ?, ?,?)";
constexpr const char* kDeleteSQL = "DELETE FROM favorites WHERE pk=?";
constexpr const char* kUpdateOrderSQL = "UPDATE favorites set orderNumber = ? WHERE id = ?";
constexpr const char* kSelectSQL = "SELECT id,name,slogan, orderNumber FROM favorites WHERE pk=?";

std::shared_ptr<CStationInfo> Entry(unsigned stationID) {
    return CStationGuideService::Instance()->GetStationForID(stationID);
}

}  // namespace

std::shared_ptr<CFavoriteMgr> CFavoriteMgr::Instance() { return SharedInstance<CFavoriteMgr>::get(); }

void CFavoriteMgr::ResetInstance() { SharedInstance<CFavoriteMgr>::reset(); }

CFavoriteMgr::CFavoriteMgr() = default;

void CFavoriteMgr::ToggleFavorite(const std::shared_ptr<CStationInfo>& info, int event) {
    if (!info) return;
    const bool wasFavorite = info->favorite();
    info->setFavorite(!wasFavorite);
    if (wasFavorite) {
        const int index = FindIndexByID(info->stationID());
        if (index < 0) {
            platform::Log("We have an invalid index for something that was in our favorites");
            return;
        }
        RemoveStationAtIndex(static_cast<unsigned>(index));
        return;
    }
    if (event != 0) {
        UsageEvents::Report(event);
    } else {
        platform::Log("CFavoriteMgr.ToggleFavorite passed event == nil");
    }
    UsageEvents::Report(kStationFavoriteEvent);
    AddStationByID(info->stationID());
}

void CFavoriteMgr::AddStationByID(unsigned stationID) {
    if (FindIndexByID(stationID) >= 0) return;
    CBaseMgr::AddStationByID(stationID);
    auto info = Entry(stationID);
    if (!info) return;
    info->setOrderNumber(GetStationCount());
    if (info->favoritesPrimaryKey() == CBaseStationInfo::kNoPrimaryKey) InsertStationIntoDB(*info);
}

void CFavoriteMgr::RemoveStationAtIndex(unsigned index) {
    if (index >= GetStationCount()) {
        CBaseMgr::RemoveStationAtIndex(index);  // logs the bad index
        return;
    }
    if (auto info = Entry(GetStationIDAtIndex(index))) {
        info->setFavorite(false);
        RemoveStationFromDB(*info);
    }
    CBaseMgr::RemoveStationAtIndex(index);
    // The later favourites move up one place; their rows follow so that the
    // stored order stays that of the list.
    for (unsigned i = index; i < GetStationCount(); ++i) {
        if (auto later = Entry(GetStationIDAtIndex(i))) {
            if (later->orderNumber() > 0) later->setOrderNumber(later->orderNumber() - 1);
            UpdateStationInfoInDB(*later);
        }
    }
}

void CFavoriteMgr::RemoveStationFromPreviousIndex(unsigned index) { CBaseMgr::RemoveStationAtIndex(index); }

void CFavoriteMgr::InsertStationToIndex_fromIndex(unsigned to, unsigned from) {
    const unsigned count = GetStationCount();
    if (from >= count || to >= count) return;
    const unsigned stationID = GetStationIDAtIndex(from);
    RemoveStationFromPreviousIndex(from);
    InsertStationToIndex_withTableCell(to, stationID);
    for (unsigned i = std::min(to, from); i <= std::max(to, from); ++i) {
        if (auto info = Entry(GetStationIDAtIndex(i))) info->setOrderNumber(i + 1);
    }
}

bool CFavoriteMgr::UpdateStationInfoInDB(const CStationInfo& info) {
    SqlStatement* s = store::Cached(kUpdateOrderSQL, store::kPrepareFailed);
    if (!s) return false;
    s->bindInt(1, info.orderNumber());
    s->bindInt(2, info.stationID());
    return store::Execute(*s, store::kDeleteFailed);
}

bool CFavoriteMgr::InsertStationIntoDB(CStationInfo& info) {
    SqlStatement* s = store::Cached(kInsertSQL, store::kPrepareInsertFailed);
    if (!s) return false;
    s->bindInt(1, info.stationID());
    s->bindText(2, info.name());
    s->bindText(3, info.slogan());
    s->bindInt(4, info.orderNumber());
    if (!store::Execute(*s, store::kInsertFailed)) return false;
    info.setFavoritesPrimaryKey(store::LastInsertRowID());
    return true;
}

bool CFavoriteMgr::RemoveStationFromDB(CStationInfo& info) {
    SqlStatement* s = store::Cached(kDeleteSQL, store::kPrepareDeleteFailed);
    if (!s) return false;
    s->bindInt(1, info.favoritesPrimaryKey());
    if (!store::Execute(*s, store::kDeleteFailed)) return false;
    info.setFavoritesPrimaryKey(CBaseStationInfo::kNoPrimaryKey);
    return true;
}

void CFavoriteMgr::LoadStationInfoForKey(unsigned key) {
    SqlStatement* s = store::Cached(kSelectSQL, store::kPrepareFailed);
    if (!s) return;
    SqlStatement::ResetGuard reset(s);
    s->bindInt(1, key);
    if (!s->stepRow()) return;
    const auto stationID = static_cast<unsigned>(s->columnInt(0));
    auto info = std::make_shared<CStationInfo>(s->columnText(1), s->columnText(2),
                                               static_cast<unsigned>(s->columnInt(3)), stationID);
    info->setFavoritesPrimaryKey(key);
    info->setFavorite(true);
    CStationGuideService::Instance()->AddStationInfo(info);
    if (FindIndexByID(stationID) < 0) CBaseMgr::AddStationByID(stationID);
}

void CFavoriteMgr::LoadFromDB() {
    sqlite3* db = LocalDatabase::Current();
    if (!db) return;
    SqlStatement keys(db, kLoadKeysSQL);
    if (!keys.ok()) {
        store::LogFailure(store::kPrepareFailed, keys.errorMessage());
        return;
    }
    while (keys.stepRow()) LoadStationInfoForKey(static_cast<unsigned>(keys.columnInt(0)));
}

}  // namespace radio
