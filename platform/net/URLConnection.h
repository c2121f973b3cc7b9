#pragma once
// URL loading: synchronous on the calling thread, or asynchronous with
// delegate callbacks on the main run loop.
//
// An asynchronous connection keeps itself and its delegate alive until it
// finishes, fails or is cancelled, so a caller may drop its reference. After
// cancel() returns (on the main thread) the delegate hears nothing more.
// Redirects are offered to the delegate; the shared cookie store takes part
// unless the request turns it off. Whatever the delegate answers, a redirect
// is followed only to http or https ("file:" and the rest fail with
// kURLErrorUnsupportedURL), and Authorization and a hand-set Cookie field go
// only to the same scheme, host and port.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace platform::net {

class URLConnection;
class HTTPTransfer;

// Lets another thread end a synchronous load early: after cancel() the load
// given this token (the running one and any later one) fails at once with
// kURLErrorCancelled, so the thread waiting on it can be joined.
class SynchronousCancel {
public:
    void cancel();
    bool isCancelled() const;

private:
    friend class URLConnection;
    // Registers the running transfer; false when already cancelled.
    bool attach(HTTPTransfer* transfer);
    void detach();
    mutable std::mutex mutex_;
    HTTPTransfer* transfer_ = nullptr;
    bool cancelled_ = false;
};

// Every callback comes on the main run loop. The defaults do nothing.
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    // Before a request goes out: the first one (no redirect response) and the
    // target of each redirect. Answer the request unchanged (the default),
    // another request, or nothing to refuse it. A refused redirect ends the
    // connection with the redirect answer itself: its response, its body and
    // didFinishLoading. Refusing the first request fails with kURLErrorCancelled.
    virtual std::optional<URLRequest> willSendRequest(URLConnection& connection,
                                                      const URLRequest& request,
                                                      const URLResponse* redirectResponse) {
        return request;
    }
    virtual void didReceiveResponse(URLConnection& connection, const URLResponse& response) {}
    // Bytes as they arrive (any number of calls).
    virtual void didReceiveData(URLConnection& connection, const Data& data) {}
    virtual void didFinishLoading(URLConnection& connection) {}
    virtual void didFailWithError(URLConnection& connection, const Error& error) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // Makes a connection and, by default, starts it at once.
    static std::shared_ptr<URLConnection> connectionWithRequest(
        const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate,
        bool startImmediately = true);
    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    // Starts a connection made with startImmediately = false; later calls do nothing.
    void start();
    // Stops the transfer (the server sees the connection close) and drops the
    // delegate. Call it on the main thread.
    void cancel();

    const URLRequest& originalRequest() const { return original_; }
    // The request being sent: the original, or the last redirect target accepted.
    URLRequest currentRequest() const;

    // Loads on the calling thread, following redirects. Answers the body, or
    // nothing on a transport failure (then `error` says why). Any HTTP status
    // is an answer: a 404 page comes back as data with its response. A body
    // longer than kMaximumSynchronousBodyLength fails with
    // kURLErrorDataLengthExceedsMaximum.
    static std::optional<Data> sendSynchronousRequest(const URLRequest& request,
                                                      URLResponse* response, Error* error);
    // The same, ended early by `cancel` (may be null) from another thread.
    static std::optional<Data> sendSynchronousRequest(const URLRequest& request, URLResponse* response,
                                                      Error* error, SynchronousCancel* cancel);

    // The same, with the body streamed to `onBody` piece by piece as it
    // arrives rather than held whole (so no length limit): for files
    // written as they come. `onBody` answering false ends the load, which
    // then fails with kURLErrorCancelled. True when the load ended with an
    // answer (any status; its head in `response`).
    static bool sendSynchronousRequest(const URLRequest& request, URLResponse* response, Error* error,
                                       SynchronousCancel* cancel,
                                       const std::function<bool(const std::uint8_t*, std::size_t)>& onBody);

    // At most this many redirects are followed; one more fails with
    // kURLErrorHTTPTooManyRedirects.
    static constexpr int kMaximumRedirects = 16;
    // The synchronous loader holds the whole body in memory: no more than this.
    static constexpr std::size_t kMaximumSynchronousBodyLength = 16u * 1024 * 1024;

    struct State;

private:
    // The synchronous load, following redirects: the final answer's body goes
    // to `sink` piece by piece (a redirect's own body is dropped); `onHead`
    // sees the final answer's head first and may refuse the body. A sink or
    // a head that answers false ends the transfer, and the load fails with
    // `refusal`.
    static bool loadSynchronously(const URLRequest& request, URLResponse* response, Error* error,
                                  SynchronousCancel* cancel, const std::function<bool(const URLResponse&)>& onHead,
                                  const std::function<bool(const std::uint8_t*, std::size_t)>& sink, int refusal);
    URLConnection(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate);
    URLRequest original_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::net
