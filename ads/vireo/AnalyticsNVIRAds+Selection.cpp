// Ad selection: caps, targeting, validity windows, the campaign lock, the
// cache state and banner rotation; the channel-setting getters.

#include <algorithm>
#include <climits>
#include <ctime>
#include <vector>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoDates.h"
#include "ads/vireo/VireoNumbers.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Device.h"

namespace vireo {

namespace {

std::string DefaultBannerSize() {
    return platform::ui::Device::currentDevice().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::Pad
               ? "728X90"
               : "320X48";
}

bool SameAd(const platform::Value& a, const std::optional<platform::Value>& b) {
    return b && b->isDictionary() && a["ci"].asInt(-1) == (*b)["ci"].asInt(-1) &&
           a["ai"].asInt(-1) == (*b)["ai"].asInt(-1);
}

std::optional<platform::Date> DateField(const platform::Value& ad, const char* key) {
    const auto* v = ad.find(key);
    if (v && v->isDate()) return *v->date();
    return std::nullopt;
}

// Reservoir sampling: the k-th candidate replaces the kept one with chance 1/k.
struct Reservoir {
    std::size_t index = SIZE_MAX;
    unsigned count = 0;
    void offer(std::size_t i) {
        ++count;
        if (platform::Random::uniform(count) == 0) index = i;
    }
    bool has() const { return count > 0; }
};

platform::Value ChannelSettings() { return PropertyHandler::propsObjectForKey("chsettings"); }

// Every banner's rotation mark goes: a new round starts with all of them.
void forgetMarks(platform::Array& ads) {
    for (auto& ad : ads) {
        if (!ad.isDictionary() || !ad.contains("ktempCurrentLevel")) continue;
        platform::Dictionary record = *ad.dictionary();
        record.erase(std::string("ktempCurrentLevel"));
        ad = platform::Value(std::move(record));
    }
}

}  // namespace

unsigned AnalyticsNVIRAds::currentLevel(const std::string& size) const {
    if (size == "728X90") return k728x90CurrentLevel;
    if (size == "320X48") return k320x48CurrentLevel;
    return k300x250CurrentLevel;
}

std::optional<platform::Value> AnalyticsNVIRAds::checkForAd(const std::string& requested, const std::string& size) {
    std::lock_guard playlists(cpLock_);
    const int network = returnNetworkType();
    const bool banner = requested == "banner";
    const auto& current = banner ? currentBannerAd_ : currentVIRAd_;
    pickWork_ = 0;
    if (!counterCheckForType(requested)) return std::nullopt;
    // Only the records are taken out (the playlist's other members, its
    // tracker template among them, stay in the store).
    platform::Value stored = PropertyHandler::propsMemberForKey("current_playlist", "ads");
    if (!stored.isArray()) return std::nullopt;
    platform::Array ads = std::move(*stored.array());
    // Whether the pass changed a record that is to be stored back.
    bool changed = false;
    auto mark = [&changed](platform::Value& ad, const char* key, platform::Value value) {
        if (const auto* old = ad.find(key); old && *old == value) return;
        ad.set(key, std::move(value));
        changed = true;
    };

    const bool forms = requested == "inappforms";
    const std::string type = forms ? "inapp" : requested;
    if (forms) {
        for (auto& ad : ads)
            if (ad.isDictionary() && ad["at"].asString() == "ininter") {
                ad.set("at", "inapp");
                mark(ad, "kTempat", "ininter");
            }
    }
    const platform::Value campaign = PropertyHandler::propsObjectForKey("kTempcg");
    unsigned& level = size == "728X90" ? k728x90CurrentLevel : size == "320X48" ? k320x48CurrentLevel
                                                                                   : k300x250CurrentLevel;
    Reservoir classA, classB, classC, classD;
    // Banners passed over only because they were shown at this level
    // already, and the lowest mark among them.
    bool bannersWaiting = false;
    std::int64_t nextMark = 0;
    std::vector<signed char> targeted(ads.size(), -1);  // -1: not read yet
    auto pass = [&] {
        classA = classB = classC = classD = Reservoir{};
        bannersWaiting = false;
        nextMark = 0;
        for (std::size_t i = 0; i < ads.size(); ++i) {
            auto& ad = ads[i];
            ++pickWork_;
            if (!ad.isDictionary() || !ad["at"].string() || *ad["at"].string() != type) continue;
            bool sameGroup = true;
            if (!campaign.isNull()) {
                sameGroup = ad.contains("cg") && ad["cg"].asInt() == campaign.asInt();
                if (!sameGroup && (type == "preapp" || type == "inapp")) continue;
            }
            // Targeting is read once a pick, whichever of its passes asks.
            if (targeted[i] < 0) {
                const int ci = SaturatingCast<int>(ad["ci"].asInt(-1));
                const bool fits =
                    checkTargeting(ci, ad["stg"].asString(), DateField(ad, "expiresOn"), DateField(ad, "startsFrom"),
                                   true) &&
                    checkTargeting(ci, ad["wtg"].asString(), DateField(ad, "expiresOn"), DateField(ad, "startsFrom"),
                                   false);
                targeted[i] = fits ? 1 : 0;
            }
            if (targeted[i] == 0) continue;
            if (banner) {
                if (ad["re"].asString().empty()) mark(ad, "re", DefaultBannerSize());
                if (ad["re"].asString() != size) continue;
                // Shown in this round already: its mark is past the level. A
                // mark behind the level (a banner that was not eligible for a
                // while) joins the round rather than waiting for good.
                if (const auto* mark = ad.find("ktempCurrentLevel");
                    mark && SaturatingCast<unsigned>(*mark, 0u) > level) {
                    const std::int64_t m = SaturatingCast<unsigned>(*mark, 0u);
                    nextMark = bannersWaiting ? std::min(nextMark, m) : m;
                    bannersWaiting = true;
                    continue;
                }
                mark(ad, "ktempCurrentLevel", std::to_string(level));
                classA.offer(i);
                continue;
            }
            const bool ready = (ad["cached"].asInt() == 1 && !SameAd(ad, current)) || ad["kTempat"].asString() == "ininter";
            if (ready) {
                (sameGroup ? classA : classB).offer(i);
            } else if (!SameAd(ad, current) && ad.contains("fu_low") && network == 2) {
                (sameGroup ? classC : classD).offer(i);
            }
        }
    };
    pass();
    if (banner && !classA.has() && bannersWaiting) {
        // Every banner of the size has been shown at this level: start the
        // round the nearest of them waits for, so rotation goes on whichever
        // banners stay eligible, however far ahead their marks are.
        level = static_cast<unsigned>(std::min<std::int64_t>(nextMark, UINT_MAX - 1));
        pass();
    }
    if (banner && !classA.has() && bannersWaiting) {
        // Marks at the very end of the range (which no round reaches): the
        // rounds start again at 1 with every banner of the size in them.
        forgetMarks(ads);
        changed = true;
        level = 1;
        pass();
    }

    std::optional<platform::Value> choice;
    std::optional<std::size_t> index;
    bool fromAB = false;
    if (classA.has()) {
        index = classA.index, fromAB = true;
    } else if (classC.has()) {
        index = classC.index;
    } else if (classB.has()) {
        index = classB.index, fromAB = true;
    } else if (classD.has()) {
        index = classD.index;
    } else if (current && current->isDictionary() &&
               ((*current)["at"].asString() == type || (forms && (*current)["at"].asString() == "ininter"))) {
        // The ad in progress answers a request of its own kind, as resolved
        // above (an in-app form request takes in-app ads and interstitials).
        choice = current;
    }
    bool startCaching = false;
    if (index) {
        auto& ad = ads[*index];
        if (fromAB && ad["fu"].isString() && isStale(ad["fu"].asString())) {
            mark(ad, "cached", 0);
            startCaching = true;
        }
        if (banner) {
            // Levels count rounds; at the end of the type's range (a run of
            // billions of rounds) the rounds start again at 1 and every
            // banner of the size joins the new one.
            if (level >= UINT_MAX - 1) {
                forgetMarks(ads);
                changed = true;
                level = 1;
            }
            mark(ad, "ktempCurrentLevel", std::to_string(level + 1));
            if (classA.count == 1) ++level;
        }
    }
    if (forms) {
        for (auto& ad : ads)
            if (ad.isDictionary() && ad["kTempat"].asString() == "ininter") ad.set("at", "ininter");
    }
    if (index) {
        choice = ads[*index];
        // Its trackers are made from the playlist's one template as it is
        // picked: no record keeps a copy of the template.
        if (!choice->contains("tvi")) {
            // A store written before templates were bounded at read may
            // still hold a longer one: it is passed over here too.
            const auto base = PropertyHandler::propsMemberForKey("current_playlist", "basetracker");
            if (const auto* text = base.string(); text && text->size() <= kMaxTrackerTemplateBytes)
                createTrackers(*choice, std::string(*text));
        }
    }
    // Stored back only when the pass changed a record (rotation marks, a
    // default size, a creative gone from the cache): most questions change
    // nothing, and the store is written after every change.
    if (changed) PropertyHandler::setPropsMember(platform::Value(std::move(ads)), "current_playlist", "ads");
    if (startCaching) runCachingThread();
    if (choice && banner) currentBannerAd_ = choice;
    return choice;
}

bool AnalyticsNVIRAds::isPreAppAvailable() { return waitForLoad() && checkForAd("preapp").has_value(); }
bool AnalyticsNVIRAds::isInAppAvailable() { return waitForLoad() && checkForAd("inappforms").has_value(); }
bool AnalyticsNVIRAds::isBannerAvailable() {
    return waitForLoad() && checkForAd("banner", DefaultBannerSize()).has_value();
}

bool AnalyticsNVIRAds::checkTargeting(int creativeId, const std::string& targeting,
                                      std::optional<platform::Date> validTo, std::optional<platform::Date> validFrom,
                                      bool strict) {
    for (const auto& clause : platform::Split(targeting, ";")) {
        ++pickWork_;
        const auto parts = platform::Split(clause, ":");
        if (parts.size() != 2) continue;
        const std::string& key = parts[0];
        const std::string& value = parts[1];
        if (key == "cdm" || key == "cmm") {
            const auto counter = PropertyHandler::propsObjectForKey(
                platform::StringWithFormat(key == "cdm" ? "kDC%d" : "kMC%d", creativeId));
            if (!(platform::ParseLeadingInt(value) > counter.asInt(0))) return false;
            continue;
        }
        if (key == "nt") {
            if (value == "wifi") return returnNetworkType() == 2;
            continue;
        }
        // Only the four derived names read the birth data (two store reads a clause otherwise).
        const bool special = key == "age" || key == "yob" || key == "mob" || key == "dtb";
        std::optional<platform::Value> field = special ? getSpecialFields(key) : std::nullopt;
        if (!field) {
            // Only a number or a text is matched: a larger value (a playlist,
            // say) is never copied out for it.
            auto stored = PropertyHandler::propsFieldForKey(key);
            if (!stored.isNull()) field = std::move(stored);
        }
        if (!field) {
            if (strict) return false;
            continue;
        }
        const auto values = platform::Split(value, ",");
        if (field->isNumber()) {
            const double n = field->asDouble();
            bool matched = false;
            for (const auto& range : values) {
                ++pickWork_;
                const auto ends = platform::Split(range, "-");
                if (ends.size() != 2 || (ends[0].empty() && ends[1].empty())) continue;
                const bool low = ends[0].empty() || n >= platform::ParseLeadingDouble(ends[0]);
                const bool high = ends[1].empty() || n <= platform::ParseLeadingDouble(ends[1]);
                if (low && high) matched = true;
            }
            if (!matched) return false;
        } else if (field->isString()) {
            bool matched = false;
            for (const auto& v : values) {
                ++pickWork_;
                if (v == *field->string()) matched = true;
            }
            if (!matched) return false;
        }
    }
    const double now = platform::Clock::now();
    if (validTo && now > validTo->timeIntervalSince1970()) return false;
    if (validFrom && now < validFrom->timeIntervalSince1970()) return false;
    return true;
}

std::optional<platform::Value> AnalyticsNVIRAds::getSpecialFields(std::string_view name) {
    const auto dobValue = PropertyHandler::propsObjectForKey("dob");
    const auto yob = PropertyHandler::propsObjectForKey("yob");
    const bool hasDob = dobValue.isDate();
    const double dobSeconds = hasDob ? SaneSeconds(dobValue.date()->timeIntervalSince1970()) : 0;
    const double* dob = hasDob ? &dobSeconds : nullptr;
    const double now = platform::Clock::now();
    if (name == "age") {
        if (dob) return platform::Value(static_cast<std::int64_t>(now - *dob) / 31'536'000);
        if (yob.isNumber()) {
            std::int64_t age = 0;
            if (__builtin_sub_overflow(std::int64_t{LocalDate(now).tm_year + 1900}, yob.asInt(), &age))
                age = yob.asInt() < 0 ? INT64_MAX : INT64_MIN;
            return platform::Value(age);
        }
        return std::nullopt;
    }
    if (name == "yob") {
        if (dob) return platform::Value(LocalDate(*dob).tm_year + 1900);
        if (yob.isNumber()) return platform::Value(yob.asInt());
        return std::nullopt;
    }
    if (name == "mob") {
        if (dob) return platform::Value(LocalDate(*dob).tm_mon + 1);
        return std::nullopt;
    }
    if (name == "dtb") {
        if (!dob) return std::nullopt;
        std::tm birthday = LocalDate(*dob);
        const std::tm today = LocalDate(now);
        birthday.tm_year = today.tm_year;
        birthday.tm_isdst = -1;
        const std::time_t when = std::mktime(&birthday);
        if (when == static_cast<std::time_t>(-1)) return std::nullopt;
        const double seconds = static_cast<double>(when) - now;
        return platform::Value(static_cast<std::int64_t>(seconds / 86'400));
    }
    return std::nullopt;
}

bool AnalyticsNVIRAds::checkAge() {
    const auto age = getSpecialFields("age");
    return !age || age->asInt() > 17;
}

bool AnalyticsNVIRAds::counterCheckForType(const std::string& type) {
    const auto counter = PropertyHandler::propsObjectForKey(type + "daycounter");
    const auto settings = ChannelSettings();
    const auto* max = settings.isDictionary() ? settings.find(type + "daymax") : nullptr;
    if (counter.isNull() || !max) return true;
    return counter.asInt() < max->asInt();
}

int AnalyticsNVIRAds::forcePreAppAfter() {
    const auto settings = ChannelSettings();
    if (!settings.isDictionary()) return 300;
    const auto value = SaturatingCast<int>(settings["forcepreappafter"].asInt(0));
    return value == 0 ? 300 : value;
}

int AnalyticsNVIRAds::returnPreAppTimeOut() {
    const auto settings = ChannelSettings();
    const auto value = settings.isDictionary() ? SaturatingCast<int>(settings["preapptimeout"].asInt(0)) : 0;
    if (value == 0) return 5;
    if (value < 2) return 2;
    if (value <= 20) return 5;
    return 20;
}

int AnalyticsNVIRAds::returnAdBufferKillTimer() {
    const auto settings = ChannelSettings();
    const auto value = settings.isDictionary() ? settings["kTimer"].asInt(0) : 0;
    return value >= 1 && value <= 10 ? static_cast<int>(value) : 10;
}

int AnalyticsNVIRAds::returnSkipAdDuration() {
    const auto settings = ChannelSettings();
    if (!settings.isDictionary()) return 5;
    const auto value = SaturatingCast<int>(settings["skipas"].asInt(0));
    return value < 0 ? 5 : value;
}

}  // namespace vireo
