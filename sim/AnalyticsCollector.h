#pragma once
// A stand-in for the analytics collector: a raw TCP server on the loopback
// interface that reads pipelined HTTP GET requests and answers each as its
// script says. It is its own socket server (not a route of sim::Server) so
// that it can answer in ways a well-behaved HTTP server never would: answers
// cut into pieces written one by one, lower-case header names, "Connection:
// close" and HTTP/1.0 answers followed by a hang-up, error statuses, or
// silence.
//
// Every request is recorded with the number of the connection it came on.
// Each connection has its own thread; waits use real time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/Misbehaviour.h"

namespace sim {

class AnalyticsCollector {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::string version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::size_t connection = 0;  // 1 for the first accepted connection

        std::string path() const;
        std::string query() const;
        // The value of a query parameter, percent-decoded once; nothing when absent.
        std::optional<std::string> queryValue(std::string_view name) const;
        std::optional<std::string> header(std::string_view name) const;  // name ignoring case
    };

    struct Reply {
        enum class Kind { Answer, Silence };
        Kind kind = Kind::Answer;
        std::string bytes;        // the whole answer as written
        bool closeAfter = false;  // hang up once it is written

        // "HTTP/1.1 200 OK" with Content-Length and Content-Type (the names in
        // lower case when asked) and the 1x1 image as body.
        static Reply Ok(bool lowerCaseHeaders = false);
        static Reply OkWithBody(std::string body, bool lowerCaseHeaders = false);
        // 200 with "Connection: close", then the connection is closed.
        static Reply OkClose();
        // "HTTP/1.0 200 OK" without a Connection header, then closed.
        static Reply Http10();
        // Any status with a short text body (503, 404, ...).
        static Reply Status(int status);
        // No answer to this request nor to any later one on the connection.
        static Reply Silence();
    };
    // Chooses the reply to the `index`th request (0-based over the collector's life).
    using Script = std::function<Reply(const Request&, std::size_t index)>;

    AnalyticsCollector();
    ~AnalyticsCollector();  // stops
    AnalyticsCollector(const AnalyticsCollector&) = delete;
    AnalyticsCollector& operator=(const AnalyticsCollector&) = delete;

    // Binds 127.0.0.1 on any free port. False (with a reason) on failure.
    bool start(std::string* error = nullptr);
    // Closes every connection (silent ones included) and waits for their threads.
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // --- script (any time, from any thread) ---
    // Default: Reply::Ok() to everything.
    void setScript(Script script);
    // The replies in turn; the last one repeats.
    void replyInTurn(std::vector<Reply> replies);
    // The answers to the requests that arrived together are written as one
    // text cut into pieces of `bytes` (0: one write), with `pause` between
    // writes so that the reader sees them apart.
    void setWritePieces(std::size_t bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(2));
    // Every later answer (200 with the image) goes out the bad way `how`
    // says (see sim/Misbehaviour.h), on each connection the first answer
    // after it is set; the requests after a misbehaving answer on the same
    // connection get none. Mode::None (the default) answers well again.
    void setMisbehaviour(const Misbehaviour& how);

    // --- recorded ---
    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    std::size_t acceptedConnections() const;
    void clearRequests();
    bool waitForRequestCount(std::size_t count, double timeoutSeconds) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
