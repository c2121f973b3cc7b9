// Targeting for the networks' own requests: the application's targeting
// dictionary and the hand-off's attributes, made into Kestrel's request and
// the pairs Meridian asks for while it builds its request.

#include <ctime>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "platform/foundation/Text.h"

namespace broker {

namespace {

using Pairs = std::map<std::string, std::string>;

// "key:value" pieces joined by "|"; a piece without exactly one ":" is skipped,
// and a later pair overwrites an earlier one.
void AddRequestDataPairs(const std::optional<std::string>& text, Pairs& into) {
    if (!text) return;
    for (const std::string& piece : platform::Split(*text, "|")) {
        const std::vector<std::string> parts = platform::Split(piece, ":");
        if (parts.size() == 2) into[parts[0]] = parts[1];
    }
}

// A "yyyyMMdd" date at midnight UTC; nothing for any other text or a day
// that does not exist.
std::optional<platform::Date> ParseBirthday(const std::string& text) {
    if (text.size() != 8) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(4, 2));
    const int day = std::stoi(text.substr(6, 2));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&tm)));
}

}  // namespace

std::optional<Pairs> AdBrokerViewPrivate::requestData() {
    Pairs result;
    const auto& config = s_.adNetworkConfigData;
    if (auto d = delegate(); d && Lookup(config, "blocktargetparams") != "YES") {
        if (const auto targeting = d->targetingParameters()) {
            for (const auto& [key, value] : *targeting) {
                if (key == "POSTAL_CODE") result["zip"] = value;
                else if (key == "AGE") result["age"] = value;
                else if (key == "GENDER") result["sex"] = platform::ToUpper(value);
                else result[key] = value;
            }
        }
    }
    AddRequestDataPairs(Lookup(config, "requestdata"), result);
    if (result.empty()) return std::nullopt;
    return result;
}

KestrelRequest AdBrokerViewPrivate::createKestrelRequestObject() {
    KestrelRequest request;
    const auto& config = s_.adNetworkConfigData;
    auto d = delegate();
    const std::optional<Pairs> targeting = d ? d->targetingParameters() : std::nullopt;
    auto setting = [&](const char* configKey, const char* applicationKey) {
        if (auto value = Lookup(config, configKey)) return value;
        return Lookup(targeting, applicationKey);
    };

    // The hand-off's "test" decides; without one, the application's testing switch.
    const auto test = Lookup(config, "test");
    const bool testing = test ? *test == "YES" : (d && d->testingEnabled().value_or(false));
    if (testing) {
        const auto devices = Lookup(config, "testdevices");
        request.testDevices = devices ? platform::Split(*devices, ",") : std::vector<std::string>{"Simulator"};
    }

    if (const auto gender = setting("gender", "GENDER")) {
        if (*gender == "male") request.gender = KestrelRequest::GenderMale;
        else if (*gender == "female") request.gender = KestrelRequest::GenderFemale;
    }
    if (const auto dob = setting("dob", "DOB")) request.birthday = ParseBirthday(*dob);
    if (const auto keywords = setting("keywords", "KEYWORDS")) request.keywords.push_back(*keywords);

    Pairs pairs;
    AddRequestDataPairs(Lookup(config, "requestdata"), pairs);
    if (!pairs.empty()) request.additionalParameters = std::move(pairs);

    // An application that answers for its location services decides with them
    // alone; one that does not gets a described location where there is one.
    if (const std::optional<bool> enabled = d ? d->locationServicesEnabled() : std::nullopt) {
        if (*enabled)
            if (const auto location = d->currentLocation())
                request.location = KestrelRequest::Location{static_cast<float>(location->latitude),
                                                            static_cast<float>(location->longitude),
                                                            static_cast<float>(location->horizontalAccuracy)};
    } else {
        for (const auto& text : {Lookup(config, "locationdesc"), Lookup(targeting, "GEOLOCATION"),
                                 Lookup(targeting, "POSTAL_CODE"), Lookup(targeting, "AREA_CODE")})
            if (text) {
                request.locationDescription = text;
                break;
            }
    }
    return request;
}

}  // namespace broker
