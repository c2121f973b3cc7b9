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
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/RequestsReachingServer.h"
#include "platform/testing/ClockHold.h"
#include "sim/ServiceRegistry.h"

namespace sim {

namespace {

using namespace std::chrono;

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
// Out of file descriptors: how long to wait before accepting again.
constexpr double kExhaustedBackoffSeconds = 0.1;
// How long to wait for shed idle connections to give their descriptors back.
// Accepting before they have would take the one free descriptor and leave the
// new connection's thread none (on a loaded machine a thread can take a while
// to see its socket shut).
constexpr double kShedWaitSeconds = 2;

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

bool sendWhole(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // gone, or SO_SNDTIMEO passed (EAGAIN)
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendWhole(int fd, std::string_view text) { return sendWhole(fd, text.data(), text.size()); }

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// True when the comma-separated field value holds `token` (any case).
bool hasToken(std::string_view value, std::string_view token) {
    for (const auto& piece : platform::Split(value, ","))
        if (platform::EqualsIgnoringCase(trimSpaces(piece), token)) return true;
    return false;
}

// The body length that the Content-Length fields announce: digits only, and
// every value the same. Nothing when there is none; `bad` when they are wrong.
std::optional<std::uint64_t> contentLength(const Request& request, bool& bad) {
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : request.headers.lines()) {
        if (!platform::EqualsIgnoringCase(name, "Content-Length")) continue;
        for (const auto& piece : platform::Split(value, ",")) {
            const std::string_view digits = trimSpaces(piece);
            if (!isDigits(digits) || digits.size() > 18) {
                bad = true;
                return std::nullopt;
            }
            const std::uint64_t n = std::strtoull(std::string(digits).c_str(), nullptr, 10);
            if (length && *length != n) {
                bad = true;
                return std::nullopt;
            }
            length = n;
        }
    }
    return length;
}

// The methods this server implements; any other (a lower-case "get" among
// them: methods are case-sensitive) is answered 501 and never routed.
bool isKnownMethod(std::string_view method) {
    for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PATCH", "CONNECT"})
        if (method == known) return true;
    return false;
}

std::int64_t nowTicks() { return steady_clock::now().time_since_epoch().count(); }

std::string statusHead(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + Response::reasonFor(status) + "\r\n";
}

// A short refusal that closes the connection.
std::string refusal(int status) {
    const std::string body = Response::reasonFor(status) + "\n";
    return statusHead(status) + "Server: tavio-sim\r\nContent-Type: text/plain; charset=utf-8\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
    // Routes.
    mutable std::mutex routeMutex;
    std::vector<Route> routes;

    // Misbehaving modes by path prefix; guarded by routeMutex.
    std::map<std::string, Misbehaviour, std::less<>> misbehaviours;

    // Limits; guarded by limitsMutex.
    mutable std::mutex limitsMutex;
    Limits limits;

    // Recorded requests, newest last; guarded by recordMutex.
    mutable std::mutex recordMutex;
    mutable std::condition_variable recordChanged;
    std::deque<Request> recorded;
    std::size_t recordedBytes = 0;
    std::uint64_t nextSequence = 1;
    // Told of each request as it arrives; guarded by recordMutex.
    std::shared_ptr<const RequestObserver> observer;

    // Connections, stalls and stopping; guarded by connectionMutex.
    mutable std::mutex connectionMutex;
    mutable std::condition_variable connectionChanged;
    bool stopping = false;
    std::uint64_t stallReleases = 0;  // bumped by releaseStalls()
    std::size_t open = 0;
    std::uint64_t accepted = 0;
    struct Connection {
        int fd = -1;
        bool reading = false;  // waiting for a request or reading one: no answer under way
        bool idle = false;     // reading, and none of the request has come yet
        bool shed = false;     // closed by the server to make room; its thread ends it
        // When its client last sent a byte (or its wait began), in steady-clock
        // ticks; written by its own thread without the lock.
        std::shared_ptr<std::atomic<std::int64_t>> lastActivity;
        // Answering at a pace the test set, not as fast as it can: a stalled
        // answer, a streamed body (endless by design), a trickled head.
        bool paced = false;
        // When it was accepted (steady-clock ticks), and whether a request
        // has begun on it since: a client that has just connected is about
        // to send one.
        std::int64_t openedAt = 0;
        bool asked = false;
    };
    std::unordered_map<std::uint64_t, Connection> connections;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> threads;
    bool exhausted = false;  // out of descriptors (logged once per spell)
    std::size_t shedding = 0;  // shed connections whose threads have not closed them yet

    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    // Its hold on a test's manual clock while it runs (platform/testing/ClockHold.h).
    int clockHold = 0;
    std::thread acceptThread;
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> acceptAttempts{0};  // Server::acceptAttempts

    Limits currentLimits() const {
        std::lock_guard lock(limitsMutex);
        return limits;
    }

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

    Misbehaviour misbehaviourFor(std::string_view path) const {
        std::lock_guard lock(routeMutex);
        const std::string* best = nullptr;
        const Misbehaviour* how = nullptr;
        for (const auto& [prefix, mode] : misbehaviours) {
            // "" stands for every route but the simulator's own.
            const bool matches = prefix.empty() ? !path.starts_with("/sim/") : path.starts_with(prefix);
            if (matches && (!best || prefix.size() > best->size())) {
                best = &prefix;
                how = &mode;
            }
        }
        return how ? *how : Misbehaviour{};
    }

    // Real-time wait that ends early when the server stops. True when the time passed.
    bool sleepFor(double seconds) {
        std::unique_lock lock(connectionMutex);
        return !connectionChanged.wait_for(lock, duration<double>(seconds), [&] { return stopping; });
    }

    static std::size_t weight(const Request& r) {
        std::size_t bytes = sizeof(Request) + r.method.size() + r.target.size() * 2 + r.version.size() + r.body.size();
        for (const auto& [name, value] : r.headers.lines()) bytes += name.size() + value.size() + 64;
        return bytes;
    }

    void record(Request& request) {
        const Limits l = currentLimits();
        std::shared_ptr<const RequestObserver> tell;
        {
            std::lock_guard lock(recordMutex);
            request.sequence = nextSequence++;
            tell = observer;
        }
        if (tell && *tell) (*tell)(request);
        {
            std::lock_guard lock(recordMutex);
            if (l.recordedRequests == 0) return;
            recordedBytes += weight(request);
            recorded.push_back(request);
            while (recorded.size() > l.recordedRequests ||
                   (recorded.size() > 1 && recordedBytes > l.recordedBytes)) {
                recordedBytes -= weight(recorded.front());
                recorded.pop_front();
            }
        }
        recordChanged.notify_all();
    }

    // --- accepting ---

    // Waits on the wake pipe only. False when the server stops.
    bool pause(double seconds) {
        pollfd wake{wakePipe[0], POLLIN, 0};
        return ::poll(&wake, 1, int(seconds * 1000)) == 0;
    }

    // Closes the connections that wait for a request, so that their
    // descriptors serve new clients, and waits a little for them to go.
    // Answers how many. False in `running` when the server stops.
    std::size_t shedIdleConnections(bool& running) {
        std::unique_lock lock(connectionMutex);
        std::size_t shed = 0;
        for (auto& [id, c] : connections) {
            if (!c.idle || c.shed) continue;
            shedLocked(c);
            ++shed;
        }
        const std::size_t target = open - shed;
        connectionChanged.wait_for(lock, duration<double>(shed > 0 ? kShedWaitSeconds : kExhaustedBackoffSeconds),
                                   [&] { return stopping || open <= target; });
        running = !stopping;
        return shed;
    }

    // Closes a connection's socket; its thread sees the end and closes it.
    // Requires connectionMutex.
    void shedLocked(Connection& c) {
        ::shutdown(c.fd, SHUT_RDWR);
        c.shed = true;
        c.idle = c.reading = false;
        ++shedding;
    }

    // At the connection limit: makes room by shedding the connection that
    // waits for a request, or trickles one in, and has been quiet the
    // longest, so that slow or idle clients cannot lock new ones out. False
    // when every connection is busy answering. Requires connectionMutex.
    bool shedQuietestLocked() {
        Connection* quietest = nullptr;
        for (auto& [id, c] : connections) {
            if (!c.reading || c.shed) continue;
            if (!quietest || *c.lastActivity < *quietest->lastActivity) quietest = &c;
        }
        if (!quietest) return false;
        shedLocked(*quietest);
        return true;
    }

    // Answers a connection we will not serve, without waiting on it.
    static void refuse(int fd, int status) {
        const std::string text = refusal(status);
        [[maybe_unused]] auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Take what the client already sent, so closing does not reset the
        // connection under the answer.
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    void acceptLoop() {
        for (;;) {
            pollfd fds2[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            const int n = ::poll(fds2, 2, -1);
            if (n < 0) {
                if (errno != EINTR && !pause(kExhaustedBackoffSeconds)) return;
                continue;
            }
            if (fds2[1].revents) return;
            if (!(fds2[0].revents & POLLIN)) continue;
            ++acceptAttempts;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EINTR || error == EAGAIN || error == ECONNABORTED) continue;
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                    // The client waits in the backlog; listening again at once
                    // would only find the same error, for ever.
                    bool running = true;
                    const std::size_t shed = shedIdleConnections(running);
                    if (!running) return;
                    bool first;
                    {
                        std::lock_guard lock(connectionMutex);
                        first = !exhausted;
                        exhausted = true;
                    }
                    if (first)
                        platform::Logf("tavio-sim: cannot accept a connection (%s); closed %zu idle connections",
                                       std::strerror(error), shed);
                    if (shed == 0 && !pause(kExhaustedBackoffSeconds)) return;
                    continue;
                }
                if (!pause(kExhaustedBackoffSeconds)) return;
                continue;
            }
            const Limits l = currentLimits();
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            timeval sendTimeout{};
            sendTimeout.tv_sec = time_t(l.sendSeconds);
            sendTimeout.tv_usec = suseconds_t((l.sendSeconds - double(sendTimeout.tv_sec)) * 1e6);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

            std::unique_lock lock(connectionMutex);
            exhausted = false;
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
            if (open - shedding >= l.maxConnections && !shedQuietestLocked()) {
                lock.unlock();
                refuse(fd, 503);
                continue;
            }
            const std::uint64_t id = accepted + 1;
            auto done = std::make_shared<std::atomic<bool>>(false);
            auto activity = std::make_shared<std::atomic<std::int64_t>>(nowTicks());
            try {
                std::thread thread([self = shared_from_this(), fd, id, l, done, activity] {
                    self->serve(fd, id, l, activity);
                    *done = true;
                });
                threads.push_back(Worker{std::move(thread), done});
            } catch (const std::system_error& e) {
                lock.unlock();
                platform::Logf("tavio-sim: cannot start a connection thread (%s)", e.what());
                refuse(fd, 503);
                continue;
            }
            ++open;
            accepted = id;
            connections[id] = Connection{fd, true, true, false, activity, false, nowTicks(), false};
            connectionChanged.notify_all();
        }
    }

