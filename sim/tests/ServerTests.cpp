/*
 * Tests the simulator's HTTP server from the client's end of a socket: routing, request recording,
 * message framing, scripted faults, time-outs, and what it does when connections, threads or file
 * descriptors run out. A fixture starts a fresh server for each test; ordinary exchanges use a URL
 * loader, while byte-level ones use a raw socket client. Tests usually register routes, change
 * limits if needed, connect, and wait on the server's own counters before they check. Limits on
 * descriptors and thread stacks are changed for the whole process, so the tests that touch them
 * put them back before they end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;

namespace {

// A raw client, for what a URL loader would hide: pipelining, keep-alive,
// chunked request bodies, the exact bytes of an answer.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { close(); }
    // May be called before the destructor does so again: with fd_ at -1 the second call does
    // nothing, and cannot close a descriptor that has since been given the same number.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process. The text must go out in one call, as nothing here resends
    // a remainder.
    void send(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size()); }
    // Reads until `done(received)` or the peer closes or 30 s pass (a loaded
    // machine under the sanitizers can take seconds to shed and accept).
    std::string readUntil(const std::function<bool(const std::string&)>& done) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // done is asked before the first read and after each piece that arrives, so the result may
        // run past the point a test looks for. At the deadline the text so far is returned and
        // closedByPeer() stays false, which is how a test tells a time-out from a close.
        while (!done(received) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in slices of 100 ms so that the deadline is looked at even while nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as the peer having closed.
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }
    // The condition never holds, so only a close, an error or the 30 s deadline ends the read.
    // Tests that need a real close check closedByPeer() afterwards.
    std::string readToClose() {
        return readUntil([](const std::string&) { return false; });
    }
    bool closedByPeer() const { return closedByPeer_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByPeer_ = false;
};

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// Status line and fields, without the blank line and without the last field's own CRLF; tests
// therefore look for "Connection: close" with a line end before it and none after. An answer with
// no blank line comes back whole, since substr takes npos as "to the end".
std::string head(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n")); }

// Takes every free file descriptor of the process (under a lowered limit, so
// that there are few), and gives them back at the end.
class DescriptorFill {
public:
    DescriptorFill() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        // The limit bounds descriptor numbers, not how many are open, so the highest number in use
        // is what counts. With 10 as the highest and a large enough saved limit, the soft limit
        // becomes 74, and numbers 0 to 73 stay usable.
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, rlim_t(highest) + 64);
        setrlimit(RLIMIT_NOFILE, &lowered);
        // Another thread may hold a descriptor for a moment while we fill
        // (the sanitizers probe memory through a pipe the first time they
        // check a type), and free it after: a server thread still finishing
        // an answer on a loaded machine left one free that way. So the fill
        // ends only when a few rounds apart have found nothing more to take.
        for (int quietRounds = 0; quietRounds < 5;) {
            // A round that took something starts the count again; five empty rounds in a row, with
            // 20 ms after each, end the fill.
            quietRounds = takeAll() ? 0 : quietRounds + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~DescriptorFill() {
        // Closes what was taken and then puts the old limit back; the limit holds for the whole
        // process, so leaving it lowered would affect later tests.
        giveBack(taken_.size());
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool full() const { return !taken_.empty(); }
    // Closes up to count descriptors, the latest taken first, and stops early when none are left.
    // The limit stays lowered, so only what was given back becomes free to open.
    void giveBack(std::size_t count) {
        for (; count > 0 && !taken_.empty(); --count) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }

private:
    // Opens /dev/null until an open fails, and tells whether it got any; the failure is taken to
    // mean that no descriptor is free.
    bool takeAll() {
        bool took = false;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return took;
            taken_.push_back(fd);
            took = true;
        }
    }

    rlimit saved_{};
    std::vector<int> taken_;
};

// The threads of this process, as the kernel lists them: a thread that has
// ended is gone from the list only once it has run to the very end.
std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Polls every 10 ms until at most count threads are left, and gives false if the time runs out
// first. Fewer than count is also a success.
bool waitForThreadCount(std::size_t count, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (threadCount() > count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Gives each test a started server of its own, with no services installed: a test adds the routes
// it needs. Routes and limits can be changed while the server runs, and the tests do so.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
    }
    // Sends one request through the URL loader and waits for the answer. An empty optional means
    // that no answer came, with the reason in error if the caller passed one; an HTTP error status
    // still gives data. An empty body argument sets no body at all.
    std::optional<Data> fetch(std::string_view path, URLResponse* response = nullptr, Error* error = nullptr,
                              std::string method = "GET", std::string body = {}) {
        URLRequest request(server.url(path));
        request.setHTTPMethod(std::move(method));
        if (!body.empty()) request.setHTTPBody(Data::fromString(body));
        request.setHTTPShouldHandleCookies(false);
        Error ignored;
        return platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(request, response, error ? error : &ignored); });
    }
    sim::Server server;
};

}  // namespace

TEST_F(ServerTest, ListensOnLoopbackAndAnEphemeralPort) {
    EXPECT_GT(server.port(), 0);
    EXPECT_EQ(server.baseURL(), "http://127.0.0.1:" + std::to_string(server.port()));
    sim::Server second;
    ASSERT_TRUE(second.start());
    EXPECT_NE(second.port(), server.port());
    // A taken port is refused with a reason.
    sim::Server clash(server.port());
    std::string error;
    EXPECT_FALSE(clash.start(&error));
    EXPECT_NE(error.find("bind"), std::string::npos);
}

TEST_F(ServerTest, RoutesMatchByMethodAndExactPathOrLongestPrefix) {
    // Each handler answers with its own name, so the body of an answer shows which route was
    // chosen.
    auto named = [](std::string name) { return [name](const sim::Request&) { return sim::Response::text(name); }; };
    // The shorter prefix is registered first, so a server that took the first match would answer
    // "/api/v2/y" with "prefix" and fail the table.
    server.routePrefix("GET", "/api/", named("prefix"));
    server.routePrefix("GET", "/api/v2/", named("longer prefix"));
    server.route("GET", "/api/v2/exact", named("exact"));
    server.route("*", "/any", named("any method"));
    server.route("POST", "/form", named("post only"));
    server.route("GET", "/replaced", named("first"));
    server.route("GET", "/replaced", named("second"));
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"GET", "/api/x", 200, "prefix"},
        {"GET", "/api/v2/y", 200, "longer prefix"},
        {"GET", "/api/v2/exact", 200, "exact"},
        {"GET", "/api/v2/exact?q=1", 200, "exact"},  // the query is not part of the path
        {"GET", "/api/v2/exact/more", 200, "longer prefix"},
        {"PUT", "/any", 200, "any method"},
        {"POST", "/form", 200, "post only"},
        {"GET", "/form", 404, nullptr},
        {"GET", "/replaced", 200, "second"},
        {"GET", "/nothing", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        URLResponse response;
        auto data = fetch(c.path, &response, nullptr, c.method, std::string(c.method) == "POST" ? "x=1" : "");
        ASSERT_TRUE(data);
        EXPECT_EQ(response.statusCode(), c.status);
        if (c.body) {
            EXPECT_EQ(data->toString(), c.body);
        }
    }
    server.removeRoutes();
    URLResponse response;
    fetch("/api/x", &response);
    EXPECT_EQ(response.statusCode(), 404);
}

TEST_F(ServerTest, RecordsEveryRequest) {
    server.respond("POST", "/SecuredEmailRequestService/x.asmx/Create", sim::Response::xml("<ok/>"));
    URLRequest request(server.url("/SecuredEmailRequestService/x.asmx/Create?encryptedMsg=a%2Bb%3D&t=1"));
    request.setHTTPMethod("POST");
    request.setHTTPBody(Data::fromString("name=J%C3%BCrgen&x=a+b"));
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setValue("yes", "X-Test");
    Error error;
    ASSERT_TRUE(platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(request, nullptr, &error); }));
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    const sim::Request& r = recorded[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/SecuredEmailRequestService/x.asmx/Create");
    // The query is kept as it was sent, while queryValue() decodes: "a%2Bb%3D" becomes "a+b=". In
    // the form body a bare "+" is a space, so "a+b" is read as "a b", and %C3%BC as the two UTF-8
    // bytes of one letter.
    EXPECT_EQ(r.query, "encryptedMsg=a%2Bb%3D&t=1");
    EXPECT_EQ(r.queryValue("encryptedMsg"), "a+b=");
    EXPECT_EQ(r.header("x-test"), "yes");
    EXPECT_EQ(r.formValue("name"), "J\xc3\xbcrgen");
    EXPECT_EQ(r.formValue("x"), "a b");
    EXPECT_EQ(r.sequence, 1u);
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerTest, WaitForRequestSeesLaterArrivalsAndTimesOut) {
    server.respond("GET", "/lt", sim::Response::text("30,abc"));
    EXPECT_FALSE(server.waitForRequest("/lt", 0.05));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fetch("/lt?sid=9");
    });
    auto r = server.waitForRequest([](const sim::Request& r) { return r.queryValue("sid") == "9"; }, 5);
    // Joined before the ASSERT: a fatal failure returns from the test, and destroying a
    // std::thread that is still joinable ends the process.
    later.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, "/lt");
    EXPECT_TRUE(server.waitForRequestCount(1, 1));
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    server.route("GET", "/__ktm.gif", [](const sim::Request& r) {
        return sim::Response::text("hit " + r.queryValue("n").value_or("?") + ";", "image/gif");
    });
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    std::string batch;
    for (int i = 0; i < 30; ++i)
        batch += "GET /__ktm.gif?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nUser-Agent: t\r\n\r\n";
    // All thirty requests are sent before anything is read, so the server may find later ones
    // waiting behind the one it is answering.
    client.send(batch);
    const std::string received = client.readUntil([](const std::string& s) { return s.ends_with("hit 29;"); });
    ASSERT_EQ(count(received, "HTTP/1.1 200 OK"), 30u);
    std::size_t last = 0;
    for (int i = 0; i < 30; ++i) {
        // Searching from the last match makes the order count: an answer out of turn lies before
        // that point and is not found. The ";" keeps "hit 1" from matching inside "hit 10;".
        const auto at = received.find("hit " + std::to_string(i) + ";", last);
        ASSERT_NE(at, std::string::npos) << i;
        last = at;
    }
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 30u);
    for (const auto& r : recorded) EXPECT_EQ(r.connection, recorded[0].connection);
    EXPECT_EQ(server.acceptedConnections(), 1u);
}

TEST_F(ServerTest, ConnectionCloseAndHTTP10EndTheConnection) {
    server.respond("GET", "/x", sim::Response::text("x"));
    // HTTP/1.1 keeps a connection open unless told to close, and HTTP/1.0 closes unless told to
    // keep it. So the first request needs the field and the second does not.
    for (const std::string& request : {std::string("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                                      std::string("GET /x HTTP/1.0\r\n\r\n")}) {
        RawClient client(server.port());
        client.send(request);
        const std::string received = client.readToClose();
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_NE(received.find("Connection: close"), std::string::npos);
        EXPECT_NE(received.find("Content-Length: 1"), std::string::npos);
    }
}

TEST_F(ServerTest, ChunkedAndExpectContinueRequestBodies) {
    server.route("POST", "/event", [](const sim::Request& r) { return sim::Response::text("got " + r.body); });
    RawClient client(server.port());
    // The body follows at once, without waiting for the 100 answer. Its chunks are 5 and 6 bytes
    // long, sizes in hex, and the zero chunk ends it: "hello" and " world" reach the handler
    // joined as one body.
    client.send("POST /event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
                "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    const std::string received = client.readUntil([](const std::string& s) { return s.find("got ") != std::string::npos && s.ends_with("world"); });
    EXPECT_TRUE(received.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK"));
    EXPECT_TRUE(received.ends_with("got hello world"));
}

TEST_F(ServerTest, MalformedRequestsGetBadRequest) {
    RawClient client(server.port());
    client.send("NONSENSE\r\n\r\n");
    const std::string received = client.readToClose();
    EXPECT_TRUE(received.starts_with("HTTP/1.1 400 Bad Request"));

    RawClient huge(server.port());
    // The field never ends, so the answer must come from the size of what has arrived, not from a
    // finished head.
    huge.send("GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70000, 'a'));
    EXPECT_TRUE(huge.readToClose().starts_with("HTTP/1.1 431"));
}

TEST_F(ServerTest, ScriptedMisbehaviour) {
    // A delayed answer still arrives.
    server.respond("GET", "/delayed", sim::Response::text("late").withDelay(0.05));
    EXPECT_EQ(fetch("/delayed")->toString(), "late");

    // A dropped connection cuts the body.
    server.respond("GET", "/dropped", sim::Response::text(std::string(1000, 'd')).droppedAfter(10));
    RawClient raw(server.port());
    raw.send("GET /dropped HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string cut = raw.readToClose();
    EXPECT_TRUE(raw.closedByPeer());
    EXPECT_NE(cut.find("Content-Length: 1000"), std::string::npos);
    EXPECT_TRUE(cut.ends_with("\r\n\r\n" + std::string(10, 'd')));

    // Answers in turn; the last repeats.
    server.respondInTurn("GET", "/turns", {sim::Response::withStatus(503), sim::Response::text("ok")});
    URLResponse response;
    fetch("/turns", &response);
    EXPECT_EQ(response.statusCode(), 503);
    EXPECT_EQ(fetch("/turns")->toString(), "ok");
    EXPECT_EQ(fetch("/turns")->toString(), "ok");

    // Redirect and cookie fields.
    server.respond("GET", "/r", sim::Response::redirect("/there", 307).withCookie("a=1").withCookie("b=2"));
    // The loader might follow the redirect; the raw client shows the 307 itself, and the two
    // cookies as separate fields in the order they were added.
    RawClient redirect(server.port());
    redirect.send("GET /r HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string head = redirect.readToClose();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 307 Temporary Redirect"));
    EXPECT_NE(head.find("Location: /there\r\n"), std::string::npos);
    EXPECT_NE(head.find("Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), std::string::npos);
}

TEST_F(ServerTest, StallsHoldUntilReleasedOrStopped) {
    server.respond("GET", "/stall", sim::Response::text("released").stalled());
    std::optional<Data> answer;
    std::thread client([&] { answer = fetch("/stall"); });
    ASSERT_TRUE(server.waitForRequest("/stall", 5));
    EXPECT_FALSE(answer);
    server.releaseStalls();
    client.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toString(), "released");

    sim::Server other;
    ASSERT_TRUE(other.start());
    other.respond("GET", "/stall", sim::Response::text("never").stalled());
    Error error;
    std::optional<Data> lost;
    std::thread stalled([&] {
        URLRequest request(other.url("/stall"));
        lost = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(request, nullptr, &error); });
    });
    ASSERT_TRUE(other.waitForRequest("/stall", 5));
    other.stop();  // closes the stalled connection
    // lost and error are written by that thread, so they are read only after the join.
    stalled.join();
    EXPECT_FALSE(lost);
    EXPECT_EQ(error.code, kURLErrorNetworkConnectionLost);
}

TEST_F(ServerTest, StreamedBodiesEndOrRunUntilTheClientLeaves) {
    // A finite chunked stream.
    auto pieces = std::make_shared<int>(0);
    sim::Response finite;
    finite.headers.set("Content-Type", "text/plain");
    // Each call gives the next piece, and an empty optional ends the body: calls one to three give
    // piece0 to piece2, the fourth ends it. The count sits behind a shared_ptr, so copies of this
    // callable go on from the same number. It is not reset, so the route serves its pieces once.
    finite.stream = [pieces]() -> std::optional<std::string> {
        if (*pieces == 3) return std::nullopt;
        return "piece" + std::to_string((*pieces)++) + ";";
    };
    finite.chunked = true;
    server.respond("GET", "/finite", finite);
    EXPECT_EQ(fetch("/finite")->toString(), "piece0;piece1;piece2;");

    // An endless stream ends when the client goes away.
    std::atomic<int> produced{0};
    // The callable refers to produced on this test's stack, so the stream has to be over before
    // the test returns; the wait for no open connections below is there for that too.
    server.respond("GET", "/endless", sim::Response::endless([&] {
        ++produced;
        return std::string(1024, 'e');
    }, "audio/mpeg", 0.001));
    {
        RawClient client(server.port());
        client.send("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
        client.readUntil([](const std::string& s) { return s.size() > 10000; });
    }
    EXPECT_TRUE(server.waitForOpenConnections(0, 5));
    const int afterClose = produced.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One more piece is allowed, for a call that was under way while the count was read.
    EXPECT_LE(produced.load(), afterClose + 1);
}

TEST_F(ServerTest, HandlerExceptionsBecomeServerErrors) {
    // The return type is spelled out because a body that only throws would be deduced as void.
    server.route("GET", "/throws", [](const sim::Request&) -> sim::Response { throw std::runtime_error("boom"); });
    URLResponse response;
    auto data = fetch("/throws", &response);
    ASSERT_TRUE(data);
    EXPECT_EQ(response.statusCode(), 500);
    EXPECT_NE(data->toString().find("boom"), std::string::npos);
}

TEST_F(ServerTest, ServicesRegisterThemselves) {
    auto services = sim::ServiceRegistry::all();
    ASSERT_FALSE(services.empty());
    EXPECT_TRUE(sim::ServiceRegistry::find("sim"));
    EXPECT_FALSE(server.installService("no-such-service"));
    server.installAllServices();
    EXPECT_EQ(fetch("/sim/ping")->toString(), "pong");
    const std::string echo = fetch("/sim/echo?x=1", nullptr, nullptr, "PUT", "body!")->toString();
    EXPECT_TRUE(echo.starts_with("PUT /sim/echo?x=1 HTTP/1.1\n"));
    EXPECT_TRUE(echo.ends_with("\nbody!"));
}

TEST_F(ServerTest, StopAndStartAgain) {
    server.respond("GET", "/x", sim::Response::text("x"));
    server.stop();
    EXPECT_FALSE(server.isRunning());
    Error error;
    // Nothing listens on the port any more, so the loader reports that it cannot connect, not that
    // a connection was lost.
    EXPECT_FALSE(fetch("/x", nullptr, &error));
    EXPECT_EQ(error.code, kURLErrorCannotConnectToHost);
}

TEST_F(ServerTest, RecordsABoundedWindowOfRecentRequests) {
    server.route("*", "/r", [](const sim::Request& r) { return sim::Response::text("n" + r.queryValue("n").value_or("")); });
    auto limits = server.limits();
    limits.recordedRequests = 3;
    server.setLimits(limits);
    // Of the requests n=0 to n=4 the window of three keeps n=2, 3 and 4, whose sequence numbers
    // are 3, 4 and 5: hence i + 2 for the value and i + 3 for the number, which starts at 1.
    for (int i = 0; i < 5; ++i) fetch("/r?n=" + std::to_string(i));
    auto kept = server.requests();
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].queryValue("n"), std::to_string(i + 2));
        EXPECT_EQ(kept[i].sequence, i + 3);  // numbering goes on over dropped ones
    }
    EXPECT_TRUE(server.waitForRequest([](const sim::Request& r) { return r.queryValue("n") == "4"; }, 1));
    EXPECT_FALSE(server.waitForRequest([](const sim::Request& r) { return r.queryValue("n") == "0"; }, 0.05));

    // Big bodies: the window holds what fits in its bytes, and always the newest.
    server.clearRequests();
    limits.recordedRequests = 100;
    limits.recordedBytes = 25'000;
    server.setLimits(limits);
    // Two bodies make 20,000 bytes and fit in 25,000; the third makes 30,000, so n=0 is dropped
    // and n=1 and n=2 stay.
    for (int i = 0; i < 3; ++i) fetch("/r?n=" + std::to_string(i), nullptr, nullptr, "POST", std::string(10'000, 'b'));
    kept = server.requests();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].queryValue("n"), "2");
    // Larger than the whole window on its own, it still pushes out the others and is kept.
    fetch("/r?n=huge", nullptr, nullptr, "POST", std::string(40'000, 'h'));
    kept = server.requests();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].body.size(), 40'000u);

    // Nothing recorded: still served.
    limits.recordedRequests = 0;
    // Lowering the limit also drops what is already recorded: the count is 0 before another
    // request is made.
    server.setLimits(limits);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(fetch("/r?n=7")->toString(), "n7");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerTest, HTTP10KeepAliveIsSaidAndKept) {
    server.respond("GET", "/x", sim::Response::text("x1"));
    for (const char* field : {"keep-alive", "Keep-Alive"}) {
        SCOPED_TRACE(field);
        RawClient client(server.port());
        for (int round = 0; round < 2; ++round) {
            // The second round goes out on the same socket, so it is answered only if the
            // connection was in fact kept. The status line says HTTP/1.1 though the request was
            // 1.0.
            client.send(std::string("GET /x HTTP/1.0\r\nConnection: ") + field + "\r\n\r\n");
            const std::string answer = client.readUntil([](const std::string& s) { return s.ends_with("x1"); });
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
            EXPECT_NE(head(answer).find("\r\nConnection: keep-alive"), std::string::npos) << answer;
            EXPECT_FALSE(client.closedByPeer());
        }
    }
    EXPECT_EQ(server.acceptedConnections(), 2u);
}

TEST_F(ServerTest, FramingThatHTTP11RefusesIsRefused) {
    server.route("POST", "/echo", [](const sim::Request& r) { return sim::Response::text("got " + r.body); });
    // Most of the refused requests leave the end of the body in doubt, and then bytes left over
    // could be read as the next request. With lengths 3 and 5 for "abcde", the "de" is either body
    // or the start of something new, so the server answers and closes.
    struct Case {
        const char* name;
        std::string request;
        const char* status;  // status line prefix
    } cases[] = {
        {"letters after the length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3abc\r\n\r\nabc", "HTTP/1.1 400"},
        {"two different lengths", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", "HTTP/1.1 400"},
        {"a list of different lengths", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 5\r\n\r\nabcde", "HTTP/1.1 400"},
        {"a negative length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\nabc", "HTTP/1.1 400"},
        {"a length and chunks", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"letters after a chunk size", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3x\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"a chunk size without digits", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"a chunk longer than its size", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"an unknown coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 501"},
        {"space before a colon", "POST /echo HTTP/1.1\r\nHost : x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
        {"a folded field", "POST /echo HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
        {"another HTTP version", "POST /echo HTTP/2.0\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 505"},
        {"a version in lower case", "POST /echo http/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
        {"a length past the limit", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\nabc", "HTTP/1.1 413"},
        {"HTTP/1.1 without Host", "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
        {"two Host fields", "POST /echo HTTP/1.1\r\nHost: x\r\nhost: y\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
        {"HTTP/1.0 with two Host fields", "POST /echo HTTP/1.0\r\nHost: x\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400"},
        {"a method in lower case", "post /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 501"},
        {"a method in mixed case", "Post /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 501"},
        {"an unknown method", "BREW /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 501"},
        // What HTTP/1.1 lets a server take.
        {"the same length twice", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200"},
        {"chunk extensions", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3 ;a=b\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", "HTTP/1.1 200"},
        {"lines ending in a bare LF", "POST /echo HTTP/1.1\nHost: x\nContent-Length: 3\n\nabc", "HTTP/1.1 200"},
        {"chunks with bare LFs", "POST /echo HTTP/1.1\nHost: x\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "HTTP/1.1 200"},
        {"HTTP/1.0 without Host", "POST /echo HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        RawClient client(server.port());
        client.send(c.request);
        // Compared as a string_view, since == on two const char pointers would compare addresses.
        const bool accepted = std::string_view(c.status) == "HTTP/1.1 200";
        // An accepted request leaves its connection open, so that read ends at the expected body;
        // a refused one has to be closed by the server, so that read waits for it.
        const std::string answer =
            accepted ? client.readUntil([](const std::string& s) { return s.ends_with("got abc"); }) : client.readToClose();
        EXPECT_TRUE(answer.starts_with(c.status)) << answer;
        if (accepted) {
            EXPECT_TRUE(answer.ends_with("\r\n\r\ngot abc")) << answer;
            EXPECT_EQ(server.requestCount(), 1u);
        } else {
            EXPECT_TRUE(client.closedByPeer());
            EXPECT_NE(head(answer).find("\r\nConnection: close"), std::string::npos) << answer;
            EXPECT_EQ(server.requestCount(), 0u);
        }
    }
}

TEST_F(ServerTest, IdleSlowAndStuckClientsAreTimedOut) {
    server.route("*", "/x", [](const sim::Request& r) { return sim::Response::text("x" + r.body); });
    server.respond("GET", "/flood", sim::Response::endless([] { return std::string(64 * 1024, 'f'); }, "audio/mpeg"));
    auto limits = server.limits();
    limits.idleSeconds = limits.requestSeconds = limits.sendSeconds = 0.2;
    server.setLimits(limits);
    // A request cut short, in its head or in its body, is answered with 408 before the close. The
    // empty answer of the silent client matches any text, so for that one only the close is
    // checked.
    struct Case {
        const char* name;
        std::string request;
        const char* answer;  // what comes before the close
    } cases[] = {
        {"silent from the start", "", ""},
        {"idle after an answer", "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"a head that never ends", "GET /x HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408 Request Timeout"},
        {"a body that never comes", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 408 Request Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        if (!c.request.empty()) client.send(c.request);
        const std::string answer = client.readToClose();
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    }
    // A client that reads none of an endless answer is let go.
    RawClient reader(server.port());
    // Nothing is ever read from this socket, so its buffers fill and the server's send stops
    // making progress. The connection then has to end by the server's time limit, as the client
    // stays open until the test returns.
    reader.send("GET /flood HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(server.waitForRequest("/flood", 5));
    EXPECT_TRUE(server.waitForOpenConnections(0, 5));
}

TEST_F(ServerTest, RefusesConnectionsItCannotServeAndGoesOn) {
    server.respond("GET", "/x", sim::Response::text("x1"));
    // Asks for a close, so that readToClose() ends with the answer and the connection does not go
    // on counting toward the limit.
    auto served = [&] {
        RawClient client(server.port());
        client.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return client.readToClose().ends_with("\r\n\r\nx1");
    };
    // Sends no request: the 503 has to come on the connection alone, before the server has read
    // anything.
    auto refused = [&] {
        RawClient client(server.port());
        const std::string answer = client.readToClose();
        return client.closedByPeer() && answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n") &&
               head(answer).find("\r\nConnection: close") != std::string::npos;
    };
    {
        SCOPED_TRACE("over the connection limit, every connection answering");
        server.respond("GET", "/stall", sim::Response::text("late").stalled());
        auto limits = server.limits();
        limits.maxConnections = 2;
        server.setLimits(limits);
        RawClient first(server.port()), second(server.port());
        // Both answers are held back, so neither connection is idle and none can be closed to make
        // room; the third client has to be refused.
        first.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
        second.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(server.waitForRequestCount(2, 5));
        EXPECT_TRUE(refused());
        server.releaseStalls();
        first.readUntil([](const std::string& s) { return s.ends_with("late"); });
        first.close();
        // The server notices the close in its own time. Only second is then open, one below the
        // limit of two.
        ASSERT_TRUE(server.waitForOpenConnections(1, 5));
        EXPECT_TRUE(served());
        limits.maxConnections = 512;
        server.setLimits(limits);
    }
    {
        SCOPED_TRACE("no thread for it");
        // New threads ask for more stack than the address space holds.
        pthread_attr_t saved, huge;
        // The default applies to threads created anywhere in the process, so the old one is saved
        // first and put back as soon as the one refused client is done.
        ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t(1) << 50);
        ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
        const bool wasRefused = refused();
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&saved);
        EXPECT_TRUE(wasRefused);
        EXPECT_TRUE(served());
    }
}

TEST_F(ServerTest, SlowAndIdleClientsAreShedBeforeNewClientsAreRefused) {
    // Clients that hold a connection without finishing a request (a header
    // byte now and then) or sit idle after an answer must not lock others
    // out: at the limit the quietest of them makes room. The limit is
    // lowered and the request time-out left long, so only shedding helps.
    server.respond("GET", "/x", sim::Response::text("x1"));
    constexpr std::size_t kLimit = 16;
    auto limits = server.limits();
    limits.maxConnections = kLimit;
    server.setLimits(limits);
    // Sends no Connection: close, so the connection stays open and idle after the answer, which
    // the last case needs.
    auto served = [&](RawClient& client) {
        client.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
        return client.readUntil([](const std::string& s) { return s.ends_with("x1"); }).starts_with("HTTP/1.1 200");
    };
    struct Case {
        const char* name;
        std::function<void(RawClient&)> hold;  // what each holding client does
    };
    const Case cases[] = {
        {"slow heads", [](RawClient& c) { c.send("GET /x HTTP/1.1\r\nHo"); }},
        {"slow bodies", [](RawClient& c) { c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\na"); }},
        {"silent from the start", [](RawClient&) {}},
        {"idle after an answer", [&](RawClient& c) { EXPECT_TRUE(served(c)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawClient>> holding;
        // Twice the limit: 32 clients for 16 places, so from the 17th on the server must let one
        // go to take the next.
        for (std::size_t i = 0; i < 2 * kLimit; ++i) {
            holding.push_back(std::make_unique<RawClient>(server.port()));
            ASSERT_TRUE(holding.back()->connected());
            c.hold(*holding.back());
        }
        for (int i = 0; i < 5; ++i) {
            RawClient fresh(server.port());
            EXPECT_TRUE(served(fresh)) << "client " << i;
        }
        EXPECT_TRUE(server.waitForOpenConnections(kLimit, 30));
        // The early holders were the quietest: they were let go, not answered 503.
        holding.front()->readToClose();
        EXPECT_TRUE(holding.front()->closedByPeer());
        holding.clear();
        ASSERT_TRUE(server.waitForOpenConnections(0, 30));
    }
}

TEST_F(ServerTest, OutOfDescriptorsItClosesIdleConnectionsToServeNewOnes) {
    server.respond("GET", "/x", sim::Response::text("x1"));
    std::vector<std::unique_ptr<RawClient>> idle;
    // Each has had a full answer and keeps its connection, so the server may close it without
    // losing a request.
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        idle.back()->send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
        idle.back()->readUntil([](const std::string& s) { return s.ends_with("x1"); });
    }
    {
        // One connection that comes and goes first: the sanitizers check a
        // type the first time they meet it with a pipe, which this test's
        // idle connections could not have when they end. Its thread checks
        // as it ends, after the connection is closed, so the test waits for
        // the thread itself to be gone.
        const std::size_t threadsBefore = threadCount();
        RawClient once(server.port());
        once.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        once.readToClose();
        ASSERT_TRUE(server.waitForOpenConnections(idle.size(), 5));
        ASSERT_TRUE(waitForThreadCount(threadsBefore, 30));
    }
    platform::LogCapture log;
    DescriptorFill fill;
    ASSERT_TRUE(fill.full());
    // The one descriptor given back goes to the socket of the next client, which leaves none for
    // the server to accept with.
    fill.giveBack(1);
    RawClient fresh(server.port());  // waits in the backlog: the server has no descriptor for it
    // The kernel completes the connection from the listening queue, so connect succeeds although
    // the server has not accepted it.
    ASSERT_TRUE(fresh.connected());
    fresh.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    // Can be served only once the server has freed a descriptor of its own by closing idle
    // connections.
    EXPECT_TRUE(fresh.readUntil([](const std::string& s) { return s.ends_with("x1"); }).ends_with("\r\n\r\nx1"));
    for (auto& client : idle) {
        client->readToClose();
        EXPECT_TRUE(client->closedByPeer());
    }
    EXPECT_TRUE(log.contains("tavio-sim: cannot accept a connection"));
}

TEST_F(ServerTest, OutOfDescriptorsItWaitsWithoutSpinningAndServesLater) {
    server.respond("GET", "/x", sim::Response::text("x1"));
    server.respond("GET", "/stall", sim::Response::text("late").stalled());
    // Busy connections: nothing to close.
    RawClient busy1(server.port()), busy2(server.port());
    busy1.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
    busy2.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(server.waitForRequestCount(2, 5));
    platform::LogCapture log;
    // An optional, so that the client can be made while descriptors are short and still be there
    // after the block has given them back.
    std::optional<RawClient> fresh;
    std::uint64_t tries = 0;
    {
        DescriptorFill fill;
        ASSERT_TRUE(fill.full());
        fill.giveBack(1);
        fresh.emplace(server.port());
        ASSERT_TRUE(fresh->connected());
        fresh->send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::uint64_t before = server.acceptAttempts();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        tries = server.acceptAttempts() - before;
    }
    // The server waits rather than trying again at once: a few tries in half
    // a second (fewer on a busy machine), where trying again at once makes
    // thousands. (Checked once the descriptors are back: reporting a
    // failure needs some.)
    EXPECT_LT(tries, 50u);
    // Answered only now that the fill is gone; the two stalled connections still hold theirs.
    EXPECT_TRUE(fresh->readUntil([](const std::string& s) { return s.ends_with("x1"); }).ends_with("\r\n\r\nx1"));
    EXPECT_TRUE(log.contains("tavio-sim: cannot accept a connection"));
    // Comes last, so that no busy connection ends and frees a descriptor while the server is meant
    // to be waiting.
    server.releaseStalls();
}
