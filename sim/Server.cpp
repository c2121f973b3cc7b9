#include "sim/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/foundation/Text.h"
#include "sim/ServiceRegistry.h"

namespace sim {

namespace {

using namespace std::chrono;

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

struct Route {
    std::string method;  // "" for any
    std::string path;
    bool prefix = false;
    Server::Handler handler;
};

std::string normalizeMethod(std::string_view method) {
    if (method == "*") return {};
    return platform::ToUpper(method);
}

bool sendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(int fd, std::string_view text) { return sendAll(fd, text.data(), text.size()); }

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
    // Routes.
    mutable std::mutex routeMutex;
    std::vector<Route> routes;

    // Recorded requests.
    mutable std::mutex recordMutex;
    mutable std::condition_variable recordChanged;
    std::vector<Request> recorded;
    std::uint64_t nextSequence = 1;

    // Connections, stalls and stopping.
    mutable std::mutex connectionMutex;
    mutable std::condition_variable connectionChanged;
    bool stopping = false;
    std::uint64_t stallReleases = 0;  // bumped by releaseStalls()
    std::size_t open = 0;
    std::uint64_t accepted = 0;
    std::vector<int> fds;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> threads;

    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    std::thread acceptThread;
    std::atomic<bool> running{false};

    std::optional<Handler> findHandler(const std::string& method, const std::string& path) const {
        std::lock_guard lock(routeMutex);
        const Route* best = nullptr;
        // Later routes replace earlier ones: look from the end.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            const Route& r = *it;
            if (!r.method.empty() && r.method != method) continue;
            if (!r.prefix) {
                if (r.path == path) return r.handler;
                continue;
            }
            if (path.starts_with(r.path) && (!best || r.path.size() > best->path.size())) best = &r;
        }
        if (best) return best->handler;
        return std::nullopt;
    }

    // Real-time wait that ends early when the server stops. True when the time passed.
    bool sleepFor(double seconds) {
        std::unique_lock lock(connectionMutex);
        return !connectionChanged.wait_for(lock, duration<double>(seconds), [&] { return stopping; });
    }

    void record(const Request& request) {
        {
            std::lock_guard lock(recordMutex);
            recorded.push_back(request);
        }
        recordChanged.notify_all();
    }

