/*
 * Writes a date as local-time text to the minute and reads that form back. The two functions share
 * no state, but must change together: what one prints the other has to accept. Seconds are lost on
 * the way.
 */
#include "radio/ShortDateTimeFormat.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace radio {

std::string FormatShortDateTime(platform::Date date) {
    // Rounds down, also before 1970, where a plain cast would round towards zero.
    const std::time_t t = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm tm{};
    localtime_r(&t, &tm);
    int hour12 = tm.tm_hour % 12;
    if (hour12 == 0) hour12 = 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/%d/%02d, %d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100,
                  hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

std::optional<platform::Date> ParseShortDateTime(std::string_view text) {
    const std::string s(text);
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, consumed = 0;
    char meridiem[3] = {};
    if (std::sscanf(s.c_str(), "%d/%d/%d, %d:%d %2[AMP]%n", &month, &day, &year, &hour, &minute, meridiem,
                    &consumed) != 6) {
        return std::nullopt;
    }
    // Refuses trailing text: %n gave the count of characters read.
    if (static_cast<std::size_t>(consumed) != s.size()) return std::nullopt;
    const std::string m(meridiem);
    if ((m != "AM" && m != "PM") || month < 1 || month > 12 || day < 1 || day > 31 || year < 0 ||
        year > 99 || hour < 1 || hour > 12 || minute < 0 || minute > 59) {
        return std::nullopt;
    }
    std::tm tm{};
    // Two digits mean 2000 to 2099.
    tm.tm_year = 2000 + year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // 12 AM becomes 0, 12 PM 12 and 8 PM 20.
    tm.tm_hour = (hour % 12) + (m == "PM" ? 12 : 0);
    tm.tm_min = minute;
    // Lets mktime decide whether summer time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(t));
}

}  // namespace radio
