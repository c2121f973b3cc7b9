#include "platform/net/HTTPCookie.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace platform::net {

namespace {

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
            // A new cookie starts when a token and "=" follow before any ';' or ','.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] == ' ') ++j;
            std::size_t k = j;
            while (k < text.size() && text[k] != '=' && text[k] != ';' && text[k] != ',') ++k;
            const bool newCookie = k < text.size() && text[k] == '=' && k > j;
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
    return name_ == other.name_ && domain_ == other.domain_ && path_ == other.path_;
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
            const time_t when = curl_getdate(val.c_str(), nullptr);
            if (when != -1) expires = Date::fromTimeIntervalSince1970(static_cast<double>(when));
        } else if (key == "max-age") {
            if (!val.empty() && (std::isdigit((unsigned char)val[0]) || val[0] == '-'))
                maxAge = static_cast<double>(ParseLeadingInt(val));
        } else if (key == "domain") {
            domain = ToLower(val);
            while (domain.starts_with(".")) domain.erase(0, 1);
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
        // A bare top domain ("com") would reach every site below it.
        if (domain.find('.') == std::string::npos && domain != host) return std::nullopt;
        cookieDomain = domain == host && isIPAddress(host) ? host : "." + domain;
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
