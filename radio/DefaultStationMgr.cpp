#include "radio/DefaultStationMgr.h"

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/UserDefaults.h"
#include "radio/LocalDatabase.h"
#include "radio/SharedInstance.h"
#include "radio/SqlStatement.h"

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

bool DefaultStationMgr::UpdataStationId(int stationID) {
    SqlStatement s(LocalDatabase::Current(), "DELETE FROM DefaultStation");
    if (!s.ok() || !s.stepDone()) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.removeObjectForKey(kFallbackKey);
        defaults.synchronize();
    } else {
        firstRow_.reset();
    }
    return InsertStationId(stationID);
}

bool DefaultStationMgr::InsertStationId(int stationID) {
    SqlStatement s(LocalDatabase::Current(), "insert into DefaultStation(StationId) values(?)");
    if (!s.ok() || !s.bindInt(1, stationID) || !s.stepDone()) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.setInteger(kFallbackKey, stationID);
        defaults.synchronize();
    } else if (!firstRow_) {
        firstRow_ = stationID;
    }
    return true;
}

}  // namespace radio
