#include "platform/net/HTTPCookie.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace platform::net {

namespace {

// --- cookie dates (RFC 6265, 5.1.1) ---

bool isDateDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `minDigits` to `maxDigits` digits at the start of `token`, which must
// end there or go on with a non-digit.
std::optional<int> leadingNumber(std::string_view token, std::size_t minDigits, std::size_t maxDigits,
                                 std::size_t* used = nullptr) {
    std::size_t n = 0;
    int value = 0;
    while (n < token.size() && isDigit(token[n])) {
        if (n == maxDigits) return std::nullopt;
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    if (n < minDigits) return std::nullopt;
    if (used) *used = n;
    return value;
}

// "hh:mm:ss", each part one or two digits, then nothing or a non-digit.
bool parseTime(std::string_view token, int& hour, int& minute, int& second) {
    int* parts[] = {&hour, &minute, &second};
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        auto value = leadingNumber(token, 1, 2, &used);
        if (!value) return false;
        *parts[i] = *value;
        token.remove_prefix(used);
        if (i < 2) {
            if (token.empty() || token[0] != ':') return false;
            token.remove_prefix(1);
        }
    }
    return true;
}

std::optional<int> monthOf(std::string_view token) {
    static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return std::nullopt;
    const std::string prefix = ToLower(token.substr(0, 3));
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (prefix == kMonths[i]) return static_cast<int>(i) + 1;
    return std::nullopt;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A cookie date in whatever of the usual spellings servers send; seconds
// since 1970 (UTC), or nothing when it names no real moment.
std::optional<double> parseCookieDate(std::string_view text) {
    std::optional<int> day, month, year;
    bool haveTime = false;
    int hour = 0, minute = 0, second = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDateDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t end = i;
        while (end < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view token = text.substr(i, end - i);
        i = end;
        if (token.empty()) continue;
        if (!haveTime && parseTime(token, hour, minute, second)) {
            haveTime = true;
            continue;
        }
        if (!day && (day = leadingNumber(token, 1, 2))) continue;
        if (!month && (month = monthOf(token))) continue;
        if (!year) year = leadingNumber(token, 2, 4);
    }
    if (!day || !month || !year || !haveTime) return std::nullopt;
    // Two-digit years: 70 to 99 are 1970 to 1999, 0 to 69 are 2000 to 2069.
    if (*year >= 70 && *year <= 99) *year += 1900;
    else if (*year >= 0 && *year <= 69) *year += 2000;
    if (*year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (*day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    return static_cast<double>(daysFromCivil(*year, *month, *day)) * 86400.0 + hour * 3600.0 + minute * 60.0 +
           second;
}

// A Max-Age value: digits, perhaps after a "-"; anything else makes the
// attribute count for nothing.
std::optional<double> parseMaxAge(std::string_view text) {
    const bool negative = text.starts_with("-");
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double seconds = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        // Beyond a few thousand years the exact count no longer matters.
        if (seconds < 1e15) seconds = seconds * 10 + (c - '0');
    }
    return negative ? -seconds : seconds;
}

// Whether cookies may not be set for the whole of `domain`: a public
// suffix ("com", "co.uk"), where any site could set cookies for every
// other. Without the public suffix list, any domain without a dot.
bool isPublicSuffix(const std::string& domain) {
    static const psl_ctx_t* list = psl_latest(nullptr);  // never freed: read during exit
    if (!list) list = psl_builtin();
    if (!list) return domain.find('.') == std::string::npos;
    return psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY) != 0;
}

bool isIPAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// RFC 6265, 5.1.3.
bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.' && !isIPAddress(host);
}

// RFC 6265, 5.1.4.
std::string defaultPath(const URL& url) {
    const std::string& path = url.encodedPath();
    if (path.empty() || path[0] != '/') return "/";
    const auto slash = path.rfind('/');
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    return cookiePath.ends_with("/") || requestPath[cookiePath.size()] == '/';
}

std::string requestPath(const URL& url) {
    const std::string& path = url.encodedPath();
    return path.empty() ? "/" : path;
}

// A Set-Cookie field received as one text with several cookies joined by
// ", " (as the platform joins repeated fields) is split where a new
// "name=" starts, but not inside an Expires date ("Expires=Wed, 09 Jun ...").
// A comma without a space after it belongs to the value: "c=a,b=c" is one
// cookie.
std::vector<std::string> splitJoinedSetCookie(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ',') {
            // Inside an expires date when the text since the last ';' is "expires=<day>".
            const auto semi = current.rfind(';');
            std::string attr = ToLower(Trim(semi == std::string::npos ? current : current.substr(semi + 1)));
            const bool inDate = attr.starts_with("expires=") && attr.size() <= 8 + 9;
            // A new cookie starts when spaces, a token and "=" follow before any ';' or ','.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] == ' ') ++j;
            std::size_t k = j;
            while (k < text.size() && text[k] != '=' && text[k] != ';' && text[k] != ',') ++k;
            const bool newCookie = j > i + 1 && k < text.size() && text[k] == '=' && k > j;
            if (!inDate && newCookie) {
                out.push_back(current);
                current.clear();
                i = j;
                continue;
            }
        }
        current.push_back(c);
        ++i;
    }
    if (!Trim(current).empty()) out.push_back(current);
    return out;
}

}  // namespace

