#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SaveQueue.h"
#include "platform/foundation/StartupReads.h"

namespace platform {

namespace {

// A count plus a step, held at the ends of the range (a stored count at the
// edge, from an edited or damaged file, stays there rather than wrapping).
std::int64_t AddedCount(const Value& stored, std::int64_t step) {
    std::int64_t sum;
    if (__builtin_add_overflow(stored.asInt(0), step, &sum))
        sum = step > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Read on every call: tests give each case its own TAVIO_HOME.
std::string defaultsPath() { return Paths::join(Paths::preferences(), "defaults.plist"); }

// Copies the bytes of an unreadable defaults file aside before anything can
// overwrite it: "defaults.plist.corrupt", or ".corrupt.1" ... when an older,
// different copy is already there. Answers the copy's path, "" on failure.
std::string keepCorruptCopy(const std::string& path, const Data& bytes) {
    FileManager& fm = FileManager::defaultManager();
    for (int i = 0; i < 100; ++i) {
        std::string candidate = path + ".corrupt" + (i ? "." + std::to_string(i) : std::string());
        if (fm.fileExists(candidate)) {
            auto existing = fm.contentsAtPath(candidate);
            if (existing && *existing == bytes) return candidate;  // the same content, kept already
            continue;
        }
        return fm.writeAtomically(candidate, bytes) ? candidate : std::string();
    }
    return {};
}

// The temporary files FileManager::writeAtomically makes next to the file
// (".defaults.plist.tmp-XXXXXX"). One that is older than any save could take
// was left by a save cut short (a crash, a power cut); younger ones may
// belong to another process saving right now. File times are the kernel's
// wall clock, so they are compared with it, not with platform::Clock.
constexpr std::time_t kStaleTemporaryAge = 10 * 60;

void removeStaleTemporaryFiles(const std::string& path) {
    FileManager& fm = FileManager::defaultManager();
    const std::string folder = Paths::deletingLastComponent(path);
    const std::string prefix = "." + Paths::lastComponent(path) + ".tmp-";
    auto names = fm.contentsOfDirectory(folder);
    if (!names) return;
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : *names) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string temp = Paths::join(folder, name);
        struct stat st {};
        if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < kStaleTemporaryAge) continue;
        Error error;
        if (fm.removeItem(temp, &error)) {
            Logf("UserDefaults: removed %s, left by a save that did not finish", temp.c_str());
        } else {
            Logf("UserDefaults: cannot remove %s: %s", temp.c_str(), error.localizedDescription().c_str());
        }
    }
}

// The rename that replaced the file is durable only once its folder is synced.
bool syncFolder(const std::string& path) {
    const std::string folder = Paths::deletingLastComponent(path);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

void UserDefaults::waitForSaves() { SaveQueue::wait(); }

UserDefaults& UserDefaults::standard() {
    // Never destroyed: other threads may still read settings while the process exits.
    static UserDefaults* defaults = new UserDefaults();
    return *defaults;
}

namespace {
// The saved values are read at the start, not by the first main-loop task that asks.
const bool gLoadedAtStart = RegisterStartupRead([] { (void)UserDefaults::standard().objectForKey(""); });
}  // namespace

void UserDefaults::resetStandard() {
    UserDefaults& d = standard();
    d.waitForSaves();  // the next load reads what was saved
    std::lock_guard lock(d.mutex_);
    d.values_.clear();
    d.registered_.clear();
    d.changes_.clear();
    d.edits_.clear();
    d.steps_.clear();
    d.dirty_ = false;
    d.loaded_ = false;
    d.corruptFileUnsaved_ = false;
}

UserDefaults::UserDefaults() = default;

void UserDefaults::load() {
    if (loaded_) return;
    loaded_ = true;
    values_.clear();
    const std::string path = defaultsPath();
    FileManager& fm = FileManager::defaultManager();
    // Listing the folder is disk work: in a main-loop task (a load after a
    // reset) it goes to the save worker, in order with the saves.
    SaveQueue::save(path + " (stale temporaries)", [path] { removeStaleTemporaryFiles(path); });
    if (!fm.fileExists(path)) return;  // a first start
    auto bytes = fm.contentsAtPath(path);
    if (!bytes) {
        Logf("UserDefaults: cannot read %s; starting with no saved values", path.c_str());
        corruptFileUnsaved_ = true;  // do not overwrite what could not be read
        return;
    }
    Error error;
    auto value = PropertyList::read(*bytes, &error);
    if (value && value->isDictionary()) {
        values_ = std::move(*value->dictionary());
        return;
    }
    std::string reason = value ? std::string("not a dictionary") : error.localizedDescription();
    std::string copy = keepCorruptCopy(path, *bytes);
    if (copy.empty()) {
        corruptFileUnsaved_ = true;
        Logf("UserDefaults: %s is corrupt (%s) and could not be copied aside; starting with no saved "
             "values, the file is left as it is",
             path.c_str(), reason.c_str());
    } else {
        Logf("UserDefaults: %s is corrupt (%s); starting with no saved values, its content is kept in %s",
             path.c_str(), reason.c_str(), copy.c_str());
    }
}

Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const_cast<UserDefaults*>(this)->load();
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return Value();
}