    void closeConnection(std::uint64_t id, int fd) {
        std::lock_guard lock(connectionMutex);
        if (auto it = connections.find(id); it != connections.end() && it->second.shed) --shedding;
        connections.erase(id);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        --open;
        connectionChanged.notify_all();
    }

    // What the connection is doing: reading (or waiting for) a request, with
    // none of it yet (idle), or answering one. A shed connection stays shed.
    void setReading(std::uint64_t id, bool reading, bool idle) {
        std::lock_guard lock(connectionMutex);
        if (auto it = connections.find(id); it != connections.end() && !it->second.shed) {
            it->second.reading = reading;
            it->second.idle = reading && idle;
            if (!it->second.idle) it->second.asked = true;
        }
    }

    void setPaced(std::uint64_t id, bool paced) {
        std::lock_guard lock(connectionMutex);
        if (auto it = connections.find(id); it != connections.end()) it->second.paced = paced;
    }

    // Requests read in part, or answered as fast as the server goes (a
    // delay included): see Server::answersUnderWay().
    // A connection just accepted counts for this long before its first
    // byte: its client, on a busy machine, may not have sent it yet.
    static constexpr double kFreshSeconds = 1.0;
    std::size_t answersUnderWay() const {
        const auto fresh = duration_cast<steady_clock::duration>(duration<double>(kFreshSeconds)).count();
        const std::int64_t now = nowTicks();
        std::lock_guard lock(connectionMutex);
        std::size_t n = 0;
        for (const auto& [id, c] : connections) {
            const bool awaited = c.idle && !c.asked && now - c.openedAt < fresh;
            n += !c.shed && !c.paced && (!c.idle || awaited) ? 1 : 0;
        }
        return n;
    }

