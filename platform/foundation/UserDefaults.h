#pragma once
// User defaults: typed settings persisted as a property list
// ("<TAVIO_HOME>/Library/Preferences/defaults.plist"), so values survive a restart.
// Registered defaults answer keys that were never set; they are not persisted.
// A save writes a temporary file, renames it over the old one and syncs the
// folder; temporary files a crashed save left behind are removed at load.
// Values that cannot be stored (text that is not UTF-8) are refused by the
// setters with a log line, so a bad value never blocks later saves.
//
// As on the phone, values are saved without being asked: with saves in the
// background (SaveQueue, which the player turns on) a change is saved by the
// queue's worker kAutosaveSeconds later (changes meanwhile join that save),
// and every way out of the program waits for the queue, which runs it at
// once. Going to the background saves too (saveChanges). A crash loses at
// most the changes of the last seconds, never the file.
//
// Several processes may share the file (two players on one data folder, the
// player and a helper). A save therefore never writes this process's whole
// dictionary over the file: under an exclusive lock of
// "defaults.plist.lock" (flock) it reads what is on disk, applies only the
// keys this process set or removed since its last save, writes the result
// atomically, and takes it as its own values, so what the others wrote is
// read back at each save (synchronize() reads it even with nothing to save).
// A count kept here is changed with addToInteger(): its step, not the
// number this process last saw, is what a save applies, under that lock, to
// the number stored then, so two processes counting at once lose no count.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

class UserDefaults {
public:
    static UserDefaults& standard();
    // Forgets the loaded values so the next standard() reads the file again
    // (tests that simulate a restart).
    static void resetStandard();

    // Null when absent.
    Value objectForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;          // false when absent
    std::int64_t integerForKey(std::string_view key) const;  // 0 when absent
    float floatForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // Strings as they are, numbers as text; nothing when absent or of another type.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Date> dateForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;

    // Setting a null value removes the key. A value that cannot be stored is
    // refused (logged); the key keeps its old value.
    void setObject(std::string_view key, Value value);
    void setBool(std::string_view key, bool v) { setObject(key, v); }
    void setInteger(std::string_view key, std::int64_t v) { setObject(key, v); }
    void setFloat(std::string_view key, float v) { setObject(key, v); }
    void setDouble(std::string_view key, double v) { setObject(key, v); }
    void setString(std::string_view key, std::string v) { setObject(key, std::move(v)); }
    void removeObjectForKey(std::string_view key);
    // Adds `step` to the integer at `key` (absent or not a number: 0) and
    // answers the sum as this process sees it. The step, not the sum, is
    // saved: under the file's lock it is added to what the file holds then,
    // so counts another process added meanwhile are kept. A set or removal
    // of the key not yet saved takes the step into its value instead.
    std::int64_t addToInteger(std::string_view key, std::int64_t step);
    // A change that reads and writes several keys at once (moving one key's
    // values to others): `change` is applied to this process's values now, and
    // at the next save to what the file holds then, under the file's lock,
    // before this process's sets, removals and steps (which so stand over
    // it). However many processes make the same move at once, the file sees
    // it once: the first to save moves what is there, the others find it
    // moved. `change` reads only the values it is given (it may run on the
    // saving worker), and runs again if a save fails.
    using Edit = std::function<void(Dictionary& values)>;
    void edit(Edit change);

    void registerDefaults(const Dictionary& defaults);
    // Writes the values to disk (atomically); answers false on failure.
    // With saves in the background (SaveQueue, which the player turns on),
    // answers once the values are taken: the queue's worker writes them and
    // syncs them, and a failure there is logged (the next synchronize()
    // writes every value again).
    bool synchronize();
    // Saves as synchronize() does when a value changed since the last save;
    // true when nothing needed saving.
    bool saveChanges();
    // Waits until every save handed to the queue is on disk, the ones
    // waiting for later included (resetStandard() and so the next load wait
    // too).
    void waitForSaves();
    // How long after a change it is saved by itself (saves in the background).
    static constexpr double kAutosaveSeconds = 3.0;

    // Every set value merged over the registered defaults.
    Dictionary dictionaryRepresentation() const;

private:
    UserDefaults();
    void load();
    // Caller holds the lock: false (logged) when the file must not be
    // replaced now (it could not be read, nor copied aside).
    bool mayReplaceFile(const std::string& path);
    using Steps = std::map<std::string, std::int64_t, std::less<>>;
    using Edits = std::vector<Edit>;
    // What one save applies to the file, in this order: edits, the keys set
    // or removed, then integer steps (addToInteger) added to what is stored.
    struct Pending {
        Edits edits;
        Dictionary changes;
        Steps steps;
        bool empty() const { return edits.empty() && changes.empty() && steps.empty(); }
    };
    // Under the file lock: the file's values with `pending` over them,
    // written when there is something to apply; nothing (logged) on failure.
    // `base` (this process's values, which hold the pending already) stands
    // for the file when there is none (or a corrupt one, copied aside).
    static std::optional<Dictionary> mergeIntoFile(const std::string& path, const Pending& pending,
                                                   const Dictionary& base);
    // After a save: the merged values become ours (with the changes, edits
    // and steps made since over them), or, when it failed, its own wait for
    // the next.
    bool saved(std::optional<Dictionary> merged, Pending pending);
    // Takes what there is to save (caller holds the lock).
    Pending takeChanges();
    // Edits, changes and steps over `values`, in that order.
    static void apply(Dictionary& values, const Edits& edits, const Dictionary& changes, const Steps& steps);
    void scheduleAutosave();
    // The worker's save of whatever changed (or, `evenUnchanged`, a read of
    // what the others wrote), retried later when it fails.
    void saveOnWorker(bool evenUnchanged);
    mutable std::recursive_mutex mutex_;
    Dictionary values_;
    Dictionary registered_;
    // Keys set (their value) or removed (null) since the last save began.
    Dictionary changes_;
    // Edits made since the last save began, in order.
    Edits edits_;
    // Steps added to keys not in changes_ since the last save began.
    Steps steps_;
    bool dirty_ = false;  // changes_, edits_ or steps_ is not empty
    bool loaded_ = false;
    // The file on disk could not be read nor copied aside: synchronize() must
    // not replace it until a copy is kept.
    bool corruptFileUnsaved_ = false;
};

// Layered settings of the ad and tracking libraries: the process environment
// first (its values are text), then user defaults, then the main bundle's Info.plist.
// string() answers string values only (a number is nothing); boolean() and
// number() read numbers, and text in the manner of Value::asBool()/asDouble()
// ("YES", "1", "2.5"), so an environment override works; other types and
// absent keys give the fallback. Callers that must treat text as "not a
// number" test lookup() themselves.
class Settings {
public:
    static Value lookup(std::string_view key);
    static std::optional<std::string> string(std::string_view key);
    static bool boolean(std::string_view key, bool fallback = false);
    static double number(std::string_view key, double fallback = 0);
};

}  // namespace platform
