// A test's manual clock and the simulator's answers: the clock stands still
// while an answer comes as fast as the server goes, and runs on beside an
// answer that goes at a pace the test chose (a stall, a trickle, a stream).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/net/HTTPTransfer.h"
#include "platform/net/RequestsReachingServer.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/testing/ClockHold.h"
#include "platform/testing/Pump.h"
#include "sim/Server.h"

namespace {

using platform::testing::PumpUntil;

// A raw client: connects, sends one GET and reads what comes, on a thread
// of its own until the test ends it by closing the socket.
class BackgroundGet {
public:
    BackgroundGet(int port, const std::string& path) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: sim\r\n\r\n";
        connected_ = connected_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        reader_ = std::thread([fd = fd_, received = received_] {
            char buffer[4096];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) ++*received;
        });
    }
    ~BackgroundGet() {
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool received() const { return *received_ > 0; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::shared_ptr<std::atomic<int>> received_ = std::make_shared<std::atomic<int>>(0);
    std::thread reader_;
};

// Waits in real time (at most five seconds) until `now` answers true.
bool Within(const std::function<bool()>& now) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!now()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Every kind of answer, seen while it is under way: whether it holds a
// test's clock. An answer that comes by itself holds it (a loaded machine
// may take its time); one that waits for the test, or goes at the pace the
// test chose, holds nothing, or a test waiting for its time-out would wait
// for ever.
TEST(SimClockHold, WhatEachAnswerHoldsWhileItIsUnderWay) {
    struct Case {
        const char* name;
        sim::Response response;
        bool holds;
    };
    const Case cases[] = {
        {"a delayed answer", sim::Response::text("late").withDelay(0.5), true},
        {"a stalled answer", sim::Response::text("never").stalled(), false},
        {"a trickled head", [] {
             auto r = sim::Response::text("slow head");
             r.headInterval = 0.2;
             return r;
         }(), false},
        {"an endless stream, its head out", sim::Response::endless([] { return std::string(64, 'a'); }, "audio/mpeg", 0.01),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Server server;
        ASSERT_TRUE(server.start());
        server.respond("GET", "/answer", c.response);
        {
            BackgroundGet client(server.port(), "/answer");
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(server.waitForRequest("/answer", 5));
            if (c.holds) {
                EXPECT_EQ(server.answersUnderWay(), 1u);
                EXPECT_TRUE(platform::testing::ClockHolds::holding());
                // ...until it has gone out: the kept-alive connection then waits, idle.
                ASSERT_TRUE(Within([&] { return client.received(); }));
                EXPECT_TRUE(Within([&] { return server.answersUnderWay() == 0; }));
            } else {
                if (c.response.stream) {
                    ASSERT_TRUE(Within([&] { return client.received(); }));
                }
                EXPECT_TRUE(Within([&] { return server.answersUnderWay() == 0; }));
                EXPECT_EQ(server.busyConnections(), 1u) << "the answer is still under way";
            }
            EXPECT_FALSE(platform::testing::ClockHolds::holding());
        }
        server.releaseStalls();
        server.stop();
    }
}

// A client that has connected is about to send its request (on a loaded
// machine the send may come late): the connection holds the clock from its
// accept, but a client that sends nothing holds it only for a moment.
TEST(SimClockHold, AConnectionJustOpenedHoldsUntilItsRequestIsDueAtTheLatest) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.port()));
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(Within([&] { return server.openConnections() == 1; }));
    const std::size_t underWay = server.answersUnderWay();
    // (Seen within the moment, that is: a machine too busy to look in time proves nothing.)
    if (std::chrono::steady_clock::now() - connected < std::chrono::milliseconds(800)) {
        EXPECT_EQ(underWay, 1u);
    }
    EXPECT_EQ(server.busyConnections(), 0u);
    EXPECT_TRUE(Within([&] { return server.answersUnderWay() == 0; })) << "a silent client holds the clock for ever";
    ::close(fd);
    server.stop();
}

// A stopped server holds nothing, even with a stalled answer left behind.
TEST(SimClockHold, AStoppedServerHoldsNothing) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    server.respond("GET", "/late", sim::Response::text("late").withDelay(5));
    BackgroundGet client(server.port(), "/late");
    ASSERT_TRUE(server.waitForRequest("/late", 5));
    EXPECT_TRUE(platform::testing::ClockHolds::holding());
    server.stop();
    EXPECT_FALSE(platform::testing::ClockHolds::holding());
}

class Outcome : public platform::net::URLConnectionDelegate {
public:
    void didFinishLoading(platform::net::URLConnection&) override { finished = true; }
    void didFailWithError(platform::net::URLConnection&, const platform::Error& error) override { failure = error; }
    bool ended() const { return finished || failure.has_value(); }
    bool finished = false;
    std::optional<platform::Error> failure;
};