HTTPCookie::HTTPCookie(std::string name, std::string value, std::string domain, std::string path,
                       std::optional<Date> expiresDate, bool secure, bool httpOnly)
    : name_(std::move(name)), value_(std::move(value)), domain_(ToLower(domain)),
      path_(path.empty() ? "/" : std::move(path)), expires_(expiresDate), secure_(secure),
      httpOnly_(httpOnly) {}

bool HTTPCookie::isExpired(double now) const {
    return expires_ && expires_->timeIntervalSince1970() <= now;
}

bool HTTPCookie::matchesURL(const URL& url) const {
    const std::string host = ToLower(url.host());
    if (host.empty()) return false;
    if (isHostOnly()) {
        if (host != domain_) return false;
    } else if (!domainMatches(host, domain_.substr(1))) {
        return false;
    }
    if (secure_ && !EqualsIgnoringCase(url.scheme(), "https")) return false;
    return pathMatches(requestPath(url), path_);
}

bool HTTPCookie::sameIdentity(const HTTPCookie& other) const {
    // The leading dot only says whether sub-domains get the cookie too: a
    // host-only "sid" and a "sid" for the whole domain are one cookie, so
    // that neither can stand beside (or shadow) the other.
    auto bare = [](const std::string& domain) {
        return std::string_view(domain).substr(domain.starts_with(".") ? 1 : 0);
    };
    return name_ == other.name_ && bare(domain_) == bare(other.domain_) && path_ == other.path_;
}

std::optional<HTTPCookie> HTTPCookie::parseSetCookie(std::string_view line, const URL& url) {
    const std::string host = ToLower(url.host());
    if (host.empty()) return std::nullopt;
    auto parts = Split(line, ";");
    if (parts.empty()) return std::nullopt;
    const std::string pair = parts[0];
    const auto eq = pair.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string name = Trim(pair.substr(0, eq));
    std::string value = Trim(pair.substr(eq + 1));
    if (name.empty()) return std::nullopt;

    std::optional<Date> expires;
    std::optional<double> maxAge;
    std::string domain;
    std::string path;
    bool secure = false, httpOnly = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string attr = Trim(parts[i]);
        const auto aeq = attr.find('=');
        const std::string key = ToLower(Trim(attr.substr(0, aeq)));
        const std::string val = aeq == std::string::npos ? std::string() : Trim(attr.substr(aeq + 1));
        if (key == "expires") {
            if (auto when = parseCookieDate(val)) expires = Date::fromTimeIntervalSince1970(*when);
        } else if (key == "max-age") {
            if (auto seconds = parseMaxAge(val)) maxAge = seconds;
        } else if (key == "domain") {
            domain = ToLower(val);
            domain.erase(0, std::min(domain.find_first_not_of('.'), domain.size()));
        } else if (key == "path") {
            path = val;
        } else if (key == "secure") {
            secure = true;
        } else if (key == "httponly") {
            httpOnly = true;
        }
    }
    if (maxAge) expires = Date::fromTimeIntervalSince1970(Clock::now() + *maxAge);

    std::string cookieDomain;
    if (domain.empty()) {
        cookieDomain = host;  // host-only
    } else {
        if (!domainMatches(host, domain)) return std::nullopt;
        if (isPublicSuffix(domain)) {
            // A cookie for every site under "co.uk" is refused; a host that is
            // itself such a name gets a cookie of its own.
            if (domain != host) return std::nullopt;
            cookieDomain = host;
        } else {
            cookieDomain = domain == host && isIPAddress(host) ? host : "." + domain;
        }
    }
    if (path.empty() || path[0] != '/') path = defaultPath(url);
    return HTTPCookie(std::move(name), std::move(value), std::move(cookieDomain), std::move(path),
                      expires, secure, httpOnly);
}

std::vector<HTTPCookie> HTTPCookie::cookiesWithResponseHeaderFields(const HTTPHeaderFields& fields,
                                                                   const URL& url) {
    std::vector<HTTPCookie> out;
    for (const auto& value : fields.values("Set-Cookie")) {
        for (const auto& one : splitJoinedSetCookie(value)) {
            if (auto cookie = parseSetCookie(one, url)) out.push_back(std::move(*cookie));
        }
    }
    return out;
}

HTTPHeaderFields HTTPCookie::requestHeaderFieldsWithCookies(const std::vector<HTTPCookie>& cookies) {
    HTTPHeaderFields fields;
    std::string text;
    for (const auto& cookie : cookies) {
        if (!text.empty()) text += "; ";
        text += cookie.name() + "=" + cookie.value();
    }
    if (!text.empty()) fields.set("Cookie", text);
    return fields;
}

}  // namespace platform::net
