// The misbehaving modes, as the bytes on the wire show them, set from the
// C++ API and from the control route.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/URLConnection.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "platform/testing/Pump.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends one GET and reads what comes back, for what a URL loader would hide.
class Wire {
public:
    // Connects to the loopback address and sends the request at once. "Connection: close" asks the
    // server to close after its answer, which is what lets a read go on to the close. If the
    // connection fails, nothing is sent and the checks see an empty answer.
    Wire(int port, const std::string& path) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    // Closing from this side is what ends an endless or stalled exchange.
    ~Wire() { ::close(fd_); }
    // Reads until `done`, the close, or `seconds` of real time.
    std::string read(const std::function<bool(const std::string&)>& done, double seconds = 20) {
        // The cast is needed because a duration in double does not convert by itself to the
        // clock's whole ticks.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        // `done` looks at everything received so far before any waiting, so a second read can
        // succeed on bytes that the first one already took in.
        while (!done(received_) && Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            // Waits at most 20 ms at a time, so that the deadline is looked at again even when
            // nothing comes.
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[16384];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close by the server and a negative value an error; both count as
            // closed. Running out of time does not, which is how a check tells an open, silent
            // connection from an ended one.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        // Returns all bytes since the connection was made, not just those of this call.
        return received_;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

// Keeps the blank line, so that even the last header can be searched for together with its "\r\n".
std::string headOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
// Returns an empty string while the head is still incomplete, so a `done` condition may call it
// from the first byte on without taking part of the head for body.
std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}
bool hasHead(const std::string& answer) { return answer.find("\r\n\r\n") != std::string::npos; }

// Seconds between trickled bytes that no read here waits out: what has come
// when the first byte is read is that byte alone, which shows the pieces
// without timing them. The server's stop ends the wait.
constexpr double kLongGap = 600;

class MisbehaviourTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        // The answer every mode is applied to: five bytes, hence the Content-Length of 5 and the
        // waits for five bytes below.
        server.route("GET", "/ad", [this](const sim::Request&) {
            ++handled;
            return sim::Response::text("hello");
        });
        server.installService("sim");
    }
    sim::Server server;
    // Atomic because the handler runs on another thread while the test's own thread is blocked
    // reading the socket.
    std::atomic<int> handled{0};
};

}  // namespace

