/*
 * Turns dictionaries of ad data into an ad record, answers whether that record may be shown now,
 * and notes its showings in the store. One reader builds a fresh record with defaults, the other
 * writes newer values over an existing one. The eligibility tests then look at the record's
 * fields, the clock and the stored showings; each is a separate yes or no, and the caller combines
 * them. Tests that need stored showings come in two forms, one that reads the database and one
 * that takes counters gathered beforehand. Decoding the picture and reading the close button are
 * later steps of their own.
 */
#include "ads/lumina/MMCachedAd.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "ads/lumina/LuminaNumbers.h"
#include "ads/lumina/CSRegex.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaCachedCloseButton.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Image.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/MMReachability.h"

namespace lumina {

namespace {

// A key is present when it holds a value.
const platform::Value* Present(const platform::Dictionary& d, std::string_view key) {
    // An explicit null counts as missing, so callers fall back to their default. The pointer leads
    // into `d` and must not outlive it.
    const auto found = d.find(key);
    if (found == d.end() || found->second.isNull()) return nullptr;
    return &found->second;
}

std::int32_t Int(const platform::Value& v) { return NarrowedInt32(v); }

// Sizes from ad data, truncated; values no integer holds are clamped.
std::int32_t Truncated(double v) {
    // Written as a negated comparison so that NaN, which fails every comparison, lands here and
    // becomes 0; casting it to an integer would be undefined. Otherwise 320.9 gives 320, -7.9
    // gives -7 and 3e9 gives INT32_MAX.
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// A number as the single-precision float the ad data always was.
double AsFloat(double v) {
    if (v != v) return v;
    // Casting a double beyond float's range is undefined, so such values become infinity here
    // before the cast below can meet them.
    if (v > FLT_MAX) return HUGE_VAL;
    if (v < -FLT_MAX) return -HUGE_VAL;
    // The trip through float costs precision on large numbers: near 1.7e9 neighbouring floats lie
    // 128 apart, so 1700000001 comes back as 1700000000.
    return static_cast<double>(static_cast<float>(v));
}

// A value of another type, such as a number, is not converted: it counts as no text. The string is
// copied, so the result does not depend on the dictionary.
std::optional<std::string> Text(const platform::Value* v) {
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

// The string elements of an array, in order; nothing for a non-array.
std::optional<std::vector<std::string>> Strings(const platform::Value* v) {
    if (!v || !v->array()) return std::nullopt;
    std::vector<std::string> out;
    // Elements that are not strings are dropped silently. An array without a single string gives
    // an empty list, not "no list", and so still replaces an older list in updateWithDictionary.
    for (const auto& e : *v->array()) {
        if (e.string()) out.push_back(*e.string());
    }
    return out;
}

// The ad's tracking pixels: the strings of the array, in order, each no
// longer than an address may usefully be; longer ones are refused, logged once.
std::optional<std::vector<std::string>> TrackingPixels(const platform::Value* v, const std::optional<std::string>& adID) {
    if (!v || !v->array()) return std::nullopt;
    std::vector<std::string> out;
    std::size_t refused = 0;
    for (const auto& e : *v->array()) {
        if (!e.string()) continue;
        // The size is in bytes, and a pixel of exactly the maximum length is kept. Only the entry
        // that is too long is dropped; the rest of the array is still read.
        if (e.string()->size() > MMCachedAd::kMaximumTrackingPixelLength) {
            ++refused;
            continue;
        }
        out.push_back(*e.string());
    }
    if (refused > 0) {
        Tracker().logInternal("ad %s: %zu tracking pixels longer than %zu bytes refused", adID.value_or("").c_str(),
                              refused, MMCachedAd::kMaximumTrackingPixelLength);
    }
    return out;
}

// The platform's rectangle and size texts: "{{x, y}, {w, h}}" and "{w, h}".
std::optional<platform::ui::Size> SizeFromText(const platform::Value* v, bool rectangle) {
    if (!v || !v->string()) return std::nullopt;
    double n[4] = {0, 0, 0, 0};
    const int wanted = rectangle ? 4 : 2;
    int found = 0;
    const char* p = v->string()->c_str();
    // Looks only for numbers and steps over braces, commas and whatever else stands between them.
    // "{{0, 0}, {320, 50}}" fills n with 0, 0, 320, 50 and gives the size 320 by 50. Text after
    // the last wanted number is not looked at, while too few numbers give no size.
    while (*p && found < wanted) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
            char* end = nullptr;
            n[found++] = std::strtod(p, &end);
            // A lone "-" or "." looks like the start of a number, but strtod reads nothing from it
            // and answers 0; without this return that 0 would count as a found number.
            if (end == p) return std::nullopt;
            p = end;
        } else {
            ++p;
        }
    }
    if (found != wanted) return std::nullopt;
    return rectangle ? platform::ui::Size{n[2], n[3]} : platform::ui::Size{n[0], n[1]};
}

// Exact pairs only, in both orientations. A slot of 50 by 320 is not full screen, nor is one that
// misses a listed size by a single unit.
bool IsFullScreenSlot(std::int32_t height, std::int32_t width) {
    return (height == 320 && width == 480) || (height == 480 && width == 320) || (height == 1024 && width == 768) ||
           (height == 768 && width == 1024);
}

// The end of the year 9999, as far as dates are told or read as calendar times.
constexpr double kLatestCalendarSeconds = 253402300799.0;

// Dates are told in UTC, while dateFromISO8601String reads its text in the device's time zone. A
// served "2024-01-01 00:00:00" on a device two hours ahead of UTC is therefore told as 2023-12-31
// 22:00:00 +0000.
std::string DescribeDate(const std::optional<platform::Date>& date) {
    if (!date) return "(null)";
    const double seconds = date->timeIntervalSince1970();
    // A stored or served date beyond the calendar's years is told as the
    // number it is: no time_t holds it.
    if (!(std::fabs(seconds) <= kLatestCalendarSeconds)) return platform::StringWithFormat("%g", seconds);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return platform::StringWithFormat("%g", seconds);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

std::string Describe(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

template <class T>
std::string DescribeList(const std::optional<std::vector<T>>& list) {
    if (!list) return "(null)";
    platform::Array array(list->begin(), list->end());
    return platform::Value(std::move(array)).description();
}

}  // namespace

// Drawn once when the record is made; neither dictionary reader touches it afterwards.
MMCachedAd::MMCachedAd() : randomValue(platform::Random::next()) {}

// ------------------------------------------------------------------ conversions

std::optional<platform::Date> MMCachedAd::dateFromObject(const platform::Value* object,
                                                         std::optional<platform::Date> defaultDate) {
    // Numbers are seconds since 1970, strings must have the fixed calendar form. The default
    // serves only a missing value or one of another type: a string that does not parse gives no
    // date at all, not the default.
    if (object && object->isNumber()) return dateFromTimeIntervalNumber(object, defaultDate);
    if (object && object->string()) return dateFromISO8601String(*object->string());
    return defaultDate;
}

std::optional<platform::Date> MMCachedAd::dateFromTimeIntervalNumber(const platform::Value* number,
                                                                     std::optional<platform::Date> defaultDate) {
    if (!number || number->isNull()) return defaultDate;
    // AsFloat rounds here, so a present-day time lands on a multiple of 128 seconds and can differ
    // from the served number by up to about a minute.
    return platform::Date::fromTimeIntervalSince1970(AsFloat(number->asDouble()));
}

std::optional<platform::Date> MMCachedAd::dateFromTimeIntervalString(const std::string* text,
                                                                     std::optional<platform::Date> defaultDate) {
    if (!text) return defaultDate;
    return platform::Date::fromTimeIntervalSince1970(AsFloat(platform::ParseLeadingDouble(*text)));
}

std::optional<platform::Date> MMCachedAd::dateFromISO8601String(std::string_view text) {
    // Exactly "yyyy-MM-dd HH:mm:ss": the fixed pattern takes nothing else.
    if (text.size() != 19) return std::nullopt;
    // A "d" stands for any digit; every other character must match as it is. Because the whole
    // shape is checked first, the number reader below can work without checks of its own.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int n = 0;
        for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (text[i] - '0');
        return n;
    };
    std::tm tm{};
    // The tm fields count years from 1900 and months from 0: "2024-02-29 12:30:00" gives year 124,
    // month 1, day 29.
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(5, 2) - 1;
    tm.tm_mday = number(8, 2);
    tm.tm_hour = number(11, 2);
    tm.tm_min = number(14, 2);
    tm.tm_sec = number(17, 2);
    // Month "00" gives -1 and passes this test. It is caught after mktime, which turns it into
    // December of the year before, so the month no longer agrees.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
        return std::nullopt;
    }
    // mktime rewrites impossible days instead of refusing them: 30 February 2024 becomes 1 March.
    // The values as read are kept so that the comparison after the call can notice the change.
    const int month = tm.tm_mon, day = tm.tm_mday;
    // Lets mktime find out whether summer time applied on that day. The text carries no zone, so
    // it is read as the device's local time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is how mktime reports failure. The real moment one second before 1970 UTC has the same
    // value and is refused with it.
    if (t == static_cast<std::time_t>(-1) || tm.tm_mon != month || tm.tm_mday != day) return std::nullopt;
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(t));
}

