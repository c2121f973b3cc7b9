/*
 * Finds the resources folder, reads its Info.plist once into a dictionary, and looks up resource
 * files by name. main() builds the one shared Bundle on first use, and a startup read is
 * registered to do so early. resetMain() builds a second Bundle and moves it into the shared one.
 * A mutex guards the creation and the replacement.
 */
#include "platform/foundation/Bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StartupReads.h"

namespace platform {

namespace {

std::string executableFolder() {
    char buffer[4096];
    // readlink() adds no terminating zero, so the string is built from the count it returns.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    return Paths::deletingLastComponent(std::string(buffer, static_cast<std::size_t>(n)));
}

// An empty variable counts as unset. Trailing slashes go, but a lone "/" stays: "/opt/res//"
// becomes "/opt/res".
std::string findResourcePath() {
    const char* configured = std::getenv("TAVIO_RESOURCES");
    std::string path = (configured && *configured) ? std::string(configured)
                                                   : Paths::join(executableFolder(), "resources");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A resource name must stay inside the resources folder.
bool isSafeRelativeName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    // With slashes at both ends, one search finds a dot component anywhere: "../x" becomes
    // "/../x/" and is refused, while "a..b" passes.
    std::string wrapped = "/" + name + "/";
    return wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos;
}

std::mutex& bundleMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// A missing Info.plist is accepted silently, an unreadable one is logged; either way info_ stays
// an empty dictionary.
Bundle::Bundle() : resourcePath_(findResourcePath()), info_(Dictionary{}) {
    std::string infoPath = Paths::join(resourcePath_, "Info.plist");
    if (!FileManager::defaultManager().fileExists(infoPath)) return;
    Error error;
    auto info = PropertyList::readFile(infoPath, &error);
    if (!info || !info->isDictionary()) {
        Logf("Bundle: cannot read %s (%s); the info dictionary is empty", infoPath.c_str(),
             info ? "not a dictionary" : error.localizedDescription().c_str());
        return;
    }
    info_ = std::move(*info);
}

Bundle& Bundle::main() {
    std::lock_guard lock(bundleMutex());
    // Never destroyed: threads may still read it while the process exits.
    static Bundle* bundle = new Bundle();
    return *bundle;
}

namespace {
// Its information is read at the start, not by the first main-loop task that asks.
const bool gReadAtStart = RegisterStartupRead([] { (void)Bundle::main(); });
}  // namespace

// main() takes the same non-recursive mutex, so it must be called before the lock here or the
// thread would block itself. The shared object keeps its address.
void Bundle::resetMain() {
    Bundle& bundle = main();
    Bundle fresh;
    std::lock_guard lock(bundleMutex());
    bundle = std::move(fresh);
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    std::string file(name);
    if (!type.empty()) {
        file.push_back('.');
        file.append(type);
    }
    // Checked after the type is joined on, so the whole name is covered; inner folders such as
    // "images/logo.png" are allowed.
    if (!isSafeRelativeName(file)) return std::nullopt;
    FileManager& fm = FileManager::defaultManager();
    std::string direct = Paths::join(resourcePath_, file);
    if (fm.fileExists(direct)) return direct;
    // One level deep: images/, scripts/ and the like. The folder is the
    // program's own, of its own size, listed as a screen is built.
    const ScopedOwnResourceRead own;
    auto entries = fm.contentsOfDirectory(resourcePath_);
    if (!entries) return std::nullopt;
    // If several folders hold the file, the first in listing order wins.
    for (const std::string& entry : *entries) {
        std::string folder = Paths::join(resourcePath_, entry);
        if (!fm.isDirectory(folder)) continue;
        std::string candidate = Paths::join(folder, file);
        if (fm.fileExists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string Bundle::shortVersion() const { return info_["CFBundleShortVersionString"].asString(); }
std::string Bundle::bundleVersion() const { return info_["CFBundleVersion"].asString(); }
std::string Bundle::identifier() const { return info_["CFBundleIdentifier"].asString(); }

}  // namespace platform
