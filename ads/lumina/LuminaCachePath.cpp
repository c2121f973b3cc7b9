#include "ads/lumina/LuminaCachePath.h"

#include <cctype>

#include "platform/foundation/FileManager.h"

namespace lumina {

bool IsFileOfStore(std::string_view name, std::string_view storeFileName) {
    if (name.size() < storeFileName.size()) return false;
    for (std::size_t i = 0; i < storeFileName.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(storeFileName[i]))) {
            return false;
        }
    }
    return true;
}

bool IsStoreFileName(std::string_view name) {
    return IsFileOfStore(name, kAdCacheStoreFileName) || IsFileOfStore(name, kCloseButtonCacheStoreFileName);
}

bool IsSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    // Hidden names are the caches' own (the expander's staging folders).
    if (name[0] == '.') return false;
    // Printable ASCII without blanks, "%" or "\\": a name that reads the same
    // in a path, a URL and a log line.
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '%' || c == '\\') return false;
    }
    return !IsStoreFileName(name);
}

std::optional<std::string> CacheItemPath(const std::string& folder, std::string_view name) {
    if (!IsSafePathComponent(name)) return std::nullopt;
    return platform::Paths::join(folder, std::string(name));
}

}  // namespace lumina
