#include "platform/testing/CallerTrace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

namespace {

// Places that only pass the check on: not where a wait comes from.
bool isPassOn(const std::string& place) {
    static const char* const kPassOn[] = {"MainThreadCheck", "CallerTrace", "TestMain", "platform/sqlite/",
                                          "SocketWait", "/usr/", "gtest", "??", "std_function.h",
                                          "sqlite3.c"};
    for (const char* p : kPassOn)
        if (place.find(p) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string CallerTrace(int frames) {
    void* addresses[64];
    const int count = backtrace(addresses, 64);
    // Each frame's module and its address relative to where the module is loaded.
    std::vector<std::pair<std::string, std::uintptr_t>> order;
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        if (!dladdr(addresses[i], &info) || !info.dli_fname) continue;
        // The return address points after the call: one byte back is inside it.
        const auto offset = reinterpret_cast<std::uintptr_t>(addresses[i]) -
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
        order.emplace_back(info.dli_fname, offset);
    }
    // One addr2line per module of ours, for all its frames at once.
    std::map<std::string, std::vector<std::string>> placesOf;  // module -> places, frame by frame
    std::map<std::string, std::size_t> taken;
    for (const auto& [module, offset] : order) {
        if (placesOf.count(module) || module.starts_with("/usr/") || module.starts_with("/lib")) continue;
        std::string command = "addr2line -a -i -e '" + module + "'";
        for (const auto& [m, o] : order) {
            if (m != module) continue;
            char hex[32];
            std::snprintf(hex, sizeof hex, " 0x%lx", static_cast<unsigned long>(o));
            command += hex;
        }
        command += " 2>/dev/null";
        std::vector<std::string>& places = placesOf[module];
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) continue;
        std::array<char, 2048> line;
        while (std::fgets(line.data(), line.size(), pipe.get())) {
            std::string place(line.data());
            while (!place.empty() && (place.back() == '\n' || place.back() == '\r')) place.pop_back();
            if (place.starts_with("0x")) {
                places.emplace_back();  // the next frame's places follow
                continue;
            }
            if (places.empty()) continue;
            const auto discriminator = place.find(" (discriminator");
            if (discriminator != std::string::npos) place.erase(discriminator);
            if (isPassOn(place)) continue;
            // Paths as the build recorded them ("<build folder>/../platform/..."
            // through the shared compiler cache): from the checkout's root.
            const auto up = place.rfind("../");
            if (up != std::string::npos) place.erase(0, up + 3);
            if (!places.back().empty()) places.back() += "\n";
            places.back() += "    at " + place;
        }
    }
    std::string out;
    int shown = 0;
    for (const auto& [module, offset] : order) {
        auto found = placesOf.find(module);
        if (found == placesOf.end()) continue;
        const std::size_t index = taken[module]++;
        if (index >= found->second.size() || found->second[index].empty()) continue;
        if (shown++ >= frames) break;
        out += "\n" + found->second[index];
    }
    return out;
}

}  // namespace platform::testing
