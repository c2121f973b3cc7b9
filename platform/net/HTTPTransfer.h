#pragma once
// Internal to platform/net: one request and its answer on libcurl, run on the
// calling thread, without following redirects (the loaders decide on them).
// Three bounds, as URLRequest.h says: the idle time-out (nothing moves for
// the request's time-out interval) and the overall deadline
// (request.transferDeadline()), both on platform::Clock, so that a test in
// manual time ends a stalled or trickled transfer by advancing the clock
// (data arriving starts the idle time afresh), and the body limit
// (request.maximumBodyLength(), the decoded body; a longer declared
// Content-Length is refused at the head, before onResponse). They fail with
// kURLErrorTimedOut, kURLErrorTimedOut and kURLErrorDataLengthExceedsMaximum.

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
    // The most bytes all heads of one answer may take (a head that goes on
    // past it fails with kURLErrorBadServerResponse): a server must not make
    // one answer's fields, parsed here and copied whole to the main loop,
    // any size it likes.
    static constexpr std::size_t kMaximumHeadLength = 256 * 1024;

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
