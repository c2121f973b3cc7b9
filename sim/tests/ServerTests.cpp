#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"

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
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size()); }
    // Reads until `done(received)` or the peer closes or 5 s pass.
    std::string readUntil(const std::function<bool(const std::string&)>& done) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done(received) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }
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

class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
    }
    std::optional<Data> fetch(std::string_view path, URLResponse* response = nullptr, Error* error = nullptr,
                              std::string method = "GET", std::string body = {}) {
        URLRequest request(server.url(path));
        request.setHTTPMethod(std::move(method));
        if (!body.empty()) request.setHTTPBody(Data::fromString(body));
        request.setHTTPShouldHandleCookies(false);
        Error ignored;
        return URLConnection::sendSynchronousRequest(request, response, error ? error : &ignored);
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
    auto named = [](std::string name) { return [name](const sim::Request&) { return sim::Response::text(name); }; };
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
    ASSERT_TRUE(URLConnection::sendSynchronousRequest(request, nullptr, &error));
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    const sim::Request& r = recorded[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/SecuredEmailRequestService/x.asmx/Create");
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
    client.send(batch);
    const std::string received = client.readUntil([](const std::string& s) { return s.ends_with("hit 29;"); });
    ASSERT_EQ(count(received, "HTTP/1.1 200 OK"), 30u);
    std::size_t last = 0;
    for (int i = 0; i < 30; ++i) {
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
    for (const std::string& request : {std::string("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"),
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
    client.send("POST /event HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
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
    huge.send("GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'));
    EXPECT_TRUE(huge.readToClose().starts_with("HTTP/1.1 431"));
}

TEST_F(ServerTest, ScriptedMisbehaviour) {
    // A delayed answer still arrives.
    server.respond("GET", "/delayed", sim::Response::text("late").withDelay(0.05));
    EXPECT_EQ(fetch("/delayed")->toString(), "late");

    // A dropped connection cuts the body.
    server.respond("GET", "/dropped", sim::Response::text(std::string(1000, 'd')).droppedAfter(10));
    RawClient raw(server.port());
    raw.send("GET /dropped HTTP/1.1\r\n\r\n");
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
    RawClient redirect(server.port());
    redirect.send("GET /r HTTP/1.1\r\nConnection: close\r\n\r\n");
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
        lost = URLConnection::sendSynchronousRequest(request, nullptr, &error);
    });
    ASSERT_TRUE(other.waitForRequest("/stall", 5));
    other.stop();  // closes the stalled connection
    stalled.join();
    EXPECT_FALSE(lost);
    EXPECT_EQ(error.code, kURLErrorNetworkConnectionLost);
}

TEST_F(ServerTest, StreamedBodiesEndOrRunUntilTheClientLeaves) {
    // A finite chunked stream.
    auto pieces = std::make_shared<int>(0);
    sim::Response finite;
    finite.headers.set("Content-Type", "text/plain");
    finite.stream = [pieces]() -> std::optional<std::string> {
        if (*pieces == 3) return std::nullopt;
        return "piece" + std::to_string((*pieces)++) + ";";
    };
    finite.chunked = true;
    server.respond("GET", "/finite", finite);
    EXPECT_EQ(fetch("/finite")->toString(), "piece0;piece1;piece2;");

    // An endless stream ends when the client goes away.
    std::atomic<int> produced{0};
    server.respond("GET", "/endless", sim::Response::endless([&] {
        ++produced;
        return std::string(1024, 'e');
    }, "audio/mpeg", 0.001));
    {
        RawClient client(server.port());
        client.send("GET /endless HTTP/1.1\r\n\r\n");
        client.readUntil([](const std::string& s) { return s.size() > 10000; });
    }
    EXPECT_TRUE(server.waitForOpenConnections(0, 5));
    const int afterClose = produced.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(produced.load(), afterClose + 1);
}

TEST_F(ServerTest, HandlerExceptionsBecomeServerErrors) {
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
    EXPECT_FALSE(fetch("/x", nullptr, &error));
    EXPECT_EQ(error.code, kURLErrorCannotConnectToHost);
}