    // --- reading requests ---

    enum class Outcome { Request, Closed, Refused };

    // One connection's incoming bytes. Lines may end in CRLF or a bare LF.
    struct Reader {
        State& state;
        int fd;
        std::uint64_t id;
        Limits limits;
        std::shared_ptr<std::atomic<std::int64_t>> lastActivity;
        std::string buffer;
        std::size_t pos = 0;  // next unread byte of buffer
        steady_clock::time_point deadline;
        bool timedOut = false;

        Reader(State& s, int socket, std::uint64_t connection, const Limits& l,
               std::shared_ptr<std::atomic<std::int64_t>> activity)
            : state(s), fd(socket), id(connection), limits(l), lastActivity(std::move(activity)) {}

        // Reads more bytes until the deadline. False when the client has gone,
        // the deadline passed (timedOut) or the server stops.
        bool receiveMore() {
            char chunk[16 * 1024];
            for (;;) {
                const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
                if (left <= 0) {
                    timedOut = true;
                    return false;
                }
                pollfd p{fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, int(std::min<long long>(left, 60'000)));
                if (ready < 0 && errno != EINTR) return false;
                if (ready <= 0) continue;
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    buffer.append(chunk, static_cast<std::size_t>(n));
                    *lastActivity = nowTicks();
                    return true;
                }
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return false;
            }
        }

        // The next line (without its end) starting at pos; `limit` bounds its
        // length. Nothing when the connection ends first; `tooLong` when the
        // line passes the limit.
        std::optional<std::string> line(std::size_t limit, bool& tooLong) {
            std::size_t searched = pos;
            for (;;) {
                const std::size_t lf = buffer.find('\n', searched);
                if (lf != std::string::npos) {
                    std::size_t end = lf;
                    if (end > pos && buffer[end - 1] == '\r') --end;
                    std::string text = buffer.substr(pos, end - pos);
                    pos = lf + 1;
                    return text;
                }
                if (buffer.size() - pos > limit) {
                    tooLong = true;
                    return std::nullopt;
                }
                searched = buffer.size();
                if (!receiveMore()) return std::nullopt;
            }
        }

        bool need(std::size_t bytes) {
            while (buffer.size() - pos < bytes)
                if (!receiveMore()) return false;
            return true;
        }

        void consume() {
            buffer.erase(0, pos);
            pos = 0;
        }

        // Reads one request. On Refused, `status` tells why.
        Outcome read(Request& request, int& status) {
            consume();
            *lastActivity = nowTicks();
            // Wait for the first byte, idle, for the idle time-out.
            if (buffer.empty()) {
                state.setReading(id, true, true);
                deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(limits.idleSeconds));
                if (!receiveMore()) return Outcome::Closed;  // idle connections close quietly
            }
            // Until it is whole the connection may be shed for a new one.
            state.setReading(id, true, false);
            deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(limits.requestSeconds));
            const Outcome outcome = readRequest(request, status);
            state.setReading(id, false, false);
            if (outcome != Outcome::Request && timedOut) {
                status = 408;
                return Outcome::Refused;
            }
            return outcome;
        }

