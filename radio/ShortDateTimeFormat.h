#pragma once
// Dates as the user reads them: short date and short time in the local time
// zone, to the minute ("1/15/27, 8:00 AM"). The skip store saves skip expiry
// times in this form and reads them back with the same rules.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"

namespace radio {

std::string FormatShortDateTime(platform::Date date);
// Nothing when the text is not in that form.
std::optional<platform::Date> ParseShortDateTime(std::string_view text);

}  // namespace radio