TEST_F(MisbehaviourTest, EachModeOnTheWire) {
    // Each case brings its own check, since the modes differ in when reading may stop: at a byte
    // count, at the close or after a stretch of silence.
    struct Case {
        const char* name;
        sim::Misbehaviour how;
        std::function<void(Wire&)> check;
    };
    const Case cases[] = {
        {"trickle: the true length, then the whole body", sim::Misbehaviour::trickle(0.01),
         [](Wire& wire) {
             const std::string answer = wire.read([](const std::string& a) { return bodyOf(a).size() >= 5; });
             EXPECT_NE(headOf(answer).find("Content-Length: 5\r\n"), std::string::npos) << answer;
             EXPECT_EQ(bodyOf(answer), "hello");
         }},
        // A gap far longer than any test: the first byte is all there is.
        {"trickle: the head, then one byte", sim::Misbehaviour::trickle(kLongGap),
         [](Wire& wire) {
             // Stops at the first body byte. The next is due only after kLongGap, so "h" is exact
             // and does not depend on how fast the machine is.
             const std::string answer = wire.read([](const std::string& a) { return !bodyOf(a).empty(); });
             EXPECT_NE(headOf(answer).find("Content-Length: 5\r\n"), std::string::npos) << answer;
             EXPECT_EQ(bodyOf(answer), "h");
             EXPECT_FALSE(wire.closed());
         }},
        {"endless: no length, and more than any body", sim::Misbehaviour::endlessBody(),
         [](Wire& wire) {
             // Reads past 1 << 20 = 1048576 bytes and stops there, since this body would never
             // bring a close.
             const std::string answer = wire.read([](const std::string& a) { return bodyOf(a).size() > (1u << 20); });
             EXPECT_EQ(headOf(answer).find("Content-Length"), std::string::npos) << headOf(answer);
             EXPECT_GT(bodyOf(answer).size(), 1u << 20);
             // The endless body is the handler's own body over and over, so its first ten bytes
             // are "hello" twice.
             EXPECT_EQ(bodyOf(answer).substr(0, 10), "hellohello");
             EXPECT_FALSE(wire.closed());
         }},
        {"stall after the head: the head, then nothing", sim::Misbehaviour::stallAfterHead(),
         [](Wire& wire) {
             std::string answer = wire.read(hasHead);
             EXPECT_NE(headOf(answer).find("Content-Length: 5\r\n"), std::string::npos) << answer;
             // The condition is never true, so this listens for the full 0.3 s. The result still
             // includes the head from the first read, and the body part of it must be empty.
             answer = wire.read([](const std::string&) { return false; }, 0.3);
             EXPECT_EQ(bodyOf(answer), "");
             EXPECT_FALSE(wire.closed());
         }},
        {"huge length: 1 TiB announced, five bytes and the close", sim::Misbehaviour::hugeDeclaredLength(),
         [](Wire& wire) {
             // Never done by content: it reads until the server closes, and the 20 s are only a
             // limit for the case that it does not.
             const std::string answer = wire.read([](const std::string&) { return false; });
             // 1 TiB is 1024 to the fourth power, 1099511627776 bytes, while only five are sent.
             EXPECT_NE(headOf(answer).find("Content-Length: 1099511627776\r\n"), std::string::npos) << answer;
             EXPECT_EQ(bodyOf(answer), "hello");
             EXPECT_TRUE(wire.closed());
         }},
        {"trickle of the head: then the answer whole", sim::Misbehaviour::trickleHead(0.001),
         [](Wire& wire) {
             // Only the head comes byte by byte here; the length stays true and the body is
             // unchanged.
             const std::string answer = wire.read([](const std::string& a) { return bodyOf(a).size() >= 5; });
             EXPECT_NE(headOf(answer).find("Content-Length: 5\r\n"), std::string::npos) << answer;
             EXPECT_EQ(bodyOf(answer), "hello");
         }},
        {"trickle of the head: one byte of it", sim::Misbehaviour::trickleHead(kLongGap),
         [](Wire& wire) {
             const std::string answer = wire.read([](const std::string& a) { return !a.empty(); });
             // The "H" of "HTTP/1.1", the first byte of the status line.
             EXPECT_EQ(answer, "H");
             EXPECT_FALSE(wire.closed());
         }},
        {"padded: the body, then blanks to the length, announced truly", sim::Misbehaviour::paddedBody(20000),
         [](Wire& wire) {
             const std::string answer = wire.read([](const std::string& a) { return bodyOf(a).size() >= 20000; });
             EXPECT_NE(headOf(answer).find("Content-Length: 20000\r\n"), std::string::npos) << headOf(answer);
             const std::string body = bodyOf(answer);
             EXPECT_EQ(body.size(), 20000u);
             // "hello" and 20000 - 5 = 19995 blanks. Compared inside EXPECT_TRUE so that a failure
             // prints 40 characters and not two whole bodies.
             EXPECT_TRUE(body == "hello" + std::string(20000 - 5, ' ')) << body.substr(0, 40);
         }},
        {"padded to less than the body: the body as it is", sim::Misbehaviour::paddedBody(2),
         [](Wire& wire) {
             // Two is less than the five bytes there are. Padding never cuts, so both the length
             // and the body stay as they were.
             const std::string answer = wire.read([](const std::string& a) { return bodyOf(a).size() >= 5; });
             EXPECT_NE(headOf(answer).find("Content-Length: 5\r\n"), std::string::npos) << answer;
             EXPECT_EQ(bodyOf(answer), "hello");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setMisbehaviour("/ad", c.how);
        // Taken before the request, so the check afterwards counts this case's request alone.
        const int before = handled;
        {
            // The inner block closes the connection before the mode is changed for the second
            // request.
            Wire wire(server.port(), "/ad");
            c.check(wire);
        }
        EXPECT_EQ(handled, before + 1) << "the service still answers, then misbehaves";
        // Cleared, the route answers as it should.
        server.setMisbehaviour("/ad", {});
        Wire wire(server.port(), "/ad");
        // With the mode gone the server closes after the answer, and that close ends this read.
        EXPECT_EQ(bodyOf(wire.read([](const std::string&) { return false; })), "hello");
    }
}

// What the server sends of a trickled body, counted piece by piece: one byte
// each, a gap after each.
TEST(MisbehaviourPiecesTest, ATrickleIsTheBodyAByteAPiece) {
    // Applies the mode to a response directly, without a server or a socket, so the pieces can be
    // counted exactly.
    sim::Response trickled = sim::ApplyMisbehaviour(sim::Response::text("hello"), sim::Misbehaviour::trickle(0.25));
    EXPECT_EQ(trickled.streamInterval, 0.25);
    // Stops the test here if there is no stream, as the loop below calls it.
    ASSERT_TRUE(trickled.stream);
    std::vector<std::string> pieces;
    // Five pieces and the end take six calls; the limit of ten keeps a stream that never ends from
    // hanging the test.
    for (int i = 0; i < 10; ++i) {
        std::optional<std::string> piece = trickled.stream();
        if (!piece) break;
        pieces.push_back(*piece);
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"h", "e", "l", "l", "o"}));
}