        Outcome refuse(int& status, int code) {
            status = code;
            return Outcome::Refused;
        }

        Outcome readRequest(Request& request, int& status) {
            bool tooLong = false;
            const std::size_t headStart = pos;
            auto headLeft = [&] {
                const std::size_t used = pos - headStart;
                return used >= kMaxHeadBytes ? std::size_t(0) : kMaxHeadBytes - used;
            };
            // Blank lines before a request are allowed (RFC 9112, 2.2).
            std::optional<std::string> first;
            do {
                first = line(headLeft(), tooLong);
            } while (first && first->empty() && headLeft() > 0);
            if (!first) return tooLong ? refuse(status, 431) : endOfInput();
            if (first->empty()) return refuse(status, 431);

            const auto parts = platform::Split(*first, " ");
            if (parts.size() != 3 || !isToken(parts[0]) || parts[1].empty() ||
                first->find_first_of("\t\r") != std::string::npos)
                return refuse(status, 400);
            const std::string& version = parts[2];
            if (version.size() != 8 || !version.starts_with("HTTP/") || !std::isdigit((unsigned char)version[5]) ||
                version[6] != '.' || !std::isdigit((unsigned char)version[7]))
                return refuse(status, 400);
            if (version[5] != '1') return refuse(status, 505);
            if (!isKnownMethod(parts[0])) return refuse(status, 501);
            request = Request();
            request.method = parts[0];
            request.target = parts[1];
            request.version = version;
            const auto q = request.target.find('?');
            request.path = request.target.substr(0, q);
            if (q != std::string::npos) request.query = request.target.substr(q + 1);

            for (;;) {
                auto field = line(headLeft(), tooLong);
                if (!field) return tooLong ? refuse(status, 431) : endOfInput();
                if (field->empty()) break;
                if (headLeft() == 0) return refuse(status, 431);
                // No folded lines, no whitespace before the colon, no bare CR.
                const auto colon = field->find(':');
                if (colon == std::string::npos || !isToken(std::string_view(*field).substr(0, colon)) ||
                    field->find('\r') != std::string::npos)
                    return refuse(status, 400);
                request.headers.add(field->substr(0, colon),
                                    std::string(trimSpaces(std::string_view(*field).substr(colon + 1))));
            }
            // One Host field, required of HTTP/1.1 (RFC 9112, 3.2).
            std::size_t hosts = 0;
            for (const auto& [name, value] : request.headers.lines())
                if (platform::EqualsIgnoringCase(name, "Host")) ++hosts;
            if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1")) return refuse(status, 400);
            return readBody(request, status);
        }

