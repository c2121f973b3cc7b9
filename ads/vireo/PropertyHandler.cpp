#include "ads/vireo/PropertyHandler.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "ads/vireo/AES256.h"
#include "ads/vireo/VireoDates.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaveQueue.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/PropertyList.h"

namespace vireo {

namespace {

struct Store {
    std::mutex lock;
    platform::Dictionary props;  // guarded by lock
    std::string path;            // guarded by lock; "" until loaded from a directory
    bool dirty = false;          // guarded by lock: changed since the last write was made
    bool writeQueued = false;    // guarded by lock: a write job waits on the save queue
    int writesInFlight = 0;      // guarded by lock: handed to the save queue, not yet written
    std::condition_variable written;  // writesInFlight went down
    // guarded by lock: the last store's content as it ended, while its write
    // is on its way (the next load takes it rather than wait for the disk)
    std::optional<platform::Value> ending;
    std::string endingPath;
    // The engines attached (attach/detach); guarded by usersLock, which is
    // taken before lock, never while it is held.
    std::mutex usersLock;
    int users = 0;
    std::string usersPath;
    // guarded by usersLock: the attached store's file is being read on a
    // worker; the attaches waiting for it (main thread); which load counts
    // (a load whose store was emptied meanwhile is dropped when it comes).
    bool loading = false;
    std::vector<PropertyHandler::Ready> waiters;
    std::uint64_t generation = 0;
    std::atomic<int> loadsInFlight{0};
    // The tests' hold on the reading worker.
    platform::TestGate readGate;
};

Store& TheStore() {
    static Store store;
    return store;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void RemoveKeysIf(platform::Dictionary& props, auto&& doomed) {
    for (auto it = props.begin(); it != props.end();) it = doomed(it->first) ? props.erase(it) : std::next(it);
}

// Caller holds the lock.
void ResetCountersLocked(platform::Dictionary& props) {
    auto saved = props.find("saved");
    if (saved == props.end()) return;
    const double now = platform::Clock::now();
    const double then = saved->second.isDate()     ? saved->second.date()->timeIntervalSince1970()
                        : saved->second.isNumber() ? saved->second.asDouble()
                                                   : -1e11;  // no stamp at all: another day
    // A stamp no calendar holds (not finite, or beyond the store's range) reads as
    // the nearest end of that range, which is never today.
    const std::tm a = LocalDate(now, -kDateLimit), b = LocalDate(then, -kDateLimit);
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

// Caller holds the lock: counters roll over and "saved" is stamped; answers
// the store as it is to be written. Serialising and enciphering it is left
// to the caller, outside the lock.
platform::Value SnapshotLocked(Store& store) {
    ResetCountersLocked(store.props);
    store.props["saved"] = platform::Date::now();
    store.dirty = false;
    return platform::Value(store.props);
}

std::optional<platform::Data> Bytes(const platform::Value& snapshot) {
    auto bytes = PropertyHandler::storeBytes(snapshot);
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

// The save queue's job: the store as it stands now is copied under the
// lock, then serialised, enciphered and written outside it. Changes made
// while one job waits ride on it, so a burst of changes is one write.
// One write handed to the save queue, counted until its job has run or the
// queue has dropped it for a newer save of the same file.
struct WriteTicket {
    WriteTicket() = default;
    WriteTicket(const WriteTicket&) = delete;
    WriteTicket& operator=(const WriteTicket&) = delete;
    ~WriteTicket() {
        auto& store = TheStore();
        std::lock_guard lock(store.lock);
        if (--store.writesInFlight == 0) store.ending.reset();
        store.written.notify_all();
    }
};

void WriteJob() {
    auto& store = TheStore();
    platform::Value snapshot;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        store.writeQueued = false;
        if (!store.dirty || store.path.empty()) return;
        snapshot = SnapshotLocked(store);
        path = store.path;
    }
    if (auto bytes = Bytes(snapshot)) WriteFile(path, *bytes);
}

// Caller holds the lock; after a change. Answers whether the caller must
// hand a write to the save queue once it has let the lock go (the job takes
// the lock itself, and runs on the caller when saves are not in the
// background).
[[nodiscard]] bool Changed(Store& store) {
    if (store.path.empty()) return false;
    store.dirty = true;
    if (store.writeQueued) return false;
    store.writeQueued = true;
    ++store.writesInFlight;
    return true;
}

// After the lock is let go: the file is written by the save queue's worker
// when the program saves in the background, so no change waits for the
// cipher or the disk.
void QueueWrite(bool queue, const std::string& path) {
    if (queue) platform::SaveQueue::save(path, [ticket = std::make_shared<WriteTicket>()] { WriteJob(); });
}

}  // namespace

void PropertyHandler::init() {
    auto& store = TheStore();
    std::optional<platform::Value> unsaved;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        // Changes not written yet go out with the store as it ends.
        if (store.dirty && !store.path.empty()) {
            unsaved = SnapshotLocked(store);
            path = store.path;
            ++store.writesInFlight;
        }
        // While any write of it is on its way, the next load starts from the
        // content as it ends here.
        if (!store.path.empty() && store.writesInFlight > 0) {
            store.ending = unsaved ? *unsaved : platform::Value(store.props);
            store.endingPath = store.path;
        } else {
            store.ending.reset();
        }
        store.props.clear();
        store.path.clear();
        store.dirty = false;
        store.writeQueued = false;  // a job still waiting finds nothing to write
    }
    if (unsaved)
        platform::SaveQueue::save(path, [path, snapshot = std::move(*unsaved), ticket = std::make_shared<WriteTicket>()] {
            if (auto bytes = Bytes(snapshot)) WriteFile(path, *bytes);
        });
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

platform::Dictionary PropertyHandler::readStoreFile(const std::string& path) {
    platform::AssertOffMainThread("reading the Vireo store");
    TheStore().readGate.pass();
    if (auto bytes = platform::FileManager::defaultManager().contentsAtPath(path)) {
        if (auto value = readStoreBytes(*bytes)) return std::move(*value->dictionary());
    }
    return {};
}

void PropertyHandler::setReadGateForTesting(std::function<void()> gate) {
    TheStore().readGate.set(std::move(gate));
}

namespace {

// The last store's content, when its write is still on its way, is the
// next one's start: the file would not hold it yet, and waiting for that
// write would hold the main thread, where engines start.
std::optional<platform::Dictionary> EndingContent(const std::string& path) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    if (store.ending && store.endingPath == path && store.ending->isDictionary()) return *store.ending->dictionary();
    return std::nullopt;
}

// The store takes a loaded content: counters roll, run-only keys go.
void Install(const std::string& path, platform::Dictionary props) {
    auto& store = TheStore();
    {
        std::lock_guard lock(store.lock);
        store.props = std::move(props);
        store.path = path;
        store.dirty = false;
    }
    PropertyHandler::resetPropsCounters();
    PropertyHandler::removePropsTemps();
}

// The main loop's half of an attach's load: the content read on the worker
// is the store's now, unless the store was emptied (or loaded afresh)
// since; then the attaches waiting for it go on, in their order.
void FinishLoad(const std::string& path, std::uint64_t generation, platform::Dictionary props) {
    auto& store = TheStore();
    std::vector<PropertyHandler::Ready> waiters;
    {
        std::lock_guard users(store.usersLock);
        if (!store.loading || store.generation != generation || store.usersPath != path) return;
        store.loading = false;
        Install(path, std::move(props));
        waiters.swap(store.waiters);
    }
    bool fresh = true;
    for (auto& waiter : waiters)
        if (waiter(fresh)) fresh = false;
}

}  // namespace

bool PropertyHandler::isEngineKey(std::string_view key) {
    static constexpr std::string_view kExact[] = {"current_playlist", "new_playlist", "cached_list", "pendingqueries",
                                                  "qresults",         "chsettings",   "apst",        "apet",
                                                  "saved"};
    static constexpr std::string_view kPrefixes[] = {"kTemp", "ktemp", "kDC", "kMC"};
    static constexpr std::string_view kSuffixes[] = {"daycounter", "monthcounter", "yearcounter"};
    if (key.empty()) return true;
    for (auto exact : kExact)
        if (key == exact) return true;
    for (auto prefix : kPrefixes)
        if (key.starts_with(prefix)) return true;
    for (auto suffix : kSuffixes)
        if (key.ends_with(suffix)) return true;
    return false;
}

void PropertyHandler::initProps(const std::string& directory) {
    const std::string path = platform::Paths::join(directory, kVireoStoreFileName);
    auto props = EndingContent(path);
    Install(path, props ? std::move(*props) : readStoreFile(path));
}

bool PropertyHandler::saveProps(const std::string& directory) {
    vireoLogger(3, "Saving props");
    auto& store = TheStore();
    platform::Value snapshot;
    {
        std::lock_guard lock(store.lock);
        snapshot = SnapshotLocked(store);
    }
    auto bytes = Bytes(snapshot);
    return bytes && WriteFile(platform::Paths::join(directory, kVireoStoreFileName), *bytes);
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
    if (object.isNull()) return removePropsObjectForKey(key);
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        auto it = store.props.find(key);
        if (it != store.props.end() && it->second == object) return;  // nothing changes
        store.props[std::string(key)] = std::move(object);
        queue = Changed(store);
        path = store.path;
    }
    QueueWrite(queue, path);
}

void PropertyHandler::removePropsObjectForKey(std::string_view key) {
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        auto it = store.props.find(key);
        if (it == store.props.end()) return;
        store.props.erase(it);
        queue = Changed(store);
        path = store.path;
    }
    QueueWrite(queue, path);
}

