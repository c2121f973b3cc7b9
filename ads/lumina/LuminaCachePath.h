#pragma once
// Names from the ad server (ad ids, close-button and resource names) become
// items of the ad runtime's cache folders. Only a single, non-empty path
// component is taken: no "/", no NUL, not "." or "..", so no name can reach
// the folder itself (an empty id would name the whole cache, database
// included) or escape it; and only printable ASCII without blanks, "%" or
// "\\", not starting with "." (hidden names are the caches' own).

#include <optional>
#include <string>
#include <string_view>

namespace lumina {

bool IsSafePathComponent(std::string_view name);
// `folder`/`name`, or nothing when the name is not safe.
std::optional<std::string> CacheItemPath(const std::string& folder, std::string_view name);

}  // namespace lumina
