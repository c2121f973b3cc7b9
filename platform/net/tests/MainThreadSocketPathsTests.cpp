// Every way the product reaches a socket, driven from the main loop as the
// product drives it, against the simulator: none may wait there. The URL
// loader's sockets are the transfer library's, on the loader's worker (the
// main thread makes no socket call of its own for it); a stream pair (the
// analytics dispatcher's socket, any stream reader) reads and writes on the
// main loop, only through the one checked place and never by waiting. A
// synchronous load that a change moves onto the main thread is reported.
// (The analytics socket itself is driven the same way against a silent and
// a full collector in analytics/tests/KANNoWaitTests.cpp.)

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/InputStream.h"
#include "platform/net/OutputStream.h"
#include "platform/net/SocketWait.h"
#include "platform/net/tests/NetTestSupport.h"
#include "platform/testing/MainThreadViolations.h"

using namespace platform;
using namespace platform::net;

namespace {

// Writes one request when the output has room, reads what comes when told
// bytes are there: a stream reader's and the dispatcher's way.
struct StreamClient : StreamDelegate, std::enable_shared_from_this<StreamClient> {
    std::shared_ptr<InputStream> input;
    std::shared_ptr<OutputStream> output;
    std::string request;
    std::string received;
    bool sent = false;

    void connect(int port) {
        Stream::createPairWithSocketToHost("127.0.0.1", port, &input, &output);
        for (Stream* s : {static_cast<Stream*>(input.get()), static_cast<Stream*>(output.get())}) {
            s->setDelegate(weak_from_this());
            s->scheduleInMainRunLoop();
            s->open();
        }
    }
    void handleEvent(Stream& stream, StreamEvent event) override {
        if (&stream == output.get() && event == StreamEvent::HasSpaceAvailable && !sent) {
            sent = true;
            output->write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
            output->removeFromMainRunLoop();
        }
        if (&stream == input.get() && event == StreamEvent::HasBytesAvailable) {
            std::uint8_t buffer[4096];
            const long n = input->read(buffer, sizeof buffer);
            if (n > 0) received.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
        }
    }
    void close() {
        input->close();
        output->close();
    }
};

class MainThreadSocketPathsTest : public nettest::SimTest {};

}  // namespace

TEST_F(MainThreadSocketPathsTest, NoPathWaitsOnASocketFromTheMainLoop) {
    server.respond("GET", "/answer", sim::Response::text("the answer"));
    const struct {
        const char* name;
        // Runs the path from the main loop; answers true once it has its answer.
        std::function<bool(sim::Server&)> run;
        std::vector<std::string> reported;
        bool mainThreadCallsSocket;  // the main thread's own socket calls go through the check
    } cases[] = {
        {"the URL loader, asynchronous",
         [](sim::Server& server) {
             auto recorder = std::make_shared<nettest::Recorder>();
             const URLRequest request(server.url("/answer"));
             URLConnection::connectionWithRequest(request, recorder);
             return RunLoop::main().runUntil([&] { return recorder->ended(); }, 10) &&
                    recorder->data == "the answer";
         },
         {},
         false},
        {"the URL loader, synchronous (misused on the main thread)",
         [](sim::Server& server) {
             URLResponse response;
             Error error;
             auto body = URLConnection::sendSynchronousRequest(
                 URLRequest(server.url("/answer")), &response, &error);
             return body && body->toString() == "the answer";
         },
         {"a synchronous URL load (/answer)", "a transfer"},
         false},
        {"a stream pair (the analytics dispatcher's socket, a stream reader)",
         [](sim::Server& server) {
             auto client = std::make_shared<StreamClient>();
             client->request = "GET /answer HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
             client->connect(server.port());
             const bool answered = RunLoop::main().runUntil(
                 [&] { return client->received.find("the answer") != std::string::npos; }, 10);
             client->close();
             return answered;
         },
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::MainThreadViolations violations;
        const unsigned long before = MainThreadSocketCalls();
        EXPECT_TRUE(c.run(server));
        EXPECT_EQ(violations.take(), c.reported);
        EXPECT_EQ(MainThreadSocketCalls() > before, c.mainThreadCallsSocket);
    }
}