bool PropertyHandler::testEmptyAndSetObject(platform::Value object, std::string_view key) {
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        if (store.props.find(key) != store.props.end()) return false;
        store.props[std::string(key)] = std::move(object);
        queue = Changed(store);
        path = store.path;
    }
    QueueWrite(queue, path);
    return true;
}

static void AddToCounter(std::string_view key, int step) {
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        // Roll the calendar first, so a count made after midnight is not wiped
        // by the reset of the day before.
        if (!store.path.empty()) ResetCountersLocked(store.props);
        auto& value = store.props[std::string(key)];
        // Saturating: a counter read at the end of the integers (an edited
        // or damaged file) stays there.
        const std::int64_t count = value.asInt(0);
        std::int64_t next = 0;
        if (__builtin_add_overflow(count, static_cast<std::int64_t>(step), &next))
            next = step > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        value = platform::Value(next);
        queue = Changed(store);
        path = store.path;
    }
    QueueWrite(queue, path);
}

void PropertyHandler::incrementPropsCounter(std::string_view key) { AddToCounter(key, 1); }
void PropertyHandler::decrementPropsCounter(std::string_view key) { AddToCounter(key, -1); }

void PropertyHandler::resetPropsCounters() {
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        const std::size_t before = store.props.size();
        const platform::Value stamp = store.props.count("saved") ? store.props["saved"] : platform::Value();
        ResetCountersLocked(store.props);
        // A reset removes keys and restamps "saved"; anything else is no change.
        const bool changed =
            store.props.size() != before || (store.props.count("saved") && !(store.props["saved"] == stamp));
        if (changed) queue = Changed(store);
        path = store.path;
    }
    QueueWrite(queue, path);
}

