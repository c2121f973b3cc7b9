#include "radio/DefaultStationMgr.h"

#include "platform/foundation/UserDefaults.h"
#include "radio/LocalDatabase.h"
#include "radio/SharedInstance.h"
#include "radio/SqlStatement.h"

namespace radio {

std::shared_ptr<DefaultStationMgr> DefaultStationMgr::shard() { return SharedInstance<DefaultStationMgr>::get(); }

void DefaultStationMgr::ResetInstance() { SharedInstance<DefaultStationMgr>::reset(); }

int DefaultStationMgr::SelectStationId() {
    SqlStatement s(LocalDatabase::Current(), "select * from DefaultStation");
    if (s.ok() && s.stepRow()) {
        const auto id = static_cast<int>(s.columnInt(0));
        if (id != 0) return id;
    }
    return static_cast<int>(platform::UserDefaults::standard().integerForKey(kFallbackKey));
}

bool DefaultStationMgr::UpdataStationId(int stationID) {
    SqlStatement s(LocalDatabase::Current(), "DELETE FROM DefaultStation");
    if (!s.ok() || !s.stepDone()) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.removeObjectForKey(kFallbackKey);
        defaults.synchronize();
    }
    return InsertStationId(stationID);
}

bool DefaultStationMgr::InsertStationId(int stationID) {
    SqlStatement s(LocalDatabase::Current(), "insert into DefaultStation(StationId) values(?)");
    if (!s.ok() || !s.bindInt(1, stationID) || !s.stepDone()) {
        auto& defaults = platform::UserDefaults::standard();
        defaults.setInteger(kFallbackKey, stationID);
        defaults.synchronize();
    }
    return true;
}

}  // namespace radio
