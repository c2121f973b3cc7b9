// Numbers a server or a stored file sends, narrowed as the ad clients narrow
// them: `platform::SaturatingCast` from a double, from text and from a
// `platform::Value`, and the Vireo interstitial's "<width>X<height>" box.
// Checks: a double clamps to the target's ends and is otherwise cut toward
// zero; the text of a finite double reads as that double does; a Value
// narrows as its number does; the box is the usual 300 x 250 or whole points
// from 1 to 4096 a side. A wrap, a trap of UBSan's or a box out of range is a
// crash here.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Value.h"

namespace {

// What narrowing `value` to To must give.
template <class To>
To Expected(double value) {
    if (std::isnan(value)) return To(0);
    const long double v = std::trunc(static_cast<long double>(value));
    if (v >= static_cast<long double>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    if (v <= static_cast<long double>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    return static_cast<To>(v);
}

template <class To>
void CheckDouble(double value) {
    if (platform::SaturatingCast<To>(value) != Expected<To>(value)) fuzz::violated("a double narrowed wrongly");
    if (platform::SaturatingCast<To>(platform::Value(value), To(7)) != Expected<To>(value))
        fuzz::violated("a number value narrowed otherwise than its double");
    if (!std::isfinite(value)) return;
    // The server's text of the same number: "%.17g" is read back exactly.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    if (platform::SaturatingCast<To>(std::string_view(text)) != Expected<To>(value))
        fuzz::violated("the text of a double narrowed otherwise than the double");
}

template <class To>
void CheckText(std::string_view text) {
    // Any text narrows to something in range (the type sees to that); what
    // matters is that it never traps, and that it agrees with its Value.
    const To direct = platform::SaturatingCast<To>(text);
    if (platform::SaturatingCast<To>(platform::Value(std::string(text)), To(0)) != direct)
        fuzz::violated("a text value narrowed otherwise than its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        CheckDouble<int>(value);
        CheckDouble<unsigned>(value);
        CheckDouble<std::int64_t>(value);
        CheckDouble<std::uint8_t>(value);
    }
    const std::string_view text = fuzz::text(data, size);
    CheckText<int>(text);
    CheckText<unsigned>(text);
    CheckText<std::int64_t>(text);
    CheckText<std::uint64_t>(text);

    const auto box =
        vireo::AnalyticsNVIRAds::interstitialSize(platform::Value::dict({{"size", std::string(text)}}));
    const bool usual = box.width == 300 && box.height == 250;
    const bool sane = box.width >= 1 && box.width <= 4096 && box.height >= 1 && box.height <= 4096 &&
                      box.width == std::trunc(box.width) && box.height == std::trunc(box.height);
    if (!usual && !sane) fuzz::violated("an interstitial box out of range");
    return 0;
}
