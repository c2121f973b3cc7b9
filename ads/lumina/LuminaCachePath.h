#pragma once
// Names from the ad server (ad ids, close-button and resource names) become
// items of the ad runtime's cache folders. Only a single, non-empty path
// component is taken: no "/", no NUL, not "." or "..", so no name can reach
// the folder itself (an empty id would name the whole cache, database
// included) or escape it; and only printable ASCII without blanks, "%" or
// "\\", not starting with "." (hidden names are the caches' own). Nor a
// name of a cache's store: the store lives in the folder its items live in,
// and an item of its name would replace the open database, or stand where
// SQLite keeps the store's journal.

#include <optional>
#include <string>
#include <string_view>

namespace lumina {

// The stores' file names, and their files: "<store>" and every file SQLite
// keeps beside it ("<store>-journal", "-wal", "-shm", ...), in any case.
inline constexpr std::string_view kAdCacheStoreFileName = "MMAdCache.sql";
inline constexpr std::string_view kCloseButtonCacheStoreFileName = "MMCloseButtonCache.sql";
bool IsFileOfStore(std::string_view name, std::string_view storeFileName);
bool IsStoreFileName(std::string_view name);

bool IsSafePathComponent(std::string_view name);
// `folder`/`name`, or nothing when the name is not safe.
std::optional<std::string> CacheItemPath(const std::string& folder, std::string_view name);

}  // namespace lumina
