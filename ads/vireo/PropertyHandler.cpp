#include "ads/vireo/PropertyHandler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>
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
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/PropertyList.h"

namespace vireo {

namespace {

// A change not yet written to the file: a value set or removed (absolute),
// or a count to add to whatever the file holds when the write is made
// (another process may have counted meanwhile).
struct Pending {
    bool absolute = false;
    platform::Value value;  // absolute: the value; null: removed
    std::int64_t delta = 0;
};
using Journal = std::map<std::string, Pending, std::less<>>;

struct Store {
    std::mutex lock;
    platform::Dictionary props;  // guarded by lock
    std::uint64_t version = 0;   // guarded by lock: raised by every change of props
    // guarded by lock: the changes each file has yet to take, by path (a
    // store that has ended keeps its changes here until they are written)
    std::map<std::string, Journal> journals;
    std::string path;            // guarded by lock; "" until loaded from a directory
    bool dirty = false;          // guarded by lock: changed since the last write was made
    bool writeQueued = false;    // guarded by lock: a write job waits on the save queue
    int writesInFlight = 0;      // guarded by lock: handed to the save queue, not yet written
    std::condition_variable written;  // writesInFlight went down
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

std::atomic<bool> gCountCopies{false};
std::atomic<std::uint64_t> gCopies{0};

std::uint64_t Elements(const platform::Value& value) {
    std::uint64_t n = 1;
    if (const auto* array = value.array())
        for (const auto& element : *array) n += Elements(element);
    if (const auto* dictionary = value.dictionary())
        for (const auto& [key, element] : *dictionary) n += Elements(element);
    return n;
}

// A value the store hands out (counted in tests).
const platform::Value& HandedOut(const platform::Value& value) {
    if (gCountCopies) gCopies += Elements(value);
    return value;
}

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

bool RunOnly(std::string_view key) { return StartsWith(key, "kTemp"); }

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        sum = b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Caller holds the lock. A counter the calendar rolls over takes its
// unwritten changes with it: they belong to the day or month that ended (the
// file's copy rolls over on its own when the write merges into it).
void ResetCountersLocked(platform::Dictionary& props, Journal* journal = nullptr) {
    auto roll = [&](auto&& doomed) {
        RemoveKeysIf(props, doomed);
        if (journal)
            for (auto it = journal->begin(); it != journal->end();)
                it = doomed(it->first) ? journal->erase(it) : std::next(it);
    };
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
        roll([](std::string_view k) { return EndsWith(k, "daycounter") || StartsWith(k, "kDC"); });
        props["saved"] = platform::Date::fromTimeIntervalSince1970(now);
    }
    if (month) roll([](std::string_view k) { return EndsWith(k, "monthcounter") || StartsWith(k, "kMC"); });
    if (year) roll([](std::string_view k) { return EndsWith(k, "yearcounter"); });
}

// Caller holds the lock: `key` was set to `value` (null: removed). Run-only
// keys never reach the file.
void NoteSet(Store& store, std::string_view key, const platform::Value& value) {
    ++store.version;
    if (store.path.empty() || RunOnly(key)) return;
    auto& pending = store.journals[store.path][std::string(key)];
    pending = Pending{true, value, 0};
}

// Caller holds the lock: `step` was added to the counter `key`, whose value
// is now `now`.
void NoteCount(Store& store, std::string_view key, std::int64_t step, const platform::Value& now) {
    ++store.version;
    if (store.path.empty() || RunOnly(key)) return;
    auto& journal = store.journals[store.path];
    auto& pending = journal[std::string(key)];
    if (pending.absolute)
        pending.value = now;
    else
        pending.delta = SaturatingAdd(pending.delta, step);
    // The day it was counted on: a write or a load on a later day rolls it over.
    journal["saved"] = Pending{true, platform::Date::now(), 0};
}

// `journal` applied to `props`.
void Apply(platform::Dictionary& props, const Journal& journal) {
    for (const auto& [key, pending] : journal) {
        if (pending.absolute) {
            if (pending.value.isNull())
                props.erase(key);
            else
                props[key] = pending.value;
            continue;
        }
        auto& value = props[key];
        value = platform::Value(SaturatingAdd(value.asInt(0), pending.delta));
    }
}

// Held while a file of the store is read, changed and written back: two
// processes on one home share the file, and each change is made against
// what is in it then, not over it. Nothing when the lock file cannot be
// opened (the write goes on unlocked).
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // lets the lock go
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

platform::Dictionary ReadFileContent(const std::string& path) {
    if (auto bytes = platform::FileManager::defaultManager().contentsAtPath(path)) {
        if (auto value = PropertyHandler::readStoreBytes(*bytes)) return std::move(*value->dictionary());
    }
    return {};
}

// What a store loaded from `path` starts from: the file, with the changes
// made to it that are not in it yet (a write still on its way) on top.
platform::Dictionary LoadContent(const std::string& path) {
    FileLock fileLock(path);
    platform::Dictionary content = ReadFileContent(path);
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    if (auto it = store.journals.find(path); it != store.journals.end()) Apply(content, it->second);
    return content;
}

// Caller holds the lock: counters roll over and "saved" is stamped; answers
// the store as it is to be written. Serialising and enciphering it is left
// to the caller, outside the lock.
platform::Value SnapshotLocked(Store& store) {
    ResetCountersLocked(store.props, store.path.empty() ? nullptr : &store.journals[store.path]);
    store.props["saved"] = platform::Date::now();
    store.dirty = false;
    platform::Dictionary content = store.props;
    RemoveKeysIf(content, RunOnly);
    return platform::Value(std::move(content));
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
        --store.writesInFlight;
        store.written.notify_all();
    }
};

platform::SerialThread& WriteThread() {
    static auto* thread = new platform::SerialThread("vireo-store-write");  // may outlive static teardown
    return *thread;
}

// The changes the file at `path` has yet to take, merged into what it holds
// now under the file's lock (read, change, write back), so the counts
// another process made in between are kept; the store, while it is still
// on that file, then takes what the file holds with its own newer changes
// on top. Answers whether the file was written.
bool MergeIntoFile(const std::string& path) {
    platform::AssertOffMainThread("writing the Vireo store");
    auto& store = TheStore();
    // The file's lock first, then the changes: a load (which reads the file
    // and then the changes not in it yet, under the same lock) sees either
    // both before this write or both after it.
    FileLock fileLock(path);
    Journal journal;
    {
        std::lock_guard lock(store.lock);
        if (store.path == path) {
            store.writeQueued = false;
            store.dirty = false;
        }
        auto it = store.journals.find(path);
        if (it == store.journals.end()) return true;
        journal = std::move(it->second);
        store.journals.erase(it);
    }
    platform::Dictionary merged;
    bool written = false;
    {
        merged = ReadFileContent(path);
        // Rolled by the file's own stamp, then by the day its new counts
        // were made on (a count of yesterday written today goes with it).
        ResetCountersLocked(merged);
        Apply(merged, journal);
        ResetCountersLocked(merged);
        if (!journal.count("saved")) merged["saved"] = platform::Date::now();
        RemoveKeysIf(merged, RunOnly);
        if (auto bytes = Bytes(platform::Value(merged))) written = WriteFile(path, *bytes);
    }
    std::lock_guard lock(store.lock);
    if (!written) {
        // Kept for the next write; changes made since come after these.
        auto& later = store.journals[path];
        for (auto& [key, pending] : later) {
            auto& mine = journal[key];
            if (pending.absolute) mine = std::move(pending);
            else if (mine.absolute) mine.value = platform::Value(SaturatingAdd(mine.value.asInt(0), pending.delta));
            else mine.delta = SaturatingAdd(mine.delta, pending.delta);
        }
        later = std::move(journal);
        return false;
    }
    if (store.path != path) return true;
    for (const auto& [key, value] : store.props)
        if (RunOnly(key)) merged[key] = value;
    if (auto it = store.journals.find(path); it != store.journals.end()) Apply(merged, it->second);
    if (!(merged == store.props)) {
        store.props = std::move(merged);
        ++store.version;
    }
    return true;
}

// Caller holds the lock; after a change. Answers whether the caller must
// hand a write over once it has let the lock go.
[[nodiscard]] bool Changed(Store& store) {
    if (store.path.empty()) return false;
    store.dirty = true;
    if (store.writeQueued) return false;
    store.writeQueued = true;
    ++store.writesInFlight;
    return true;
}

// After the lock is let go: the file is written on a worker, never on the
// caller: the program's save queue when it saves in the background (so the
// way out waits for it), else the store's own writing thread.
void QueueWrite(bool queue, const std::string& path) {
    if (!queue) return;
    auto job = [path, ticket = std::make_shared<WriteTicket>()] { (void)MergeIntoFile(path); };
    // One queue for every write of a run, whichever thread asks, so that
    // they land in the order asked.
    if (platform::SaveQueue::turnedOn())
        platform::SaveQueue::save(path, std::move(job));
    else
        WriteThread().perform(std::move(job));
}

}  // namespace

