/*
 * Builds query text from a map of pairs and a few device values, keeping no state between calls.
 * The tail walks the map in key order, puts each pair through the check against a fixed table, and
 * escapes those that pass. A dotted-version comparison then settles the last parameter.
 */
#include "ads/meridian/MMRequestParameters.h"

#include <cstdlib>

#include "ads/meridian/MMDeviceValues.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Device.h"

namespace ads::meridian {

namespace {

// Built on the first call and kept until the program exits, so a pointer to one of its lists stays
// valid for callers.
const std::map<std::string, std::vector<std::string>>& RestrictedKeys() {
    static const std::map<std::string, std::vector<std::string>> keys{
        {"gender", {"male", "female", "unknown"}},
        {"marital", {"single", "married", "divorced", "swinger", "relationship", "engaged"}},
        {"ethnicity",
         {"hispanic", "africanamerican", "asian", "indian", "middleeastern", "nativeamerican", "pacificislander",
          "white", "other"}},
        {"orientation", {"straight", "bisexual", "notsure", "gay"}},
    };
    return keys;
}

// Text after a part's leading digits is ignored and a part with none counts as 0, so "4.2b1" gives
// 4, 2.
std::vector<long> VersionNumbers(const std::string& version) {
    std::vector<long> numbers;
    for (const auto& part : platform::Split(version, ".")) numbers.push_back(std::strtol(part.c_str(), nullptr, 10));
    return numbers;
}

}  // namespace

const std::vector<std::string>* MMRequestParameters::allowedValues(const std::string& key) {
    const auto& keys = RestrictedKeys();
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
}

// The match is exact, case included: "Male" is refused for "gender". A key outside the table
// passes with any value, even an empty one.
std::optional<std::string> MMRequestParameters::invalidReason(const std::string& key, const std::string& value) {
    const auto* allowed = allowedValues(key);
    if (!allowed) return std::nullopt;
    for (const auto& candidate : *allowed) {
        if (candidate == value) return std::nullopt;
    }
    std::string joined;
    for (const auto& candidate : *allowed) joined += (joined.empty() ? "" : ",") + candidate;
    return "The key provided " + key + " must have one of the following value " + joined;
}

std::string MMRequestParameters::tail(const MMMetaData& metaData, bool videoAllowed) {
    std::string text;
    for (const auto& [key, value] : metaData) {
        if (auto reason = invalidReason(key, value)) {
            platform::Log("MMSDK: Invalid Meta Data: " + *reason);
            continue;
        }
        text += "&" + MMDeviceValues::urlEncode(key) + "=" + MMDeviceValues::urlEncode(value);
    }
    text += videoAllowed ? "&video=true" : "&video=false";
    text += "&language=" + MMDeviceValues::urlEncode(MMDeviceValues::languageCode()) +
            "&country=" + MMDeviceValues::urlEncode(MMDeviceValues::countryCode());
    // Version 3.2 itself is not lower, so it gets true; 3.1.3 gets false, decided at the second
    // part (1 < 2).
    text += versionIsLower(MMDeviceValues::deviceSystemVersion(), "3.2") ? "&cachedvideo=false" : "&cachedvideo=true";
    return text;
}

bool MMRequestParameters::versionIsLower(const std::string& version, const std::string& than) {
    const auto a = VersionNumbers(version);
    const auto b = VersionNumbers(than);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // A missing part counts as 0, so "3.2" and "3.2.0" are equal and neither is lower.
        const long x = i < a.size() ? a[i] : 0;
        const long y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

}  // namespace ads::meridian
