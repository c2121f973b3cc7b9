#pragma once
// The player's local database "DB.sqlite": the application ships a prepared
// copy among its resources; on first start it is copied into the documents
// folder and opened there, and the one connection is shared by every store
// through the application hub. The copy and the open wait on the disk: they
// run on a worker, never on the main loop (Open asserts it).

#include <string>

#include "platform/foundation/Error.h"

struct sqlite3;

namespace radio {

class LocalDatabase {
public:
    static constexpr const char* kFileName = "DB.sqlite";

    // "<documents>/DB.sqlite".
    static std::string Path();
    // The shipped copy in the main bundle, or empty when it is missing.
    static std::string SeedPath();
    // Copies the shipped database into the documents folder unless a file is
    // already there (a write-ahead log left by a removed file goes first, so
    // it is never applied to the fresh copy). False (with the error) when the
    // copy cannot be made.
    static bool CopySeedIfMissing(platform::Error* error = nullptr);
    // Opens `path` (default Path()); null (with the error) on failure. Off
    // the main thread only.
    static sqlite3* Open(const std::string& path = Path(), platform::Error* error = nullptr);
    // Commits go to a write-ahead log that is synced only when it is copied
    // back into the file (a checkpoint), not on every commit: a commit then
    // costs no disk sync on the thread that makes it (the main loop's).
    // A crash of the program loses nothing; a power cut may lose the last
    // commits since the log's last sync, never the file's consistency.
    // False (the rollback journal stays, nothing lost) when the file system
    // cannot keep such a log.
    static bool UseWriteAheadLog(sqlite3* db);
    // Finalizes the stores' cached statements, then closes the connection.
    static void Close(sqlite3* db);

    // The shared connection: the hub's, or null before the application has
    // registered itself or opened the database.
    static sqlite3* Current();
};

}  // namespace radio
