#pragma once
// The stations with skips in use, kept so that their skips survive a restart
// within their hour (table `skips`). A sweep every 300 seconds lets expired
// skips go and stops when no station has any left. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "radio/StationRows.h"

struct sqlite3;

namespace platform {
class Timer;
}

namespace radio {

class CStation;

class CSkipMgr : public std::enable_shared_from_this<CSkipMgr> {
public:
    // A start holds the stations of the latest kMaximumStoredStations rows
    // at most: the table is the file's, of any length, and every station
    // held is swept, cleared and saved in one turn of the main loop. Older
    // rows stay stored, as another player's do.
    static constexpr unsigned kMaximumStoredStations = 1000;
    static constexpr const char* kLoadKeysSQL = "SELECT pk FROM skips";
    static constexpr double kSweepInterval = 300.0;

    static std::shared_ptr<CSkipMgr> Instance();
    static void ResetInstance();  // tests

    CSkipMgr();
    ~CSkipMgr();

    // Holds the station (by its id), starting the sweep when none was held.
    void AddStation(const std::shared_ptr<CStation>& station);
    // The sweep: lets expired skips go and drops the stations left without any.
    void Update();
    // Writes a row for every station held, in place of the rows stored for
    // it, in one commit.
    void SaveSkipCounts();
    bool AddStationToDB(const CStation& station);
    // Start-up, in two halves: the rows are read on the worker that opens
    // the database, each row's text read there into the expiries its station
    // takes back (at most CStation::kMaxSkips, the latest: the text is the
    // file's, of any length), then restored into its station on the main
    // loop.
    struct StoredRow {
        StationRow station;
        std::vector<platform::Date> expiries;
    };
    using StoredRows = std::vector<StoredRow>;
    static StoredRows ReadStoredRows(sqlite3* db);
    void ApplyStoredRows(std::span<const StoredRow> rows);
    // Removes the rows of the stations held during this run (nothing before
    // the first); the stations stay in memory. Rows of stations this player
    // does not hold are another player's on the same file, and stay.
    void ClearStations();

    bool isSweeping() const;
    // The stations held, by station id in decimal; nothing before the first.
    const std::optional<std::map<std::string, std::shared_ptr<CStation>>>& stations() const { return stations_; }

private:
    std::optional<std::map<std::string, std::shared_ptr<CStation>>> stations_;
    std::shared_ptr<platform::Timer> timer_;
};

}  // namespace radio
