/*
 * Holds the working half of a request: it stores what callers set, copies it, and turns it into
 * the dictionary sent to the server. The setters write the fields inherited from KADRequest plus
 * the location; genderString and birthdayString give their wire forms, or nothing when unset.
 * parameters() gathers these with the device, network and statistics values, and description()
 * lists the settings for people to read.
 */
#include "ads/kestrel/KADRequestPrivate.h"

#include <algorithm>
#include <ctime>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADNetworkChecker.h"
#include "ads/kestrel/KADSignals.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Device.h"

namespace ads::kestrel {

std::shared_ptr<KADRequestPrivate> KADRequestPrivate::create() {
    return std::shared_ptr<KADRequestPrivate>(new KADRequestPrivate());
}

std::shared_ptr<KADRequestPrivate> KADRequestPrivate::initWithRequest(const KADRequest& request) {
    auto copy = create();
    copy->setTestDevices(request.testDevices());
    copy->setTesting(request.isTesting());
    copy->setAdditionalParameters(request.additionalParameters());
    copy->setGender(request.gender());
    copy->setBirthday(request.birthday());
    // Copied field by field because setKeywords would also mark the array as set, and a copy of a
    // request without keywords would then send an empty "kw".
    copy->keywords_ = request.keywords();
    copy->hasKeywords_ = request.hasKeywords();
    if (auto* other = dynamic_cast<const KADRequestPrivate*>(&request)) {
        // The copy gets a location object of its own, so the two requests do not share one.
        copy->location_ = other->location_ ? other->location_->copy() : nullptr;
        copy->interstitialAd_ = other->interstitialAd_;
    }
    return copy;
}

// std::tm counts years from 1900 and months from 0, so 15 May 1990 becomes 90, 4, 15. timegm reads
// that as UTC, matching gmtime_r in birthdayString, so the day can't shift with the device's time
// zone. It also carries days over: 31 April turns into 1 May.
void KADRequestPrivate::setBirthdayWithMonth(int month, int day, int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    birthday_ = platform::Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&tm)));
}

// Both location setters write the same field, so the last call wins.
void KADRequestPrivate::setLocationWithLatitude(float latitude, float longitude, float accuracy) {
    location_ = KADLocation::initWithLatitude(latitude, longitude, accuracy);
}

void KADRequestPrivate::setLocationWithDescription(const std::string& description) {
    location_ = KADLocation::initWithDescription(description);
}

void KADRequestPrivate::addKeyword(const std::string& keyword) {
    if (keyword.empty()) return;
    keywords_.push_back(keyword);
    hasKeywords_ = true;
}

// setGender accepts any int; values other than male and female give nothing, and "cust_gender" is
// then left out.
std::optional<std::string> KADRequestPrivate::genderString() const {
    if (gender_ == GenderMale) return "m";
    if (gender_ == GenderFemale) return "f";
    return std::nullopt;
}

// Year, month and day, zero-padded: 15 May 1990 gives "19900515".
std::optional<std::string> KADRequestPrivate::birthdayString() const {
    if (!birthday_) return std::nullopt;
    auto t = static_cast<std::time_t>(birthday_->timeIntervalSince1970());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return platform::StringWithFormat("%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The match is exact and case-sensitive; any other name gives 0.
int KADRequestPrivate::requestTypeFromString(std::string_view type) {
    if (type == "kestrel") return 4;
    if (type == "xfp") return 5;
    if (type == "adsense") return 1;
    return 0;
}

bool KADRequestPrivate::deviceAtLeastMinimumOSMajorVersion(int major, int minor) {
    int systemMajor = 0, systemMinor = 0;
    KADIdentifierUtilities::sharedInstance().getOSMajor(&systemMajor, &systemMinor, nullptr);
    return systemMajor > major || (systemMajor == major && systemMinor >= minor);
}

// A signal of the form "k=v" becomes one entry, k with value v. Without a signal, an equals sign
// or a value, the dictionary stays empty.
platform::Dictionary KADRequestPrivate::spamSignals() {
    platform::Dictionary out;
    std::string signal;
    if (kad_gmrs(signal) == 0) return out;
    auto parts = platform::Split(signal, "=");
    if (parts.size() >= 2 && !parts[1].empty()) out[parts[0]] = parts[1];
    return out;
}

std::string KADRequestPrivate::description() const {
    std::string lines;
    if (gender_ == GenderMale) lines += "\ngender:Male";
    if (gender_ == GenderFemale) lines += "\ngender:Female";
    if (auto b = birthdayString()) lines += "\nbirthday:" + *b;
    if (location_) lines += "\nlocation:" + location_->description();
    if (!keywords_.empty()) lines += "\nkeywords:" + platform::Join(keywords_, ",");
    if (additionalParameters_ && !additionalParameters_->empty()) {
        std::vector<std::string> pairs;
        for (const auto& [k, v] : *additionalParameters_) pairs.push_back(k + "=" + v.asString());
        lines += "\nadditionalParameters:" + platform::Join(pairs, ",");
    }
    return platform::StringWithFormat("%s<%p>: %s", "KADRequest", static_cast<const void*>(this), lines.c_str());
}

// Order matters, since a later write replaces an earlier one under the same key: the identifier
// values come first, the statistics nearly last, and "preqs" after them. Reading the statistics
// also resets them, so a call made just to look at the parameters uses up what the next request
// would have reported.
platform::Dictionary KADRequestPrivate::parameters() const {
    platform::Dictionary out = KADIdentifierUtilities::sharedInstance().parameters();
    out["js"] = sdkVersion();
    if (auto net = KADNetworkChecker::sharedChecker().networkTypeString()) out["net"] = *net;
    if (testing_) {
        platform::Log(std::string(kKADLogPrefix) +
                      "\"testing\" property has been deprecated.  Use \"testDevices\" instead.");
        out["testing"] = "1";
    }
    std::string device = platform::ui::Device::currentDevice().uniqueIdentifier();
    if (std::find(testDevices_.begin(), testDevices_.end(), device) != testDevices_.end()) out["adtest"] = "on";
    // Nested under one key, so the caller's own names can't overwrite the entries around it.
    if (additionalParameters_) out["extras"] = *additionalParameters_;
    if (auto g = genderString()) out["cust_gender"] = *g;
    if (auto b = birthdayString()) out["cust_age"] = *b;
    // Tests the flag, not the size: keywords set to an empty list still send an empty array.
    if (hasKeywords_) {
        platform::Array kw;
        for (const auto& k : keywords_) kw.push_back(k);
        out["kw"] = std::move(kw);
    }
    if (location_)
        if (auto uule = location_->oolongRepresentation()) out["uule"] = *uule;
    for (auto& [key, value] : KADStatistics::sharedStatistics().parameters()) out[key] = value;
    out["preqs"] = counter_;
    return out;
}

}  // namespace ads::kestrel