        // The client left in the middle of a request (or the deadline passed).
        Outcome endOfInput() { return Outcome::Closed; }

        Outcome readBody(Request& request, int& status) {
            bool badLength = false;
            const auto length = contentLength(request, badLength);
            if (badLength) return refuse(status, 400);
            const bool hasCoding = request.headers.contains("Transfer-Encoding");
            if (hasCoding && (length || request.version == "HTTP/1.0")) return refuse(status, 400);
            const bool chunked = hasCoding && platform::EqualsIgnoringCase(
                                                  trimSpaces(request.header("Transfer-Encoding")), "chunked");
            if (hasCoding && !chunked) return refuse(status, 501);
            if (length && *length > kMaxBodyBytes) return refuse(status, 413);

            if ((chunked || length.value_or(0) > 0) && request.version == "HTTP/1.1" &&
                platform::EqualsIgnoringCase(request.header("Expect"), "100-continue"))
                sendWhole(fd, "HTTP/1.1 100 Continue\r\n\r\n");

            if (!chunked) {
                const std::size_t n = std::size_t(length.value_or(0));
                if (!need(n)) return endOfInput();
                request.body = buffer.substr(pos, n);
                pos += n;
                return Outcome::Request;
            }
            bool tooLong = false;
            for (;;) {
                // chunk-size [ BWS ";" extensions ]
                auto sizeLine = line(1024, tooLong);
                if (!sizeLine) return tooLong ? refuse(status, 400) : endOfInput();
                std::string_view text = *sizeLine;
                std::size_t digits = 0;
                while (digits < text.size() && std::isxdigit((unsigned char)text[digits])) ++digits;
                const std::string_view rest = trimSpaces(text.substr(digits));
                if (digits == 0 || digits > 15 || (!rest.empty() && rest.front() != ';') ||
                    text.find('\r') != std::string_view::npos)
                    return refuse(status, 400);
                const std::size_t size = std::strtoull(std::string(text.substr(0, digits)).c_str(), nullptr, 16);
                if (size > kMaxBodyBytes || request.body.size() + size > kMaxBodyBytes) return refuse(status, 413);
                if (size == 0) break;
                if (!need(size + 1)) return endOfInput();
                request.body.append(buffer, pos, size);
                pos += size;
                // The chunk's data ends with its line end.
                if (buffer[pos] == '\r') {
                    if (!need(2)) return endOfInput();
                    if (buffer[pos + 1] != '\n') return refuse(status, 400);
                    pos += 2;
                } else if (buffer[pos] == '\n') {
                    pos += 1;
                } else {
                    return refuse(status, 400);
                }
            }
            // Trailer fields are not used here: skip to the blank line.
            std::size_t trailer = 0;
            for (;;) {
                auto field = line(kMaxHeadBytes, tooLong);
                if (!field) return tooLong ? refuse(status, 431) : endOfInput();
                if (field->empty()) break;
                trailer += field->size();
                if (trailer > kMaxHeadBytes) return refuse(status, 431);
                if (field->find(':') == std::string::npos) return refuse(status, 400);
            }
            return Outcome::Request;
        }
    };