// A pump that moves the clock a second a step while it waits for an answer
// that takes a third of a second: the request's five-second time-out runs on
// that clock, and would run out after five steps (five milliseconds), long
// before the answer.
// The clock stands still while the simulator answers, so the answer is
// heard; the time the test meant to pass still passes once it has come.
TEST(SimClockHold, APumpMovingTheClockWaitsForAnAnswerUnderWay) {
    platform::Clock::useManualTime();
    sim::Server server;
    ASSERT_TRUE(server.start());
    server.respond("GET", "/slow", sim::Response::text("slow").withDelay(0.3));
    auto outcome = std::make_shared<Outcome>();
    platform::net::URLRequest request(server.url("/slow"), platform::net::URLCachePolicy::UseProtocolCachePolicy, 5);
    auto connection = platform::net::URLConnection::connectionWithRequest(request, outcome);
    // (Until the request reaches the server, the server cannot hold the clock.)
    ASSERT_TRUE(PumpUntil([&] { return server.requestCount() > 0; }, 10));
    ASSERT_TRUE(PumpUntil([&] { return outcome->ended(); }, 20, 1.0));
    EXPECT_TRUE(outcome->finished) << "failed: " << (outcome->failure ? outcome->failure->localizedDescription() : "");

    // Nothing under way: the clock runs as the test asked.
    const double before = platform::Clock::now();
    PumpUntil([&] { return platform::Clock::now() >= before + 30; }, 20, 1.0);
    EXPECT_GE(platform::Clock::now(), before + 30);
    server.stop();
}

// A request asked for whose thread has not connected yet (a loaded machine
// runs it late): its time-outs count from the ask, so a pump that moved the
// clock a second a step meanwhile would spend them before the server ever
// saw it. The clock stands still until the request has reached its server,
// or has ended without reaching one; the answer is heard.
TEST(SimClockHold, ARequestNotYetAtItsServerHoldsAPumpMovingTheClock) {
    struct Case {
        const char* name;
        bool listening;  // whether anything listens where it goes
    };
    const Case cases[] = {{"it reaches its server", true}, {"nothing listens where it goes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Clock::useManualTime();
        sim::Server server;
        ASSERT_TRUE(server.start());
        server.respond("GET", "/answer", sim::Response::text("here"));
        std::string url = server.url("/answer");
        if (!c.listening) {
            sim::Server gone;  // a port that was listening a moment ago
            ASSERT_TRUE(gone.start());
            url = gone.url("/answer");
            gone.stop();
        }
        std::string body;
        auto transfer = std::make_unique<platform::net::HTTPTransfer>(
            platform::net::URLRequest(url, platform::net::URLCachePolicy::UseProtocolCachePolicy, 5));
        transfer->onData = [&](const std::uint8_t* bytes, std::size_t length) {
            body.append(reinterpret_cast<const char*>(bytes), length);
        };
        EXPECT_EQ(platform::net::RequestsReachingServer(), 1u);
        // Its thread comes only after the pump's fiftieth turn.
        std::optional<std::thread> worker;
        std::optional<platform::Error> failure;
        std::atomic<bool> ended{false};
        int turns = 0;
        const double asked = platform::Clock::now();
        const bool done = PumpUntil(
            [&] {
                if (++turns == 50) worker.emplace([&] {
                    failure = transfer->perform();
                    ended = true;
                });
                return ended.load();
            },
            20, 1.0);
        if (worker) worker->join();
        ASSERT_TRUE(done);
        if (c.listening) {
            EXPECT_FALSE(failure) << failure->localizedDescription() << " after " << platform::Clock::now() - asked
                                  << " s of the clock";
            EXPECT_EQ(body, "here");
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->code, platform::net::kURLErrorCannotConnectToHost);
        }
        EXPECT_EQ(platform::net::RequestsReachingServer(), 0u);
        transfer.reset();
        // (The server's side of the exchange ends on its own thread.)
        EXPECT_TRUE(Within([] { return !platform::testing::ClockHolds::holding(); }));
        server.stop();
    }
}

// A stalled answer holds nothing: a test may run its request's time-out out
// by pumping the clock on.
TEST(SimClockHold, APumpRunsAStalledRequestsTimeOutOut) {
    platform::Clock::useManualTime();
    sim::Server server;
    ASSERT_TRUE(server.start());
    server.respond("GET", "/stall", sim::Response::text("never").stalled());
    auto outcome = std::make_shared<Outcome>();
    platform::net::URLRequest request(server.url("/stall"), platform::net::URLCachePolicy::UseProtocolCachePolicy, 5);
    auto connection = platform::net::URLConnection::connectionWithRequest(request, outcome);
    ASSERT_TRUE(PumpUntil([&] { return outcome->ended(); }, 20, 0.5));
    ASSERT_TRUE(outcome->failure.has_value());
    EXPECT_EQ(outcome->failure->code, platform::net::kURLErrorTimedOut);
    server.releaseStalls();
    server.stop();
}

}  // namespace
