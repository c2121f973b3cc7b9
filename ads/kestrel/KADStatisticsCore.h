#pragma once
// The counters and flags of one identifier, kept in user defaults under
// "kestrel_stats_<identifier>". Setters store a value only when it is of
// the named kind. Saved by synchronize() and when the store goes.
// Main thread only.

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

    // Adds to the int value (0 when absent), stores and answers the sum.
    std::int64_t addValue(std::int64_t value, const std::string& key);
    void removeObjectForKey(std::string_view key);
    void removeAllObjects();
    void synchronize();

    static std::string defaultsKey(std::string_view identifier);

private:
    explicit KADStatisticsCore(std::string identifier);
    std::string identifier_;
    platform::Dictionary statistics_;
};

}  // namespace ads::kestrel
