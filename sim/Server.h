#pragma once
// The simulator: one HTTP/1.1 server on the loopback interface that stands in
// for every remote service. Keep-alive and pipelined requests are served in
// order on each connection; every connection has its own thread.
//
// Routes are matched by method (or any method) and either an exact path or a
// path prefix: an exact route wins over a prefix, a longer prefix over a
// shorter one, and a later route replaces an earlier one for the same method
// and path. Services add their routes through ServiceRegistry.
//
// Every request is recorded for assertions; waits use real time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Request.h"
#include "sim/Response.h"

namespace sim {

class Server {
public:
    using Handler = std::function<Response(const Request&)>;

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

    // --- services (see ServiceRegistry) ---
    bool installService(std::string_view name);
    void installAllServices();

    // --- recorded requests ---
    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(std::string_view path) const;
    std::size_t requestCount() const;
    void clearRequests();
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
    std::uint64_t acceptedConnections() const;
    // Waits until no more than `count` connections are open.
    bool waitForOpenConnections(std::size_t count, double timeoutSeconds) const;

    struct State;

private:
    int port_;
    std::shared_ptr<State> state_;
};

}  // namespace sim
