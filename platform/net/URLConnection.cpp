#include "platform/net/URLConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/HTTPTransfer.h"
#include "platform/net/StreamingLoad.h"
#include "platform/net/URLError.h"

namespace platform::net {

namespace {

// Bytes handed to the main run loop but not yet delivered: above the high
// mark the transfer pauses (the server sees a full socket), below the low
// mark it resumes. Keeps a fast endless stream from filling memory.
constexpr std::size_t kQueuedHighMark = 4 * 1024 * 1024;
constexpr std::size_t kQueuedLowMark = 1024 * 1024;
// The body of a redirect answer is kept (for a refused redirect) up to this size.
constexpr std::size_t kRedirectBodyLimit = 1024 * 1024;
// The most room a collected body takes at its head for the length announced.
constexpr std::uint64_t kFirstCollectedRoom = 64 * 1024;

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect answer proposes, or nothing when the answer is no redirect.
std::optional<URLRequest> redirectRequestFor(const URLRequest& request, const URLResponse& response) {
    if (!response.isHTTP() || !isRedirectStatus(response.statusCode())) return std::nullopt;
    auto location = response.allHeaderFields().value("Location");
    if (!location || Trim(*location).empty()) return std::nullopt;
    auto target = URL::fromString(Trim(*location), response.url());
    if (!target) {
        // A Location with unescaped characters: escape them rather than give up.
        target = URL::fromString(PercentEscape(Trim(*location), charset::kURLAllowed), response.url());
        if (!target) return std::nullopt;
    }
    URLRequest next = request;
    next.setURL(*target);
    const std::string method = ToUpper(request.httpMethod());
    const int status = response.statusCode();
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
        next.setHTTPMethod("GET");
        next.setHTTPBody(Data());
        next.setValue(std::nullopt, "Content-Type");
        next.setValue(std::nullopt, "Content-Length");
    }
    // Credentials meant for one server do not follow a redirect to another,
    // nor to another port of it, nor from https to plain http.
    if (!target->isSameOrigin(request.url())) {
        next.setValue(std::nullopt, "Authorization");
        next.setValue(std::nullopt, "Cookie");
    }
    return next;
}

// A redirect leads only to the web: a server must not make us read a local
// file (or an endless device) or speak another protocol.
bool isFollowableRedirectTarget(const URL& url) {
    const std::string scheme = ToLower(url.scheme());
    return scheme == "http" || scheme == "https";
}

}  // namespace

struct URLConnection::State : std::enable_shared_from_this<URLConnection::State> {
    // The synchronous load with its body streamed (StreamingLoad.h).
    static bool loadStreaming(const URLRequest& request, URLResponse* response, Error* error,
                              SynchronousCancel* cancel,
                              const std::function<bool(const std::uint8_t*, std::size_t)>& onBody);

    std::mutex mutex;
    std::shared_ptr<URLConnection> self;  // the connection keeps itself alive while it runs
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::shared_ptr<HTTPTransfer> transfer;
    URLRequest current;
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::atomic<std::size_t> queued{0};
    int redirects = 0;
    // Set when the connection starts, from the delegate (collectsBody).
    bool collecting = false;
    // Set when the connection starts: the delegate hands each piece on
    // (streamsBody, or an endless live stream), so it may take any amount.
    bool streaming = false;
    // What didReceiveData handed a delegate that neither collects nor
    // streams (main thread only), and whether that passed the bound.
    std::size_t handedOnMainLoop = 0;
    bool reportedGrowth = false;
    // Set by URLConnectionDelegate's own didReceiveData: the delegate took
    // nothing of the piece just handed over.
    bool pieceDropped = false;
    // Reads the collected body on the worker (from the delegate, at the start).
    URLConnectionDelegate::BodyReader reader;
    // The collected body and what the reader made of it, handed over on the
    // main thread just before didFinishLoading.
    Data body;
    std::any readBody;

    using Delivery = std::function<void(State&, URLConnection&, URLConnectionDelegate&)>;

    // Hands `piece` to the delegate on the main loop. A delegate that takes
    // it and neither collects nor streams grows a body of it, and each
    // growth may copy all it holds: past a small answer, work of the
    // worker's kind done on the main loop. Checked by kind, once an answer.
    void handOnMainLoop(URLConnection& connection, URLConnectionDelegate& delegate, const Data& piece) {
        pieceDropped = false;
        delegate.didReceiveData(connection, piece);
        if (streaming || reportedGrowth || pieceDropped) return;
        handedOnMainLoop += piece.length();
        if (handedOnMainLoop <= kMainLoopBodyBytes) return;
        reportedGrowth = true;
        AssertOffMainLoop("growing a received body");
    }

