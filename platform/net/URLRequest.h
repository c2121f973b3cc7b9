#pragma once
// An HTTP request: address, method, header fields, body, time-out, cache
// policy and whether the shared cookie store takes part.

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

class URLRequest {
public:
    // The platform's default time-out in seconds.
    static constexpr double kDefaultTimeoutInterval = 60.0;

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
};

}  // namespace platform::net