void PropertyHandler::removePropsTemps() {
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        const std::size_t before = store.props.size();
        RemoveKeysIf(store.props, [](std::string_view k) { return StartsWith(k, "kTemp"); });
        if (store.props.size() != before) queue = Changed(store);
        path = store.path;
    }
    QueueWrite(queue, path);
}

void PropertyHandler::attach(const std::string& directory, Ready ready) {
    auto& store = TheStore();
    const std::string path = platform::Paths::join(directory, kVireoStoreFileName);
    std::unique_lock users(store.usersLock);
    bool open;
    bool otherFile;
    {
        std::lock_guard lock(store.lock);
        // Still open on this file, or on its way in (not emptied by a
        // cleanup meanwhile): join it.
        open = store.users > 0 && store.usersPath == path && (store.loading || store.path == path);
        otherFile = !store.path.empty() && store.path != path;
    }
    if (open) {
        ++store.users;
        if (store.loading) {
            store.waiters.push_back(std::move(ready));
            return;
        }
        users.unlock();
        (void)ready(false);
        return;
    }
    // Another file (another caches folder) or nothing open: this one is
    // loaded afresh, and nothing is written to the other file meanwhile.
    if (otherFile) init();
    store.users = 1;
    store.usersPath = path;
    const std::uint64_t generation = ++store.generation;
    store.waiters.clear();
    if (auto ending = EndingContent(path)) {
        store.loading = false;
        Install(path, std::move(*ending));
        users.unlock();
        (void)ready(true);
        return;
    }
    store.loading = true;
    store.waiters.push_back(std::move(ready));
    users.unlock();
    // The file (a few kilobytes, deciphered and parsed) is read on a worker;
    // the store takes it on the main loop.
    ++store.loadsInFlight;
    platform::Thread::detachNew("vireo-store", [path, generation](platform::Thread&) {
        auto props = readStoreFile(path);
        platform::RunLoop::main().post([path, generation, props = std::move(props)]() mutable {
            FinishLoad(path, generation, std::move(props));
            --TheStore().loadsInFlight;
        });
    });
}

void PropertyHandler::detach() {
    auto& store = TheStore();
    std::lock_guard users(store.usersLock);
    if (store.users == 0) return;  // emptied by a cleanup already
    if (--store.users > 0) return;
    store.usersPath.clear();
    store.loading = false;  // a load on its way is dropped when it comes
    store.waiters.clear();
    ++store.generation;
    init();
}

int PropertyHandler::users() {
    auto& store = TheStore();
    std::lock_guard users(store.usersLock);
    return store.users;
}

int PropertyHandler::loadsInFlight() { return TheStore().loadsInFlight; }

bool PropertyHandler::loaded() {
    auto& store = TheStore();
    std::lock_guard users(store.usersLock);
    return store.users > 0 && !store.loading;
}

void PropertyHandler::cleanup() {
    auto& store = TheStore();
    std::lock_guard users(store.usersLock);
    store.users = 0;
    store.usersPath.clear();
    store.loading = false;
    store.waiters.clear();
    ++store.generation;
    init();
}

}  // namespace vireo
