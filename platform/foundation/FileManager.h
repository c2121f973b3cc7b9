#pragma once
// Files and folders, and the application's standard folders under TAVIO_HOME.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

namespace platform {

// TAVIO_HOME (default $XDG_DATA_HOME/tavio, else ~/.local/share/tavio) and the
// folders inside it. Each is created on first use.
struct Paths {
    static std::string home();
    static std::string documents();     // <home>/Documents
    static std::string library();       // <home>/Library
    static std::string caches();        // <home>/Library/Caches
    static std::string preferences();   // <home>/Library/Preferences
    static std::string temporary();     // <home>/tmp
    // Joins path components with exactly one '/' between them.
    static std::string join(const std::string& a, const std::string& b);
    static std::string lastComponent(const std::string& path);
    static std::string deletingLastComponent(const std::string& path);
    static std::string extension(const std::string& path);  // without the dot
};

class FileManager {
public:
    static FileManager& defaultManager();

    bool fileExists(const std::string& path, bool* isDirectory = nullptr) const;
    bool isDirectory(const std::string& path) const;

    bool createDirectory(const std::string& path, bool withIntermediates, Error* error = nullptr);
    // Copies a file or a whole tree; fails if `to` exists.
    bool copyItem(const std::string& from, const std::string& to, Error* error = nullptr);
    // Renames, or copies and removes across file systems; fails if `to` exists.
    bool moveItem(const std::string& from, const std::string& to, Error* error = nullptr);
    // Removes a file or a whole tree: never in a main-loop task
    // (AssertOffMainLoop, "removing a file"), as reads and writes.
    bool removeItem(const std::string& path, Error* error = nullptr);
    // Names (not paths) of the entries, sorted; nothing on failure. Never
    // in a main-loop task (AssertOffMainLoop, "listing a folder").
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                                Error* error = nullptr) const;

    std::optional<Data> contentsAtPath(const std::string& path) const;
    // Writes through a temporary file and a rename, so readers never see half a file.
    // With `syncToDisk` the new file is synced before the rename, so after a
    // power cut the path holds the old content or the new, never an empty
    // file; without it the caller does not wait for the disk and must accept
    // an empty or missing file after a power cut.
    bool writeAtomically(const std::string& path, const Data& data, Error* error = nullptr, bool syncToDisk = true);
    bool append(const std::string& path, const Data& data, Error* error = nullptr);

    std::optional<Date> modificationDate(const std::string& path) const;
    bool setModificationDate(const std::string& path, Date date, Error* error = nullptr);
    std::optional<std::uint64_t> fileSize(const std::string& path) const;
};

}  // namespace platform