std::int32_t MMCachedAd::closebuttonOrientationStringtoInt(std::string_view text) {
    if (text == "Vertical") return 0;
    if (text == "Horizonal") return 1;
    return 2;
}

std::vector<std::string> MMCachedAd::lowercaseArray(const platform::Value* array) {
    // Always answers a list: a missing or non-array value gives an empty one. Callers that must
    // keep an older list have to test for an array before they call.
    std::vector<std::string> out;
    if (!array || !array->array()) return out;
    for (const auto& e : *array->array()) {
        // Only strings reach the typed model; they match in lower case.
        if (e.string()) out.push_back(platform::ToLower(*e.string()));
    }
    return out;
}

bool MMCachedAd::stringMatchesWithPattern(std::string_view string, std::string_view pattern) {
    // A pattern from ad data compiles in up to milliseconds, and an ad brings
    // many: qualification with keywords runs on the store thread, never in a
    // main-loop task (a test's body may ask the model directly).
    if (platform::InMainLoopTask()) platform::AssertOffMainThread("matching an ad's keyword patterns");
    auto matched = regex::matchedByPattern(string, pattern);
    // A pattern that does not compile is logged and counts as no match, so a broken entry in a
    // block list blocks nothing and a broken target keyword attracts nothing.
    if (auto* error = std::get_if<platform::Error>(&matched)) {
        Tracker().logInternal("%s", error->description.c_str());
        return false;
    }
    return std::get<bool>(matched);
}

