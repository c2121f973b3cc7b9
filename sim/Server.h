#pragma once
// The simulator: one HTTP/1.1 server on the loopback interface that stands in
// for every remote service. Keep-alive and pipelined requests are served in
// order on each connection; every connection has its own thread, so a stalled
// or endless answer holds only its own connection.
//
// Routes are matched by method (or any method) and either an exact path or a
// path prefix: an exact route wins over a prefix, a longer prefix over a
// shorter one, and a later route replaces an earlier one for the same method
// and path. Services add their routes through ServiceRegistry.
//
// Our own server rather than a server library: the scripted faults (a drop
// after some bytes, a stall until released, endless streams, pipelined hits
// to a raw collector) need the bytes of each connection in hand, and the
// library at hand (cpp-httplib 0.11.4) loses pipelined requests, serves a
// fixed pool of threads that a few streams or stalls use up, and passes the
// malformed framing below. So the protocol is kept strict here:
//   - A request line, fields, a chunk-size line or a trailer may end in CRLF
//     or a bare LF. Whitespace before a field's colon, folded fields, bare CR
//     and a version other than HTTP/1.x are refused.
//   - Content-Length must be digits only; repeated values must agree; with
//     Transfer-Encoding it is refused, and "chunked" is the only coding.
//     A chunk size must be hexadecimal digits (then optional extensions).
//   - An HTTP/1.1 request must carry one Host field, any request at most one.
//   - Methods are case-sensitive: only the standard ones (GET, HEAD, POST,
//     PUT, DELETE, OPTIONS, TRACE, PATCH, CONNECT) are routed; "get" is not GET.
//   Refusals answer 400 (413 for a body too large, 431 for a head too large,
//   501 for an unknown coding or method, 505 for another HTTP version) and close.
//   - HTTP/1.0 clients keep the connection only with "Connection: keep-alive",
//     and then the answer says so; an HTTP/1.1 one until "Connection: close".
//
// Limits (see Limits): an idle kept-alive connection is closed, a request
// that does not arrive whole in time gets 408, a client that stops reading is
// dropped. At the connection limit a new client still gets in: the
// connection that waits for a request, or trickles one in, and has been
// quiet the longest is closed for it, so that slow clients cannot lock
// others out. Only when every connection is answering, or a thread cannot be
// started, does a new one get 503 and is closed. Out of file descriptors, the server closes
// its idle kept-alive connections, waits a little and accepts again; it never
// spins and never gives up listening.
//
// Requests are recorded for assertions in a bounded window: the newest
// Limits::recordedRequests of them, oldest dropped first (and fewer when their
// bodies pass Limits::recordedBytes). Tests keep the default; the tavio-sim
// program records nothing, since nobody can look. Waits use real time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Misbehaviour.h"
#include "sim/Request.h"
#include "sim/Response.h"

namespace sim {

class Server {
public:
    using Handler = std::function<Response(const Request&)>;

    struct Limits {
        // A kept-alive connection waiting for its next request is closed after this.
        double idleSeconds = 30;
        // A request must arrive whole within this of its first byte, or it gets 408.
        double requestSeconds = 30;
        // A client that takes none of an answer's bytes for this long is dropped.
        double sendSeconds = 60;
        // Open connections at most: past it the quietest one reading a
        // request is closed to make room, or, when all are answering, the new
        // one is answered 503 and closed.
        std::size_t maxConnections = 512;
        // The window of recorded requests: this many at most (0 records
        // nothing), and the oldest dropped while they hold more than
        // recordedBytes of targets, fields and bodies (the newest is kept).
        std::size_t recordedRequests = 10'000;
        std::size_t recordedBytes = 64u << 20;
    };

    // Port 0 takes any free port (see port() after start()).
    explicit Server(int port = 0);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1 only and starts serving. False (with a reason) when the
    // port cannot be had.
    bool start(std::string* error = nullptr);
    // Closes every connection (stalled ones included) and waits for them.
    void stop();
    bool isRunning() const;

    // Any time; connections take the time-outs in force when they open.
    void setLimits(const Limits& limits);
    Limits limits() const;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // baseURL() followed by `pathAndQuery`.
    std::string url(std::string_view pathAndQuery) const;

    // --- routes (any time, from any thread) ---
    // `method` "" or "*" matches every method.
    void route(std::string_view method, std::string_view path, Handler handler);
    void routePrefix(std::string_view method, std::string_view prefix, Handler handler);
    // The same answer to every request of the route.
    void respond(std::string_view method, std::string_view path, Response response);
    // Answers in turn; the last one repeats.
    void respondInTurn(std::string_view method, std::string_view path, std::vector<Response> responses);
    void removeRoutes();

    // --- misbehaving (sim/Misbehaviour.h; any time, from any thread) ---
    // Every answer to a path that starts with `pathPrefix` ("" : every path
    // but the simulator's own "/sim/" routes) goes out as `how` says, from
    // the next request on; the longest matching prefix wins. Mode::None
    // removes the prefix's mode.
    void setMisbehaviour(std::string_view pathPrefix, Misbehaviour how);
    void clearMisbehaviours();
    // The mode in force for `path` (Mode::None when there is none).
    Misbehaviour misbehaviourFor(std::string_view path) const;
    // "prefix mode" lines, for the control route.
    std::string describeMisbehaviours() const;

    // --- services (see ServiceRegistry) ---
    bool installService(std::string_view name);
    void installAllServices();

    // --- recorded requests (the window kept, see Limits) ---
    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(std::string_view path) const;
    std::size_t requestCount() const;
    void clearRequests();
    // Told of every request as it arrives, before it is answered, on the
    // server's own threads (whatever the recording window); one observer, a
    // later one replacing it, an empty one removing it.
    using RequestObserver = std::function<void(const Request&)>;
    void setRequestObserver(RequestObserver observer);
    // The first recorded request (earlier ones included) that `match` accepts,
    // waiting up to `timeoutSeconds` of real time for it.
    std::optional<Request> waitForRequest(const std::function<bool(const Request&)>& match,
                                          double timeoutSeconds) const;
    std::optional<Request> waitForRequest(std::string_view path, double timeoutSeconds = 5) const;
    bool waitForRequestCount(std::size_t count, double timeoutSeconds) const;

    // --- connections ---
    // Lets every answer that is stalled now go out (later stalls stall again).
    void releaseStalls();
    std::size_t openConnections() const;
    // Connections with a request under way: part of one read, or its answer
    // not yet all sent (a stalled answer counts). A test that moves a manual
    // clock while it waits holds it still meanwhile, so that a slow answer on
    // a busy machine is not taken for a silent server by the client's
    // time-outs.
    std::size_t busyConnections() const;
    // The busy connections whose answer comes as fast as the server goes (a
    // delay included), and those accepted within the last second whose
    // first request has not begun (its client is about to send it); not a
    // stalled answer, a trickled head or a streamed body once its head is
    // out (a live stream is endless), which go at the pace a test chose,
    // often to run a client's time-out out. While there are any, or a
    // connection waits to be accepted, a test's manual clock stands still in
    // platform::testing::PumpUntil (every running server holds it, see
    // platform/testing/ClockHold.h).
    std::size_t answersUnderWay() const;
    std::uint64_t acceptedConnections() const;
    // How many times the server has tried to accept a connection, whether
    // or not it got one: out of descriptors it tries a few times a second,
    // where trying again at once would count thousands (tests).
    std::uint64_t acceptAttempts() const;
    // Waits until no more than `count` connections are open.
    bool waitForOpenConnections(std::size_t count, double timeoutSeconds) const;

    struct State;

private:
    int port_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
