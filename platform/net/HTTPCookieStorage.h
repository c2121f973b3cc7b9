#pragma once
// The process's shared cookie store. Thread-safe: loads on worker threads
// read and fill it too.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/HTTPCookie.h"

namespace platform::net {

class HTTPCookieStorage {
public:
    // Servers choose how many cookies they set, and every request and every
    // page's cookie lookup (on the main loop too) goes through them all: a
    // new cookie past either bound pushes out the oldest of its domain, or
    // else the oldest of all (what has expired goes first). RFC 6265 asks
    // for at least these many.
    static constexpr std::size_t kMaximumCookiesPerDomain = 50;
    static constexpr std::size_t kMaximumCookies = 3000;

    static HTTPCookieStorage& shared();

    // Stores the cookie, replacing one of the same name, domain and path; an
    // expired cookie only removes that one.
    void setCookie(const HTTPCookie& cookie);
    // The same for a cookie a page's script sets (document.cookie), which
    // may not touch what it cannot read: an HttpOnly cookie is refused, and
    // so is one that would replace or delete a stored HttpOnly cookie
    // (RFC 6265, 5.3). Answers whether it was taken.
    bool setCookieFromScript(const HTTPCookie& cookie);
    // Stores the cookies set by an answer from `url` (those that do not match
    // the URL's host are ignored).
    void setCookies(const std::vector<HTTPCookie>& cookies, const URL& url);
    // Parses and stores the Set-Cookie fields of an answer from `url`.
    void storeCookiesFromResponseHeaders(const HTTPHeaderFields& fields, const URL& url);

    // Every cookie that has not expired, oldest first.
    std::vector<HTTPCookie> cookies() const;
    // The cookies to send with a request for `url`: longer paths first, then
    // older first.
    std::vector<HTTPCookie> cookiesForURL(const URL& url) const;
    // The Cookie field for `url`, or nothing when no cookie goes with it.
    std::optional<std::string> cookieHeaderForURL(const URL& url) const;

    void deleteCookie(const HTTPCookie& cookie);
    void deleteAllCookies();

private:
    HTTPCookieStorage() = default;
    struct Entry {
        HTTPCookie cookie;
        std::uint64_t created;
    };
    void purgeExpiredLocked(double now) const;
    // Before a new cookie goes in: keeps both bounds.
    void makeRoomLocked(const HTTPCookie& cookie, double now);
    bool store(const HTTPCookie& cookie, bool fromScript);
    mutable std::mutex mutex_;
    mutable std::vector<Entry> entries_;
    std::uint64_t sequence_ = 0;
};

}  // namespace platform::net
