#include "radio/DefaultStationMgr.h"

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/UserDefaults.h"
#include "radio/LocalDatabase.h"
#include "radio/SharedInstance.h"
#include "radio/SqlStatement.h"
#include "radio/StoreSupport.h"

namespace radio {

std::shared_ptr<DefaultStationMgr> DefaultStationMgr::shard() { return SharedInstance<DefaultStationMgr>::get(); }

void DefaultStationMgr::ResetInstance() { SharedInstance<DefaultStationMgr>::reset(); }

DefaultStationMgr::StoredRows DefaultStationMgr::ReadStoredRows(sqlite3* db) {
    platform::AssertOffMainThread("reading the stored lists");
    SqlStatement s(db, "select * from DefaultStation");
    if (s.ok() && s.stepRow()) return static_cast<int>(s.columnInt(0));
    return std::nullopt;
}

int DefaultStationMgr::SelectStationId() {
    if (firstRow_ && *firstRow_ != 0) return *firstRow_;
    return static_cast<int>(platform::UserDefaults::standard().integerForKey(kFallbackKey));
}

// The writes go to the stores' writer; what is kept changes at once as the
// table will have it. A write that fails (an old file without the table,
// or none open) falls back to the user default, on the main loop, and what
// is kept then leaves the answer to it.
bool DefaultStationMgr::UpdataStationId(int stationID) {
    const auto failed = [](bool ok) {
        if (ok) return;
        auto& defaults = platform::UserDefaults::standard();
        defaults.removeObjectForKey(kFallbackKey);
        defaults.synchronize();
    };
    if (store::Run("DELETE FROM DefaultStation", nullptr, nullptr, {}, failed)) {
        firstRow_.reset();
    } else {
        failed(false);
    }
    return InsertStationId(stationID);
}

bool DefaultStationMgr::InsertStationId(int stationID) {
    std::weak_ptr<DefaultStationMgr> weak = weak_from_this();
    const bool kept = !firstRow_;
    const auto failed = [weak, stationID, kept](bool ok) {
        if (ok) return;
        auto& defaults = platform::UserDefaults::standard();
        defaults.setInteger(kFallbackKey, stationID);
        defaults.synchronize();
        auto self = weak.lock();
        if (self && kept && self->firstRow_ == stationID) self->firstRow_.reset();
    };
    const bool queued = store::Run("insert into DefaultStation(StationId) values(?)", nullptr, nullptr,
                                   [stationID](store::Bindings& s) { s.bindInt(1, stationID); }, failed);
    if (!queued) {
        failed(false);
    } else if (kept) {
        firstRow_ = stationID;
    }
    return true;
}

}  // namespace radio
