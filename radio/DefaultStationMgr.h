#pragma once
// The station the player opens by default: the table `DefaultStation`, with
// the user default "FavoriteStationKey" standing in when the table cannot be
// used (an old database file).

#include <memory>

namespace radio {

class DefaultStationMgr {
public:
    static constexpr const char* kFallbackKey = "FavoriteStationKey";

    static std::shared_ptr<DefaultStationMgr> shard();
    static void ResetInstance();  // tests

    // The stored id; the user default when there is no row, the row holds 0
    // or the table cannot be read.
    int SelectStationId();
    bool UpdataStationId(int stationID);
    bool InsertStationId(int stationID);
};

}  // namespace radio