bool UserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).asBool(false); }

std::int64_t UserDefaults::integerForKey(std::string_view key) const { return objectForKey(key).asInt(0); }

float UserDefaults::floatForKey(std::string_view key) const {
    return static_cast<float>(objectForKey(key).asDouble(0));
}

double UserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).asDouble(0); }

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isString()) return *v.string();
    if (v.isNumber()) return v.asString();
    return std::nullopt;
}

std::optional<Date> UserDefaults::dateForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const Date* d = v.date()) return *d;
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const Data* d = v.data()) return *d;
    return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const Array* a = v.array()) return *a;
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const Dictionary* d = v.dictionary()) return *d;
    return std::nullopt;
}

void UserDefaults::setObject(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    load();
    // A value the property-list reader could not read back (text that is not
    // UTF-8) would make every save fail: refused here, where the caller is.
    if (!value.isNull() && PropertyList::write(Value::dict({{std::string(key), value}}),
                                               PropertyList::Format::Binary).empty()) {
        Logf("UserDefaults: not setting \"%s\": the value cannot be stored (text that is not UTF-8)",
             Value(std::string(key)).description().c_str());
        return;
    }
    changes_.insert_or_assign(std::string(key), value);  // null: removed
    // The value set already holds any step not yet saved.
    if (auto it = steps_.find(key); it != steps_.end()) steps_.erase(it);
    if (value.isNull()) {
        if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    } else {
        values_.insert_or_assign(std::string(key), std::move(value));
    }
    dirty_ = true;
    scheduleAutosave();
}

void UserDefaults::removeObjectForKey(std::string_view key) { setObject(key, Value()); }

std::int64_t UserDefaults::addToInteger(std::string_view key, std::int64_t step) {
    std::lock_guard lock(mutex_);
    load();
    auto it = values_.find(key);
    const std::int64_t sum = AddedCount(it != values_.end() ? it->second : Value(), step);
    values_.insert_or_assign(std::string(key), Value(sum));
    if (auto change = changes_.find(key); change != changes_.end()) {
        change->second = Value(sum);  // a set not yet saved: it is saved with the step in it
    } else {
        // Saturating too: steps at the edge of the range add up to the edge.
        auto& pending = steps_[std::string(key)];
        pending = AddedCount(Value(pending), step);
    }
    dirty_ = true;
    scheduleAutosave();
    return sum;
}

void UserDefaults::edit(Edit change) {
    std::lock_guard lock(mutex_);
    load();
    change(values_);
    // As the save will apply them: what this process set or removed stands over the edit.
    apply(values_, {}, changes_, {});
    edits_.push_back(std::move(change));
    dirty_ = true;
    scheduleAutosave();
}

