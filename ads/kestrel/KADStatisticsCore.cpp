#include "ads/kestrel/KADStatisticsCore.h"

#include <vector>

#include "platform/foundation/UserDefaults.h"

namespace ads::kestrel {

namespace {
platform::UserDefaults& Defaults() { return platform::UserDefaults::standard(); }
}  // namespace

std::string KADStatisticsCore::defaultsKey(std::string_view identifier) {
    return "kestrel_stats_" + std::string(identifier);
}

std::string KADStatisticsCore::defaultsKey(std::string_view identifier, std::string_view key) {
    return defaultsKey(identifier) + "." + std::string(key);
}

std::unique_ptr<KADStatisticsCore> KADStatisticsCore::initWithIdentifier(std::string identifier) {
    return std::unique_ptr<KADStatisticsCore>(new KADStatisticsCore(std::move(identifier)));
}

KADStatisticsCore::KADStatisticsCore(std::string identifier) : identifier_(std::move(identifier)) {
    takeOverOlderForm();
}

KADStatisticsCore::~KADStatisticsCore() { synchronize(); }

void KADStatisticsCore::takeOverOlderForm() { takeOverOlderForm(defaultsKey(identifier_)); }

void KADStatisticsCore::takeOverOlderForm(const std::string& whole) {
    auto& defaults = Defaults();
    if (!defaults.dictionaryForKey(whole)) return;
    // One change of the stored values under the defaults file's lock: of two
    // processes on one home moving it at once, the first to save moves it
    // and the second finds it gone, so no value is moved twice over what
    // the first counted since. The sets, removals and steps made here stand
    // over it.
    defaults.edit([whole](platform::Dictionary& values) {
        auto stored = values.find(whole);
        if (stored == values.end() || !stored->second.isDictionary()) return;
        const platform::Dictionary older = *stored->second.dictionary();
        values.erase(stored);
        for (const auto& [key, value] : older) {
            const std::string own = whole + "." + key;
            if (values.find(own) == values.end()) values.insert_or_assign(own, value);
        }
    });
    defaults.synchronize();
}

std::optional<platform::Value> KADStatisticsCore::value(std::string_view key) const {
    platform::Value v = Defaults().objectForKey(defaultsKey(identifier_, key));
    if (v.isNull()) return std::nullopt;
    return v;
}

std::optional<platform::Value> KADStatisticsCore::numberForKey(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->isNumber()) return std::nullopt;
    return v;
}

std::optional<std::string> KADStatisticsCore::stringForKey(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->isString()) return std::nullopt;
    return *v->string();
}

std::optional<platform::Date> KADStatisticsCore::dateForKey(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->isDate()) return std::nullopt;
    return *v->date();
}

std::optional<platform::Array> KADStatisticsCore::arrayForKey(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->isArray()) return std::nullopt;
    return *v->array();
}

std::optional<platform::Dictionary> KADStatisticsCore::dictionaryForKey(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v->dictionary();
}

bool KADStatisticsCore::setNumber(const platform::Value& v, const std::string& key) {
    if (!v.isNumber()) return false;
    Defaults().setObject(defaultsKey(identifier_, key), v);
    return true;
}
bool KADStatisticsCore::setString(const platform::Value& v, const std::string& key) {
    if (!v.isString()) return false;
    Defaults().setObject(defaultsKey(identifier_, key), v);
    return true;
}
bool KADStatisticsCore::setDate(const platform::Value& v, const std::string& key) {
    if (!v.isDate()) return false;
    Defaults().setObject(defaultsKey(identifier_, key), v);
    return true;
}
bool KADStatisticsCore::setArray(const platform::Value& v, const std::string& key) {
    if (!v.isArray()) return false;
    Defaults().setObject(defaultsKey(identifier_, key), v);
    return true;
}
bool KADStatisticsCore::setDictionary(const platform::Value& v, const std::string& key) {
    if (!v.isDictionary()) return false;
    Defaults().setObject(defaultsKey(identifier_, key), v);
    return true;
}

std::int64_t KADStatisticsCore::addValue(std::int64_t value, const std::string& key) {
    auto& defaults = Defaults();
    const std::string own = defaultsKey(identifier_, key);
    // A value of another kind counts as none: the count starts again from 0.
    // Dropped as an edit, under the file's lock, only if it is still there
    // then: a set of 0 from this view would undo what another process
    // counted since.
    if (const platform::Value stored = defaults.objectForKey(own); !stored.isNull() && !stored.isNumber()) {
        defaults.edit([own](platform::Dictionary& values) {
            if (auto it = values.find(own); it != values.end() && !it->second.isNumber()) values.erase(it);
        });
    }
    // Saturating: a stored figure at the edge of the range (an edited or
    // damaged store) stays there rather than wrapping.
    return defaults.addToInteger(own, value);
}

void KADStatisticsCore::removeObjectForKey(std::string_view key) {
    Defaults().removeObjectForKey(defaultsKey(identifier_, key));
}

void KADStatisticsCore::removeAllObjects() {
    auto& defaults = Defaults();
    const std::string prefix = defaultsKey(identifier_, "");
    std::vector<std::string> own;
    for (const auto& entry : defaults.dictionaryRepresentation())
        if (entry.first.starts_with(prefix)) own.push_back(entry.first);
    for (const auto& key : own) defaults.removeObjectForKey(key);
}

void KADStatisticsCore::synchronize() { Defaults().synchronize(); }

}  // namespace ads::kestrel
