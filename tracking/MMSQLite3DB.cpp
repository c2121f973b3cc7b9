/*
 * Manages one SQLite connection per object: it builds the file path, makes the folder, opens the
 * file and installs a wait handler for locks. Opening goes through openDBNamed, which ends in
 * setBusyTimeout because a handler belongs to a single connection. The schema helpers then work on
 * that connection and answer with an empty result or false when there is none. The handler keeps a
 * pointer to the object's time-out, so the two are tied together for the connection's life.
 */
#include "tracking/MMSQLite3DB.h"

#include <sqlite3.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace tracking {

namespace {

LuminaAnalyticsManager& Reporter() { return LuminaAnalyticsManager::sharedInstance(); }

// While another connection writes, a statement waits in short, uneven naps:
// SQLite's own handler sleeps longer and longer (up to 100 ms), and a writer
// that retakes the lock at once after each commit starves it. Each nap lasts
// 50 to 500 microseconds, so a waiting connection soon finds the lock free.
int FairBusyHandler(void* timeout, int count) {
    // One start time per thread is enough, since a thread waits for one lock at a time. SQLite
    // passes a count of 0 on the first call of each wait, which restarts the clock below.
    thread_local std::chrono::steady_clock::time_point start;
    thread_local std::minstd_rand random{std::random_device{}()};
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) start = now;
    const int limit = *static_cast<const int*>(timeout);
    // Returning 0 gives up and the statement fails as busy; 1 makes SQLite try again. With a limit
    // of 2000 the wait ends at the first call 2 seconds or more after the start, and a limit of 0
    // gives up on the first call.
    if (now - start >= std::chrono::milliseconds(limit)) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(50 + random() % 450));
    return 1;
}

// A string_view need not end in a zero byte, so its length goes along as the precision of %.*s.
std::string FolderFor(std::string_view subdir) {
    return platform::StringWithFormat("%s/%.*s", LuminaAnalyticsManager::libraryDirectory().c_str(),
                                      static_cast<int>(subdir.size()), subdir.data());
}

}  // namespace

// An empty subdir leaves the object closed until openDBNamed is called. The result of opening is
// dropped here, so dbOK() is the only sign of failure.
MMSQLite3DB::MMSQLite3DB(std::string_view name, std::string_view subdir) {
    if (!subdir.empty()) openDBNamed(name, subdir);
}

MMSQLite3DB::~MMSQLite3DB() {
    if (!database_) return;
    // sqlite3_close refuses while statements are still unfinalized and leaves the handle valid,
    // which is why its message can still be read.
    if (sqlite3_close(database_) != SQLITE_OK) {
        Reporter().logInternal("error: failed to close database with message '%s'.", sqlite3_errmsg(database_));
        sqlite3_close_v2(database_);  // let SQLite finish once its statements are gone
    }
    database_ = nullptr;
}

// For example, name "events" and subdir "ads" give "<Library>/ads/events.sql".
std::string MMSQLite3DB::pathForDatabase(std::string_view name, std::string_view subdir) {
    return platform::StringWithFormat("%s/%.*s.sql", FolderFor(subdir).c_str(), static_cast<int>(name.size()),
                                      name.data());
}

bool MMSQLite3DB::checkDBPath(const std::string& folder) {
    auto& files = platform::FileManager::defaultManager();
    if (files.fileExists(folder)) return true;
    return files.createDirectory(folder, true);
}

bool MMSQLite3DB::openDBNamed(std::string_view name, std::string_view subdir) {
    const std::string folder = FolderFor(subdir);
    const std::string file = pathForDatabase(name, subdir);
    // SQLite creates a missing file but not a missing folder, so this comes first. Failing here
    // returns before an earlier connection is touched; a failure to open further down leaves none.
    if (!checkDBPath(folder)) {
        Reporter().log("Failed to create DB path.");
        return false;
    }
    if (database_) {
        sqlite3_close(database_);
        database_ = nullptr;
    }
    // Even a failed open normally hands back a handle, which holds the message and must be closed;
    // it is null only when memory ran out, and closing null does nothing.
    if (sqlite3_open(file.c_str(), &database_) != SQLITE_OK) {
        Reporter().logInternal("failed to open database '%s' with message '%s'.", file.c_str(),
                              database_ ? sqlite3_errmsg(database_) : "out of memory");
        sqlite3_close(database_);
        database_ = nullptr;
        return false;
    }
    // Each successful open puts the default back, so a different time-out has to be set after
    // opening.
    setBusyTimeout(kBusyTimeoutMilliseconds);
    return true;
}

