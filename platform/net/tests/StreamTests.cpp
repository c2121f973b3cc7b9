/*
 * Drives a pair of socket streams against a simulated HTTP server on the main run loop and checks
 * the events, statuses and bytes that come back. Most tests connect a Client and pump the loop;
 * the streams call the Client back, and it logs the event, writes its batch the first time the
 * output has room and gathers what the input gives. The assertions then read that log, the
 * gathered text and the server's record of requests. A batch must be set before the loop runs,
 * since the first room in the output sends it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/InputStream.h"
#include "platform/net/OutputStream.h"
#include "platform/net/tests/NetTestSupport.h"

using namespace platform;
using namespace platform::net;

namespace {

// Plays the analytics dispatcher's part: connects, writes one batch of
// pipelined requests when the output has room, reads what comes back.
struct Client : StreamDelegate, std::enable_shared_from_this<Client> {
    std::shared_ptr<InputStream> input;
    std::shared_ptr<OutputStream> output;
    std::string batch;
    // Set before the write, so that a second announcement of room could not send the batch again.
    bool sent = false;
    std::string received;
    std::vector<std::pair<std::string, StreamEvent>> events;  // "in"/"out" and the event
    bool closeOnFirstBytes = false;

    // The Client must already be held by a shared_ptr, or weak_from_this() gives an empty pointer
    // and no event finds its way back. Delegate and run loop are set before open(), so both are in
    // place for whatever opening brings.
    void connect(const std::string& host, int port) {
        Stream::createPairWithSocketToHost(host, port, &input, &output);
        for (Stream* s : {static_cast<Stream*>(input.get()), static_cast<Stream*>(output.get())}) {
            s->setDelegate(weak_from_this());
            s->scheduleInMainRunLoop();
            s->open();
        }
    }

    void handleEvent(Stream& stream, StreamEvent event) override {
        const bool isInput = &stream == input.get();
        events.emplace_back(isInput ? "in" : "out", event);
        if (!isInput && event == StreamEvent::HasSpaceAvailable && !sent) {
            sent = true;
            // The batch has to go out in one write: the output leaves the loop right after, so no
            // later event could send a remainder.
            const long n = output->write(reinterpret_cast<const std::uint8_t*>(batch.data()), batch.size());
            EXPECT_EQ(n, static_cast<long>(batch.size()));
            output->removeFromMainRunLoop();
        }
        if (isInput && event == StreamEvent::HasBytesAvailable) {
            std::uint8_t buffer[1024];
            const long n = input->read(buffer, sizeof buffer);
            // At the end of the stream read() gives 0, and a negative result cast to size_t would
            // become a huge length, so neither reaches append().
            if (n > 0) received.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
            if (closeOnFirstBytes) {
                input->close();
                output->close();
            }
        }
    }

    int count(const std::string& side, StreamEvent event) const {
        int n = 0;
        for (const auto& [s, e] : events)
            if (s == side && e == event) ++n;
        return n;
    }
};

// `extra` holds complete header lines, each with its own CRLF. The blank line closes the head, so
// several requests can be laid end to end in one batch.
std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n" + extra + "\r\n";
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

class StreamTest : public nettest::SimTest {
protected:
    void SetUp() override {
        nettest::SimTest::SetUp();
        server.installService("sim");
        server.respond("GET", "/__ktm.gif", sim::Response::text("GIF89a", "image/gif"));
    }
};

}  // namespace

TEST_F(StreamTest, PipelinedRequestsOverAStreamPair) {
    auto client = std::make_shared<Client>();
    for (int i = 0; i < 3; ++i) client->batch += get("/__ktm.gif?ktmn=" + std::to_string(i));
    client->connect("127.0.0.1", server.port());
    // The third body is the last thing to arrive, so once it is here the three heads counted below
    // are in as well.
    ASSERT_TRUE(runUntil([&] { return occurrences(client->received, "GIF89a") == 3; }));

    EXPECT_EQ(client->count("in", StreamEvent::OpenCompleted), 1);
    EXPECT_EQ(client->count("out", StreamEvent::OpenCompleted), 1);
    EXPECT_EQ(client->count("out", StreamEvent::HasSpaceAvailable), 1);  // unscheduled after the first
    EXPECT_EQ(occurrences(client->received, "HTTP/1.1 200 OK"), 3u);
    auto recorded = server.requestsTo("/__ktm.gif");
    ASSERT_EQ(recorded.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recorded[i].queryValue("ktmn"), std::to_string(i));
        EXPECT_EQ(recorded[i].connection, recorded[0].connection);  // one connection
    }
    // HTTP/1.1 keeps a connection open unless told otherwise, so the last answer does not end the
    // stream.
    EXPECT_EQ(client->input->status(), StreamStatus::Open);

    client->input->close();
    client->output->close();
    EXPECT_EQ(client->input->status(), StreamStatus::Closed);
    EXPECT_TRUE(server.waitForOpenConnections(0, 5));
}

TEST_F(StreamTest, ServerClosingGivesEndEncountered) {
    auto client = std::make_shared<Client>();
    // Here the request itself asks the server to hang up after its answer, which the input must
    // report as an end and not as an error.
    client->batch = get("/sim/echo", "Connection: close\r\n");
    client->connect("localhost", server.port());
    ASSERT_TRUE(runUntil([&] { return client->count("in", StreamEvent::EndEncountered) == 1; }));
    EXPECT_NE(client->received.find("GET /sim/echo HTTP/1.1"), std::string::npos);
    EXPECT_NE(client->received.find("Connection: close"), std::string::npos);
    EXPECT_EQ(client->input->status(), StreamStatus::AtEnd);
    std::uint8_t byte;
    EXPECT_EQ(client->input->read(&byte, 1), 0);
}

TEST_F(StreamTest, RefusedConnectionGivesErrorOnBothStreams) {
    // Started just to obtain a port, then stopped, so that nothing listens there when the client
    // connects.
    sim::Server closed;
    ASSERT_TRUE(closed.start());
    const int port = closed.port();
    closed.stop();
    auto client = std::make_shared<Client>();
    client->connect("127.0.0.1", port);
    ASSERT_TRUE(runUntil([&] {
        return client->count("in", StreamEvent::ErrorOccurred) == 1 &&
               client->count("out", StreamEvent::ErrorOccurred) == 1;
    }));
    EXPECT_EQ(client->input->status(), StreamStatus::Error);
    EXPECT_EQ(client->output->streamError().domain, kPOSIXErrorDomain);
    EXPECT_EQ(client->count("in", StreamEvent::OpenCompleted), 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(client->output->write(&byte, 1), -1);
}

TEST_F(StreamTest, NoEventsAfterClose) {
    // A slow endless answer keeps bytes coming; the client closes on the first.
    server.respond("GET", "/live", sim::Response::endless([] { return std::string(64, 'x'); }, "audio/mpeg", 0.01));
    auto client = std::make_shared<Client>();
    client->batch = get("/live");
    client->closeOnFirstBytes = true;
    client->connect("127.0.0.1", server.port());
    ASSERT_TRUE(runUntil([&] { return client->count("in", StreamEvent::HasBytesAvailable) == 1; }));
    // The handler logs the event and closes both streams in the same call, so this count is
    // already the final one.
    const std::size_t eventsAtClose = client->events.size();
    // With a piece every 0.01 s, about twenty more would fall into this time if the input were
    // still being read.
    RunLoop::main().runFor(0.2);
    EXPECT_EQ(client->events.size(), eventsAtClose);
    EXPECT_TRUE(server.waitForOpenConnections(0, 5));
}

TEST_F(StreamTest, OpeningWithoutAHostFailsAtOnce) {
    std::shared_ptr<InputStream> input;
    std::shared_ptr<OutputStream> output;
    Stream::createPairWithSocketToHost("", 80, &input, &output);
    // The failure shows in open()'s own result and in the status, with no run loop turning and no
    // delegate set.
    EXPECT_FALSE(input->open());
    EXPECT_EQ(input->status(), StreamStatus::Error);
    Stream::createPairWithSocketToHost("127.0.0.1", 0, &input, &output);
    EXPECT_FALSE(output->open());
}

TEST_F(StreamTest, ClosingWhileConnectingIsQuiet) {
    auto client = std::make_shared<Client>();
    client->connect("127.0.0.1", server.port());
    client->input->close();
    client->output->close();
    // The loop has not turned between open() and close(), so an event still due from connecting
    // would be delivered here.
    RunLoop::main().runFor(0.1);
    EXPECT_TRUE(client->events.empty());
}
