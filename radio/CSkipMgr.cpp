#include "radio/CSkipMgr.h"

#include <cstdint>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "radio/CStation.h"
#include "radio/CStationInfo.h"
#include "radio/ShortDateTimeFormat.h"
#include "radio/SharedInstance.h"
#include "radio/StationRows.h"
#include "radio/StoreSupport.h"

namespace radio {

namespace {
constexpr const char* kSkipInsertSQL = "INSERT INTO skips (id, name, slogan, skips) VALUES (?, ?, ?, ?)";
constexpr const char* kSkipSelectSQL = "SELECT id,name,slogan,skips FROM skips WHERE pk=?";
// The table is shared with any other player on the same file: a player
// replaces and clears only the rows of the stations it holds, never another
// player's skips of the hour.
constexpr const char* kSkipDeleteStationSQL = "DELETE FROM skips WHERE id=?";

bool DeleteStationRows(unsigned stationID) {
    return store::Run(kSkipDeleteStationSQL, store::kPrepareDeleteFailed, store::kDeleteAllFailed,
                      [stationID](store::Bindings& s) { s.bindInt(1, stationID); });
}

// A row's text: its count, then an expiry each. A text with fewer parts than
// its count gives the parts present. Of the skips that still count, a
// station holds no more than it can use; the expiries are in time order, so
// the latest CStation::kMaxSkips give a skip back when all of them would.
std::vector<platform::Date> ReadExpiries(const std::string& text) {
    const auto parts = platform::Split(text, "|");
    std::vector<platform::Date> kept;
    if (parts.empty()) return kept;
    const auto count = platform::ParseLeadingInt(parts[0]);
    for (std::int64_t i = 1; i <= count && i < static_cast<std::int64_t>(parts.size()); ++i) {
        const auto date = ParseShortDateTime(parts[static_cast<std::size_t>(i)]);
        if (!date || !CStation::SkipStillCounts(*date)) continue;
        if (kept.size() == CStation::kMaxSkips) kept.erase(kept.begin());
        kept.push_back(*date);
    }
    return kept;
}
}  // namespace

std::shared_ptr<CSkipMgr> CSkipMgr::Instance() { return SharedInstance<CSkipMgr>::get(); }

void CSkipMgr::ResetInstance() { SharedInstance<CSkipMgr>::reset(); }

CSkipMgr::CSkipMgr() = default;

CSkipMgr::~CSkipMgr() {
    if (timer_) timer_->invalidate();
}

void CSkipMgr::AddStation(const std::shared_ptr<CStation>& station) {
    if (!station) return;
    if (!stations_) stations_.emplace();
    if (!isSweeping()) {
        std::weak_ptr<CSkipMgr> weak = weak_from_this();
        timer_ = platform::Timer::scheduled(kSweepInterval, true, [weak](platform::Timer&) {
            if (auto self = weak.lock()) self->Update();
        });
    }
    (*stations_)[std::to_string(station->stationID())] = station;
}

void CSkipMgr::Update() {
    if (stations_) {
        for (auto it = stations_->begin(); it != stations_->end();) {
            // Keep the station alive through its own sweep: its delegate may
            // react to the change.
            auto station = it->second;
            if (!station || station->UpdateSkips()) {
                it = stations_->erase(it);
            } else {
                ++it;
            }
        }
    }
    if ((!stations_ || stations_->empty()) && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

bool CSkipMgr::isSweeping() const { return timer_ && timer_->isValid(); }

void CSkipMgr::SaveSkipCounts() {
    if (!stations_) return;
    // As the application quits: all the rows or none of them after a power cut.
    // Each held station's row replaces the ones stored for it.
    store::Transaction transaction;
    for (const auto& [key, station] : *stations_) {
        if (!station) continue;
        DeleteStationRows(station->stationID());
        AddStationToDB(*station);
    }
}

bool CSkipMgr::AddStationToDB(const CStation& station) {
    std::string skips = std::to_string(station.GetSkipCount());
    for (unsigned i = 0; i < station.GetSkipCount(); ++i) skips += "|" + station.GetSkipInfoAtIndex(i);
    const auto row = store::Insert(kSkipInsertSQL, [&](store::Bindings& s) {
        BindStationColumns(s, station);
        s.bindText(4, skips);
    });
    return row.has_value();
}

CSkipMgr::StoredRows CSkipMgr::ReadStoredRows(sqlite3* db) {
    // By key, the latest kMaximumStoredStations of them (on this worker,
    // whatever the table's length).
    std::map<unsigned, StoredRow> latest;
    store::ReadEachRow(db, kLoadKeysSQL, kSkipSelectSQL, [&](unsigned key, const SqlStatement& s) {
        if (latest.size() == kMaximumStoredStations && key < latest.begin()->first) return;
        latest.emplace(key, StoredRow{StationRowFrom(s), ReadExpiries(s.columnText(3))});
        if (latest.size() > kMaximumStoredStations) latest.erase(latest.begin());
    });
    StoredRows rows;
    rows.reserve(latest.size());
    for (auto& [key, row] : latest) rows.push_back(std::move(row));
    return rows;
}

void CSkipMgr::ApplyStoredRows(std::span<const StoredRow> rows) {
    for (const auto& row : rows) {
        auto info = DirectoryEntryForRow(row.station);
        info->CreateStation();
        const auto& station = info->station();
        for (const auto expiry : row.expiries) station->AddSkip(expiry);
        if (station->GetSkipCount() > 0) AddStation(station);
    }
}

void CSkipMgr::ClearStations() {
    if (!stations_) return;
    store::Transaction transaction;
    for (const auto& [key, station] : *stations_) {
        if (station) DeleteStationRows(station->stationID());
    }
}

}  // namespace radio
