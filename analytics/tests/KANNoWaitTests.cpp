// The socket and the dispatcher on the main loop against a collector that is
// silent, slow, or never reads: no read, write or poll may wait there, or the
// dispatcher's own time-outs could not fire and the whole window would stand
// still. Every such wait says so before it begins (the socket calls'
// main-thread check); the watch then takes the collector away, which ends
// the wait, and the test fails saying what waited, never hangs.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/KANDataDispatcher.h"
#include "analytics/KANTCPSocket.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/HeldPeerWatch.h"

using namespace analytics;
using sim::AnalyticsCollector;
using Reply = AnalyticsCollector::Reply;

namespace {

using platform::testing::HeldPeerWatch;

class SocketRecorder : public KANTCPSocketDelegate {
public:
    void socketConnectDidSucceed(KANTCPSocket&) override { ++connected; }
    void socketConnectDidFail(KANTCPSocket&) override { ++failed; }
    void socketBecameReadable(KANTCPSocket&) override { ++readable; }
    int connected = 0;
    int failed = 0;
    int readable = 0;
};

// A listener that lets connections in (the kernel completes them) and never
// reads a byte until asked to drain: a collector whose socket buffer fills.
class DeafListener {
public:
    DeafListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A small receive buffer, so that a modest send fills it.
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~DeafListener() {
        closeAll();
        if (drainer_.joinable()) drainer_.join();
    }
    int port() const { return port_; }
    // Accepts the connection and reads everything from now on.
    void drain() {
        drainer_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                received_ += static_cast<std::size_t>(n);
            }
            ::close(c);
        });
    }
    // Accepts the connection and resets it (the client sees an error, not an end).
    void reset() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        const linger abort{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(c);
    }
    // Ends every connection (a waiting sender gets its error).
    void closeAll() {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
            fd_ = -1;
        }
    }
    std::size_t received() const { return received_; }

private:
    std::mutex mutex_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> received_{0};
    std::thread drainer_;
};

class NoWaitTest : public analytics::testing_support::CollectorTest {};

// The socket's read and send, each against the collector that would make
// it wait: neither waits on the main thread, and nothing is lost by it.
TEST_F(NoWaitTest, TheSocketNeitherReadsNorWritesByWaitingOnTheMainThread) {
    // Read: the collector takes the request and says nothing.
    {
        SCOPED_TRACE("a read with no answer there");
        collector.replyInTurn({Reply::Silence()});
        SocketRecorder recorder;
        auto socket = std::make_shared<KANTCPSocket>(&recorder);
        socket->connect("127.0.0.1", collector.port());
        ASSERT_TRUE(pumpUntil([&] { return recorder.connected + recorder.failed > 0; }));
        ASSERT_EQ(recorder.connected, 1);
        const std::string request = "GET /__ktm.gif HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(socket->send(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()),
                  static_cast<long>(request.size()));
        ASSERT_TRUE(collector.waitForRequestCount(1, 10));
        HeldPeerWatch watch([&] { collector.stop(); });
        std::uint8_t buffer[1024];
        const long n = watch.guard([&] { return socket->read(buffer, sizeof buffer); });
        EXPECT_FALSE(watch.held()) << "the read waited on the main thread for an answer that never came: "
                                    << watch.what();
        EXPECT_EQ(n, KANTCPSocket::kNothingYet);
        socket->close();
    }
    // A connection the collector resets: the read says so at once, however
    // the read event and the reset fall.
    {
        SCOPED_TRACE("a read after the collector reset the connection");
        DeafListener listener;
        SocketRecorder recorder;
        auto socket = std::make_shared<KANTCPSocket>(&recorder);
        socket->connect("127.0.0.1", listener.port());
        ASSERT_TRUE(pumpUntil([&] { return recorder.connected + recorder.failed > 0; }));
        listener.reset();
        ASSERT_TRUE(pumpUntil([&] { return recorder.readable > 0; })) << "no read event for the reset";
        std::uint8_t buffer[16];
        HeldPeerWatch watch([&] { listener.closeAll(); });
        const long n = watch.guard([&] { return socket->read(buffer, sizeof buffer); });
        EXPECT_FALSE(watch.held()) << watch.what();
        EXPECT_LE(n, 0) << "a reset connection gave bytes";
        EXPECT_NE(n, KANTCPSocket::kNothingYet) << "the reset was taken for silence: the dispatch would wait its time-out";
        socket->close();
    }
    // Send: the collector's socket never reads; a send of more than it holds
    // takes what fits, and the rest goes once it reads.
    {
        SCOPED_TRACE("a send larger than the socket holds");
        DeafListener listener;
        SocketRecorder recorder;
        auto socket = std::make_shared<KANTCPSocket>(&recorder);
        socket->connect("127.0.0.1", listener.port());
        ASSERT_TRUE(pumpUntil([&] { return recorder.connected + recorder.failed > 0; }));
        ASSERT_EQ(recorder.connected, 1);
        const std::vector<std::uint8_t> bytes(8u << 20, 'x');
        HeldPeerWatch watch([&] { listener.closeAll(); });
        const long n = watch.guard([&] { return socket->send(bytes.data(), bytes.size()); });
        ASSERT_FALSE(watch.held()) << "the send waited on the main thread for room the collector never made: "
                                    << watch.what();
        EXPECT_EQ(n, static_cast<long>(bytes.size()));
        EXPECT_GT(socket->bytesToSend(), 0u) << "8 MiB fitted at once: the case proves nothing";
        listener.drain();
        EXPECT_TRUE(pumpUntil([&] { return socket->bytesToSend() == 0 && listener.received() == bytes.size(); }))
            << "the rest never went: " << socket->bytesToSend() << " bytes still waiting, "
            << listener.received() << " received";
        EXPECT_EQ(recorder.failed, 0);
        socket->close();
    }
}

