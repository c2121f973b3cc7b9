/*
 * Turns a colour text into a Color by counting its comma-separated parts: three or four are read
 * as components, one goes through trimming, upper-casing and a hex reading. MMHTMLAd passes its
 * page's colour answers through here.
 */
#include "ads/meridian/MMColorText.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/Text.h"

namespace ads::meridian {

std::optional<platform::ui::Color> MMColorFromText(std::string_view text, const MMColorTextReading& reading) {
    using platform::ui::Color;
    const auto parts = platform::Split(text, ",");
    // strtod reads a part that holds no number as 0, so "1,x,0" gives pure red.
    const auto part = [&parts](std::size_t i) { return std::strtod(parts[i].c_str(), nullptr); };
    if (parts.size() == 4) return Color::colorWithRed(part(0), part(1), part(2), part(3));
    if (parts.size() == 3) return Color::colorWithRed(part(0), part(1), part(2), 1.0);
    if (parts.size() != 1) return std::nullopt;

    const auto first = text.find_first_not_of(reading.blanks);
    std::string hex = first == std::string_view::npos
                          ? std::string()
                          : std::string(text.substr(first, text.find_last_not_of(reading.blanks) - first + 1));
    hex = platform::ToUpper(hex);
    // The "#" still counts here: "#12345" passes with six characters and turns black at the exact
    // length test below.
    if (hex.size() <= 5) return Color::blackColor();
    if (hex[0] == '#') hex.erase(0, 1);
    if (hex.size() != 6) return Color::blackColor();
    unsigned long rgb = 0;
    // "FF8000" gives 1.0, 0.502 and 0. Stopping early keeps the digits read so far without
    // shifting them: "12G456" leaves 0x12, a blue of 18/255.
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            if (!reading.stopAtNonHexDigit) return Color::blackColor();
            break;
        }
        rgb = rgb * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return Color::colorWithRed(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0);
}

}  // namespace ads::meridian
