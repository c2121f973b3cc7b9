#pragma once
// URL loading: synchronous on the calling thread, or asynchronous with
// delegate callbacks on the main run loop.
//
// An asynchronous connection keeps itself and its delegate alive until it
// finishes, fails or is cancelled, so a caller may drop its reference. After
// cancel() returns (on the main thread) the delegate hears nothing more.
// Every transfer is bounded by the request's idle time-out, overall deadline
// and body limit (URLRequest.h): a passed bound ends the connection with
// didFailWithError (kURLErrorTimedOut, kURLErrorDataLengthExceedsMaximum).
// Redirects are offered to the delegate; the shared cookie store takes part
// unless the request turns it off. Whatever the delegate answers, a redirect
// is followed only to http or https ("file:" and the rest fail with
// kURLErrorUnsupportedURL), and Authorization and a hand-set Cookie field go
// only to the same scheme, host and port.

#include <any>
#include <cstddef>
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
    // Bytes as they arrive (any number of calls). Not called when the
    // delegate collects the body (below). Only for a delegate that passes
    // each piece on as it comes (streamsBody) or an answer that stays
    // small: a body grown here is grown on the main loop, so past
    // URLConnection::kMainLoopBodyBytes of one answer a delegate that takes
    // the bytes and neither collects nor streams them fails the main-loop
    // check (AssertOffMainLoop: logged in the program, a failure in tests).
    // This default drops them, which is no growth.
    virtual void didReceiveData(URLConnection& connection, const Data& data);
    // True: didReceiveData hands each piece on (to a file's writer, a
    // stream's parser) or drops it, and grows no body. An endless live
    // stream (URLBodyPolicy::Streaming) is taken as streamed. Asked once,
    // when the connection starts.
    virtual bool streamsBody() const { return false; }
    // True: the connection's worker collects the whole body (room for its
    // announced length taken 64 KiB ahead, then as the bytes come, so a head
    // that announces more than it sends costs what it sent), and in
    // didFinishLoading URLConnection::takeBody() hands it over whole.
    // A body appended on the main loop chunk by chunk copies all it holds
    // each time its buffer grows: half a 16 MiB answer in one turn of the
    // loop. Asked once, when the connection starts.
    virtual bool collectsBody() const { return false; }
    // For a delegate that collects the body: what reads it (parses or
    // decodes it) on the connection's worker once it is whole, never on the
    // main loop; in didFinishLoading URLConnection::takeReadBody() hands over
    // what it answered. It runs on the worker, so it holds nothing the main
    // loop owns. Asked once, when the connection starts; none (the default)
    // reads nothing. Not run for the body of a redirect the delegate refused.
    using BodyReader = std::function<std::any(const Data& body)>;
    virtual BodyReader collectedBodyReader() const { return {}; }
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

    // The body collected for a delegate that collects it (see
    // URLConnectionDelegate::collectsBody), once, in didFinishLoading; empty
    // otherwise. Call it on the main thread.
    Data takeBody();
    // What the delegate's collectedBodyReader answered for that body, once,
    // in didFinishLoading; empty when there is no reader or it did not run.
    std::any takeReadBody();

    const URLRequest& originalRequest() const { return original_; }
    // The request being sent: the original, or the last redirect target accepted.
    URLRequest currentRequest() const;

    // Loads on the calling thread, which must not be the main thread
    // (AssertOffMainThread: logged in the program, a failure in tests),
    // following redirects. Answers the body, or
    // nothing on a transport failure (then `error` says why). Any HTTP status
    // is an answer: a 404 page comes back as data with its response. The
    // request's bounds hold (URLRequest.h): a body over its
    // maximumBodyLength() (kMaximumSynchronousBodyLength for a streaming
    // request, which has none) fails with kURLErrorDataLengthExceedsMaximum,
    // a passed deadline with kURLErrorTimedOut.
    static std::optional<Data> sendSynchronousRequest(const URLRequest& request,
                                                      URLResponse* response, Error* error);
    // The same, ended early by `cancel` (may be null) from another thread.
    static std::optional<Data> sendSynchronousRequest(const URLRequest& request, URLResponse* response,
                                                      Error* error, SynchronousCancel* cancel);

    // A delegate that neither collects nor streams its body may be handed
    // this much of one answer on the main loop; more is a body grown there.
    static constexpr std::size_t kMainLoopBodyBytes = 64 * 1024;
    // At most this many redirects are followed; one more fails with
    // kURLErrorHTTPTooManyRedirects.
    static constexpr int kMaximumRedirects = 16;
    // The synchronous loader holds the whole body in memory: no more than
    // this when the request sets no limit of its own.
    static constexpr std::size_t kMaximumSynchronousBodyLength = URLRequest::kDefaultMaximumBodyLength;

    struct State;

private:
    friend class URLConnectionDelegate;  // its default didReceiveData drops the piece
    URLConnection(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate);
    URLRequest original_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::net