void UserDefaults::apply(Dictionary& values, const Edits& edits, const Dictionary& changes, const Steps& steps) {
    for (const Edit& edit : edits) edit(values);
    for (const auto& [key, value] : changes) {
        if (value.isNull()) {
            if (auto it = values.find(key); it != values.end()) values.erase(it);
        } else {
            values.insert_or_assign(key, value);
        }
    }
    for (const auto& [key, step] : steps) {
        auto it = values.find(key);
        values.insert_or_assign(key, Value(AddedCount(it != values.end() ? it->second : Value(), step)));
    }
}

UserDefaults::Pending UserDefaults::takeChanges() {
    Pending pending{std::move(edits_), std::move(changes_), std::move(steps_)};
    edits_.clear();
    changes_.clear();
    steps_.clear();
    dirty_ = false;
    return pending;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    load();
    for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

bool UserDefaults::mayReplaceFile(const std::string& path) {
    load();
    if (!corruptFileUnsaved_) return true;
    // The unreadable file was not copied aside at start; try again before replacing it.
    FileManager& fm = FileManager::defaultManager();
    auto bytes = fm.contentsAtPath(path);
    if (!bytes && fm.fileExists(path)) {
        Logf("UserDefaults: not saving: %s cannot be read and would be lost", path.c_str());
        return false;
    }
    if (bytes && keepCorruptCopy(path, *bytes).empty()) {
        Logf("UserDefaults: not saving: the corrupt %s could not be copied aside", path.c_str());
        return false;
    }
    corruptFileUnsaved_ = false;
    return true;
}

namespace {

// An exclusive lock of "<file>.lock" for one read-merge-write, across
// processes; let go when it goes out of scope (or the process ends).
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            Logf("UserDefaults: cannot open the lock of %s; saving without it", path.c_str());
            return;
        }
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

bool writeFile(const std::string& path, const Data& bytes) {
    Error error;
    if (!FileManager::defaultManager().writeAtomically(path, bytes, &error)) {
        Logf("UserDefaults: cannot save %s: %s", path.c_str(), error.localizedDescription().c_str());
        return false;
    }
    if (!syncFolder(path)) Logf("UserDefaults: cannot sync the folder of %s", path.c_str());
    return true;
}

}  // namespace

std::optional<Dictionary> UserDefaults::mergeIntoFile(const std::string& path, const Pending& pending,
                                                      const Dictionary& base) {
    FileManager& fm = FileManager::defaultManager();
    FileLock lock(path);
    Dictionary merged;
    bool fromFile = false;
    if (auto bytes = fm.contentsAtPath(path)) {
        Error error;
        auto value = PropertyList::read(*bytes, &error);
        if (value && value->isDictionary()) {
            merged = std::move(*value->dictionary());
            fromFile = true;
        } else {
            // Another process wrote nonsense (or the disk did): kept aside, and
            // our own view stands for it.
            if (keepCorruptCopy(path, *bytes).empty()) {
                Logf("UserDefaults: not saving: the corrupt %s could not be copied aside", path.c_str());
                return std::nullopt;
            }
            Logf("UserDefaults: %s was corrupt; saving this process's values over it", path.c_str());
            merged = base;
        }
    } else if (fm.fileExists(path)) {
        Logf("UserDefaults: not saving: %s cannot be read and would be lost", path.c_str());
        return std::nullopt;
    } else {
        merged = base;
    }
    // An edit reads what is stored now, and a count's step goes onto the
    // count stored now, whoever stored them (our own view, which stands for
    // a missing file, holds both already).
    if (fromFile) {
        apply(merged, pending.edits, pending.changes, pending.steps);
    } else {
        apply(merged, {}, pending.changes, {});
    }
    if (pending.empty() && fromFile) return merged;  // only reading what the others wrote
    // Binary keeps dates to the microsecond; the XML form would round them to seconds.
    Data bytes = PropertyList::write(Value(merged), PropertyList::Format::Binary);
    if (bytes.empty()) {
        Logf("UserDefaults: cannot save %s: the values cannot be written as a property list", path.c_str());
        return std::nullopt;
    }
    if (!writeFile(path, bytes)) return std::nullopt;
    return merged;
}

