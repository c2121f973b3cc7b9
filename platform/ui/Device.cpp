#include "platform/ui/Device.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/StartupReads.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"

namespace platform::ui {

namespace {

bool isIdentifier(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

Device& Device::currentDevice() {
    static Device device;
    return device;
}

void Device::resetCurrent() {
    Device& d = currentDevice();
    d = Device();
}

namespace {

// The file as last read or written: which one, and its identity, so that a
// call reads it again only once it was replaced (a look at its attributes,
// no read).
struct KnownIdentifier {
    std::string path;
    struct stat file {};
    std::string id;

    bool stillHolds(const std::string& wanted) const {
        struct stat now {};
        return !id.empty() && wanted == path && ::stat(path.c_str(), &now) == 0 && now.st_ino == file.st_ino &&
               now.st_dev == file.st_dev && now.st_size == file.st_size &&
               now.st_mtim.tv_sec == file.st_mtim.tv_sec && now.st_mtim.tv_nsec == file.st_mtim.tv_nsec;
    }
    void keep(const std::string& wanted, std::string value) {
        path = wanted;
        id = std::move(value);
        if (::stat(path.c_str(), &file) != 0) id.clear();  // not kept: read again next time
    }
};

}  // namespace

std::string Device::uniqueIdentifier() {
    // Two first callers at once (the main loop and a worker) agree on one.
    static std::mutex mutex;
    static KnownIdentifier known;
    std::lock_guard lock(mutex);
    std::string path = Paths::join(Paths::library(), "DeviceIdentifier");
    // Kept per file: TAVIO_HOME differs per test.
    if (known.stillHolds(path)) return known.id;
    if (auto data = FileManager::defaultManager().contentsAtPath(path)) {
        std::string stored = Trim(data->toString());
        if (isIdentifier(stored)) {
            known.keep(path, stored);
            return stored;
        }
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 40; ++i) id += kHex[Random::uniform(16)];
    // Not synced: a file a power cut leaves empty reads as no identifier, so
    // the next start makes a new one, as it would have without the file.
    FileManager::defaultManager().writeAtomically(path, Data::fromString(id), nullptr, false);
    known.keep(path, id);
    return id;
}

namespace {
// Read at the start, so that no caller reads it in a main-loop task.
const bool gIdentifierReadAtStart =
    RegisterStartupRead([] { (void)Device::currentDevice().uniqueIdentifier(); });
}  // namespace

void Device::setOrientation(DeviceOrientation orientation) {
    if (orientation == orientation_) return;
    orientation_ = orientation;
    if (isGeneratingDeviceOrientationNotifications())
        NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, this);
    Application::sharedApplication().deviceOrientationChanged(int(orientation));
}

void Device::setBatteryLevel(float level) {
    if (level == batteryLevel_) return;
    batteryLevel_ = level;
    if (batteryMonitoring_) NotificationCenter::defaultCenter().post(kDeviceBatteryLevelDidChangeNotification, this);
}

void Device::setBatteryState(BatteryState state) {
    if (state == batteryState_) return;
    batteryState_ = state;
    if (batteryMonitoring_) NotificationCenter::defaultCenter().post(kDeviceBatteryStateDidChangeNotification, this);
}

}  // namespace platform::ui
