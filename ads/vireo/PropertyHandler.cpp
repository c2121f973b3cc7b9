#include "ads/vireo/PropertyHandler.h"

#include <ctime>
#include <mutex>

#include "ads/vireo/AES256.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SaveQueue.h"
#include "platform/foundation/PropertyList.h"

namespace vireo {

namespace {

struct Store {
    std::mutex lock;
    platform::Dictionary props;  // guarded by lock
    std::string path;            // guarded by lock; "" until loaded from a directory
};

Store& TheStore() {
    static Store store;
    return store;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::tm LocalDate(double seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

void RemoveKeysIf(platform::Dictionary& props, auto&& doomed) {
    for (auto it = props.begin(); it != props.end();) it = doomed(it->first) ? props.erase(it) : std::next(it);
}

// Caller holds the lock.
void ResetCountersLocked(platform::Dictionary& props) {
    auto saved = props.find("saved");
    if (saved == props.end()) return;
    const double now = platform::Clock::now();
    const double then = saved->second.isDate() ? saved->second.date()->timeIntervalSince1970() : saved->second.asDouble();
    const std::tm a = LocalDate(now), b = LocalDate(then);
    const bool year = a.tm_year != b.tm_year;
    const bool month = year || a.tm_mon != b.tm_mon;
    const bool day = month || a.tm_mday != b.tm_mday;
    if (day) {
        RemoveKeysIf(props, [](std::string_view k) { return EndsWith(k, "daycounter") || StartsWith(k, "kDC"); });
        props["saved"] = platform::Date::fromTimeIntervalSince1970(now);
    }
    if (month)
        RemoveKeysIf(props, [](std::string_view k) { return EndsWith(k, "monthcounter") || StartsWith(k, "kMC"); });
    if (year) RemoveKeysIf(props, [](std::string_view k) { return EndsWith(k, "yearcounter"); });
}

// Caller holds the lock: counters roll over, "saved" is stamped and the
// bytes to store are made in one step, so concurrent changes are saved in order.
std::optional<platform::Data> BytesLocked(Store& store) {
    ResetCountersLocked(store.props);
    store.props["saved"] = platform::Date::now();
    auto bytes = PropertyHandler::storeBytes(platform::Value(store.props));
    if (!bytes) vireoLogger(0, "Unable to serialise the store");
    return bytes;
}

bool WriteFile(const std::string& path, const platform::Data& bytes) {
    platform::Error error;
    if (!platform::FileManager::defaultManager().writeAtomically(path, bytes, &error)) {
        vireoLogger(0, error.description);
        return false;
    }
    return true;
}

bool WriteLocked(Store& store, const std::string& path) {
    auto bytes = BytesLocked(store);
    return bytes && WriteFile(path, *bytes);
}

// Caller holds the lock; after a change. The file is written through the
// save queue (by its worker, when the program saves in the background),
// newest content last.
void Changed(Store& store) {
    if (store.path.empty()) return;
    auto bytes = BytesLocked(store);
    if (!bytes) return;
    platform::SaveQueue::save(store.path, [path = store.path, bytes = std::move(*bytes)] { WriteFile(path, bytes); });
}

}  // namespace

void PropertyHandler::init() {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    store.props.clear();
    store.path.clear();
}

std::optional<platform::Value> PropertyHandler::readStoreBytes(const platform::Data& bytes) {
    platform::Data plain = bytes;
    const std::string_view head(reinterpret_cast<const char*>(bytes.bytes()), std::min<std::size_t>(6, bytes.length()));
    if (head != "bplist" && head != "<?xml ") {
        if (!AES256::decryptWithKey(plain, kVireoStoreKey)) {
            vireoLogger(0, "Unable to decrypt the store");
            return std::nullopt;
        }
    }
    platform::Error error;
    auto value = platform::PropertyList::read(plain, &error);
    if (!value) {
        vireoLogger(0, error.description);
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        vireoLogger(0, "The store is not a dictionary");
        return std::nullopt;
    }
    return value;
}

std::optional<platform::Data> PropertyHandler::storeBytes(const platform::Value& store) {
    auto bytes = platform::PropertyList::write(store, platform::PropertyList::Format::Binary);
    if (bytes.length() == 0) return std::nullopt;
    if (!AES256::encryptWithKey(bytes, kVireoStoreKey)) return std::nullopt;
    return bytes;
}

void PropertyHandler::initProps(const std::string& directory) {
    const std::string path = platform::Paths::join(directory, kVireoStoreFileName);
    platform::Dictionary props;
    if (auto bytes = platform::FileManager::defaultManager().contentsAtPath(path)) {
        if (auto value = readStoreBytes(*bytes)) props = std::move(*value->dictionary());
    }
    auto& store = TheStore();
    {
        std::lock_guard lock(store.lock);
        store.props = std::move(props);
        store.path = path;
    }
    resetPropsCounters();
    removePropsTemps();
}

bool PropertyHandler::saveProps(const std::string& directory) {
    vireoLogger(3, "Saving props");
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    return WriteLocked(store, platform::Paths::join(directory, kVireoStoreFileName));
}

platform::Value PropertyHandler::returnPropList() {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    return platform::Value(store.props);
}

platform::Value PropertyHandler::propsObjectForKey(std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    auto it = store.props.find(key);
    return it == store.props.end() ? platform::Value() : it->second;
}

void PropertyHandler::setPropsObject(platform::Value object, std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    if (object.isNull()) {
        store.props.erase(std::string(key));
    } else {
        store.props[std::string(key)] = std::move(object);
    }
    Changed(store);
}

void PropertyHandler::removePropsObjectForKey(std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    auto it = store.props.find(key);
    if (it == store.props.end()) return;
    store.props.erase(it);
    Changed(store);
}

bool PropertyHandler::testEmptyAndSetObject(platform::Value object, std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    if (store.props.find(key) != store.props.end()) return false;
    store.props[std::string(key)] = std::move(object);
    Changed(store);
    return true;
}

static void AddToCounter(std::string_view key, int step) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    // Roll the calendar first, so a count made after midnight is not wiped
    // by the reset of the day before.
    if (!store.path.empty()) ResetCountersLocked(store.props);
    auto& value = store.props[std::string(key)];
    value = platform::Value(value.asInt(0) + step);
    Changed(store);
}

void PropertyHandler::incrementPropsCounter(std::string_view key) { AddToCounter(key, 1); }
void PropertyHandler::decrementPropsCounter(std::string_view key) { AddToCounter(key, -1); }

void PropertyHandler::resetPropsCounters() {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    const platform::Dictionary before = store.props;
    ResetCountersLocked(store.props);
    if (!(store.props == before)) Changed(store);
}

void PropertyHandler::removePropsTemps() {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    const std::size_t before = store.props.size();
    RemoveKeysIf(store.props, [](std::string_view k) { return StartsWith(k, "kTemp"); });
    if (store.props.size() != before) Changed(store);
}

void PropertyHandler::cleanup() { init(); }

}  // namespace vireo