// ------------------------------------------------------------------ dictionaries

void MMCachedAd::readImage(const platform::Dictionary& d) {
    // Only the bytes are kept: a dictionary is read on the main loop too (a
    // controller's resources), and a few bytes may stand for the largest
    // picture drawn. Whoever shows the ad decodes them off the main loop
    // (decodePicture on the store thread, LuminaPicture.h in a controller).
    for (const char* key : {"image", "imageData"}) {
        // The first key with non-empty data wins and the second is then not read. Empty data
        // counts as missing and leaves earlier bytes and picture in place.
        if (const auto* v = Present(d, key); v && v->data() && v->data()->length() > 0) {
            imageData = *v->data();
            // The decoded picture belonged to the old bytes. decodePicture does nothing while
            // `image` is set, so without this reset the old picture would stay on show.
            image = nullptr;
            break;
        }
    }
    if (auto name = Text(Present(d, "imageName"))) {
        imageName = name;
        // The name comes from ad data, so it is looked up only if it passes as a single path
        // component. A picture found by name fills `image`, and decodePicture then leaves the
        // bytes undecoded.
        if (!image && IsSafePathComponent(*name)) image = platform::ui::Image::imageNamed(*name);
    }
}

// Reads the whole record in one pass. A missing key gives the default written here or, for the
// fields set only when present, leaves what the constructor gave. The order matters in places: the
// slot type comes before the size, the main file before the controller class, the ID before the
// tracking pixels.
std::shared_ptr<MMCachedAd> MMCachedAd::initWithDictionary(const platform::Dictionary& d) {
    auto ad = std::make_shared<MMCachedAd>();
    MMCachedAd& a = *ad;
    a.adID = Text(Present(d, "adID"));
    a.adVersion = Present(d, "adVersion") ? Int(*Present(d, "adVersion")) : 0;
    a.mainFile = Text(Present(d, "mainFile"));
    a.expandedMainFile = Text(Present(d, "expandedMainFile"));
    a.expandedTitle = Text(Present(d, "expandedTitle"));
    // An ad without a fetch date counts as fetched at this moment.
    a.fetchDate = dateFromObject(Present(d, "fetchDate"), platform::Date::now());
    a.lastModDate = dateFromObject(Present(d, "lastModDate"), std::nullopt);
    a.adType = Present(d, "adType") ? NarrowedUInt32(Present(d, "adType")->asInt()) : 0;
    a.adSlotType = Present(d, "adSlotType") ? Int(*Present(d, "adSlotType")) : 0;
    a.clipType = Present(d, "clipType") ? Int(*Present(d, "clipType")) : 0;

    // The size is settled in steps, each stronger than the one before: the slot type's frame, then
    // "viewFrame" or else "viewSize", then "width" and "height" one by one. A "viewFrame" of "{{0,
    // 0}, {320, 50}}" together with a "width" of 300 gives 300 by 50.
    platform::ui::Size size = MMAdServerLink::current().frameSizeForSlotType(a.adSlotType);
    if (auto frame = SizeFromText(Present(d, "viewFrame"), true)) {
        size = *frame;
    } else if (auto viewSize = SizeFromText(Present(d, "viewSize"), false)) {
        size = *viewSize;
    }
    a.width = Present(d, "width") ? Int(*Present(d, "width")) : Truncated(size.width);
    a.height = Present(d, "height") ? Int(*Present(d, "height")) : Truncated(size.height);
    a.expandedWidth = Present(d, "expandedWidth") ? Int(*Present(d, "expandedWidth")) : 0;
    a.expandedHeight = Present(d, "expandedHeight") ? Int(*Present(d, "expandedHeight")) : 0;
    a.readImage(d);
    a.clickThroughURLString = Text(Present(d, "clickThroughURLString"));
    if (const auto* v = Present(d, "htmlResources"); v && v->dictionary()) a.htmlResources = *v->dictionary();
    if (const auto* v = Present(d, "otherResources"); v && v->dictionary()) a.otherResources = *v->dictionary();
    // A new record starts counting at zero even if the dictionary holds "impressions"; only
    // updateWithDictionary takes that key.
    a.impressions = 0;
    a.maxImpressions = Present(d, "maxImpressions") ? Int(*Present(d, "maxImpressions")) : kNoLimit;
    a.maxRunImpressions = Present(d, "maxRunImpressions") ? Int(*Present(d, "maxRunImpressions")) : kNoLimit;
    a.startDate = dateFromObject(Present(d, "startDate"), std::nullopt);
    a.endDate = dateFromObject(Present(d, "endDate"), std::nullopt);
    if (const auto* v = Present(d, "displayTimeSlices"); v && v->array()) a.displayTimeSlices = *v->array();
    a.blockList = lowercaseArray(Present(d, "blockList"));
    a.slotTargetKey = Text(Present(d, "slotTargetKey"));
    a.slotTargetNames = lowercaseArray(Present(d, "slotTargetNames"));
    a.slotTargetKeywords = lowercaseArray(Present(d, "slotTargetKeywords"));
    a.avcClassName = Text(Present(d, "avcClassName"));
    // The default class depends on the main file, so `mainFile` must have been read by now.
    if (!a.avcClassName) a.avcClassName = MMAdServerLink::current().defaultAvcClassNameForMainFile(a.mainFile.value_or(""));
    if (const auto* v = Present(d, "isTest")) a.isTest = v->asBool();
    if (const auto* v = Present(d, "displaysCloseButton")) a.displaysCloseButton = v->asBool();
    if (auto v = Text(Present(d, "closeButtonLibID"))) a.closeButtonLibID = v;
    if (const auto* v = Present(d, "closeButtonOrientation")) {
        a.closeButtonOrientation = closebuttonOrientationStringtoInt(v->string() ? v->string()->str() : std::string());
    }
    if (const auto* v = Present(d, "adWeight")) a.adWeight = static_cast<float>(AsFloat(v->asDouble()));
    if (auto v = TrackingPixels(Present(d, "trackingPixels"), a.adID)) a.trackingPixels = v;
    if (const auto* v = Present(d, "notForAdRotation")) a.notForAdRotation = v->asBool();
    if (const auto* v = Present(d, "transparentView")) a.transparentBackground = v->asBool();
    if (auto v = Text(Present(d, "userAgent"))) a.userAgent = v;
    // Pairs each key with the member it fills, so that one loop reads them all. A missing key
    // leaves the member's initial value.
    const std::pair<const char*, std::int32_t MMCachedAd::*> ints[] = {
        {"expandableType", &MMCachedAd::expandableType},
        {"offsetExpandableCorner", &MMCachedAd::offsetExpandableCorner},
        {"offsetExpandableX", &MMCachedAd::offsetExpandableX},
        {"offsetExpandableY", &MMCachedAd::offsetExpandableY},
        {"expandableRelocation", &MMCachedAd::expandableRelocation},
        {"capImpressionMax", &MMCachedAd::capImpressionMax},
        {"capImpressionTime", &MMCachedAd::capImpressionTime},
        {"capImpressionTimeType", &MMCachedAd::capImpressionTimeType},
    };
    for (const auto& [key, field] : ints) {
        if (const auto* v = Present(d, key)) a.*field = Int(*v);
    }
    const auto* network = Present(d, "minNetwork");
    // A missing or non-text value sets the minimum to 0. updateWithDictionary differs here: it
    // keeps the minimum it had.
    a.minimumNetwork = network && network->string() ? tracking::MMReachability::networkStatusFromString(*network->string()) : 0;
    return ad;
}

