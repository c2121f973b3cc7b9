// The simulator's reading of requests: any bytes a client sends on one
// connection, pipelined requests included, are answered in order or refused
// with an error status, and the connection ends. One server for the run;
// each input is one loopback connection that sends the bytes and closes its
// sending side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "fuzz/FuzzInput.h"
#include "sim/Server.h"

namespace {

sim::Server& server() {
    static const auto instance = [] {
        auto s = std::make_unique<sim::Server>();
        auto limits = s->limits();
        limits.idleSeconds = limits.requestSeconds = limits.sendSeconds = 2;
        limits.recordedRequests = 0;
        s->setLimits(limits);
        if (!s->start()) fuzz::violated("the simulator did not start");
        s->route("*", "/", [](const sim::Request& request) {
            return sim::Response::text(request.method + " " + request.target + " " + std::to_string(request.body.size()));
        });
        s->routePrefix("*", "/sim/", [](const sim::Request& request) { return sim::Response::text(request.body); });
        return s;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Server& s = server();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(s.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Closed with a reset: no connection lingers in TIME_WAIT over a long run.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Interrupted by libFuzzer's alarm, the connection goes on being made.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINTR || ::poll(&p, 1, 8'000) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            fuzz::violated("no connection to the simulator");
    }
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // refused early: the server closed
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Read every answer until the server ends the connection.
    std::string answers;
    char buffer[16 * 1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) fuzz::violated("the server neither answered nor closed within 8 s");
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;  // libFuzzer's own alarm
        if (ready <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answers.append(buffer, std::size_t(n));
    }
    ::close(fd);
    if (!answers.empty() && !answers.starts_with("HTTP/1.1 ")) fuzz::violated("an answer without a status line");
    return 0;
}