    // --- answering ---

    static std::string headText(const Response& response, bool withLength, std::size_t length, bool chunked,
                                bool close, bool sayKeepAlive) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           (response.reason.empty() ? Response::reasonFor(response.status) : response.reason) +
                           "\r\n";
        for (const auto& [name, value] : response.headers.lines()) head += name + ": " + value + "\r\n";
        if (!response.headers.contains("Server")) head += "Server: tavio-sim\r\n";
        if (withLength && !response.headers.contains("Content-Length"))
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        if (chunked && !response.headers.contains("Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
        if (!response.headers.contains("Connection")) {
            if (close)
                head += "Connection: close\r\n";
            else if (sayKeepAlive)
                head += "Connection: keep-alive\r\n";
        }
        head += "\r\n";
        return head;
    }

    // The head of an answer, one byte at a time when it trickles.
    bool sendHead(int fd, const Response& response, const std::string& head) {
        if (response.headInterval <= 0) return sendWhole(fd, head);
        for (const char byte : head) {
            if (!sendWhole(fd, std::string_view(&byte, 1)) || !sleepFor(response.headInterval)) return false;
        }
        return true;
    }

    // Sends one answer; false when the connection must end.
    // `releasesAtArrival`: the stall-release count when the request came in, so
    // a release made any time after its arrival lets it go.
    bool answer(int fd, std::uint64_t id, const Request& request, Response response, bool keepAlive,
                std::uint64_t releasesAtArrival) {
        if (response.delaySeconds > 0 && !sleepFor(response.delaySeconds)) return false;
        // A stalled answer, a trickled head and a streamed body (once its
        // head is out) go at the pace the test chose, often to run a client's
        // time-out out, and a live stream never ends: they hold no manual
        // clock (see Server::answersUnderWay). The rest of an answer holds
        // it until it has all gone out.
        struct Pacing {
            Pacing(State& state, std::uint64_t id) : state(state), id(id) {}
            State& state;
            std::uint64_t id;
            bool paced = false;
            void set(bool on) {
                if (on != paced) state.setPaced(id, on);
                paced = on;
            }
            ~Pacing() { set(false); }
        } pacing(*this, id);
        if (response.stall) {
            pacing.set(true);
            std::unique_lock lock(connectionMutex);
            connectionChanged.wait(lock, [&] { return stopping || stallReleases != releasesAtArrival; });
            if (stopping) return false;
        }
        pacing.set(response.headInterval > 0);
        const bool head = request.method == "HEAD";
        const bool http10 = request.version == "HTTP/1.0";
        // An HTTP/1.0 client knows no chunks: its stream ends with the connection.
        const bool chunked = response.stream && response.chunked && !http10;
        const bool close = !keepAlive || response.closeConnection || (response.stream && !chunked) ||
                           response.dropAfterBytes.has_value();

        if (response.stream) {
            if (!sendHead(fd, response, headText(response, false, 0, chunked, close, http10))) return false;
            if (head) return !close;
            pacing.set(true);
            for (;;) {
                std::optional<std::string> piece = response.stream();
                if (!piece) break;
                if (!piece->empty()) {
                    bool ok;
                    if (chunked) {
                        char size[32];
                        std::snprintf(size, sizeof size, "%zx\r\n", piece->size());
                        ok = sendWhole(fd, size) && sendWhole(fd, *piece) && sendWhole(fd, "\r\n");
                    } else {
                        ok = sendWhole(fd, *piece);
                    }
                    if (!ok) return false;  // the client went away
                }
                if (response.streamInterval > 0 && !sleepFor(response.streamInterval)) return false;
                {
                    std::lock_guard lock(connectionMutex);
                    if (stopping) return false;
                }
            }
            if (chunked && !sendWhole(fd, "0\r\n\r\n")) return false;
            return !close;
        }

        const std::string headerText = headText(response, true, response.body.size(), false, close, http10);
        if (!sendHead(fd, response, headerText)) return false;
        if (head) return !close;
        pacing.set(false);
        if (response.dropAfterBytes) {
            const std::size_t n = std::min(*response.dropAfterBytes, response.body.size());
            sendWhole(fd, response.body.data(), n);
            return false;
        }
        if (!sendWhole(fd, response.body)) return false;
        return !close;
    }

    // After a refusal the client may still be sending: take its bytes for a
    // moment, so that closing does not reset the connection under the answer.
    static void lingerBeforeClose(int fd) {
        ::shutdown(fd, SHUT_WR);
        const auto until = steady_clock::now() + milliseconds(500);
        char sink[16 * 1024];
        for (std::size_t taken = 0; taken < 1024 * 1024;) {
            const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return;
            const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n <= 0) return;
            taken += std::size_t(n);
        }
    }