// Writes over the record only what the dictionary carries: a missing or null key keeps the old
// value, so a null cannot clear a field. The exception is the controller class, which is worked
// out anew. "adID" is not read, so the record keeps its identity and its cache folder. Answers the
// record itself, so calls can be chained.
MMCachedAd& MMCachedAd::updateWithDictionary(const platform::Dictionary& d) {
    if (const auto* v = Present(d, "adVersion")) adVersion = Int(*v);
    for (auto [key, field] : {std::pair{"mainFile", &MMCachedAd::mainFile},
                              std::pair{"expandedMainFile", &MMCachedAd::expandedMainFile},
                              std::pair{"expandedTitle", &MMCachedAd::expandedTitle}}) {
        if (auto v = Text(Present(d, key))) this->*field = v;
    }
    if (const auto* v = Present(d, "fetchDate")) fetchDate = dateFromObject(v, platform::Date::now());
    if (const auto* v = Present(d, "lastModDate")) lastModDate = dateFromObject(v, std::nullopt);
    if (const auto* v = Present(d, "adType")) adType = NarrowedUInt32(v->asInt());
    if (const auto* v = Present(d, "adSlotType")) adSlotType = Int(*v);
    if (const auto* v = Present(d, "clipType")) clipType = Int(*v);
    // "viewFrame" and "viewSize" hold geometry values, which the server's
    // property lists cannot carry: they are left alone here.
    if (const auto* v = Present(d, "width")) width = Int(*v);
    if (const auto* v = Present(d, "height")) height = Int(*v);
    if (const auto* v = Present(d, "expandedWidth")) expandedWidth = Int(*v);
    if (const auto* v = Present(d, "expandedHeight")) expandedHeight = Int(*v);
    readImage(d);
    if (auto v = Text(Present(d, "clickThroughURLString"))) clickThroughURLString = v;
    if (const auto* v = Present(d, "htmlResources"); v && v->dictionary()) htmlResources = *v->dictionary();
    if (const auto* v = Present(d, "otherResources"); v && v->dictionary()) otherResources = *v->dictionary();
    if (const auto* v = Present(d, "impressions")) impressions = Int(*v);
    if (const auto* v = Present(d, "maxImpressions")) maxImpressions = Int(*v);
    if (const auto* v = Present(d, "maxRunImpressions")) maxRunImpressions = Int(*v);
    // The present date is handed in as the default, so a value that is neither number nor text
    // leaves it unchanged. The same holds for the end date.
    if (const auto* v = Present(d, "startDate")) startDate = dateFromObject(v, startDate);
    if (const auto* v = Present(d, "endDate")) endDate = dateFromObject(v, endDate);
    if (const auto* v = Present(d, "displayTimes"); v && v->array()) displayTimeSlices = *v->array();
    if (auto v = Strings(Present(d, "blockList"))) blockList = v;
    if (auto v = Text(Present(d, "slotTargetKey"))) slotTargetKey = v;
    // The array test must come first: lowercaseArray answers an empty list for anything else, and
    // an empty list makes matchesSlotName accept every slot.
    if (const auto* v = Present(d, "slotTargetNames"); v && v->array()) slotTargetNames = lowercaseArray(v);
    if (auto v = Strings(Present(d, "slotTargetKeywords"))) slotTargetKeywords = v;
    // Set on every update, even when the key is missing: the class then goes back to the default
    // for the main file. That file may have changed in this same call, so this has to stay below
    // the loop that reads it.
    avcClassName = Text(Present(d, "avcClassName"));
    if (!avcClassName) avcClassName = MMAdServerLink::current().defaultAvcClassNameForMainFile(mainFile.value_or(""));
    if (const auto* v = Present(d, "isTest")) isTest = v->asBool();
    if (const auto* v = Present(d, "minNetwork"); v && v->string()) {
        minimumNetwork = tracking::MMReachability::networkStatusFromString(*v->string());
    }
    if (const auto* v = Present(d, "displaysCloseButton")) displaysCloseButton = v->asBool();
    // Only a number names a close button here; other values are ignored.
    if (const auto* v = Present(d, "closeButtonLibID"); v && (v->isInteger() || v->isReal())) {
        closeButtonLibID = v->asString();
    }
    if (const auto* v = Present(d, "closeButtonOrientation")) closeButtonOrientation = Int(*v);
    if (const auto* v = Present(d, "adWeight")) adWeight = static_cast<float>(AsFloat(v->asDouble()));
    if (auto v = TrackingPixels(Present(d, "trackingPixels"), adID)) trackingPixels = v;
    if (const auto* v = Present(d, "notForAdRotation")) notForAdRotation = v->asBool();
    if (const auto* v = Present(d, "transparentView")) transparentBackground = v->asBool();
    if (auto v = Text(Present(d, "userAgent"))) userAgent = v;
    for (auto [key, field] : {std::pair{"expandableType", &MMCachedAd::expandableType},
                              std::pair{"offsetExpandableCorner", &MMCachedAd::offsetExpandableCorner},
                              std::pair{"offsetExpandableX", &MMCachedAd::offsetExpandableX},
                              std::pair{"offsetExpandableY", &MMCachedAd::offsetExpandableY},
                              std::pair{"expandableRelocation", &MMCachedAd::expandableRelocation},
                              std::pair{"capImpressionMax", &MMCachedAd::capImpressionMax},
                              std::pair{"capImpressionTime", &MMCachedAd::capImpressionTime},
                              std::pair{"capImpressionTimeType", &MMCachedAd::capImpressionTimeType}}) {
        if (const auto* v = Present(d, key)) this->*field = Int(*v);
    }
    return *this;
}

