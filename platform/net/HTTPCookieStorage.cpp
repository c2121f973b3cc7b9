/*
 * Keeps cookies in one vector guarded by a mutex, in the order they were first stored. Cookies
 * from responses, scripts and direct callers all end up in store(), which refuses, deletes,
 * replaces or appends. Lookups hand out copies made under the lock, so callers hold no references
 * into the vector. Methods ending in "Locked" expect the mutex to be held; it is not recursive, so
 * a method that calls another locking one takes no lock itself.
 */
#include "platform/net/HTTPCookieStorage.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace platform::net {

HTTPCookieStorage& HTTPCookieStorage::shared() {
    // Never destroyed: a transfer still running while the process exits may
    // use it.
    static auto* storage = new HTTPCookieStorage;
    return *storage;
}

// Can be const because entries_ is mutable, which lets cookies() drop expired entries while
// reading.
void HTTPCookieStorage::purgeExpiredLocked(double now) const {
    std::erase_if(entries_, [now](const Entry& e) { return e.cookie.isExpired(now); });
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) { store(cookie, false); }

bool HTTPCookieStorage::setCookieFromScript(const HTTPCookie& cookie) { return store(cookie, true); }

bool HTTPCookieStorage::store(const HTTPCookie& cookie, bool fromScript) {
    if (fromScript && cookie.isHTTPOnly()) return false;
    std::lock_guard lock(mutex_);
    // Read once, so that the checks below and the purge agree on what has expired.
    const double now = Clock::now();
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.cookie.sameIdentity(cookie); });
    // Must come before the deletion below, or a script could remove a stored HttpOnly cookie by
    // sending an expired one. An HttpOnly cookie that has itself expired no longer blocks.
    if (fromScript && it != entries_.end() && it->cookie.isHTTPOnly() && !it->cookie.isExpired(now)) return false;
    // Counts as taken even when there was nothing to delete.
    if (cookie.isExpired(now)) {
        if (it != entries_.end()) entries_.erase(it);
        return true;
    }
    if (it != entries_.end()) {
        // A replaced cookie keeps its place (its creation time) as RFC 6265 asks.
        it->cookie = cookie;
    } else {
        // Erases from entries_ and so invalidates iterators; `it` is not used after this.
        makeRoomLocked(cookie, now);
        entries_.push_back(Entry{cookie, ++sequence_});
    }
    return true;
}

void HTTPCookieStorage::makeRoomLocked(const HTTPCookie& cookie, double now) {
    const auto sameDomain = [&](const Entry& e) { return EqualsIgnoringCase(e.cookie.domain(), cookie.domain()); };
    if (entries_.size() < kMaximumCookies &&
        static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), sameDomain)) <
            kMaximumCookiesPerDomain)
        return;
    // Purging scans the whole store, so it waits until a bound is reached. Both counts are then
    // taken afresh, since the purge may have freed enough room.
    purgeExpiredLocked(now);
    // Entries stay in the order they were made (a replaced cookie keeps its
    // place), so the first found is the oldest.
    if (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), sameDomain)) >=
        kMaximumCookiesPerDomain)
        entries_.erase(std::find_if(entries_.begin(), entries_.end(), sameDomain));
    // With 3000 entries, 50 of them in this domain, the step above already leaves 2999 and nothing
    // more goes. One removal is enough, as the store grows by one entry at a time.
    if (entries_.size() >= kMaximumCookies) entries_.erase(entries_.begin());
}

void HTTPCookieStorage::setCookies(const std::vector<HTTPCookie>& cookies, const URL& url) {
    for (const auto& cookie : cookies) {
        // The host must lie within the cookie's domain (path and scheme aside).
        HTTPCookie probe(cookie.name(), cookie.value(), cookie.domain(), "/");
        // The probe has path "/" and no secure flag, so matching it against a plain http root URL
        // tests the domain alone. Otherwise a secure cookie, or one for a deeper path, would be
        // dropped here.
        const URL hostOnly = URL::compose("http", url.host(), std::nullopt, "/").value_or(URL());
        if (!probe.matchesURL(hostOnly)) continue;
        // Locks for each cookie separately, so other threads may see part of the batch.
        setCookie(cookie);
    }
}

void HTTPCookieStorage::storeCookiesFromResponseHeaders(const HTTPHeaderFields& fields,
                                                        const URL& url) {
    if (!fields.contains("Set-Cookie")) return;
    setCookies(HTTPCookie::cookiesWithResponseHeaderFields(fields, url), url);
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
    std::lock_guard lock(mutex_);
    purgeExpiredLocked(Clock::now());
    std::vector<HTTPCookie> out;
    for (const auto& e : entries_) out.push_back(e.cookie);
    return out;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL& url) const {
    std::lock_guard lock(mutex_);
    const double now = Clock::now();
    // Pointers into entries_ stay valid because the lock is held until the copies are made.
    // Expired entries are skipped here, not erased.
    std::vector<const Entry*> matching;
    for (const auto& e : entries_)
        if (!e.cookie.isExpired(now) && e.cookie.matchesURL(url)) matching.push_back(&e);
    std::stable_sort(matching.begin(), matching.end(), [](const Entry* a, const Entry* b) {
        if (a->cookie.path().size() != b->cookie.path().size())
            return a->cookie.path().size() > b->cookie.path().size();
        return a->created < b->created;
    });
    std::vector<HTTPCookie> out;
    for (const Entry* e : matching) out.push_back(e->cookie);
    return out;
}

std::optional<std::string> HTTPCookieStorage::cookieHeaderForURL(const URL& url) const {
    return HTTPCookie::requestHeaderFieldsWithCookies(cookiesForURL(url)).value("Cookie");
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.cookie.sameIdentity(cookie); });
}

void HTTPCookieStorage::deleteAllCookies() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace platform::net
