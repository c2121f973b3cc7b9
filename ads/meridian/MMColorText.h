#pragma once
// The client's one reading of a colour text, used for the video buttons'
// colours and for the bar and border colours an HTML ad answers:
// "r,g,b,a" or "r,g,b" (parts 0 to 1), or a single "#RRGGBB" / "RRGGBB"
// (trimmed, any case). A single text of five characters or fewer, or not six
// digits once its "#" is off, gives black; two or more than four parts give
// none. The two readers differ only in the details below.

#include <optional>
#include <string_view>

#include "platform/ui/Color.h"

namespace ads::meridian {

struct MMColorTextReading {
    // Characters trimmed off both ends of a single text.
    std::string_view blanks;
    // A single text with a character that is not a hex digit: reading stops
    // there (true), or the colour is black (false).
    bool stopAtNonHexDigit = false;
};

std::optional<platform::ui::Color> MMColorFromText(std::string_view text, const MMColorTextReading& reading);

}  // namespace ads::meridian