std::string MMCachedAd::description() const {
    const std::string times = displayTimeSlices ? platform::Value(*displayTimeSlices).description() : "(null)";
    const std::string others = otherResources ? platform::Value(*otherResources).description() : "(null)";
    // Large enough for any float in this form: the longest has a sign, 39 digits, the point and 6
    // decimals, 47 characters in all.
    char weight[64];
    std::snprintf(weight, sizeof weight, "%f", static_cast<double>(adWeight));
    // The type is printed as a signed number, so 4294967295 reads as -1. Of the picture only its
    // presence is told, and that means the decoded one: bytes still waiting for decodePicture show
    // as "(null)".
    return "Ad (" + std::string(isTest ? "Test" : "Live") + ") - adID: " + Describe(adID) +
           ", fetchDate: " + DescribeDate(fetchDate) + ", lastModDate: " + DescribeDate(lastModDate) +
           ", lastDisplayDate: " + DescribeDate(lastDisplayDate) + ", adType: " + std::to_string(static_cast<std::int32_t>(adType)) +
           ", adSlotType: " + std::to_string(adSlotType) + ", clipType: " + std::to_string(clipType) +
           ", height: " + std::to_string(height) + ", width: " + std::to_string(width) +
           ", image: " + (image ? "<image>" : "(null)") + ", clickThroughURLString: " + Describe(clickThroughURLString) +
           ", otherResources: " + others + ", impressions: " + std::to_string(impressions) +
           ", maxImpressions: " + std::to_string(maxImpressions) + ", maxRunImpressions: " + std::to_string(maxRunImpressions) +
           ", startDate: " + DescribeDate(startDate) + ", endDate: " + DescribeDate(endDate) + ", displayTimeSlices: " + times +
           ", blockList: " + DescribeList(blockList) + ", slotTargetKey: " + Describe(slotTargetKey) +
           ", slotTargetKeywords: " + DescribeList(slotTargetKeywords) + ", avcClassName: " + Describe(avcClassName) +
           ", closeButtonLibID " + Describe(closeButtonLibID) + ", closeButtonOrientation " +
           std::to_string(closeButtonOrientation) + ", adWeight " + weight + ", trackingPixels " +
           DescribeList(trackingPixels) + ",notForAdRotation " + std::to_string(notForAdRotation ? 1 : 0) +
           ", transparentBackground " + std::to_string(transparentBackground ? 1 : 0) + ", userAgent " +
           Describe(userAgent) + ", expandableType " + std::to_string(expandableType) + ", offsetExpandableCorner " +
           std::to_string(offsetExpandableCorner) + ", offsetExpandableX " + std::to_string(offsetExpandableX) +
           ", offsetExpandableY " + std::to_string(offsetExpandableY) + ", expandableRelocation " +
           std::to_string(expandableRelocation) + ", capImpressionMax " + std::to_string(capImpressionMax) +
           ",capImpressionTime " + std::to_string(capImpressionTime) + ",capImpressionTimeType " +
           std::to_string(capImpressionTimeType);
}

