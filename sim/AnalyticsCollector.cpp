/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, which cuts
 * requests out of the byte stream, records them and writes back scripted or deliberately bad
 * answers. The public methods and these threads meet in one State, whose mutex guards the script,
 * settings, records and open descriptors. start() fills in the sockets and port before the accept
 * thread exists, so port() is meaningful only after it succeeds. stop() wakes every thread, joins
 * them and only then closes the descriptors they used.
 */
#include "sim/AnalyticsCollector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/foundation/Text.h"

namespace sim {

namespace {

// The 1x1 transparent GIF the collector answers with.
const std::string& pixel() {
    // Built once, on first use; the initialisation of a local static is thread-safe, so connection
    // threads can share the reference.
    static const std::string gif = [] {
        const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00,
                                       0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                       0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
        return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }();
    return gif;
}

// Each line in extraHeaders must bring its own CRLF, because the blank line that ends the head
// follows directly. lowerCase changes only the two header names written here, not those in
// extraHeaders.
std::string answer(std::string_view statusLine, std::string_view extraHeaders, const std::string& body,
                   bool lowerCase) {
    std::string text(statusLine);
    text += "\r\n";
    text += lowerCase ? "content-type: image/gif\r\ncontent-length: " : "Content-Type: image/gif\r\nContent-Length: ";
    text += std::to_string(body.size()) + "\r\n";
    text += extraHeaders;
    text += "\r\n";
    return text + body;
}

// send() may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest. MSG_NOSIGNAL turns a departed client into a false result instead of a SIGPIPE that would
// end the process.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One request from "GET /target HTTP/1.1\r\nName: value\r\n..." (without the blank line).
AnalyticsCollector::Request parseRequest(std::string_view head, std::size_t connection) {
    AnalyticsCollector::Request request;
    request.connection = connection;
    const auto lines = platform::Split(head, "\r\n");
    if (lines.empty()) return request;
    const auto parts = platform::Split(lines[0], " ");
    // A short request line leaves the missing fields empty: "GET /a" sets method and target but no
    // version.
    if (parts.size() > 0) request.method = parts[0];
    if (parts.size() > 1) request.target = parts[1];
    if (parts.size() > 2) request.version = parts[2];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Only the first colon divides, so "Name: a:b" gives the value "a:b". A line without a
        // colon is skipped.
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(lines[i].substr(0, colon), platform::Trim(lines[i].substr(colon + 1)));
    }
    return request;
}

}  // namespace

// Without a '?' find() gives npos, and substr(0, npos) is the whole target.
std::string AnalyticsCollector::Request::path() const { return target.substr(0, target.find('?')); }

