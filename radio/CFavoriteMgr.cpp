#include "radio/CFavoriteMgr.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/SharedInstance.h"
#include "radio/StationPlayerAppDelegate.h"
#include "radio/StationRows.h"
#include "radio/StoreSupport.h"
#include "radio/UsageEvents.h"

namespace radio {

namespace {

constexpr const char* kInsertSQL = "INSERT INTO favorites (id, name, slogan,orderNumber) VALUES (?, ?, ?,?)";
// A favourite is a station, however many rows name it: another player on the
// same file may have stored the station too, unseen by this one, so an
// addition replaces the station's rows and a removal removes every one of
// them (or the station would come back at the next start).
constexpr const char* kDeleteStationSQL = "DELETE FROM favorites WHERE id=?";
constexpr const char* kUpdateOrderSQL = "UPDATE favorites set orderNumber = ? WHERE id = ?";
constexpr const char* kSelectSQL = "SELECT id,name,slogan, orderNumber FROM favorites WHERE pk=?";

std::shared_ptr<CStationInfo> Entry(unsigned stationID) {
    return CStationGuideService::Instance()->GetStationForID(stationID);
}

// A change the store could not keep is told, not lost at the next start.
constexpr const char* kNotAddedMessage = "The station could not be added to your favorites. Please try again.";
constexpr const char* kNotRemovedMessage = "The station could not be removed from your favorites. Please try again.";

void ReportFailedChange(const char* message) {
    platform::Log(message);
    if (auto* hub = StationPlayerAppDelegate::Instance()) hub->Alert(message, "Failure");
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
    // The delete and the renumbering of every later row: one commit.
    store::Transaction transaction;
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
    return store::Update(kUpdateOrderSQL, [&](store::Bindings& s) {
        s.bindInt(1, info.orderNumber());
        s.bindInt(2, info.stationID());
    });
}

// The entry holds the row's provisional key until the insert has run; then
// the row's key, or none when it failed (unless it was removed meanwhile).
bool CFavoriteMgr::InsertStationIntoDB(CStationInfo& info) {
    const unsigned stationID = info.stationID();
    auto pending = std::make_shared<unsigned>(CBaseStationInfo::kNoPrimaryKey);
    store::Transaction transaction;  // no other player's write comes between the two
    store::Run(kDeleteStationSQL, store::kPrepareDeleteFailed, store::kDeleteFailed,
               [stationID](store::Bindings& s) { s.bindInt(1, stationID); });
    const auto key = store::Insert(
        kInsertSQL,
        [&](store::Bindings& s) {
            BindStationColumns(s, info);
            s.bindInt(4, info.orderNumber());
        },
        [stationID, pending](std::optional<unsigned> row) {
            auto entry = Entry(stationID);
            if (!entry || entry->favoritesPrimaryKey() != *pending) return;  // removed or added again since
            entry->setFavoritesPrimaryKey(row.value_or(CBaseStationInfo::kNoPrimaryKey));
            // Not stored: the list keeps the tap for this run, and the
            // listener hears that the next start will not have it.
            if (!row) ReportFailedChange(kNotAddedMessage);
        });
    if (!key) return false;
    *pending = *key;
    info.setFavoritesPrimaryKey(*key);
    return true;
}

// The entry forgets its row at once; when the delete fails, the row is still
// there and the entry, unless added again meanwhile, holds its key again.
bool CFavoriteMgr::RemoveStationFromDB(CStationInfo& info) {
    const unsigned key = info.favoritesPrimaryKey();
    const unsigned stationID = info.stationID();
    const bool queued = store::Run(kDeleteStationSQL, store::kPrepareDeleteFailed, store::kDeleteFailed,
                                   [stationID](store::Bindings& s) { s.bindInt(1, stationID); },
                                   [stationID, key](bool ok) {
        if (ok) return;
        auto entry = Entry(stationID);
        if (entry && entry->favoritesPrimaryKey() == CBaseStationInfo::kNoPrimaryKey) {
            entry->setFavoritesPrimaryKey(key);
        }
        // Still stored: the next start lists it again; the listener hears so.
        ReportFailedChange(kNotRemovedMessage);
    });
    if (queued) info.setFavoritesPrimaryKey(CBaseStationInfo::kNoPrimaryKey);
    return queued;
}

CFavoriteMgr::StoredRows CFavoriteMgr::ReadStoredRows(sqlite3* db) {
    StoredRows rows;
    store::ReadEachRow(db, kLoadKeysSQL, kSelectSQL, [&](unsigned key, const SqlStatement& s) {
        rows.push_back({key, StationRowFrom(s), static_cast<unsigned>(s.columnInt(3))});
    });
    return rows;
}

void CFavoriteMgr::ApplyStoredRows(const StoredRows& rows) {
    auto listed = ListedIDs();
    ApplyStoredRows(rows, listed);
}

void CFavoriteMgr::ApplyStoredRows(std::span<const StoredRow> rows, std::unordered_set<unsigned>& listed) {
    for (const auto& row : rows) {
        auto info =
            std::make_shared<CStationInfo>(row.station.name, row.station.slogan, row.orderNumber, row.station.stationID);
        info->setFavoritesPrimaryKey(row.key);
        info->setFavorite(true);
        CStationGuideService::Instance()->AddStationInfo(info);
        if (listed.insert(row.station.stationID).second) CBaseMgr::AddStationByID(row.station.stationID);
    }
}

}  // namespace radio
