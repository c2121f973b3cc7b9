#pragma once
// The tail of a Meridian ad request's query: the publisher's meta data,
// checked against the values the server accepts for four keys, then the
// fixed keys on video, locale and video caching.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ads::meridian {

using MMMetaData = std::map<std::string, std::string>;

struct MMRequestParameters {
    // The allowed values of a restricted key ("gender", "marital",
    // "ethnicity", "orientation"); nothing for a free-valued key.
    static const std::vector<std::string>* allowedValues(const std::string& key);
    // The reason a pair is refused, nothing when it passes.
    static std::optional<std::string> invalidReason(const std::string& key, const std::string& value);

    // "&key=value" for each pair in order, "&video=...", "&language=..&country=..",
    // "&cachedvideo=...". Each key and value is escaped on its own, so an "&"
    // or "=" inside a value ("R&B") stays part of it. A refused pair is
    // left out and logged ("MMSDK: Invalid Meta Data: ..."): the server
    // would refuse the request, and a publisher's typo must not cost the ad.
    static std::string tail(const MMMetaData& metaData, bool videoAllowed);

    // A numeric comparison of dotted versions: "3.10" is above "3.2".
    static bool versionIsLower(const std::string& version, const std::string& than);
};

}  // namespace ads::meridian
