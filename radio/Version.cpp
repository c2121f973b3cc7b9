/*
 * Splits a dotted version string on demand and compares two of them number by number.
 */
#include "radio/Version.h"

#include "platform/foundation/Text.h"

namespace radio {

Version::Version(std::string version) : version_(std::move(version)) {}

// For "2.10.1", Component(1) skips one dot and reads "10"; Component(3) runs out of dots and gives
// -1.
int Version::Component(int n) const {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        const auto dot = version_.find('.', start);
        if (dot == std::string::npos) return -1;
        start = dot + 1;
    }
    const auto end = version_.find('.', start);
    const std::string part = version_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.size() > 31) return -1;
    return static_cast<int>(platform::ParseLeadingInt(part));
}

// The first differing part decides, as a number: 1.10 is newer than 1.9. A missing part is -1, so
// 1.2.0 counts as newer than 1.2.
bool Version::isGreater(const Version& other) const {
    for (int i = 0; i < 4; ++i) {
        const int mine = Component(i);
        const int theirs = other.Component(i);
        if (theirs != mine) return theirs > mine;
    }
    return false;
}

}  // namespace radio
