#include "ads/lumina/LuminaCachePath.h"

#include "platform/foundation/FileManager.h"

namespace lumina {

bool IsSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    return true;
}

std::optional<std::string> CacheItemPath(const std::string& folder, std::string_view name) {
    if (!IsSafePathComponent(name)) return std::nullopt;
    return platform::Paths::join(folder, std::string(name));
}

}  // namespace lumina
