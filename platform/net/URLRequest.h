#pragma once
// An HTTP request: address, method, header fields, body, time-out, cache
// policy, whether the shared cookie store takes part, and the bounds of its
// transfer.
//
// Every transfer is bounded by default, whoever loads it (asynchronous,
// synchronous or streaming load), so that a server that trickles a byte
// every few seconds or never stops sending cannot hold a client for ever:
// - the idle time-out (timeoutInterval): nothing moves for that long;
// - an overall deadline (transferDeadline), counted on platform::Clock
//   (manual time in tests) from the start of each hop (a redirect starts a
//   new hop): by default max(t, min(2 t, 120 s)) for an idle time-out t, so
//   60 s gives 120 s and 10 s gives 20 s;
// - a body limit (maximumBodyLength), 16 MiB by default, counted on the
//   decoded body; a head that declares a longer Content-Length is refused
//   before any body is read.
// A passed deadline fails the load with kURLErrorTimedOut, a body over its
// limit with kURLErrorDataLengthExceedsMaximum (both in the URL error
// domain). A loader that truly streams (live audio) says so by name with
// setBodyPolicy(URLBodyPolicy::Streaming): then only the idle time-out
// applies, unless it also sets a deadline or a limit itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URL.h"

namespace platform::net {

// The platform's cache policies. This system keeps no URL cache, so every
// policy loads from the network; the value is kept for callers that read it.
enum class URLCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
    ReloadRevalidatingCacheData = 5,
};

// Whether a transfer has an end: Bounded (the default) gets the default
// deadline and body limit; Streaming (an endless live stream, by name) gets
// neither.
enum class URLBodyPolicy { Bounded, Streaming };

class URLRequest {
public:
    // The platform's default time-out in seconds.
    static constexpr double kDefaultTimeoutInterval = 60.0;
    // The default overall deadline is this multiple of the idle time-out...
    static constexpr double kDefaultDeadlineMultiple = 2.0;
    // ...and at most this many seconds (unless the idle time-out is longer).
    static constexpr double kMaximumDefaultDeadline = 120.0;
    // The default body limit of a bounded transfer.
    static constexpr std::size_t kDefaultMaximumBodyLength = 16u * 1024 * 1024;

    URLRequest() = default;
    explicit URLRequest(URL url, URLCachePolicy cachePolicy = URLCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval);
    // Parses `url`; an invalid text gives a request with an empty URL, which
    // fails to load with the bad-URL error.
    explicit URLRequest(std::string_view url,
                        URLCachePolicy cachePolicy = URLCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval);

    const URL& url() const { return url_; }
    void setURL(URL url) { url_ = std::move(url); }

    // "GET" unless set.
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
    void setAllHTTPHeaderFields(HTTPHeaderFields headers) { headers_ = std::move(headers); }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
        return headers_.value(field);
    }
    // Replaces the field (a null value removes it).
    void setValue(std::optional<std::string_view> value, std::string_view field);
    // Adds to the field: its value becomes "old, value".
    void addValue(std::string_view value, std::string_view field);

    const Data& httpBody() const { return body_; }
    void setHTTPBody(Data body) { body_ = std::move(body); }

    // Seconds the connection may stay idle (connecting, or waiting for bytes)
    // before it fails with the time-out error.
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double seconds) { timeout_ = seconds; }

    URLBodyPolicy bodyPolicy() const { return bodyPolicy_; }
    void setBodyPolicy(URLBodyPolicy policy) { bodyPolicy_ = policy; }

    // Seconds the whole transfer of one hop may take: the value set, or the
    // default above (none for a Streaming request). 0 means no deadline.
    double transferDeadline() const;
    // A positive value overrides the default; 0 goes back to it.
    void setTransferDeadline(double seconds) { deadline_ = seconds; }

    // The longest body accepted: the value set, or kDefaultMaximumBodyLength
    // (none for a Streaming request). 0 means no limit.
    std::size_t maximumBodyLength() const;
    // A positive value overrides the default; 0 goes back to it.
    void setMaximumBodyLength(std::size_t bytes) { maximumBody_ = bytes; }

    URLCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLCachePolicy policy) { cachePolicy_ = policy; }

    // On: cookies of the shared store go with the request, and cookies the
    // answer sets (redirects included) are stored. On by default.
    bool httpShouldHandleCookies() const { return handleCookies_; }
    void setHTTPShouldHandleCookies(bool on) { handleCookies_ = on; }

private:
    URL url_;
    std::string method_ = "GET";
    HTTPHeaderFields headers_;
    Data body_;
    double timeout_ = kDefaultTimeoutInterval;
    URLCachePolicy cachePolicy_ = URLCachePolicy::UseProtocolCachePolicy;
    bool handleCookies_ = true;
    URLBodyPolicy bodyPolicy_ = URLBodyPolicy::Bounded;
    double deadline_ = 0;       // 0: the default
    std::size_t maximumBody_ = 0;  // 0: the default
};

}  // namespace platform::net