bool UserDefaults::saved(std::optional<Dictionary> merged, Pending pending) {
    std::lock_guard lock(mutex_);
    if (!merged) {
        // Tried again later; the edits before those made since, a key
        // changed since keeps its newer value, and a key set since holds
        // the step already (the set was made from a view that counted it).
        for (Edit& edit : edits_) pending.edits.push_back(std::move(edit));
        edits_ = std::move(pending.edits);
        for (auto& [key, value] : pending.changes)
            if (changes_.find(key) == changes_.end()) changes_.insert_or_assign(key, std::move(value));
        for (const auto& [key, step] : pending.steps)
            if (changes_.find(key) == changes_.end()) steps_[key] = AddedCount(Value(steps_[key]), step);
        dirty_ = !edits_.empty() || !changes_.empty() || !steps_.empty();
        scheduleAutosave();
        return false;
    }
    // What was made since the save began stands on top of what it stored.
    values_ = std::move(*merged);
    apply(values_, edits_, changes_, steps_);
    return true;
}

bool UserDefaults::synchronize() {
    // An older save still on its way must not land after this one. Waited for
    // without the lock: the worker's own save takes it.
    if (!SaveQueue::inBackground()) SaveQueue::wait();
    std::lock_guard lock(mutex_);
    const std::string path = defaultsPath();
    if (!mayReplaceFile(path)) return false;
    if (SaveQueue::inBackground()) {
        // The worker takes the changes when it runs, so a newer save that
        // replaces this one while it waits loses none of them.
        SaveQueue::save(path, [] { standard().saveOnWorker(true); });
        return true;
    }
    Pending pending = takeChanges();
    auto merged = mergeIntoFile(path, pending, values_);
    return saved(std::move(merged), std::move(pending));
}

bool UserDefaults::saveChanges() {
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return true;
    }
    return synchronize();
}

void UserDefaults::scheduleAutosave() {
    if (!SaveQueue::inBackground()) return;
    // Handing the same job over again joins the save already waiting.
    SaveQueue::saveAfter(defaultsPath(), kAutosaveSeconds, [] { standard().saveOnWorker(false); });
}

void UserDefaults::saveOnWorker(bool evenUnchanged) {
    std::string path;
    Dictionary base;
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_ && !evenUnchanged) return;
        path = defaultsPath();
        if (!mayReplaceFile(path)) {
            scheduleAutosave();  // tried again later
            return;
        }
        pending = takeChanges();
        base = values_;
    }
    // The disk work without the defaults' lock: setters go on meanwhile.
    auto merged = mergeIntoFile(path, pending, base);
    saved(std::move(merged), std::move(pending));
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    const_cast<UserDefaults*>(this)->load();
    Dictionary all = registered_;
    for (const auto& [key, value] : values_) all.insert_or_assign(key, value);
    return all;
}

// ------------------------------------------------------------------ Settings

Value Settings::lookup(std::string_view key) {
    std::string name(key);
    if (!name.empty() && name.find('=') == std::string::npos) {
        if (const char* v = std::getenv(name.c_str())) return Value(std::string(v));
    }
    Value fromDefaults = UserDefaults::standard().objectForKey(key);
    if (!fromDefaults.isNull()) return fromDefaults;
    return Bundle::main().objectForInfoDictionaryKey(key);
}

std::optional<std::string> Settings::string(std::string_view key) {
    Value v = lookup(key);
    if (const platform::ValueString* s = v.string()) return *s;
    return std::nullopt;
}

bool Settings::boolean(std::string_view key, bool fallback) {
    Value v = lookup(key);
    if (v.isNumber() || v.isString()) return v.asBool(fallback);
    return fallback;
}

double Settings::number(std::string_view key, double fallback) {
    Value v = lookup(key);
    if (v.isNumber() || v.isString()) return v.asDouble(fallback);
    return fallback;
}

}  // namespace platform