class DispatcherRecorder : public KANDataDispatcherDelegate {
public:
    void dataDispatcherDispatched(KANDataDispatcher&, const KANEvent&) override { ++sent; }
    void dataDispatcherDidComplete(KANDataDispatcher&) override { ++completed; }
    int sent = 0;
    int completed = 0;
};

// A dispatch against a collector that goes silent, at once or after
// answering a first batch slowly in small pieces (every piece is a read
// event, and an event can come for bytes an earlier read took): the main
// loop is never held, and the dispatch ends by its own idle time-out in
// platform time.
TEST_F(NoWaitTest, ASilentOrSlowCollectorNeverHoldsTheMainLoopAndTheDispatchEndsByItsTimeout) {
    struct Case {
        const char* name;
        std::size_t answered;  // requests answered before the silence
        std::size_t pieces;    // bytes per write of the answers (0: one write), back to back
        int events;
    };
    const Case cases[] = {
        {"silent from the first request", 0, 0, 3},
        {"a slow first batch, then silence", 30, 5, 45},
        {"byte by byte, then silence", 2, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsCollector local;
        ASSERT_TRUE(local.start());
        local.setScript([answered = c.answered](const AnalyticsCollector::Request&, std::size_t index) {
            return index < answered ? Reply::Ok() : Reply::Silence();
        });
        local.setWritePieces(c.pieces, std::chrono::milliseconds(0));
        DispatcherRecorder recorder;
        auto dispatcher = KANDataDispatcher::WithAccountID("UA-1", 1, &recorder, {"127.0.0.1", local.port()});
        std::vector<KANEvent> events;
        for (int i = 0; i < c.events; ++i) {
            events.push_back(KANEvent::WithCategory("Radio", "e" + std::to_string(i), std::nullopt, -1));
            events.back().eventID = i + 1;
        }

        HeldPeerWatch watch([&] { local.stop(); });
        auto turn = [&] { watch.guard([] { platform::RunLoop::main().runPending(); }); };
        // Turns the loop until `done`; a held loop ends the wait at once.
        // What must come comes within a few hundred turns on a quiet machine;
        // the many more allowed are a hang guard for a loaded one.
        auto pumpWatched = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 60000 && !done() && !watch.held(); ++i) {
                turn();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return done();
        };

        dispatcher->dispatchEvents(std::move(events));
        // Every answer the collector gives is taken, and the request it will
        // not answer has gone.
        const std::size_t requests = std::min<std::size_t>(c.events, c.answered + (c.answered < 30 ? 1 : 15));
        EXPECT_TRUE(pumpWatched([&] {
            return recorder.sent == static_cast<int>(c.answered) && local.requestCount() >= requests;
        })) << "sent " << recorder.sent << ", requests " << local.requestCount();
        // Some more turns while the collector is silent: a read event that
        // came for bytes already taken must not wait for more.
        for (int i = 0; i < 200 && !watch.held(); ++i) {
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(watch.held()) << "the main loop waited on the collector's socket: " << watch.what();
        EXPECT_EQ(recorder.completed, 0);

        platform::Clock::advance(KANDataDispatcher::kResponseTimeout);
        EXPECT_TRUE(pumpWatched([&] { return recorder.completed == 1; })) << "the idle time-out never ended it";
        EXPECT_FALSE(watch.held()) << "the main loop waited on the collector's socket: " << watch.what();
        EXPECT_EQ(recorder.sent, static_cast<int>(c.answered));
        EXPECT_FALSE(dispatcher->isDispatching());
        dispatcher.reset();
        local.stop();
    }
}

}  // namespace