void MMSQLite3DB::ConfigureConnection(sqlite3* connection) {
    // The write-ahead log: readers never wait for a writer nor a writer for
    // readers, and a commit appends to the log without syncing (a crash loses
    // nothing committed; a power cut at most the last commits). Several
    // processes may share a store.
    sqlite3_exec(connection, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    // The journal mode is stored in the file, but this setting lasts only as long as the
    // connection, so each new connection needs it again.
    sqlite3_exec(connection, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
}

void MMSQLite3DB::setBusyTimeout(int milliseconds) {
    busyTimeout_ = milliseconds;
    // The handler gets the member's address and reads it at every call. Without a connection only
    // the value is stored.
    SetFairBusyHandler(database_, &busyTimeout_);
}

void MMSQLite3DB::SetFairBusyHandler(sqlite3* connection, const int* milliseconds) {
    if (connection) sqlite3_busy_handler(connection, FairBusyHandler, const_cast<int*>(milliseconds));
}

bool MMSQLite3DB::databaseExistsInDocumentsSubdir(std::string_view name, std::string_view subdir) {
    return platform::FileManager::defaultManager().fileExists(pathForDatabase(name, subdir));
}

std::optional<std::vector<std::string>> MMSQLite3DB::columnsFromTable(std::string_view table) {
    if (!database_) return std::nullopt;
    const std::string sql =
        platform::StringWithFormat("SELECT * FROM '%.*s';", static_cast<int>(table.size()), table.data());
    sqlite3_stmt* statement = nullptr;
    // The statement is compiled but never stepped: the names are known after preparing, so an
    // empty table still yields its columns, while a missing table fails here.
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        Reporter().logInternal("columnsFromTable select failed: '%s'", sqlite3_errmsg(database_));
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    std::vector<std::string> columns;
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        // The name belongs to the statement, so it is copied before the finalize. A null name
        // becomes an empty string to keep the positions in step with the table.
        const char* columnName = sqlite3_column_name(statement, i);
        columns.emplace_back(columnName ? columnName : "");
    }
    sqlite3_finalize(statement);
    return columns;
}

bool MMSQLite3DB::columnNamedExistsInTable(std::string_view column, std::string_view table) {
    const auto columns = columnsFromTable(table);
    // False covers both a missing column and a table that could not be read.
    if (!columns) return false;
    for (const auto& name : *columns) {
        if (name == column) return true;
    }
    return false;
}

bool MMSQLite3DB::addColumnToTable(std::string_view definition, std::string_view table) {
    if (!database_) return false;
    // Names cannot be bound as SQL parameters, so they go in as text: "clicks INTEGER" and "ads"
    // give "ALTER TABLE ads ADD COLUMN clicks INTEGER;". Adding a column that exists fails, so
    // check first.
    const std::string sql = platform::StringWithFormat("ALTER TABLE %.*s ADD COLUMN %.*s;",
                                                       static_cast<int>(table.size()), table.data(),
                                                       static_cast<int>(definition.size()), definition.data());
    const std::string def(definition);
    char* error = nullptr;
    if (sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        Reporter().logInternal("error adding column (%s): '%s'", def.c_str(), error ? error : sqlite3_errmsg(database_));
        sqlite3_free(error);
        return false;
    }
    Reporter().logInternal("added a column (%s) to the %.*s table.", def.c_str(), static_cast<int>(table.size()),
                          table.data());
    return true;
}

// Null, as SQLite gives for an SQL NULL, stays distinct from an empty string. The copy outlives
// the statement's buffer and ends at the first zero byte.
std::optional<std::string> MMSQLite3DB::stringWithUTF8String(const unsigned char* text) {
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text));
}

}  // namespace tracking