std::string AnalyticsCollector::Request::query() const {
    const std::size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

// The first matching pair wins, and name is compared with the key as sent, before any decoding.
// For "a=1&b", asking for "b" gives an empty string, while asking for "c" gives nullopt.
std::optional<std::string> AnalyticsCollector::Request::queryValue(std::string_view name) const {
    for (const auto& pair : platform::Split(query(), "&")) {
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return equals == std::string::npos ? std::string() : platform::PercentUnescape(pair.substr(equals + 1));
    }
    return std::nullopt;
}

std::optional<std::string> AnalyticsCollector::Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (platform::EqualsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

AnalyticsCollector::Reply AnalyticsCollector::Reply::Ok(bool lowerCaseHeaders) {
    return OkWithBody(pixel(), lowerCaseHeaders);
}

AnalyticsCollector::Reply AnalyticsCollector::Reply::OkWithBody(std::string body, bool lowerCaseHeaders) {
    return {Kind::Answer, answer("HTTP/1.1 200 OK", "", body, lowerCaseHeaders), false};
}

AnalyticsCollector::Reply AnalyticsCollector::Reply::OkClose() {
    return {Kind::Answer, answer("HTTP/1.1 200 OK", "Connection: close\r\n", pixel(), false), true};
}

// closeAfter makes serve() hang up, since an HTTP/1.0 answer without a Connection header promises
// no further use of the connection.
AnalyticsCollector::Reply AnalyticsCollector::Reply::Http10() {
    return {Kind::Answer, answer("HTTP/1.0 200 OK", "", pixel(), false), true};
}

// For 503 the body is "status 503" and a newline, so Content-Length is 11.
AnalyticsCollector::Reply AnalyticsCollector::Reply::Status(int status) {
    const std::string body = "status " + std::to_string(status) + "\n";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: text/plain\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return {Kind::Answer, std::move(text), false};
}

AnalyticsCollector::Reply AnalyticsCollector::Reply::Silence() { return {Kind::Silence, {}, false}; }

// Shared by the collector and its threads. The mutex guards the script, the settings, the records,
// connectionFds and stopping. listenFd, wakePipe and port are set before the accept thread starts,
// and stop() resets the descriptors only after the joins.
struct AnalyticsCollector::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Script script;
    std::size_t pieceBytes = 0;
    std::chrono::milliseconds pause{2};
    Misbehaviour misbehaviour;
    std::vector<Request> requests;
    std::size_t served = 0;  // requests given to the script
    std::size_t accepted = 0;
    // Entry n - 1 belongs to connection n. A closed connection leaves -1 in its place, so stop()
    // does not touch a descriptor number the system may have given out again.
    std::vector<int> connectionFds;
    std::vector<std::thread> threads;
    bool stopping = false;
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    int port = 0;
    std::thread acceptThread;

    void acceptLoop();
    void serve(int fd, std::size_t connection);
    // Writes the image's answer as `how` says; false once the client has
    // left or the collector stops.
    bool misbehave(int fd, const Misbehaviour& how);
    bool isStopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

bool AnalyticsCollector::State::misbehave(int fd, const Misbehaviour& how) {
    const std::string& body = pixel();
    // Sleeps in 5 ms slices so that stop() need not sit out a long interval. False means the
    // collector is stopping.
    const auto wait = [this](double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (isStopping()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !isStopping();
    };
    // Holds neither a length nor the closing blank line: each mode adds its own, or leaves the
    // length out on purpose.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n";
    switch (how.mode) {
    case Misbehaviour::Mode::None: return sendAll(fd, answer("HTTP/1.1 200 OK", "", body, false));
    case Misbehaviour::Mode::Trickle:
        if (!sendAll(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n")) return false;
        // The wait comes before each byte, so an interval of 0.1 spreads the 43 bytes over at
        // least 4.3 seconds.
        for (const char byte : body)
            if (!wait(how.interval) || !sendAll(fd, std::string_view(&byte, 1))) return false;
        return true;
    case Misbehaviour::Mode::EndlessBody: {
        // With no Content-Length the client can find the end only by the connection closing, which
        // does not happen while this loop runs.
        if (!sendAll(fd, head + "\r\n")) return false;
        const std::string piece(16 * 1024, 'x');
        while (!isStopping()) {
            if (!sendAll(fd, piece)) return false;
            if (how.interval > 0 && !wait(how.interval)) return false;
        }
        return false;
    }
    case Misbehaviour::Mode::StallAfterHead:
        if (!sendAll(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n")) return false;
        // Holds the connection's thread until stop(). Nothing is read or sent meanwhile, so a
        // client that leaves goes unnoticed until then.
        while (wait(0.05)) {
        }
        return false;
    case Misbehaviour::Mode::HugeDeclaredLength:
        // The result of sending does not matter, as serve() hangs up after this mode either way.
        sendAll(fd, head + "Content-Length: " + std::to_string(how.declaredLength) + "\r\n\r\n" + body);
        return false;  // then the connection closes
    case Misbehaviour::Mode::PaddedBody: {
        std::string padded = body;
        // A declaredLength of 100 adds 57 spaces to the 43 image bytes; one below 43 leaves the
        // image whole. Here the Content-Length is true, as answer() measures the padded body.
        if (padded.size() < how.declaredLength) padded.resize(static_cast<std::size_t>(how.declaredLength), ' ');
        return sendAll(fd, answer("HTTP/1.1 200 OK", "", padded, false));
    }
    case Misbehaviour::Mode::TrickleHead: {
        const std::string whole = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // Here the wait follows each byte, the head's last one included, and the body then goes
        // out at once.
        for (const char byte : whole)
            if (!sendAll(fd, std::string_view(&byte, 1)) || !wait(how.interval)) return false;
        return sendAll(fd, body);
    }
    }
    return false;
}

void AnalyticsCollector::State::acceptLoop() {
    while (true) {
        // poll() has no time limit; the pipe is what lets stop() end the wait when no client
        // connects.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so a waiting client cannot delay the shutdown.
        if (fds[1].revents) return;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Testing stopping and listing the descriptor under one lock leaves no gap: either stop()
        // finds the connection in the list and shuts it down, or this loop sees stopping and
        // closes it itself.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        connectionFds.push_back(fd);
        const std::size_t connection = ++accepted;
        threads.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void AnalyticsCollector::State::serve(int fd, std::size_t connection) {
    // Keeps bytes between reads, so a request split over several recv() calls is completed by a
    // later one, and the start of a next request is not lost.
    std::string received;
    bool silent = false;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        received.append(chunk, static_cast<std::size_t>(n));
        // Every complete request that has arrived is answered together.
        std::string answers;
        bool hangUp = false;
        std::size_t pieces;
        std::chrono::milliseconds gap;
        std::size_t end;
        // A request counts as complete at its blank line; no body is read. After a hang-up is
        // decided, requests still in the buffer are neither recorded nor answered.
        while (!hangUp && (end = received.find("\r\n\r\n")) != std::string::npos) {
            Request request = parseRequest(std::string_view(received).substr(0, end), connection);
            received.erase(0, end + 4);
            Reply reply = Reply::Ok();
            Misbehaviour how;
            {
                // The script runs under the lock, so replies in turn stay in turn
                // across connections.
                std::lock_guard lock(mutex);
                // The mutex is not recursive, so a script must not call collector methods that
                // lock it, such as requests() or setScript().
                requests.push_back(request);
                // The index also advances for requests on a silent connection, where the script is
                // not asked, and clearRequests() does not reset it.
                const std::size_t index = served++;
                if (script && !silent) reply = script(request, index);
                how = misbehaviour;
            }
            // Waiters wake before the answer is sent, so seeing a request recorded does not mean
            // that its client has been answered.
            changed.notify_all();
            // A silent connection is still read and its requests still recorded; only the answers
            // stop.
            if (silent) continue;
            // The script has already run at this point, but its reply is dropped in favour of the
            // bad answer.
            if (how.mode != Misbehaviour::Mode::None) {
                // What was answered well goes first; then the bad answer, and
                // nothing more on this connection.
                if (!sendAll(fd, answers)) break;
                answers.clear();
                misbehave(fd, how);
                silent = true;
                hangUp = how.mode == Misbehaviour::Mode::HugeDeclaredLength;
                continue;
            }
            if (reply.kind == Reply::Kind::Silence) {
                // Answers gathered earlier in this batch are still sent below. Of three requests
                // with the second met by silence, the first gets its answer.
                silent = true;
                continue;
            }
            answers += reply.bytes;
            hangUp = reply.closeAfter;
        }
        {
            // Read afresh for each batch, so a changed setting applies from the next one. Copying
            // lets the writes and pauses below run without the lock.
            std::lock_guard lock(mutex);
            pieces = pieceBytes;
            gap = pause;
        }
        std::string_view rest(answers);
        bool sent = true;
        while (sent && !rest.empty()) {
            // With pieces of 5, a 12-byte text goes out as 5, 5 and 2 bytes with two pauses; none
            // follows the last piece.
            const std::size_t size = pieces == 0 ? rest.size() : std::min(pieces, rest.size());
            sent = sendAll(fd, rest.substr(0, size));
            rest.remove_prefix(size);
            if (!rest.empty()) std::this_thread::sleep_for(gap);
        }
        if (!sent || hangUp) break;
    }
    // Closed here unless stop() is closing it (it owns the descriptor then).
    std::lock_guard lock(mutex);
    // stop() sets the flag under this same mutex, so exactly one side closes the descriptor.
    if (stopping) return;
    ::shutdown(fd, SHUT_RDWR);
    for (auto& open : connectionFds) {
        if (open == fd) {
            ::close(fd);
            open = -1;
        }
    }
}

AnalyticsCollector::AnalyticsCollector() : state_(std::make_shared<State>()) {}

AnalyticsCollector::~AnalyticsCollector() { stop(); }

bool AnalyticsCollector::start(std::string* error) {
    // errno is turned into text before close(), which could change it.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        if (state_->listenFd >= 0) ::close(state_->listenFd);
        state_->listenFd = -1;
        return false;
    };
    state_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state_->listenFd < 0) return fail("socket");
    const int one = 1;
    ::setsockopt(state_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() below then tells which one it was.
    address.sin_port = 0;
    if (::bind(state_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return fail("bind");
    if (::listen(state_->listenFd, 64) < 0) return fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(state_->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    state_->port = ntohs(address.sin_port);
    if (::pipe2(state_->wakePipe, O_CLOEXEC) < 0) return fail("pipe");
    // The thread holds its own shared_ptr, so the state lives at least as long as the accept loop.
    state_->acceptThread = std::thread([state = state_] { state->acceptLoop(); });
    return true;
}

void AnalyticsCollector::stop() {
    State& s = *state_;
    // Returns at once if start() never succeeded or stop() has already run, so the destructor can
    // call it after an explicit stop().
    if (!s.acceptThread.joinable()) return;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        // shutdown() wakes threads blocked in recv() or send() but keeps the descriptor numbers
        // taken. Closing them here could let a number be reused while a thread still works with
        // it.
        for (const int fd : s.connectionFds)
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(s.wakePipe[1], &wake, 1);
    // The accept thread goes first, since it alone appends to threads; after that the list can be
    // walked without the lock. Holding the mutex during these joins would deadlock, because
    // serve() takes it on its way out.
    s.acceptThread.join();
    for (auto& thread : s.threads) thread.join();
    s.threads.clear();
    for (const int fd : s.connectionFds)
        if (fd >= 0) ::close(fd);
    s.connectionFds.clear();
    ::close(s.listenFd);
    ::close(s.wakePipe[0]);
    ::close(s.wakePipe[1]);
    s.listenFd = s.wakePipe[0] = s.wakePipe[1] = -1;
}

int AnalyticsCollector::port() const { return state_->port; }

std::string AnalyticsCollector::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

void AnalyticsCollector::setScript(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(script);
}

// std::function may copy its callable, so list and position sit behind shared pointers and the
// copies advance together. Replies of 503 then 200 give 503 once and 200 from then on. The
// position needs no lock of its own because serve() runs scripts under the mutex.
void AnalyticsCollector::replyInTurn(std::vector<Reply> replies) {
    auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
    auto next = std::make_shared<std::size_t>(0);
    setScript([shared, next](const Request&, std::size_t) {
        // An empty list would make size() - 1 wrap around, so it is answered with the default.
        if (shared->empty()) return Reply::Ok();
        const std::size_t i = std::min((*next)++, shared->size() - 1);
        return (*shared)[i];
    });
}

// Read at each request, so connections already open are affected too. Setting Mode::None does not
// revive a connection that has fallen silent; the client needs a new one.
void AnalyticsCollector::setMisbehaviour(const Misbehaviour& how) {
    std::lock_guard lock(state_->mutex);
    state_->misbehaviour = how;
}

void AnalyticsCollector::setWritePieces(std::size_t bytes, std::chrono::milliseconds pause) {
    std::lock_guard lock(state_->mutex);
    state_->pieceBytes = bytes;
    state_->pause = pause;
}

std::vector<AnalyticsCollector::Request> AnalyticsCollector::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t AnalyticsCollector::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

std::size_t AnalyticsCollector::acceptedConnections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

// Only the list is emptied: requestCount() starts again from 0, while the script's index and the
// connection numbers carry on.
void AnalyticsCollector::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

// The condition is tested before waiting, so requests already there return true at once. It counts
// those recorded since the last clearRequests(); on timeout the result is whether the count has
// been reached by then.
bool AnalyticsCollector::waitForRequestCount(std::size_t count, double timeoutSeconds) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->requests.size() >= count; });
}

}  // namespace sim