void PropertyHandler::init() {
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        // Changes not written yet go out as the store ends (they stay in the
        // file's journal until then).
        if (!store.path.empty() && store.dirty && store.journals.count(store.path)) {
            path = store.path;
            queue = true;
            ++store.writesInFlight;
        }
        store.props.clear();
        ++store.version;
        store.path.clear();
        store.dirty = false;
        store.writeQueued = false;  // a job still waiting writes the journal it finds
    }
    if (!queue) return;
    auto job = [path, ticket = std::make_shared<WriteTicket>()] { (void)MergeIntoFile(path); };
    // One queue for every write of a run, whichever thread asks, so that
    // they land in the order asked.
    if (platform::SaveQueue::turnedOn())
        platform::SaveQueue::save(path, std::move(job));
    else
        WriteThread().perform(std::move(job));
}

void PropertyHandler::waitForWrites() {
    if (platform::SaveQueue::turnedOn()) platform::SaveQueue::wait();
    WriteThread().drain();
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
    return ReadFileContent(path);
}

void PropertyHandler::setReadGateForTesting(std::function<void()> gate) {
    TheStore().readGate.set(std::move(gate));
}

namespace {

// The store takes a loaded content: counters roll, run-only keys go.
void Install(const std::string& path, platform::Dictionary props) {
    auto& store = TheStore();
    {
        std::lock_guard lock(store.lock);
        store.props = std::move(props);
        ++store.version;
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
    platform::AssertOffMainThread("reading the Vireo store");
    TheStore().readGate.pass();
    Install(path, LoadContent(path));
}

bool PropertyHandler::saveProps(const std::string& directory) {
    platform::AssertOffMainThread("writing the Vireo store");
    vireoLogger(3, "Saving props");
    auto& store = TheStore();
    const std::string path = platform::Paths::join(directory, kVireoStoreFileName);
    platform::Value snapshot;
    {
        std::lock_guard lock(store.lock);
        if (store.path == path) {
            // The store's own file: its changes merge into what it holds.
            store.journals[path];
        } else {
            snapshot = SnapshotLocked(store);
        }
    }
    if (snapshot.isNull()) return MergeIntoFile(path);
    auto bytes = Bytes(snapshot);
    if (!bytes) return false;
    FileLock fileLock(path);
    return WriteFile(path, *bytes);
}

void PropertyHandler::setCountCopiesForTesting(bool on) {
    gCopies = 0;
    gCountCopies = on;
}

std::uint64_t PropertyHandler::copiesCounted() { return gCopies; }

platform::Value PropertyHandler::returnPropList() {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    return HandedOut(platform::Value(store.props));
}

platform::Value PropertyHandler::propsObjectForKey(std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    auto it = store.props.find(key);
    return it == store.props.end() ? platform::Value() : HandedOut(it->second);
}

platform::Value PropertyHandler::propsFieldForKey(std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    auto it = store.props.find(key);
    if (it == store.props.end()) return {};
    const platform::Value& value = it->second;
    if (value.isNumber() || value.isString()) return HandedOut(value);
    // Another kind: an empty one of the same kind stands for it.
    if (value.isArray()) return platform::Value(platform::Array{});
    return platform::Value(platform::Dictionary{});
}

platform::Value PropertyHandler::propsMemberForKey(std::string_view key, std::string_view member) {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    auto it = store.props.find(key);
    if (it == store.props.end()) return {};
    const auto* found = it->second.find(member);
    return found ? HandedOut(*found) : platform::Value();
}

void PropertyHandler::setPropsMember(platform::Value object, std::string_view key, std::string_view member) {
    auto& store = TheStore();
    bool queue = false;
    std::string path;
    {
        std::lock_guard lock(store.lock);
        auto it = store.props.find(key);
        if (it == store.props.end() || !it->second.isDictionary()) return;
        if (const auto* found = it->second.find(member); found && *found == object) return;
        it->second.set(std::string(member), std::move(object));
        NoteSet(store, key, it->second);
        queue = Changed(store);
        path = store.path;
    }
    QueueWrite(queue, path);
}

bool PropertyHandler::updatePropsObjects(const std::vector<std::string>& keys, const Change& change,
                                         const std::function<bool()>& wanted) {
    auto& store = TheStore();
    constexpr int kOptimisticTries = 4;
    for (int attempt = 0;; ++attempt) {
        // After a few tries that others overtook, the change is made under
        // the lock (it must not call into the store then).
        const bool locked = attempt >= kOptimisticTries;
        std::unique_lock lock(store.lock);
        const std::uint64_t seen = store.version;
        std::vector<platform::Value> values;
        values.reserve(keys.size());
        for (const auto& key : keys) {
            auto it = store.props.find(key);
            values.push_back(it == store.props.end() ? platform::Value() : HandedOut(it->second));
        }
        if (!locked) lock.unlock();
        if (!change(values)) return false;
        if (!locked) {
            lock.lock();
            if (store.version != seen) continue;  // changed meanwhile: again, from what is there now
        }
        if (wanted && !wanted()) return false;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (values[i].isNull())
                store.props.erase(keys[i]);
            else
                store.props[keys[i]] = values[i];
            NoteSet(store, keys[i], values[i]);
        }
        const bool queue = Changed(store);
        const std::string path = store.path;
        lock.unlock();
        QueueWrite(queue, path);
        return true;
    }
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
        auto& slot = store.props[std::string(key)];
        slot = std::move(object);
        NoteSet(store, key, slot);
        if (!RunOnly(key)) queue = Changed(store);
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
        NoteSet(store, key, platform::Value());
        if (!RunOnly(key)) queue = Changed(store);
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
        auto& slot = store.props[std::string(key)];
        slot = std::move(object);
        NoteSet(store, key, slot);
        if (!RunOnly(key)) queue = Changed(store);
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
        if (!store.path.empty()) ResetCountersLocked(store.props, &store.journals[store.path]);
        auto& value = store.props[std::string(key)];
        // Saturating: a counter read at the end of the integers (an edited
        // or damaged file) stays there.
        value = platform::Value(SaturatingAdd(value.asInt(0), step));
        // The file takes the step, not the value: another process sharing
        // it may have counted too.
        NoteCount(store, key, step, value);
        if (!RunOnly(key)) queue = Changed(store);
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
        ResetCountersLocked(store.props, store.path.empty() ? nullptr : &store.journals[store.path]);
        // A reset removes keys and restamps "saved"; anything else is no change.
        const bool changed =
            store.props.size() != before || (store.props.count("saved") && !(store.props["saved"] == stamp));
        if (changed) {
            ++store.version;
            // The file rolls over as the write merges into it.
            if (!store.path.empty()) store.journals[store.path];
            queue = Changed(store);
        }
        path = store.path;
    }
    QueueWrite(queue, path);
}

void PropertyHandler::removePropsTemps() {
    auto& store = TheStore();
    std::lock_guard lock(store.lock);
    const std::size_t before = store.props.size();
    RemoveKeysIf(store.props, RunOnly);
    // Run-only keys never reach the file: nothing to write.
    if (store.props.size() != before) ++store.version;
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
    store.loading = true;
    store.waiters.push_back(std::move(ready));
    users.unlock();
    // The file (a few kilobytes, deciphered and parsed) is read on a worker;
    // the store takes it on the main loop.
    ++store.loadsInFlight;
    platform::Thread::detachNew("vireo-store", [path, generation](platform::Thread&) {
        platform::AssertOffMainThread("reading the Vireo store");
        TheStore().readGate.pass();
        auto props = LoadContent(path);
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
