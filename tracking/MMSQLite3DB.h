#pragma once
// The base of the ad SDK's SQLite stores (tracked events, ad cache, close
// buttons): one connection to "<Library>/<subdir>/<name>.sql", the folder made
// when missing, and the two schema helpers the stores use to upgrade old files
// in place. The folder lies under Library although the parameter has always
// been called a documents subdirectory.
//
// Every failure is logged and answered through the result (dbOK false, no
// columns, false); nothing throws. A store whose file failed to open still
// exists: its subclass must check dbOK. One thread at a time; the connection
// closes with the object. While another connection writes, a statement waits
// in short naps (fair to every waiter) up to the busy time-out before it
// fails as "database is locked". A store that several processes write at
// once (the tracked events) keeps a write-ahead log (ConfigureConnection).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tracking {

class MMSQLite3DB {
public:
    // Opens at once when `subdir` is non-empty; callers test dbOK().
    MMSQLite3DB(std::string_view name, std::string_view subdir);
    virtual ~MMSQLite3DB();
    MMSQLite3DB(const MMSQLite3DB&) = delete;
    MMSQLite3DB& operator=(const MMSQLite3DB&) = delete;

    bool openDBNamed(std::string_view name, std::string_view subdir);
    // True when the folder exists or could be made.
    static bool checkDBPath(const std::string& folder);
    bool dbOK() const { return database_ != nullptr; }
    static constexpr int kBusyTimeoutMilliseconds = 2000;
    void setBusyTimeout(int milliseconds);
    // The write-ahead log for a connection: readers and the writer do not
    // wait for each other, and a commit is not synced. The fair wait for a
    // lock, up to *milliseconds (which must outlive the connection).
    static void ConfigureConnection(sqlite3* connection);
    static void SetFairBusyHandler(sqlite3* connection, const int* milliseconds);
    // Whether the store's file exists, without opening it.
    static bool databaseExistsInDocumentsSubdir(std::string_view name, std::string_view subdir);
    static std::string pathForDatabase(std::string_view name, std::string_view subdir);

    // The table's column names in table order; nothing when it cannot be read.
    std::optional<std::vector<std::string>> columnsFromTable(std::string_view table);
    // Exact, case-sensitive comparison.
    bool columnNamedExistsInTable(std::string_view column, std::string_view table);
    // `definition` is a column name and type ("clicks INTEGER").
    bool addColumnToTable(std::string_view definition, std::string_view table);

    static std::optional<std::string> stringWithUTF8String(const unsigned char* text);

    sqlite3* database() const { return database_; }

protected:
    sqlite3* database_ = nullptr;
    int busyTimeout_ = kBusyTimeoutMilliseconds;
};

}  // namespace tracking
