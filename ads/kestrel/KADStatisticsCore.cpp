#include "ads/kestrel/KADStatisticsCore.h"

#include <limits>

#include "platform/foundation/UserDefaults.h"

namespace ads::kestrel {

std::string KADStatisticsCore::defaultsKey(std::string_view identifier) {
    return "kestrel_stats_" + std::string(identifier);
}

std::unique_ptr<KADStatisticsCore> KADStatisticsCore::initWithIdentifier(std::string identifier) {
    return std::unique_ptr<KADStatisticsCore>(new KADStatisticsCore(std::move(identifier)));
}

KADStatisticsCore::KADStatisticsCore(std::string identifier) : identifier_(std::move(identifier)) {
    if (auto saved = platform::UserDefaults::standard().dictionaryForKey(defaultsKey(identifier_)))
        statistics_ = std::move(*saved);
}

KADStatisticsCore::~KADStatisticsCore() { synchronize(); }

namespace {
template <typename Test>
std::optional<platform::Value> Get(const platform::Dictionary& d, std::string_view key, Test test) {
    auto it = d.find(key);
    if (it == d.end() || !test(it->second)) return std::nullopt;
    return it->second;
}
}  // namespace

std::optional<platform::Value> KADStatisticsCore::numberForKey(std::string_view key) const {
    return Get(statistics_, key, [](const platform::Value& v) { return v.isNumber(); });
}

std::optional<std::string> KADStatisticsCore::stringForKey(std::string_view key) const {
    auto v = Get(statistics_, key, [](const platform::Value& v) { return v.isString(); });
    if (!v) return std::nullopt;
    return *v->string();
}

std::optional<platform::Date> KADStatisticsCore::dateForKey(std::string_view key) const {
    auto v = Get(statistics_, key, [](const platform::Value& v) { return v.isDate(); });
    if (!v) return std::nullopt;
    return *v->date();
}

std::optional<platform::Array> KADStatisticsCore::arrayForKey(std::string_view key) const {
    auto v = Get(statistics_, key, [](const platform::Value& v) { return v.isArray(); });
    if (!v) return std::nullopt;
    return *v->array();
}

std::optional<platform::Dictionary> KADStatisticsCore::dictionaryForKey(std::string_view key) const {
    auto v = Get(statistics_, key, [](const platform::Value& v) { return v.isDictionary(); });
    if (!v) return std::nullopt;
    return *v->dictionary();
}

bool KADStatisticsCore::setNumber(const platform::Value& v, const std::string& key) {
    if (!v.isNumber()) return false;
    statistics_[key] = v;
    return true;
}
bool KADStatisticsCore::setString(const platform::Value& v, const std::string& key) {
    if (!v.isString()) return false;
    statistics_[key] = v;
    return true;
}
bool KADStatisticsCore::setDate(const platform::Value& v, const std::string& key) {
    if (!v.isDate()) return false;
    statistics_[key] = v;
    return true;
}
bool KADStatisticsCore::setArray(const platform::Value& v, const std::string& key) {
    if (!v.isArray()) return false;
    statistics_[key] = v;
    return true;
}
bool KADStatisticsCore::setDictionary(const platform::Value& v, const std::string& key) {
    if (!v.isDictionary()) return false;
    statistics_[key] = v;
    return true;
}

std::int64_t KADStatisticsCore::addValue(std::int64_t value, const std::string& key) {
    // Saturating: a stored figure at the edge of the range (an edited or
    // damaged store) stays there rather than wrapping.
    const std::int64_t stored = numberForKey(key) ? numberForKey(key)->asInt() : 0;
    std::int64_t sum;
    if (__builtin_add_overflow(stored, value, &sum))
        sum = value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    statistics_[key] = sum;
    return sum;
}

void KADStatisticsCore::removeObjectForKey(std::string_view key) {
    auto it = statistics_.find(key);
    if (it != statistics_.end()) statistics_.erase(it);
}

void KADStatisticsCore::removeAllObjects() { statistics_.clear(); }

void KADStatisticsCore::synchronize() {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(defaultsKey(identifier_), statistics_);
    defaults.synchronize();
}

}  // namespace ads::kestrel
