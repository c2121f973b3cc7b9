#pragma once
// The station the player opens by default: the table `DefaultStation`, with
// the user default "FavoriteStationKey" standing in when the table cannot be
// used (an old database file).
//
// The table is read once, on the worker that opens the database with the
// stored lists (ReadStoredRows, then ApplyStoredRows on the main loop), and
// kept: the screens ask for the default station on the main loop, which
// reads no row. The writes (a user's tap: a delete and a one-row insert) are
// queued to the stores' writer and change what is kept at once.

#include <memory>
#include <optional>

struct sqlite3;

namespace radio {

class DefaultStationMgr : public std::enable_shared_from_this<DefaultStationMgr> {
public:
    static constexpr const char* kFallbackKey = "FavoriteStationKey";

    static std::shared_ptr<DefaultStationMgr> shard();
    static std::shared_ptr<DefaultStationMgr> Instance() { return shard(); }
    static void ResetInstance();  // tests

    // The first row's id, as the start-up reads it (off the main thread);
    // nothing when there is no row or the table cannot be read.
    using StoredRows = std::optional<int>;
    static StoredRows ReadStoredRows(sqlite3* db);
    void ApplyStoredRows(const StoredRows& firstRow) { firstRow_ = firstRow; }

    // The stored id; the user default when there is no row, the row holds 0
    // or the table cannot be read.
    int SelectStationId();
    bool UpdataStationId(int stationID);
    bool InsertStationId(int stationID);

private:
    // The table's first row as last read or written; what a select without
    // an order answers (rows come back oldest first).
    std::optional<int> firstRow_;
};

}  // namespace radio
