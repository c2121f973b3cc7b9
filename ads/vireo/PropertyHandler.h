#pragma once
// The Vireo engine's store: one process-wide dictionary holding the current
// and new playlists, the cache list, channel settings, impression counters,
// audience-query answers and run-only flags ("kTemp..." keys, dropped at
// load). Every access takes the store's lock, so the main thread, the fetch
// thread, the caching thread and the tracker threads may all call in; the
// engine's playlist lock may be held while calling here, never the reverse.
//
// The file is "<directory>/virads.plist": the store as a binary property
// list, enciphered (AES256). A file that begins "bplist" or "<?xml " is read
// as a plain property list. A file that fails to decrypt or parse gives an
// empty store. Once loaded from a directory, the store is written back
// (atomically, on a worker: the program's platform::SaveQueue when it saves
// in the background, else the store's own writing thread; never on the
// caller) after every change, so caps, answers and counters survive a
// restart; the daily, monthly and yearly counters reset when the calendar
// (local Gregorian) moves on. Two processes on one home share the file:
// each write is made under the file's lock ("virads.plist.lock", flock)
// against what the file holds then, a count as a step added to the file's
// count (not the value this process last saw), a value set or removed as
// such; the store then takes what the file holds, with its own newer
// changes on top. Run-only keys never reach the file.
//
// Getters answer copies; a caller changing a playlist reads it, changes it
// and stores it again under the engine's playlist lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace vireo {

inline constexpr const char* kVireoStoreFileName = "virads.plist";
// The key text of the store file's cipher.
inline constexpr const char* kVireoStoreKey = "QXPaletteArchiveStorageModes_v2";

class PropertyHandler {
public:
    // Makes the store ready (empty, not tied to a file).
    static void init();
    // Loads the store from `directory` on the calling thread, which must be
    // a worker (the file is read and deciphered here), and saves there
    // after each change.
    static void initProps(const std::string& directory);
    // The engines' way in and out: the player may run two engines at once
    // (one per mediation view), and they share the one store. Attach runs
    // on the main thread and never reads the disk there: the first attach
    // has the file read, deciphered and parsed on a worker (counters roll,
    // "kTemp..." keys go), and the store takes that content on the main
    // loop; `ready` then runs there with true. A later attach, while any
    // engine is attached to the same directory, joins the store as it
    // stands (its run-only keys, such as the "ad on screen" flag, stay):
    // `ready(false)` runs at once when it is loaded, else right after the
    // first one's. A load reads the file, with the changes made to it that
    // are not in it yet (a write on its way) on top. A ready of an attach
    // whose store was emptied (the last detach, a cleanup) before its load
    // came never runs, and that load is dropped. A ready answers whether its
    // engine took the store: when the loading one has stopped meanwhile,
    // the next one that takes it is told it loaded it. Detach empties the
    // store (cleanup) only when the last engine lets go.
    using Ready = std::function<bool(bool loadedFresh)>;
    static void attach(const std::string& directory, Ready ready);
    static void detach();
    // Engines attached now (tests).
    static int users();
    // Whether the attached store's content is in (false while its read runs).
    static bool loaded();
    // Reads started by attaches whose end the main loop has not taken yet
    // (a dropped one included) (tests).
    static int loadsInFlight();
    // Tests: runs on the store's reading worker before each read (a latch
    // there holds the read); empty: none.
    static void setReadGateForTesting(std::function<void()> gate);
    // The store file at `path` read and deciphered (on a worker: asserts it
    // is not the main thread); an empty store when the file is missing,
    // unreadable or corrupt.
    static platform::Dictionary readStoreFile(const std::string& path);
    // Writes the store now, on the calling thread, which must be a worker;
    // false when it cannot be serialised or written.
    [[nodiscard]] static bool saveProps(const std::string& directory);

    // A key the engine keeps for itself (its playlists and cache list, the
    // query lists, channel settings, the display times, the counters, the
    // calendar stamp and every run-only "kTemp..." key), which no name from
    // the server (an audience query's variable) may write over. An empty
    // name is one too.
    static bool isEngineKey(std::string_view key);

    // A copy of the whole store.
    static platform::Value returnPropList();
    static platform::Value propsObjectForKey(std::string_view key);
    static void setPropsObject(platform::Value object, std::string_view key);
    static void removePropsObjectForKey(std::string_view key);
    // A value to match a targeting clause against, without copying a large
    // one: the number or text under `key`; for any other kind an empty one
    // of its kind (an array or a dictionary); null when there is none.
    static platform::Value propsFieldForKey(std::string_view key);
    // The value under `member` of the dictionary under `key` (a copy of that
    // one value only); null when there is none.
    static platform::Value propsMemberForKey(std::string_view key, std::string_view member);
    // Sets `member` of the dictionary under `key` in place (nothing when
    // there is no dictionary there).
    static void setPropsMember(platform::Value object, std::string_view key, std::string_view member);
    // One read-change-write of the values under `keys` (null: none; a null
    // left there removes the key) against what is stored now: `change` runs
    // on copies outside the lock, and the result is stored only when nothing
    // changed in the store meanwhile, else it runs again on what is there
    // then (after a few tries it runs under the lock, so it must never call
    // into the store). `change` answering false, or `wanted` (asked under
    // the lock just before storing) answering false, stores nothing; the
    // answer is whether it was stored.
    using Change = std::function<bool(std::vector<platform::Value>& values)>;
    static bool updatePropsObjects(const std::vector<std::string>& keys, const Change& change,
                                   const std::function<bool()>& wanted = {});
    // Tests: while on, the elements (every value, nested ones included) of
    // each value the store hands out are counted: what reading the store costs.
    static void setCountCopiesForTesting(bool on);
    static std::uint64_t copiesCounted();
    // Waits until every write handed over so far is in the file (tests).
    static void waitForWrites();
    // Stores `object` and answers true when `key` has no value; else false. One locked step.
    [[nodiscard]] static bool testEmptyAndSetObject(platform::Value object, std::string_view key);
    // The stored integer plus / minus one (a missing counter becomes 1 / -1).
    static void incrementPropsCounter(std::string_view key);
    static void decrementPropsCounter(std::string_view key);
    static void resetPropsCounters();
    static void removePropsTemps();
    // Empties the store and forgets its file (nothing is written), whoever
    // is attached: the attach count starts again at zero.
    static void cleanup();

    // The store from a file's bytes: decrypted unless plain, then parsed;
    // nothing when it does not decrypt, parse or hold a dictionary. The fuzz
    // harness reads files through this.
    static std::optional<platform::Value> readStoreBytes(const platform::Data& bytes);
    // The enciphered file bytes of a store; nothing when it cannot be serialised.
    static std::optional<platform::Data> storeBytes(const platform::Value& store);
};

}  // namespace vireo
