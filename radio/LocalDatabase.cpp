#include "radio/LocalDatabase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "radio/SqlStatementCache.h"
#include "radio/StationPlayerAppDelegate.h"
#include "radio/StoreSupport.h"

namespace radio {

std::string LocalDatabase::Path() { return platform::Paths::join(platform::Paths::documents(), kFileName); }

std::string LocalDatabase::SeedPath() {
    return platform::Bundle::main().pathForResource(kFileName, "").value_or("");
}

namespace {

// The tables and columns the program reads. "DefaultStation" is left out: an
// old file may lack it, and the default station then lives in the settings.
struct RequiredTable {
    const char* name;
    std::vector<const char*> columns;
};
const RequiredTable kRequiredTables[] = {
    {"favorites", {"pk", "id", "name", "slogan", "orderNumber"}},
    {"FavoriteSongs",
     {"pk", "id", "songName", "artist", "albumImage", "ablumImageFlag", "purchaseURL", "AMGID", "orderNumber",
      "stationName", "stationID", "bannerURL", "callsign"}},
    {"history", {"pk", "id", "name", "slogan"}},
    {"HistorySongs",
     {"pk", "id", "songName", "artist", "albumImage", "ablumImageFlag", "purchaseURL", "AMGID", "stationName",
      "stationID", "bannerURL", "callsign"}},
    {"skips", {"pk", "id", "name", "slogan", "skips"}},
    {"CityGPS", {"lat", "lon", "cityName"}},
};

// Codes that say the bytes are no (whole) database, as opposed to a file that
// cannot be read just now.
bool IsDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

// Syncs a file or a folder to the disk.
bool SyncPath(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two players started at once on one data folder would each find no usable
// database and copy the shipped one: the second removed the first's half-made
// copy, or the log of the database the first had just put in place and
// written to, or failed to start when the name was taken. The check and the
// copy are made by one player at a time, holding a lock on the folder (a
// lock, not a file, so nothing is left behind); the next finds the database
// in place. Another player's copy takes well under a second, but one that
// hangs holding the lock would hold this start with it for ever: the lock is
// tried again and again, on the platform clock, for kFolderLockWaitSeconds,
// then the start goes on without it. Without the lock (a folder that cannot
// be opened, or a holder that never lets go) the copy goes on as before,
// under a name of this start's own so that it never removes nor writes
// another player's half-made copy; its last step still never replaces a
// database.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        double deadline = -1;  // set at the first refusal
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                Release();
                return;
            }
            const double now = platform::Clock::monotonic();
            if (deadline < 0) {
                deadline = now + LocalDatabase::kFolderLockWaitSeconds;
                platform::Logf("Another player holds the data folder's lock: waiting up to %g s for it",
                               LocalDatabase::kFolderLockWaitSeconds);
            } else if (now >= deadline) {
                platform::Logf("The data folder's lock was not let go in %g s: the database is checked and "
                               "copied without it",
                               LocalDatabase::kFolderLockWaitSeconds);
                Release();
                return;
            }
            platform::Clock::sleepFor(LocalDatabase::kFolderLockRetrySeconds);
        }
    }
    ~FolderLock() { Release(); }  // gives the lock back
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// Where the copy is made before it takes the database's name: the shared
// name, cleared of what a start cut short left there, while the lock is
// held; else a name no other start uses.
std::string CopyName(const std::string& path, bool locked) {
    if (locked) return path + ".copy";
    static std::atomic<unsigned> made{0};
    return path + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
}

}  // namespace