TEST_F(MisbehaviourTest, PrefixesPickTheRoutes) {
    // Both prefixes match "/ad", the empty one and "/a", so the table below shows which of them is
    // used.
    server.setMisbehaviour("", sim::Misbehaviour::stallAfterHead());
    server.setMisbehaviour("/a", sim::Misbehaviour::trickle(2));
    struct Case {
        const char* path;
        sim::Misbehaviour::Mode mode;
    };
    const Case cases[] = {
        {"/ad", sim::Misbehaviour::Mode::Trickle},          // the longest prefix wins
        {"/other", sim::Misbehaviour::Mode::StallAfterHead},  // "" is every route...
        {"/sim/ping", sim::Misbehaviour::Mode::None},         // ...but the simulator's own
        {"/sim/misbehave", sim::Misbehaviour::Mode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Asks for the mode a path would get, without sending a request.
        EXPECT_EQ(server.misbehaviourFor(c.path).mode, c.mode);
    }
    server.clearMisbehaviours();
    EXPECT_EQ(server.misbehaviourFor("/ad").mode, sim::Misbehaviour::Mode::None);
}

TEST_F(MisbehaviourTest, TheControlRouteSetsAndClearsModes) {
    using platform::net::URLConnection;
    using platform::net::URLRequest;
    // Returns the error text when the load fails, so a comparison with an expected answer shows
    // why it failed.
    auto get = [&](const std::string& target, int* status = nullptr) {
        platform::net::URLResponse response;
        platform::Error error;
        auto body = platform::testing::OnWorker([&] { return URLConnection::sendSynchronousRequest(URLRequest(server.url(target)), &response, &error); });
        if (status) *status = response.statusCode();
        return body ? body->toString() : "failed: " + error.localizedDescription();
    };
    struct Case {
        const char* target;
        int status;
        const char* path;  // what to look at afterwards
        sim::Misbehaviour::Mode mode;
    };
    // The order matters, because each request changes what the next one finds. A mode set for /x
    // also holds for /x/y, and a second one for /x replaces the first. The request without a path
    // sets the mode for every route, so after mode=none for /x that path falls back to
    // huge-length. The three refused requests change nothing, and /q shows the same fallback. The
    // last one, mode=none without a path, clears everything, including the trickle on /ad.
    const Case cases[] = {
        {"/sim/misbehave?path=/ad&mode=trickle&interval=0.5", 200, "/ad", sim::Misbehaviour::Mode::Trickle},
        {"/sim/misbehave?path=/x&mode=endless", 200, "/x/y", sim::Misbehaviour::Mode::EndlessBody},
        {"/sim/misbehave?path=/x&mode=stall-after-head", 200, "/x", sim::Misbehaviour::Mode::StallAfterHead},
        {"/sim/misbehave?mode=huge-length&length=5000000000", 200, "/z", sim::Misbehaviour::Mode::HugeDeclaredLength},
        {"/sim/misbehave?path=/h&mode=trickle-head&interval=0.1", 200, "/h", sim::Misbehaviour::Mode::TrickleHead},
        {"/sim/misbehave?path=/p&mode=padded&length=1048576", 200, "/p", sim::Misbehaviour::Mode::PaddedBody},
        {"/sim/misbehave?path=/x&mode=none", 200, "/x", sim::Misbehaviour::Mode::HugeDeclaredLength},
        {"/sim/misbehave?path=/q&mode=sideways", 400, "/q", sim::Misbehaviour::Mode::HugeDeclaredLength},
        {"/sim/misbehave?path=/q&mode=trickle&interval=-1", 400, "/q", sim::Misbehaviour::Mode::HugeDeclaredLength},
        {"/sim/misbehave?path=/q&mode=huge-length&length=-5", 400, "/q", sim::Misbehaviour::Mode::HugeDeclaredLength},
        {"/sim/misbehave?mode=none", 200, "/ad", sim::Misbehaviour::Mode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        int status = 0;
        get(c.target, &status);
        EXPECT_EQ(status, c.status);
        // Looked up after refusals as well, which shows that a 400 leaves the modes as they were.
        EXPECT_EQ(server.misbehaviourFor(c.path).mode, c.mode);
    }
    server.setMisbehaviour("/ad", sim::Misbehaviour::trickle(0.25));
    server.setMisbehaviour("", sim::Misbehaviour::hugeDeclaredLength(77));
    // Without parameters the route only lists the modes. The empty prefix is written as "*" and
    // comes first although it was set second, and the interval is printed with six decimals.
    EXPECT_EQ(get("/sim/misbehave"), "* huge-length length=77\n/ad trickle interval=0.250000\n");
    // Still set after the listing: asking does not clear.
    EXPECT_EQ(server.misbehaviourFor("/ad").interval, 0.25);
}