// ------------------------------------------------------------------ files

std::optional<std::string> MMCachedAd::path() const {
    // The folder is named after the ad's ID, so an ad without one has no folder, and the file
    // paths built on this answer are missing too.
    if (!adID) return std::nullopt;
    return CacheItemPath(MMAdServerLink::current().cachedAdsFolderPath(), *adID);
}

std::optional<std::string> MMCachedAd::mainFilePath() const {
    auto folder = path();
    // Only builds the path; whether a file lies there is not checked.
    if (!folder || !mainFile) return std::nullopt;
    return CacheItemPath(*folder, *mainFile);
}

std::optional<std::string> MMCachedAd::expandedMainFilePath() const {
    auto folder = path();
    if (!folder || !expandedMainFile) return std::nullopt;
    return CacheItemPath(*folder, *expandedMainFile);
}

bool MMCachedAd::availableInCacheFolder() const {
    auto folder = path();
    // The folder alone decides. Files inside it, the main file included, are not looked at.
    return folder && platform::FileManager::defaultManager().fileExists(*folder);
}

// ------------------------------------------------------------------ eligibility

std::int64_t MMCachedAd::secondsSinceStartOfDay(platform::Date date) {
    const double seconds = date.timeIntervalSince1970();
    // NaN and times beyond the calendar's years cannot become a time_t; they count as midnight.
    if (!(std::fabs(seconds) <= kLatestCalendarSeconds)) return 0;
    // Rounds down rather than towards zero, so that a time before 1970 falls into the second it
    // belongs to: -0.5 becomes -1, not 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    // Read off the local wall clock: 14:30:15 gives 50400 + 1800 + 15 = 52215. On a day when the
    // clocks change this differs from the seconds really elapsed since midnight.
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

double MMCachedAd::convertHourTimetoTimeInterval(std::int64_t hours) {
    // The answer is a moment, not a length: the start of a window that rolls along with the clock.
    // With 2 hours and a clock at 1000000 it is 992800.
    return platform::Clock::now() - static_cast<double>(hours) * 3600.0;
}

double MMCachedAd::convertDayTimetoTimeInterval(std::int64_t days) {
    const double now = platform::Clock::now();
    // Whole calendar days, today included: 1 gives last midnight, and 3 gives that midnight less
    // 172800 seconds. With 0 the result is the coming midnight, so no showing up to now counts. A
    // day is taken as 86400 seconds even where the clocks change.
    return now - static_cast<double>(secondsSinceStartOfDay(platform::Date::fromTimeIntervalSince1970(now))) -
           static_cast<double>(days - 1) * 86400.0;
}

bool MMCachedAd::blockedByStartEndDates() const {
    const platform::Date now = platform::Date::now();
    // Both ends belong to the run: at exactly the start or the end date the ad is not blocked. A
    // missing date leaves that side open.
    if (startDate && now < *startDate) return true;
    if (endDate && now > *endDate) return true;
    return false;
}

bool MMCachedAd::blockedByTimeSlices() const {
    // No slices means no limit on the time of day.
    if (!displayTimeSlices || displayTimeSlices->empty()) return false;
    const std::int64_t t = secondsSinceStartOfDay(platform::Date::now());
    for (const auto& slice : *displayTimeSlices) {
        const platform::Value* start = slice.find("startTime");
        const platform::Value* end = slice.find("endTime");
        // A slice without a start begins at midnight, and one without an end runs to 86400, past
        // the day's last second.
        const std::int64_t from = start ? NarrowedInt32(*start) : 0;
        const std::int64_t to = end ? NarrowedInt32(*end) : 86400;
        // One fitting slice is enough, and both its ends count. A slice whose start is greater
        // than its end, such as 79200 to 3600, fits no time.
        if (from <= t && t <= to) return false;
    }
    return true;
}

bool MMCachedAd::blockedByNetworkRequirements() const {
    // Compares the status codes as plain numbers, so this relies on a better connection having the
    // larger code. Equal is good enough.
    return tracking::MMReachability::sharedReachability().internetConnectionStatus() < minimumNetwork;
}

bool MMCachedAd::blockedByRunImpressions() const {
    // A limit below 1 means no limit, and it is tested first so that such an ad costs no database
    // read.
    if (maxRunImpressions < 1) return false;
    const std::int64_t count = adID ? MMCachedAdDatabase::sharedInstance().runImpressionsForAdID(*adID) : 0;
    // The count is of runs already made, so with a limit of 3 the third one is still let through
    // and the ad is blocked after it. An ad without an ID counts 0.
    return count >= maxRunImpressions;
}

bool MMCachedAd::blockedByRunImpressions(const Counters& counters) const {
    if (maxRunImpressions < 1) return false;
    // The same rule on counts gathered beforehand, without touching the database; one set of
    // counters can serve many ads. An ID that is not in the map counts 0.
    const auto it = adID ? counters.runImpressions.find(*adID) : counters.runImpressions.end();
    return (it == counters.runImpressions.end() ? 0 : it->second) >= maxRunImpressions;
}

bool MMCachedAd::blockedbyAdCap() const {
    // Type 1 counts in hours and type 2 in days; any other type means the ad has no cap. The
    // overload below tests this again, but here it saves the database read.
    if (capImpressionTimeType != 1 && capImpressionTimeType != 2) return false;
    Counters counters;
    // If the showings cannot be had, the list is empty and the ad is judged as if it had not been
    // shown.
    counters.capImpressions = MMCachedAdDatabase::sharedInstance().retreiveAdCapImpressions().value_or(
        std::vector<MMAdImpressionCap>{});
    return blockedbyAdCap(counters);
}

bool MMCachedAd::blockedbyAdCap(const Counters& counters) const {
    if (capImpressionTimeType != 1 && capImpressionTimeType != 2) return false;
    const double threshold = capImpressionTimeType == 1 ? convertHourTimetoTimeInterval(capImpressionTime)
                                                        : convertDayTimetoTimeInterval(capImpressionTime);
    std::int64_t count = 0;
    for (const auto& cap : counters.capImpressions) {
        // Only showings of this same ad count, and only those strictly later than the threshold.
        // With type 1, a time of 24 and a maximum of 3, three showings within the last 24 hours
        // block it. Without an ID nothing counts.
        if (cap.adID && adID && *cap.adID == *adID && cap.timestamp > threshold) ++count;
    }
    // With a maximum of 0 the ad is blocked even without a showing, since 0 >= 0.
    return count >= capImpressionMax;
}

bool MMCachedAd::blockedbyAppCap() const {
    const MMAppImpressionCap app = MMAdServerLink::current().appImpressionCap();
    if (app.appCapImpressionTimeType != 1 && app.appCapImpressionTimeType != 2) return false;
    Counters counters;
    counters.capImpressions = MMCachedAdDatabase::sharedInstance().retreiveAdCapImpressions().value_or(
        std::vector<MMAdImpressionCap>{});
    // The counters carry no app cap, so the overload asks the server link for it itself.
    return blockedbyAppCap(counters);
}

bool MMCachedAd::blockedbyAppCap(const Counters& counters) const {
    // A cap that came with the counters goes before the server link's present one, so ads judged
    // with the same counters are held to the same cap.
    const MMAppImpressionCap app = counters.appCap ? *counters.appCap : MMAdServerLink::current().appImpressionCap();
    if (app.appCapImpressionTimeType != 1 && app.appCapImpressionTimeType != 2) return false;
    const double threshold = app.appCapImpressionTimeType == 1
                                 ? convertHourTimetoTimeInterval(app.appCapImpressionTime)
                                 : convertDayTimetoTimeInterval(app.appCapImpressionTime);
    std::int64_t count = 0;
    for (const auto& cap : counters.capImpressions) {
        // Unlike the ad's own cap, this counts showings of whatever ad, as long as the slot was
        // full screen. Nothing of this record is used: its own size does not exempt it.
        if (cap.timestamp > threshold && IsFullScreenSlot(cap.adSlotHeight, cap.adSlotWidth)) ++count;
    }
    return count >= app.appCapImpressionMax;
}

namespace {

// The strings are the text and the list holds the patterns. Stops at the first hit; without one, 4
// strings and 5 patterns cost 20 tries. Nothing on either side means no match.
bool AnyMatches(const std::vector<std::string>& strings, const std::optional<std::vector<std::string>>& patterns) {
    if (strings.empty() || !patterns || patterns->empty()) return false;
    for (const auto& s : strings) {
        for (const auto& p : *patterns) {
            if (MMCachedAd::stringMatchesWithPattern(s, p)) return true;
        }
    }
    return false;
}

}  // namespace

bool MMCachedAd::blockedByBlockKeywords(const std::vector<std::string>& slotBlockKeywords,
                                        const std::vector<std::string>& slotKeywords) const {
    // Checks both ways: the words the slot refuses against the ad's target keywords, and the
    // slot's own keywords against the ad's block list. In both cases the ad's side supplies the
    // patterns.
    return AnyMatches(slotBlockKeywords, slotTargetKeywords) || AnyMatches(slotKeywords, blockList);
}

// matchesSlotTargetKeywords answers false both for an ad without keywords and for one whose
// keywords do not fit; this tells the two apart.
bool MMCachedAd::hasSlotTargetKeywords() const { return slotTargetKeywords && !slotTargetKeywords->empty(); }

bool MMCachedAd::matchesSlotTargetKeywords(const std::vector<std::string>& slotKeywords) const {
    return AnyMatches(slotKeywords, slotTargetKeywords);
}

bool MMCachedAd::matchesSlotTargetKey(std::string_view slotName) const {
    // An ad without a key matches no slot here, the opposite of matchesSlotName, where an ad
    // without names matches every slot.
    if (slotName.empty() || !slotTargetKey || slotTargetKey->empty()) return false;
    return platform::EqualsIgnoringCase(slotName, *slotTargetKey);
}

bool MMCachedAd::matchesSlotName(std::string_view slotName) const {
    // The names are a restriction: an ad that lists none fits anywhere, and a slot without a name
    // is not held to the list.
    if (slotName.empty() || !slotTargetNames || slotTargetNames->empty()) return true;
    // Both dictionary readers store the names in lower case, so only the slot's side needs
    // lowering before the exact comparison.
    const std::string lower = platform::ToLower(slotName);
    for (const auto& name : *slotTargetNames) {
        if (name == lower) return true;
    }
    return false;
}

void MMCachedAd::decodePicture() {
    // Calling again is harmless: a picture already there is kept until readImage brings new bytes
    // and clears it.
    if (image || !imageData || imageData->length() == 0) return;
    // Where it will be drawn is not known yet: at most the screen's pixels.
    image = platform::ui::Image::imageWithDataForScreen(*imageData);
}

void MMCachedAd::readCloseButton() {
    // When no button is wanted or none is named, this returns early and a record read before stays
    // as it was.
    if (!displaysCloseButton || !closeButtonLibID || closeButtonLibID->empty()) return;
    auto record = LuminaCachedCloseButtonDatabase::sharedInstance()
                      .closebuttonWithName(*closeButtonLibID)
                      .value_or(LuminaCachedCloseButton{});
    // A button unknown to the database gets a blank record, which has to be given its name here.
    // The caller thus finds a record even for a button not stored yet.
    record.closebuttonName = *closeButtonLibID;
    // Held as const, so those who share the record cannot change it for one another.
    closeButtonRecord = std::make_shared<const LuminaCachedCloseButton>(std::move(record));
}

// ------------------------------------------------------------------ recording

// The recordings are handed to the store thread (the main loop, where ads
// are shown, never waits for their commits); a failure is logged there.
// Each carries only what it writes.

bool MMCachedAd::recordImpression() {
    // This object's count rises at once, before the store's does, so a test made right afterwards
    // on this copy already sees it.
    ++impressions;
    Tracker().logDebug("Impression Update for Ad:%s Count:%d", Describe(adID).c_str(), impressions);
    // Counted on in the store, not written as this copy's count: another
    // process showing the ad meanwhile keeps its impressions.
    LuminaStoreThread::perform([id = adID.value_or("")] {
        (void)MMCachedAdDatabase::sharedInstance().countImpressionForAdWithID(id);
    });
    // True means the write was handed over, not that it succeeded: the task drops the store's
    // answer.
    return true;
}

bool MMCachedAd::recordImpressionForCap() {
    // A small stand-alone record with only the ID and the size, which is what the cap tests
    // compare besides the time. The task owns it, so this ad may change or go away before the task
    // runs.
    MMCachedAd shown;
    shown.adID = adID;
    shown.width = width;
    shown.height = height;
    // The time is taken here and not inside the task: were the store thread busy, the showing
    // would otherwise be dated too late and stay in the cap's window too long.
    const double at = platform::Clock::now();
    LuminaStoreThread::perform([shown = std::move(shown), at] {
        (void)MMCachedAdDatabase::sharedInstance().saveCapImpressionDataForAd(shown, at);
    });
    return true;
}

bool MMCachedAd::recordSelection() {
    // Set on this object first and then copied, so that memory and store hold the same moment.
    lastDisplayDate = platform::Date::now();
    MMCachedAd selected;
    selected.adID = adID;
    selected.lastDisplayDate = lastDisplayDate;
    LuminaStoreThread::perform([selected = std::move(selected)] {
        (void)MMCachedAdDatabase::sharedInstance().saveSelectionDateForAd(selected);
    });
    return true;
}

}  // namespace lumina
