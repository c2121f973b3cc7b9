/*
 * Fetches a close-button package, unpacks it into the cache folder and inserts the record its
 * descriptor gives. The name set by downloadCloseButton() picks the folder, the descriptor and the
 * row. The expander works on copies of the name and folder, and passes the parsed descriptor to
 * the recording step through a shared slot, so an expander must be made and run before its result
 * is recorded.
 */
#include "ads/lumina/LuminaCachedCloseButtonLoader.h"

#include <utility>

#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Thread.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

// Sealed: the button's folder and its descriptor, nothing else. Any thread.
int ExpandCloseButtonPackage(const std::string& file, const std::string& cacheFolder, const std::string& name) {
    if (!IsSafePathComponent(name) || file.empty()) return kUnzipBadCommand;
    // For the name "Blue" the list passed is "Blue" and "Blue.plist".
    const int result = ExpandZipFileAtPath(file, cacheFolder, {name, name + ".plist"});
    if (result != kUnzipOK) {
        Tracker().logInternal("the package of close button %s was not expanded (%d)", name.c_str(), result);
    }
    return result;
}

// The expanded package's "<name>.plist" as a dictionary, or nothing.
std::optional<platform::Dictionary> ReadDescriptor(const std::string& cacheFolder, const std::string& name) {
    platform::AssertOffMainThread("reading a close button's descriptor");
    const auto path = CacheItemPath(cacheFolder, name + ".plist");
    if (!path || !platform::FileManager::defaultManager().fileExists(*path)) return std::nullopt;
    const auto descriptor = platform::PropertyList::readFile(*path);
    // A property list whose root is not a dictionary, such as an array, counts as no descriptor.
    if (!descriptor || !descriptor->dictionary()) return std::nullopt;
    return *descriptor->dictionary();
}

}  // namespace

std::shared_ptr<LuminaCachedCloseButtonLoader> LuminaCachedCloseButtonLoader::create() {
    return std::shared_ptr<LuminaCachedCloseButtonLoader>(new LuminaCachedCloseButtonLoader());
}

// Needs its own create(): the inherited one would build the asynchronous loader.
std::shared_ptr<LuminaCachedCloseButtonLoaderSynchronous> LuminaCachedCloseButtonLoaderSynchronous::create() {
    return std::shared_ptr<LuminaCachedCloseButtonLoaderSynchronous>(new LuminaCachedCloseButtonLoaderSynchronous());
}

bool LuminaCachedCloseButtonLoader::downloadCloseButton(const std::string& name, const std::string& url) {
    Tracker().logInternal("downloading close button %s from closebutton server", name.c_str());
    // Set before the load starts, since the load can end within that call and its later steps use
    // the name.
    closebuttonName_ = name;
    startCloseButtonLoadFromURL(url);
    return true;
}

void LuminaCachedCloseButtonLoader::startCloseButtonLoadFromURL(const std::string& url) {
    startAsynchronousLoad(url);
}

std::function<int(const std::string& file)> LuminaCachedCloseButtonLoader::packageExpander() const {
    const std::string folder = MMAdServerLink::current().cachedCloseButtonsFolderPath();
    const std::string name = closebuttonName_;
    // The descriptor comes from the package, so it may be as large as the
    // package: it is read and parsed where the package is expanded (a
    // worker), and only the dictionary is handed to the record.
    auto descriptor = std::make_shared<std::optional<platform::Dictionary>>();
    // Each expander gets a fresh slot, so a descriptor left by an earlier package cannot be
    // recorded for this one.
    descriptor_ = descriptor;
    return [folder, name, descriptor](const std::string& file) {
        const int result = ExpandCloseButtonPackage(file, folder, name);
        if (result == kUnzipOK) *descriptor = ReadDescriptor(folder, name);
        return result;
    };
}

int LuminaCachedCloseButtonLoader::expandDownloadedCloseButtonBundle() { return packageExpander()(filePath()); }

// Expands on the calling thread, and reading the descriptor asserts that this is not the main
// thread.
bool LuminaCachedCloseButtonLoader::processDownloadedCloseButtonBundle() {
    return recordPackage(expandDownloadedCloseButtonBundle());
}

// The name is tested before the result so that an unusable one is logged here, its expansion
// having failed without a log line. Other expansion failures were logged when they happened. The
// folder must exist before the insert, or the row would name artwork that is not there.
bool LuminaCachedCloseButtonLoader::recordPackage(int expanded) {
    const auto folder = CacheItemPath(MMAdServerLink::current().cachedCloseButtonsFolderPath(), closebuttonName_);
    if (!folder) {
        Tracker().logInternal("close button has no usable name: \"%s\"", closebuttonName_.c_str());
        return false;
    }
    if (expanded != kUnzipOK) return false;
    if (!platform::FileManager::defaultManager().isDirectory(*folder)) {
        Tracker().logDebugOrInternal("folder for downloaded close button not found after unzipping: %s",
                                     folder->c_str());
        return false;
    }
    return updateDatabaseWithCloseButtonsPlistFile();
}

// Off the main thread the record is made in place and `then` runs before this returns. On it,
// `self` keeps the loader alive until the store thread's job has run.
void LuminaCachedCloseButtonLoader::recordPackageThen(int expanded, std::function<void(bool stored)> then) {
    if (!platform::Thread::isMainThread()) {
        then(recordPackage(expanded));
        return;
    }
    const auto self = std::static_pointer_cast<LuminaCachedCloseButtonLoader>(shared_from_this());
    LuminaStoreThread::performThen<bool>([self, expanded] { return self->recordPackage(expanded); },
                                         std::move(then));
}

// The callback is emptied before it is called, so it runs once and may itself set a new one.
void LuminaCachedCloseButtonLoader::loadEnded(LoadEnd, bool) {
    if (auto ended = std::exchange(whenEnded_, {})) ended();
}

// A null slot means no expander was made; an empty one means the expansion failed or the
// descriptor could not be read. The insert also gives false for a name already stored.
bool LuminaCachedCloseButtonLoader::updateDatabaseWithCloseButtonsPlistFile() {
    // What the expansion read: nothing when no package was expanded whole.
    if (!descriptor_ || !*descriptor_) return false;
    const auto button = LuminaCachedCloseButton::fromDescriptor(closebuttonName_, **descriptor_);
    return LuminaCachedCloseButtonDatabase::sharedInstance().insertCachedCloseButton(button);
}

// downloadCloseButton() reaches this through the virtual call, so the same entry point blocks
// here. The result is dropped, and that method still returns true.
void LuminaCachedCloseButtonLoaderSynchronous::startCloseButtonLoadFromURL(const std::string& url) {
    (void)loadSynchronously(url);
}

}  // namespace lumina
