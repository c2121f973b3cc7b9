#pragma once
// The counters and flags of one identifier, each under a user-defaults key
// of its own, "kestrel_stats_<identifier>.<name>". Setters store a value
// only when it is of the named kind. Several processes (two players on one
// home) share the defaults file, and a save there applies only the keys
// this process changed, under the file's lock: so a count is changed by a
// step (UserDefaults::addToInteger), added at the save to the count stored
// then, and a flag set or removed here is saved as that alone, never from
// a copy this process read earlier. What is read is what this process last
// saw (the defaults read back the others' changes at each save). The older
// form, the whole dictionary under "kestrel_stats_<identifier>", is taken
// over once when the store is made, as one change under the defaults
// file's lock. Saved by synchronize() and when the store goes. Main thread
// only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace ads::kestrel {

class KADStatisticsCore {
public:
    static std::unique_ptr<KADStatisticsCore> initWithIdentifier(std::string identifier);
    ~KADStatisticsCore();
    KADStatisticsCore(const KADStatisticsCore&) = delete;
    KADStatisticsCore& operator=(const KADStatisticsCore&) = delete;

    std::optional<platform::Value> numberForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<platform::Date> dateForKey(std::string_view key) const;
    std::optional<platform::Array> arrayForKey(std::string_view key) const;
    std::optional<platform::Dictionary> dictionaryForKey(std::string_view key) const;

    // Each answers whether the value was of its kind and so stored.
    bool setNumber(const platform::Value& number, const std::string& key);
    bool setString(const platform::Value& string, const std::string& key);
    bool setDate(const platform::Value& date, const std::string& key);
    bool setArray(const platform::Value& array, const std::string& key);
    bool setDictionary(const platform::Value& dictionary, const std::string& key);

    // Adds to the int value (0 when absent or of another kind), as a step,
    // and answers the sum as this process sees it (saturating).
    std::int64_t addValue(std::int64_t value, const std::string& key);
    void removeObjectForKey(std::string_view key);
    void removeAllObjects();
    void synchronize();

    // The user-defaults key of one value of the store.
    static std::string defaultsKey(std::string_view identifier, std::string_view key);
    // The older form's key: the whole store as one dictionary.
    static std::string defaultsKey(std::string_view identifier);
    // Moves the dictionary stored under `whole` to keys of their own,
    // "<whole>.<name>" (those not set there yet), once across the processes
    // sharing the defaults file.
    static void takeOverOlderForm(const std::string& whole);

private:
    explicit KADStatisticsCore(std::string identifier);
    // Moves the older form's values to their own keys (those not set there yet).
    void takeOverOlderForm();
    std::optional<platform::Value> value(std::string_view key) const;
    std::string identifier_;
};

}  // namespace ads::kestrel
