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
    // Copies the shipped database into the documents folder unless a usable
    // file is already there (a write-ahead log left by a removed file goes
    // first, so it is never applied to the fresh copy). A file that is there
    // but damaged (no database, cut short, or without a table or column the
    // program reads) is set aside under a name that keeps it, its path in
    // `setAside`, and the copy takes its place: the listener's later changes
    // would otherwise be lost at every start. The copy is synced with its
    // folder before it takes the name, so a power cut never leaves an empty
    // file there. False (with the error) when the copy cannot be made.
    // The check and the copy hold a lock on the data folder, shared with
    // other players starting on it: one that holds it is waited for up to
    // kFolderLockWaitSeconds (on the platform clock, trying again every
    // kFolderLockRetrySeconds), then the start goes on without the lock, as
    // when the folder cannot be locked at all, making its copy under a name
    // of its own.
    static bool CopySeedIfMissing(platform::Error* error = nullptr, std::string* setAside = nullptr);
    // How long a start waits for another player's lock on the data folder:
    // as long as a statement waits for another process's lock
    // (kBusyTimeoutMilliseconds), many times what a player's check and copy
    // take.
    static constexpr double kFolderLockWaitSeconds = 5.0;
    static constexpr double kFolderLockRetrySeconds = 0.02;
    // Whether the file at `path` holds what the program reads: false with
    // the reason when it is damaged. A file that cannot be read for another
    // reason (busy, no access) counts as usable: it is not set aside.
    static bool IsUsable(const std::string& path, std::string* reason = nullptr);
    // The message of the "Failure" alert that tells the listener a damaged
    // file was set aside as `setAside`.
    static std::string DamagedFileMessage(const std::string& setAside);
    // How long a statement waits for another connection's (another
    // process's) lock before it fails as busy.
    static constexpr int kBusyTimeoutMilliseconds = 5000;
    // Opens `path` (default Path()); null (with the error) on failure. Off
    // the main thread only.
    static sqlite3* Open(const std::string& path = Path(), platform::Error* error = nullptr);
    // Commits go to a write-ahead log that is synced only when it is copied
    // back into the file (a checkpoint), not on every commit: a commit then
    // costs no disk sync on the thread that makes it (the stores' writer).
    // A crash of the program loses nothing; a power cut may lose the last
    // commits since the log's last sync, never the file's consistency.
    // False (the rollback journal stays, nothing lost) when the file system
    // cannot keep such a log.
    static bool UseWriteAheadLog(sqlite3* db);
    // Runs the stores' queued writes and ends their writer, finalizes their
    // cached statements, then closes the connection.
    static void Close(sqlite3* db);

    // The shared connection: the hub's, or null before the application has
    // registered itself or opened the database.
    static sqlite3* Current();
};

}  // namespace radio
