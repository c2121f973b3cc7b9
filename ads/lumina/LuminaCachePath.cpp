#include "ads/lumina/LuminaCachePath.h"

#include "platform/foundation/FileManager.h"

namespace lumina {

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
    return true;
}

std::optional<std::string> CacheItemPath(const std::string& folder, std::string_view name) {
    if (!IsSafePathComponent(name)) return std::nullopt;
    return platform::Paths::join(folder, std::string(name));
}

}  // namespace lumina
