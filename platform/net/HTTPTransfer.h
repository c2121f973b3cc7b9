#pragma once
// Internal to platform/net: one request and its answer on libcurl, run on the
// calling thread, without following redirects (the loaders decide on them).
// The time-out is an idle time-out, as the platform's is: the transfer fails
// when nothing moves for the request's time-out interval, so an endless body
// keeps streaming as long as bytes keep coming.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace platform::net {

class HTTPTransfer {
public:
    // Sets up the transfer library once per process (perform() does it too).
    static void initializeLibrary();

    explicit HTTPTransfer(URLRequest request);
    ~HTTPTransfer();
    HTTPTransfer(const HTTPTransfer&) = delete;
    HTTPTransfer& operator=(const HTTPTransfer&) = delete;

    // Called on the thread running perform(). onResponse comes once, before
    // any data (informational 1xx heads are skipped).
    std::function<void(const URLResponse&)> onResponse;
    std::function<void(const std::uint8_t* bytes, std::size_t length)> onData;
    // While it answers true, receiving pauses (and the idle clock stops);
    // call wake() when it may have turned false.
    std::function<bool()> isBackedUp;

    // Runs the exchange to its end: nothing on success, else the error
    // (kURLErrorCancelled after cancel()).
    std::optional<Error> perform();
    // From any thread: perform() returns soon with the cancelled error.
    void cancel();
    // From any thread: makes perform() look at isBackedUp() again.
    void wake();

    const std::optional<URLResponse>& response() const { return response_; }

private:
    struct Impl;
    URLRequest request_;
    std::optional<URLResponse> response_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