    // Runs `fn` on the main run loop unless the connection has ended by then.
    void deliver(Delivery fn) {
        RunLoop::main().post([state = shared_from_this(), fn = std::move(fn)] {
            if (state->ended) return;
            std::shared_ptr<URLConnection> connection;
            std::shared_ptr<URLConnectionDelegate> delegate;
            {
                std::lock_guard lock(state->mutex);
                connection = state->self;
                delegate = state->delegate;
            }
            if (!connection || !delegate) return;
            fn(*state, *connection, *delegate);
        });
    }

    // Ends the connection: later deliveries are dropped; self and delegate let go.
    void end() {
        ended = true;
        std::shared_ptr<URLConnection> connection;
        std::shared_ptr<URLConnectionDelegate> delegate;
        std::shared_ptr<HTTPTransfer> running;
        {
            std::lock_guard lock(mutex);
            connection.swap(self);
            delegate.swap(this->delegate);
            running.swap(transfer);
        }
        if (running) running->cancel();
        // `connection` and `delegate` are released here, outside the lock.
    }

    void finish(URLConnection& connection, URLConnectionDelegate& delegate) {
        end();
        delegate.didFinishLoading(connection);
    }

    void fail(URLConnection& connection, URLConnectionDelegate& delegate, const Error& error) {
        end();
        delegate.didFailWithError(connection, error);
    }

    // Offers `request` to the delegate, then sends what it answers.
    void offer(URLConnection& connection, URLConnectionDelegate& delegate, const URLRequest& request,
               const URLResponse* redirectResponse, Data redirectBody) {
        std::optional<URLRequest> answer = delegate.willSendRequest(connection, request, redirectResponse);
        if (ended) return;
        if (!answer) {
            if (!redirectResponse) {
                fail(connection, delegate, URLError::make(kURLErrorCancelled, request.url()));
                return;
            }
            delegate.didReceiveResponse(connection, *redirectResponse);
            if (ended) return;
            if (collecting) {
                body = std::move(redirectBody);
            } else if (!redirectBody.empty()) {
                handOnMainLoop(connection, delegate, redirectBody);
                if (ended) return;
            }
            finish(connection, delegate);
            return;
        }
        if (redirectResponse && !isFollowableRedirectTarget(answer->url())) {
            fail(connection, delegate, URLError::make(kURLErrorUnsupportedURL, answer->url()));
            return;
        }
        if (redirectResponse && ++redirects > kMaximumRedirects) {
            fail(connection, delegate, URLError::make(kURLErrorHTTPTooManyRedirects, answer->url()));
            return;
        }
        startTransfer(*answer);
    }

