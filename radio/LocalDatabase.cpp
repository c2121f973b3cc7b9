#include "radio/LocalDatabase.h"

#include <sqlite3.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "radio/SqlStatementCache.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

std::string LocalDatabase::Path() { return platform::Paths::join(platform::Paths::documents(), kFileName); }

std::string LocalDatabase::SeedPath() {
    return platform::Bundle::main().pathForResource(kFileName, "").value_or("");
}

bool LocalDatabase::CopySeedIfMissing(platform::Error* error) {
    auto& fm = platform::FileManager::defaultManager();
    const std::string path = Path();
    if (fm.fileExists(path)) return true;
    const std::string seed = SeedPath();
    if (seed.empty()) {
        if (error) {
            *error = platform::Error(platform::kCocoaErrorDomain, 260,
                                     "The shipped database \"DB.sqlite\" is missing from the resources.");
        }
        return false;
    }
    // The log and its index belong to the file that was removed; so does a
    // copy a start that was cut short left half made.
    const std::string copy = path + ".copy";
    for (const std::string& stale : {path + "-wal", path + "-shm", copy, copy + "-wal", copy + "-shm"}) {
        if (fm.fileExists(stale) && !fm.removeItem(stale, error)) return false;
    }
    if (!fm.copyItem(seed, copy, error)) return false;
    // The copy takes the write-ahead log before it gets its name. Switching a
    // file over syncs it twice, which the copy (no one's data yet, and not
    // synced itself) can do without; a file in use would not.
    if (sqlite3* db = Open(copy)) {
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    return fm.moveItem(copy, path, error);
}

sqlite3* LocalDatabase::Open(const std::string& path, platform::Error* error) {
    platform::AssertOffMainThread("opening the radio database");
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        if (error) {
            *error = platform::Error("SQLite", rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        }
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool LocalDatabase::UseWriteAheadLog(sqlite3* db) {
    if (!db) return false;
    std::string mode;
    const int rc = sqlite3_exec(
        db, "PRAGMA journal_mode=WAL",
        [](void* out, int columns, char** values, char**) {
            if (columns > 0 && values[0]) *static_cast<std::string*>(out) = values[0];
            return 0;
        },
        &mode, nullptr);
    if (rc != SQLITE_OK || mode != "wal") {
        platform::Log("The database keeps its rollback journal: " + (rc != SQLITE_OK ? std::string(sqlite3_errmsg(db)) : mode));
        return false;
    }
    // In this mode NORMAL syncs the log at each checkpoint, not at each commit.
    return sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void LocalDatabase::Close(sqlite3* db) {
    if (!db) return;
    SqlStatementCache::shared().finalizeAll();
    sqlite3_close_v2(db);
}

sqlite3* LocalDatabase::Current() {
    auto* hub = StationPlayerAppDelegate::Instance();
    return hub ? hub->database() : nullptr;
}

}  // namespace radio
