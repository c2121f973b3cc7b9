#pragma once
// One HTTP cookie, and the conversions between cookies and header fields
// (Set-Cookie of an answer, Cookie of a request).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URL.h"

namespace platform::net {

class HTTPCookie {
public:
    // A domain that starts with "." also matches its sub-domains; otherwise
    // the cookie goes to that host only. No expiry: a session cookie.
    HTTPCookie(std::string name, std::string value, std::string domain, std::string path = "/",
               std::optional<Date> expiresDate = std::nullopt, bool secure = false,
               bool httpOnly = false);

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    const std::string& domain() const { return domain_; }
    const std::string& path() const { return path_; }
    const std::optional<Date>& expiresDate() const { return expires_; }
    bool isSessionOnly() const { return !expires_.has_value(); }
    bool isSecure() const { return secure_; }
    bool isHTTPOnly() const { return httpOnly_; }
    bool isHostOnly() const { return !domain_.starts_with("."); }

    // Expired at `now` (seconds since 1970, platform::Clock time).
    bool isExpired(double now) const;
    // Whether the cookie goes with a request for `url`: domain, path and
    // the secure flag (only over https); expiry is not looked at.
    bool matchesURL(const URL& url) const;
    // Same name, domain and path: one replaces the other in a store.
    bool sameIdentity(const HTTPCookie& other) const;

    // The cookies that the Set-Cookie fields of an answer from `url` set
    // (RFC 6265 rules: a Domain the host does not match, or a public suffix
    // such as "com" or "co.uk" unless it is the host itself, is refused; the
    // default path is the request path's folder; dates in any of the usual
    // spellings, two-digit years 70-99 being 19xx and 00-69 20xx; a Max-Age
    // that is not a whole number is ignored, and Max-Age wins over Expires).
    // An expired cookie is answered too: storing it deletes the stored one.
    static std::vector<HTTPCookie> cookiesWithResponseHeaderFields(const HTTPHeaderFields& fields,
                                                                   const URL& url);
    // One Set-Cookie value; nothing when it is malformed or refused.
    static std::optional<HTTPCookie> parseSetCookie(std::string_view line, const URL& url);
    // {"Cookie": "a=1; b=2"}, or no field for no cookies.
    static HTTPHeaderFields requestHeaderFieldsWithCookies(const std::vector<HTTPCookie>& cookies);

    bool operator==(const HTTPCookie&) const = default;

private:
    std::string name_;
    std::string value_;
    std::string domain_;
    std::string path_;
    std::optional<Date> expires_;
    bool secure_ = false;
    bool httpOnly_ = false;
};

}  // namespace platform::net