    void startTransfer(const URLRequest& request) {
        URLRequest bounded = request;
        // A collected body is held whole, as a synchronous load's is.
        if (collecting && bounded.maximumBodyLength() == 0)
            bounded.setMaximumBodyLength(kMaximumSynchronousBodyLength);
        auto transfer = std::make_shared<HTTPTransfer>(bounded);
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            current = request;
            this->transfer = transfer;
        }
        // A worker of the process: at exit the transfer is cancelled and its
        // thread joined before what it uses goes away. The library is set up
        // first, so that its own clean-up at exit comes after that.
        HTTPTransfer::initializeLibrary();
        platform::Thread::detachNew(
            "URLConnection",
            [state = shared_from_this(), transfer, request = std::move(bounded)](platform::Thread&) mutable {
                state->runTransfer(*transfer, request);
                state.reset();
            },
            [weak = std::weak_ptr<HTTPTransfer>(transfer)] {
                if (auto running = weak.lock()) running->cancel();
            });
    }

    // On the transfer's own thread.
    void runTransfer(HTTPTransfer& transfer, const URLRequest& request) {
        std::optional<URLRequest> redirect;
        std::optional<URLResponse> redirectResponse;
        Data redirectBody;
        // Grown here, on the worker, never on the main loop.
        auto collected = std::make_shared<Data>();
        // The announced length, within the body limit: the most room taken
        // ahead of the bytes, so a truthful answer ends in a buffer of its size.
        std::uint64_t announcedRoom = 0;
        transfer.onResponse = [&](const URLResponse& response) {
            redirect = redirectRequestFor(request, response);
            if (redirect) {
                redirectResponse = response;
                return;
            }
            if (collecting && response.expectedContentLength() > 0) {
                // A longer announced body is refused by the transfer before
                // any of it comes. The rest is taken a first share at a time:
                // a head may announce megabytes over a few bytes, and the room
                // follows what comes (doubling, up to the announced length).
                announcedRoom = std::min(static_cast<std::uint64_t>(response.expectedContentLength()),
                                         std::uint64_t(request.maximumBodyLength()));
                collected->vector().reserve(static_cast<std::size_t>(std::min(announcedRoom, kFirstCollectedRoom)));
            }
            deliver([response](State&, URLConnection& c, URLConnectionDelegate& d) {
                d.didReceiveResponse(c, response);
            });
        };
        transfer.onData = [&](const std::uint8_t* bytes, std::size_t length) {
            if (redirect) {
                if (redirectBody.length() < kRedirectBodyLimit)
                    redirectBody.append(bytes, std::min(length, kRedirectBodyLimit - redirectBody.length()));
                return;
            }
            if (collecting) {
                auto& room = collected->vector();
                const std::size_t needed = room.size() + length;
                if (needed > room.capacity() && needed <= announcedRoom) {
                    room.reserve(static_cast<std::size_t>(
                        std::min<std::uint64_t>(std::max(needed, 2 * room.capacity()), announcedRoom)));
                }
                collected->append(bytes, length);
                return;
            }
            queued += length;
            deliver([chunk = Data(bytes, length)](State& s, URLConnection& c, URLConnectionDelegate& d) {
                s.drained(chunk.length());
                s.handOnMainLoop(c, d, chunk);
            });
        };
        transfer.isBackedUp = [this] { return queued.load() > kQueuedHighMark; };

        std::optional<Error> error = transfer.perform();
        {
            std::lock_guard lock(mutex);
            if (this->transfer.get() == &transfer) this->transfer.reset();
        }
        if (ended) return;
        if (error) {
            deliver([error = *error](State& s, URLConnection& c, URLConnectionDelegate& d) {
                s.fail(c, d, error);
            });
            return;
        }
        if (redirect) {
            deliver([next = *redirect, response = *redirectResponse, body = std::move(redirectBody)](
                        State& s, URLConnection& c, URLConnectionDelegate& d) mutable {
                s.offer(c, d, next, &response, std::move(body));
            });
            return;
        }
        // Read here, on the worker, whatever the body's size: the main loop
        // only takes what it became.
        auto read = std::make_shared<std::any>();
        if (collecting && reader) *read = reader(*collected);
        deliver([collected, read](State& s, URLConnection& c, URLConnectionDelegate& d) {
            s.body = std::move(*collected);
            s.readBody = std::move(*read);
            s.finish(c, d);
        });
    }

    // On the main thread, after a chunk was delivered: let a paused transfer go on.
    void drained(std::size_t length) {
        const std::size_t before = queued.fetch_sub(length);
        if (before > kQueuedLowMark && before - length <= kQueuedLowMark) {
            std::shared_ptr<HTTPTransfer> running;
            {
                std::lock_guard lock(mutex);
                running = transfer;
            }
            if (running) running->wake();
        }
    }
};

void URLConnectionDelegate::didReceiveData(URLConnection& connection, const Data&) {
    connection.state_->pieceDropped = true;
}

URLConnection::URLConnection(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate)
    : original_(request), state_(std::make_shared<State>()) {
    state_->delegate = delegate ? std::move(delegate) : std::make_shared<URLConnectionDelegate>();
    state_->current = request;
}

URLConnection::~URLConnection() {
    // The last reference is gone: nothing can be delivered any more.
    state_->ended = true;
    std::shared_ptr<HTTPTransfer> running;
    {
        std::lock_guard lock(state_->mutex);
        running.swap(state_->transfer);
    }
    if (running) running->cancel();
}

std::shared_ptr<URLConnection> URLConnection::connectionWithRequest(
    const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate, bool startImmediately) {
    std::shared_ptr<URLConnection> connection(new URLConnection(request, std::move(delegate)));
    if (startImmediately) connection->start();
    return connection;
}

void URLConnection::start() {
    if (state_->started.exchange(true) || state_->ended) return;
    {
        // From here on the connection holds itself until it ends.
        std::lock_guard lock(state_->mutex);
        state_->self = shared_from_this();
        state_->collecting = state_->delegate->collectsBody();
        state_->streaming = original_.bodyPolicy() == URLBodyPolicy::Streaming || state_->delegate->streamsBody();
        if (state_->collecting) state_->reader = state_->delegate->collectedBodyReader();
    }
    state_->deliver([request = original_](State& s, URLConnection& c, URLConnectionDelegate& d) {
        s.offer(c, d, request, nullptr, Data());
    });
}

void URLConnection::cancel() { state_->end(); }

Data URLConnection::takeBody() { return std::exchange(state_->body, Data()); }

std::any URLConnection::takeReadBody() { return std::exchange(state_->readBody, std::any()); }

URLRequest URLConnection::currentRequest() const {
    std::lock_guard lock(state_->mutex);
    return state_->current;
}