    void acceptLoop() {
        for (;;) {
            pollfd fds2[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            const int n = ::poll(fds2, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (fds2[1].revents) return;
            if (!(fds2[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(connectionMutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            // Threads of connections that have ended are joined as new ones come.
            std::erase_if(threads, [](Worker& w) {
                if (!*w.done) return false;
                w.thread.join();
                return true;
            });
            ++open;
            const std::uint64_t id = ++accepted;
            this->fds.push_back(fd);
            auto done = std::make_shared<std::atomic<bool>>(false);
            threads.push_back(Worker{std::thread([self = shared_from_this(), fd, id, done] {
                                         self->serve(fd, id);
                                         *done = true;
                                     }),
                                     done});
            connectionChanged.notify_all();
        }
    }

    void closeConnection(int fd) {
        std::lock_guard lock(connectionMutex);
        std::erase(fds, fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        --open;
        connectionChanged.notify_all();
    }

    // Reads until `buffer` holds a whole request; false when the connection ends first.
    enum class ReadResult { Request, Closed, Bad, TooLarge };

    ReadResult readRequest(int fd, std::string& buffer, Request& request) {
        std::size_t headEnd = std::string::npos;
        for (;;) {
            // Blank lines between pipelined requests are allowed (RFC 9112, 2.2).
            while (buffer.starts_with("\r\n")) buffer.erase(0, 2);
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) break;
            if (buffer.size() > kMaxHeadBytes) return ReadResult::TooLarge;
            if (!receiveMore(fd, buffer)) return ReadResult::Closed;
        }
        const std::string head = buffer.substr(0, headEnd);
        std::size_t consumed = headEnd + 4;
        auto lines = platform::Split(head, "\r\n");
        if (lines.empty()) return ReadResult::Bad;
        auto parts = platform::Split(lines[0], " ");
        if (parts.size() != 3 || !parts[2].starts_with("HTTP/")) return ReadResult::Bad;
        request = Request();
        request.method = parts[0];
        request.target = parts[1];
        request.version = parts[2];
        const auto q = request.target.find('?');
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(':');
            if (colon == std::string::npos) return ReadResult::Bad;
            request.headers.add(platform::Trim(lines[i].substr(0, colon)),
                                platform::Trim(lines[i].substr(colon + 1)));
        }

        if (platform::EqualsIgnoringCase(request.header("Expect"), "100-continue"))
            sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");

        if (platform::EqualsIgnoringCase(request.header("Transfer-Encoding"), "chunked")) {
            std::size_t pos = consumed;
            for (;;) {
                std::size_t lineEnd;
                while ((lineEnd = buffer.find("\r\n", pos)) == std::string::npos) {
                    if (buffer.size() - pos > 1024) return ReadResult::Bad;
                    if (!receiveMore(fd, buffer)) return ReadResult::Closed;
                }
                const std::size_t size = std::strtoul(buffer.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
                if (size > kMaxBodyBytes || request.body.size() + size > kMaxBodyBytes) return ReadResult::TooLarge;
                pos = lineEnd + 2;
                while (buffer.size() < pos + size + 2)
                    if (!receiveMore(fd, buffer)) return ReadResult::Closed;
                if (size == 0) {
                    // Trailer fields are not used here: skip to the blank line.
                    if (buffer.compare(pos, 2, "\r\n") == 0) {
                        pos += 2;
                        break;
                    }
                    std::size_t end;
                    while ((end = buffer.find("\r\n\r\n", pos)) == std::string::npos) {
                        if (buffer.size() - pos > kMaxHeadBytes) return ReadResult::TooLarge;
                        if (!receiveMore(fd, buffer)) return ReadResult::Closed;
                    }
                    pos = end + 4;
                    break;
                }
                request.body.append(buffer, pos, size);
                pos += size + 2;
            }
            consumed = pos;
        } else {
            const std::string lengthText = request.header("Content-Length");
            const std::size_t length = lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);
            if (length > kMaxBodyBytes) return ReadResult::TooLarge;
            while (buffer.size() < consumed + length)
                if (!receiveMore(fd, buffer)) return ReadResult::Closed;
            request.body = buffer.substr(consumed, length);
            consumed += length;
        }
        buffer.erase(0, consumed);
        return ReadResult::Request;
    }

    static bool receiveMore(int fd, std::string& buffer) {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    static std::string headText(const Response& response, bool withLength, std::size_t length,
                                bool close) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           (response.reason.empty() ? Response::reasonFor(response.status) : response.reason) +
                           "\r\n";
        for (const auto& [name, value] : response.headers.lines()) head += name + ": " + value + "\r\n";
        if (!response.headers.contains("Server")) head += "Server: tavio-sim\r\n";
        if (withLength && !response.headers.contains("Content-Length"))
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        if (response.stream && response.chunked && !response.headers.contains("Transfer-Encoding"))
            head += "Transfer-Encoding: chunked\r\n";
        if (close && !response.headers.contains("Connection")) head += "Connection: close\r\n";
        head += "\r\n";
        return head;
    }

    // Sends one answer; false when the connection must end.
    // `releasesAtArrival`: the stall-release count when the request came in, so
    // a release made any time after its arrival lets it go.
    bool answer(int fd, const Request& request, Response response, bool keepAlive,
                std::uint64_t releasesAtArrival) {
        if (response.delaySeconds > 0 && !sleepFor(response.delaySeconds)) return false;
        if (response.stall) {
            std::unique_lock lock(connectionMutex);
            connectionChanged.wait(lock, [&] { return stopping || stallReleases != releasesAtArrival; });
            if (stopping) return false;
        }
        const bool head = request.method == "HEAD";
        bool close = !keepAlive || response.closeConnection ||
                     (response.stream && !response.chunked) || response.dropAfterBytes.has_value();

        if (response.stream) {
            if (!sendAll(fd, headText(response, false, 0, close))) return false;
            if (head) return !close;
            for (;;) {
                std::optional<std::string> piece = response.stream();
                if (!piece) break;
                if (!piece->empty()) {
                    bool ok;
                    if (response.chunked) {
                        char size[32];
                        std::snprintf(size, sizeof size, "%zx\r\n", piece->size());
                        ok = sendAll(fd, size) && sendAll(fd, *piece) && sendAll(fd, "\r\n");
                    } else {
                        ok = sendAll(fd, *piece);
                    }
                    if (!ok) return false;  // the client went away
                }
                if (response.streamInterval > 0 && !sleepFor(response.streamInterval)) return false;
                {
                    std::lock_guard lock(connectionMutex);
                    if (stopping) return false;
                }
            }
            if (response.chunked && !sendAll(fd, "0\r\n\r\n")) return false;
            return !close;
        }

        const std::string headerText = headText(response, true, response.body.size(), close);
        if (!sendAll(fd, headerText)) return false;
        if (head) return !close;
        if (response.dropAfterBytes) {
            const std::size_t n = std::min(*response.dropAfterBytes, response.body.size());
            sendAll(fd, response.body.data(), n);
            return false;
        }
        if (!sendAll(fd, response.body)) return false;
        return !close;
    }

    void serve(int fd, std::uint64_t id) {
        std::string buffer;
        for (;;) {
            Request request;
            const ReadResult result = readRequest(fd, buffer, request);
            if (result == ReadResult::Closed) break;
            if (result != ReadResult::Request) {
                Response error = Response::withStatus(result == ReadResult::TooLarge ? 431 : 400);
                sendAll(fd, headText(error, true, 0, true));
                break;
            }
            request.connection = id;
            std::uint64_t releasesAtArrival;
            {
                std::lock_guard lock(connectionMutex);
                releasesAtArrival = stallReleases;
            }
            {
                std::lock_guard lock(recordMutex);
                request.sequence = nextSequence++;
            }
            record(request);

            Response response;
            if (auto handler = findHandler(platform::ToUpper(request.method), request.path)) {
                try {
                    response = (*handler)(request);
                } catch (const std::exception& e) {
                    response = Response::withStatus(500, std::string("handler failed: ") + e.what());
                } catch (...) {
                    response = Response::withStatus(500, "handler failed");
                }
            } else {
                response = Response::withStatus(404, "no route for " + request.method + " " + request.path);
            }
            const std::string connection = platform::ToLower(request.header("Connection"));
            const bool keepAlive = request.version == "HTTP/1.0" ? connection == "keep-alive"
                                                                 : connection != "close";
            if (!answer(fd, request, std::move(response), keepAlive, releasesAtArrival)) break;
        }
        closeConnection(fd);
    }
};

Server::Server(int port) : port_(port), state_(std::make_shared<State>()) {}

Server::~Server() { stop(); }

bool Server::start(std::string* error) {
    if (state_->running) return true;
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        if (state_->listenFd >= 0) ::close(state_->listenFd);
        state_->listenFd = -1;
        return false;
    };
    state_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state_->listenFd < 0) return fail("socket");
    const int one = 1;
    setsockopt(state_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::bind(state_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("bind 127.0.0.1:" + std::to_string(port_));
    if (::listen(state_->listenFd, 128) != 0) return fail("listen");
    socklen_t length = sizeof address;
    getsockname(state_->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(state_->wakePipe, O_CLOEXEC) != 0) return fail("pipe");
    {
        std::lock_guard lock(state_->connectionMutex);
        state_->stopping = false;
    }
    state_->running = true;
    state_->acceptThread = std::thread([state = state_] { state->acceptLoop(); });
    return true;
}

void Server::stop() {
    if (!state_->running.exchange(false)) return;
    {
        std::lock_guard lock(state_->connectionMutex);
        state_->stopping = true;
        for (int fd : state_->fds) ::shutdown(fd, SHUT_RDWR);
    }
    state_->connectionChanged.notify_all();
    [[maybe_unused]] auto written = ::write(state_->wakePipe[1], "x", 1);
    if (state_->acceptThread.joinable()) state_->acceptThread.join();
    std::vector<State::Worker> threads;
    {
        std::lock_guard lock(state_->connectionMutex);
        threads.swap(state_->threads);
    }
    for (auto& w : threads) w.thread.join();
    ::close(state_->listenFd);
    ::close(state_->wakePipe[0]);
    ::close(state_->wakePipe[1]);
    state_->listenFd = state_->wakePipe[0] = state_->wakePipe[1] = -1;
}

bool Server::isRunning() const { return state_->running; }

std::string Server::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Server::url(std::string_view pathAndQuery) const { return baseURL() + std::string(pathAndQuery); }

void Server::route(std::string_view method, std::string_view path, Handler handler) {
    std::lock_guard lock(state_->routeMutex);
    const std::string m = normalizeMethod(method);
    std::erase_if(state_->routes, [&](const Route& r) { return !r.prefix && r.method == m && r.path == path; });
    state_->routes.push_back(Route{m, std::string(path), false, std::move(handler)});
}

void Server::routePrefix(std::string_view method, std::string_view prefix, Handler handler) {
    std::lock_guard lock(state_->routeMutex);
    const std::string m = normalizeMethod(method);
    std::erase_if(state_->routes, [&](const Route& r) { return r.prefix && r.method == m && r.path == prefix; });
    state_->routes.push_back(Route{m, std::string(prefix), true, std::move(handler)});
}

void Server::respond(std::string_view method, std::string_view path, Response response) {
    route(method, path, [response = std::move(response)](const Request&) { return response; });
}

void Server::respondInTurn(std::string_view method, std::string_view path, std::vector<Response> responses) {
    if (responses.empty()) return;
    auto queue = std::make_shared<std::pair<std::mutex, std::vector<Response>>>();
    queue->second = std::move(responses);
    auto next = std::make_shared<std::size_t>(0);
    route(method, path, [queue, next](const Request&) {
        std::lock_guard lock(queue->first);
        const std::size_t i = std::min(*next, queue->second.size() - 1);
        ++*next;
        return queue->second[i];
    });
}

void Server::removeRoutes() {
    std::lock_guard lock(state_->routeMutex);
    state_->routes.clear();
}

bool Server::installService(std::string_view name) {
    auto service = ServiceRegistry::find(name);
    if (!service) return false;
    service->install(*this);
    return true;
}

void Server::installAllServices() {
    for (const auto& service : ServiceRegistry::all()) service.install(*this);
}

std::vector<Request> Server::requests() const {
    std::lock_guard lock(state_->recordMutex);
    return state_->recorded;
}

std::vector<Request> Server::requestsTo(std::string_view path) const {
    std::vector<Request> out;
    std::lock_guard lock(state_->recordMutex);
    for (const auto& r : state_->recorded)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t Server::requestCount() const {
    std::lock_guard lock(state_->recordMutex);
    return state_->recorded.size();
}

void Server::clearRequests() {
    std::lock_guard lock(state_->recordMutex);
    state_->recorded.clear();
}

std::optional<Request> Server::waitForRequest(const std::function<bool(const Request&)>& match,
                                              double timeoutSeconds) const {
    std::unique_lock lock(state_->recordMutex);
    std::optional<Request> found;
    state_->recordChanged.wait_for(lock, duration<double>(timeoutSeconds), [&] {
        for (const auto& r : state_->recorded)
            if (match(r)) {
                found = r;
                return true;
            }
        return false;
    });
    return found;
}

std::optional<Request> Server::waitForRequest(std::string_view path, double timeoutSeconds) const {
    const std::string p(path);
    return waitForRequest([&](const Request& r) { return r.path == p; }, timeoutSeconds);
}

bool Server::waitForRequestCount(std::size_t count, double timeoutSeconds) const {
    std::unique_lock lock(state_->recordMutex);
    return state_->recordChanged.wait_for(lock, duration<double>(timeoutSeconds),
                                          [&] { return state_->recorded.size() >= count; });
}

void Server::releaseStalls() {
    {
        std::lock_guard lock(state_->connectionMutex);
        ++state_->stallReleases;
    }
    state_->connectionChanged.notify_all();
}

std::size_t Server::openConnections() const {
    std::lock_guard lock(state_->connectionMutex);
    return state_->open;
}

std::uint64_t Server::acceptedConnections() const {
    std::lock_guard lock(state_->connectionMutex);
    return state_->accepted;
}

bool Server::waitForOpenConnections(std::size_t count, double timeoutSeconds) const {
    std::unique_lock lock(state_->connectionMutex);
    return state_->connectionChanged.wait_for(lock, duration<double>(timeoutSeconds),
                                              [&] { return state_->open <= count; });
}

}  // namespace sim