bool LocalDatabase::IsUsable(const std::string& path, std::string* reason) {
    sqlite3* db = Open(path);
    if (!db) return true;  // not openable at all: the open reports it
    auto damaged = [&](const std::string& why) {
        if (reason) *reason = why;
        sqlite3_close(db);
        return false;
    };
    // Every page read once: a file cut short or overwritten shows here.
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
            const std::string result = text ? text : "";
            sqlite3_finalize(check);
            if (result != "ok") return damaged("integrity check: " + result);
        } else {
            sqlite3_finalize(check);
        }
    }
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (IsDamage(rc)) return damaged(sqlite3_errstr(rc));
        sqlite3_close(db);
        return true;
    }
    for (const auto& table : kRequiredTables) {
        std::vector<std::string> columns;
        sqlite3_stmt* info = nullptr;
        const std::string sql = std::string("PRAGMA table_info(\"") + table.name + "\")";
        rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &info, nullptr);
        while (rc == SQLITE_OK && sqlite3_step(info) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
            if (name) columns.emplace_back(name);
        }
        sqlite3_finalize(info);
        if (rc != SQLITE_OK) {
            if (IsDamage(rc)) return damaged(sqlite3_errstr(rc));
            sqlite3_close(db);
            return true;
        }
        if (columns.empty()) return damaged(std::string("no table ") + table.name);
        for (const char* column : table.columns) {
            if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
                return damaged(std::string("no column ") + table.name + "." + column);
            }
        }
    }
    sqlite3_close(db);
    return true;
}

std::string LocalDatabase::DamagedFileMessage(const std::string& setAside) {
    return "The saved favorites and history could not be read and have been reset. The damaged file was kept as '" +
           NameOf(setAside) + "'.";
}

bool LocalDatabase::CopySeedIfMissing(platform::Error* error, std::string* setAside) {
    auto& fm = platform::FileManager::defaultManager();
    const std::string path = Path();
    const FolderLock lock(FolderOf(path));
    if (fm.fileExists(path)) {
        std::string reason;
        if (IsUsable(path, &reason)) return true;
        // Kept under a name no earlier one has, with its log.
        std::string aside = path + ".damaged";
        for (int n = 2; fm.fileExists(aside) || fm.fileExists(aside + "-wal"); ++n) {
            aside = path + ".damaged-" + std::to_string(n);
        }
        platform::Logf("The database is damaged (%s): it is kept as %s and the shipped one copied",
                       reason.c_str(), NameOf(aside).c_str());
        if (!fm.moveItem(path, aside, error)) return false;
        if (fm.fileExists(path + "-wal") && !fm.moveItem(path + "-wal", aside + "-wal", error)) return false;
        if (setAside) *setAside = aside;
    }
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
    const std::string copy = CopyName(path, lock.held());
    for (const std::string& stale : {path + "-wal", path + "-shm", copy, copy + "-wal", copy + "-shm"}) {
        if (fm.fileExists(stale) && !fm.removeItem(stale, error)) return false;
    }
    if (!fm.copyItem(seed, copy, error)) return false;
    // A copy that does not take the name is not left behind.
    auto dropCopy = [&] {
        for (const std::string& made : {copy, copy + "-wal", copy + "-shm"}) {
            if (fm.fileExists(made)) fm.removeItem(made, nullptr);
        }
    };
    // The copy takes the write-ahead log before it gets its name. Switching a
    // file over syncs it twice, which the copy (no one's data yet, and not
    // synced itself) can do without; a file in use would not.
    if (sqlite3* db = Open(copy)) {
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // On the disk before it takes the name: after a power cut the name holds
    // the whole copy or nothing (the next start copies again), never an
    // empty file that would be taken for the database.
    const std::string folder = FolderOf(path);
    if (!SyncPath(copy, false) || !SyncPath(folder, true)) {
        if (error) *error = platform::Error(platform::kPOSIXErrorDomain, errno, "The database copy cannot be synced.");
        dropCopy();
        return false;
    }
    if (!fm.moveItem(copy, path, error)) {
        dropCopy();
        return false;
    }
    SyncPath(folder, true);  // the new name too
    return true;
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
    // Another player process may be committing to the same file: a
    // statement waits for its lock (on the store's writer, never on the main
    // loop) instead of failing at once with "database is locked".
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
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
    // The queued writes go to the disk first: none is lost at exit.
    store::FinishWrites();
    SqlStatementCache::shared().finalizeAll();
    sqlite3_close_v2(db);
}

sqlite3* LocalDatabase::Current() {
    auto* hub = StationPlayerAppDelegate::Instance();
    return hub ? hub->database() : nullptr;
}

}  // namespace radio