void SynchronousCancel::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (transfer_) transfer_->cancel();
}

bool SynchronousCancel::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool SynchronousCancel::attach(HTTPTransfer* transfer) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    transfer_ = transfer;
    return true;
}

void SynchronousCancel::detach() {
    std::lock_guard lock(mutex_);
    transfer_ = nullptr;
}

std::optional<Data> URLConnection::sendSynchronousRequest(const URLRequest& request,
                                                          URLResponse* response, Error* error) {
    return sendSynchronousRequest(request, response, error, nullptr);
}

std::optional<Data> URLConnection::sendSynchronousRequest(const URLRequest& request, URLResponse* response,
                                                          Error* error, SynchronousCancel* cancel) {
    AssertOffMainThread("a synchronous URL load (" + request.url().path() + ")");
    URLRequest current = request;
    // The whole body is held in memory: even a streaming request gets a limit here.
    if (current.maximumBodyLength() == 0) current.setMaximumBodyLength(kMaximumSynchronousBodyLength);
    for (int redirects = 0;; ++redirects) {
        HTTPTransfer transfer(current);
        if (cancel && !cancel->attach(&transfer)) {
            if (error) *error = URLError::make(kURLErrorCancelled, current.url());
            return std::nullopt;
        }
        // Detached however this round ends, before the transfer goes away.
        struct Detach {
            SynchronousCancel* cancel;
            ~Detach() {
                if (cancel) cancel->detach();
            }
        } detach{cancel};
        Data body;
        std::optional<URLRequest> next;
        // The transfer holds the body to its limit (URLRequest.h).
        transfer.onResponse = [&](const URLResponse& r) { next = redirectRequestFor(current, r); };
        transfer.onData = [&](const std::uint8_t* bytes, std::size_t length) {
            if (next) return;  // a redirect's own body is not wanted
            body.append(bytes, length);
        };
        auto failure = transfer.perform();
        if (failure) {
            if (error) *error = *failure;
            return std::nullopt;
        }
        if (next) {
            if (!isFollowableRedirectTarget(next->url())) {
                if (error) *error = URLError::make(kURLErrorUnsupportedURL, next->url());
                return std::nullopt;
            }
            if (redirects >= kMaximumRedirects) {
                if (error) *error = URLError::make(kURLErrorHTTPTooManyRedirects, next->url());
                return std::nullopt;
            }
            current = *next;
            continue;
        }
        if (response && transfer.response()) *response = *transfer.response();
        return body;
    }
}

bool URLConnection::State::loadStreaming(const URLRequest& request, URLResponse* response, Error* error,
                                         SynchronousCancel* cancel,
                                         const std::function<bool(const std::uint8_t*, std::size_t)>& onBody) {
    AssertOffMainThread("a streaming URL load (" + request.url().path() + ")");
    URLRequest current = request;
    for (int redirects = 0;; ++redirects) {
        HTTPTransfer transfer(current);
        if (cancel && !cancel->attach(&transfer)) {
            if (error) *error = URLError::make(kURLErrorCancelled, current.url());
            return false;
        }
        // Detached however this round ends, before the transfer goes away.
        struct Detach {
            SynchronousCancel* cancel;
            ~Detach() {
                if (cancel) cancel->detach();
            }
        } detach{cancel};
        std::optional<URLRequest> next;
        bool refused = false;
        transfer.onResponse = [&](const URLResponse& r) { next = redirectRequestFor(current, r); };
        transfer.onData = [&](const std::uint8_t* bytes, std::size_t length) {
            if (next || refused) return;  // a redirect's own body is not wanted
            if (!onBody(bytes, length)) {
                refused = true;
                transfer.cancel();
            }
        };
        auto failure = transfer.perform();
        if (refused) failure = URLError::make(kURLErrorCancelled, current.url());
        if (failure) {
            if (error) *error = *failure;
            return false;
        }
        if (next) {
            if (!isFollowableRedirectTarget(next->url())) {
                if (error) *error = URLError::make(kURLErrorUnsupportedURL, next->url());
                return false;
            }
            if (redirects >= kMaximumRedirects) {
                if (error) *error = URLError::make(kURLErrorHTTPTooManyRedirects, next->url());
                return false;
            }
            current = *next;
            continue;
        }
        if (response && transfer.response()) *response = *transfer.response();
        return true;
    }
}

bool sendSynchronousRequestStreaming(const URLRequest& request, URLResponse* response, Error* error,
                                     SynchronousCancel* cancel,
                                     const std::function<bool(const std::uint8_t*, std::size_t)>& onBody) {
    return URLConnection::State::loadStreaming(request, response, error, cancel, onBody);
}

}  // namespace platform::net
