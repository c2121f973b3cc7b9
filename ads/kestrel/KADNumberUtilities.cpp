/*
 * Shortens a number's fixed six-decimal text by stripping characters from its end.
 */
#include "ads/kestrel/KADNumberUtilities.h"

#include "platform/foundation/Log.h"

namespace ads::kestrel {

std::string KADNumberUtilities::stringWithFloat(double value) {
    std::string text = platform::StringWithFormat("%f", value);
    if (text.find('.') == std::string::npos) return text;  // "inf", "nan"
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A tiny negative such as -0.0000001 prints as "-0.000000" and strips down to "-0".
    if (text == "-0") text = "0";
    return text;
}

}  // namespace ads::kestrel