    void serve(int fd, std::uint64_t id, const Limits& limits, std::shared_ptr<std::atomic<std::int64_t>> activity) {
        Reader reader(*this, fd, id, limits, std::move(activity));
        for (;;) {
            Request request;
            int status = 0;
            const Outcome outcome = reader.read(request, status);
            if (outcome == Outcome::Closed) break;
            if (outcome == Outcome::Refused) {
                sendWhole(fd, refusal(status));
                lingerBeforeClose(fd);
                break;
            }
            request.connection = id;
            std::uint64_t releasesAtArrival;
            {
                std::lock_guard lock(connectionMutex);
                releasesAtArrival = stallReleases;
            }
            record(request);

            Response response;
            if (auto handler = findHandler(request.method, request.path)) {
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
            if (const Misbehaviour how = misbehaviourFor(request.path); how.mode != Misbehaviour::Mode::None)
                response = ApplyMisbehaviour(std::move(response), how);
            const std::string connection = request.header("Connection");
            const bool keepAlive = request.version == "HTTP/1.0" ? hasToken(connection, "keep-alive")
                                                                 : !hasToken(connection, "close");
            if (!answer(fd, id, request, std::move(response), keepAlive, releasesAtArrival)) break;
        }
        closeConnection(id, fd);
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
    try {
        state_->acceptThread = std::thread([state = state_] { state->acceptLoop(); });
    } catch (const std::system_error&) {
        ::close(state_->wakePipe[0]);
        ::close(state_->wakePipe[1]);
        state_->wakePipe[0] = state_->wakePipe[1] = -1;
        errno = EAGAIN;
        return fail("thread");
    }
    state_->running = true;
    // A client whose connection waits to be accepted has sent its request
    // already, as far as it knows: on a loaded machine the accepting thread
    // may come to it late. So has one of this process whose transfer is
    // asked for and not yet connected: its time-outs count from the ask, and
    // its thread may come to the connection late. (The hold goes before the
    // socket closes.)
    state_->clockHold = platform::testing::ClockHolds::add([weak = std::weak_ptr<State>(state_)] {
        const auto state = weak.lock();
        if (!state) return false;
        pollfd waiting{state->listenFd, POLLIN, 0};
        return state->answersUnderWay() > 0 || (::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN)) ||
               platform::net::RequestsReachingServer() > 0;
    });
    return true;
}

void Server::stop() {
    if (!state_->running.exchange(false)) return;
    platform::testing::ClockHolds::remove(std::exchange(state_->clockHold, 0));
    {
        std::lock_guard lock(state_->connectionMutex);
        state_->stopping = true;
        for (const auto& [id, c] : state_->connections) ::shutdown(c.fd, SHUT_RDWR);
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

void Server::setLimits(const Limits& limits) {
    {
        std::lock_guard lock(state_->limitsMutex);
        state_->limits = limits;
    }
    // Apply the recording window at once.
    std::lock_guard lock(state_->recordMutex);
    auto& recorded = state_->recorded;
    while (!recorded.empty() && (recorded.size() > limits.recordedRequests ||
                                 (recorded.size() > 1 && state_->recordedBytes > limits.recordedBytes))) {
        state_->recordedBytes -= State::weight(recorded.front());
        recorded.pop_front();
    }
}

Server::Limits Server::limits() const { return state_->currentLimits(); }

std::string Server::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Server::url(std::string_view pathAndQuery) const { return baseURL() + std::string(pathAndQuery); }

void Server::setMisbehaviour(std::string_view pathPrefix, Misbehaviour how) {
    std::lock_guard lock(state_->routeMutex);
    if (how.mode == Misbehaviour::Mode::None)
        state_->misbehaviours.erase(std::string(pathPrefix));
    else
        state_->misbehaviours[std::string(pathPrefix)] = how;
}

void Server::clearMisbehaviours() {
    std::lock_guard lock(state_->routeMutex);
    state_->misbehaviours.clear();
}

Misbehaviour Server::misbehaviourFor(std::string_view path) const { return state_->misbehaviourFor(path); }

std::string Server::describeMisbehaviours() const {
    std::lock_guard lock(state_->routeMutex);
    std::string text;
    for (const auto& [prefix, how] : state_->misbehaviours) {
        text += (prefix.empty() ? std::string("*") : prefix) + " " + Misbehaviour::nameOf(how.mode);
        if (how.mode == Misbehaviour::Mode::Trickle || how.mode == Misbehaviour::Mode::EndlessBody ||
            how.mode == Misbehaviour::Mode::TrickleHead)
            text += " interval=" + std::to_string(how.interval);
        if (how.mode == Misbehaviour::Mode::HugeDeclaredLength || how.mode == Misbehaviour::Mode::PaddedBody)
            text += " length=" + std::to_string(how.declaredLength);
        text += "\n";
    }
    return text;
}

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
    return {state_->recorded.begin(), state_->recorded.end()};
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

void Server::setRequestObserver(RequestObserver observer) {
    auto shared = observer ? std::make_shared<const RequestObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(state_->recordMutex);
    state_->observer = std::move(shared);
}

void Server::clearRequests() {
    std::lock_guard lock(state_->recordMutex);
    state_->recorded.clear();
    state_->recordedBytes = 0;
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

std::size_t Server::busyConnections() const {
    std::lock_guard lock(state_->connectionMutex);
    std::size_t busy = 0;
    for (const auto& [id, c] : state_->connections) busy += !c.shed && !c.idle ? 1 : 0;
    return busy;
}

std::size_t Server::answersUnderWay() const { return state_->answersUnderWay(); }

std::uint64_t Server::acceptedConnections() const {
    std::lock_guard lock(state_->connectionMutex);
    return state_->accepted;
}

std::uint64_t Server::acceptAttempts() const { return state_->acceptAttempts; }

bool Server::waitForOpenConnections(std::size_t count, double timeoutSeconds) const {
    std::unique_lock lock(state_->connectionMutex);
    return state_->connectionChanged.wait_for(lock, duration<double>(timeoutSeconds),
                                              [&] { return state_->open <= count; });
}

}  // namespace sim
