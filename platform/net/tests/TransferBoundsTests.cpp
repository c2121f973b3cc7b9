// Every transfer ends: each loader (asynchronous, synchronous, streaming)
// against each way a server can hold a client (an endless body, a huge
// declared length, a trickle, a stall after the head), and each time the next
// load works. The deadline runs on the platform clock: the tests advance
// manual time past it rather than wait.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/net/HTTPTransfer.h"
#include "platform/net/StreamingLoad.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/net/tests/NetTestSupport.h"
#include "platform/testing/Pump.h"

using namespace platform;
using namespace platform::net;
using nettest::Recorder;

namespace {

enum class Loader { Async, Sync, Streaming };

const char* nameOf(Loader loader) {
    switch (loader) {
    case Loader::Async: return "async";
    case Loader::Sync: return "sync";
    case Loader::Streaming: return "streaming";
    }
    return "?";
}

struct Outcome {
    std::optional<Error> error;
    std::size_t bodyBytes = 0;
    bool sawResponse = false;
    std::int64_t expectedLength = -1;  // of the response, when one came
};

class TransferBoundsTest : public nettest::SimTest {
protected:
    URLRequest get(std::string_view path, double timeout = 10) {
        return URLRequest(server.url(path), URLCachePolicy::ReloadIgnoringLocalCacheData, timeout);
    }

    // Loads `request` with `loader`; `whileRunning` runs on the test thread
    // once the server has the request (to advance the clock).
    Outcome load(Loader loader, const URLRequest& request, const std::string& path,
                 const std::function<void()>& whileRunning = {}) {
        Outcome outcome;
        server.clearRequests();  // waitForRequest below sees this load's request only
        if (loader == Loader::Async) {
            auto recorder = std::make_shared<Recorder>();
            recorder->keepsData = false;  // an endless body is counted, not held
            URLConnection::connectionWithRequest(request, recorder);
            hasEnded = [&] {
                platform::RunLoop::main().runPending();
                return recorder->ended();
            };
            if (whileRunning) {
                EXPECT_TRUE(platform::testing::PumpUntil(
                    [&] { return !recorder->responses.empty() || recorder->ended(); }, 10));
                whileRunning();
            }
            EXPECT_TRUE(platform::testing::PumpUntil([&] { return recorder->ended(); }, 20)) << "no outcome";
            outcome.error = recorder->error;
            outcome.bodyBytes = recorder->bytes;
            outcome.sawResponse = !recorder->responses.empty();
            if (outcome.sawResponse) outcome.expectedLength = recorder->responses.back().expectedContentLength();
            return outcome;
        }
        std::atomic<bool> done{false};
        hasEnded = [&] { return done.load(); };
        std::thread worker([&] {
            Error error;
            URLResponse response;
            bool ok = false;
            if (loader == Loader::Sync) {
                auto body = URLConnection::sendSynchronousRequest(request, &response, &error);
                ok = body.has_value();
                if (body) outcome.bodyBytes = body->length();
            } else {
                ok = sendSynchronousRequestStreaming(request, &response, &error, nullptr,
                                                     [&](const std::uint8_t*, std::size_t length) {
                                                         outcome.bodyBytes += length;
                                                         return true;
                                                     });
            }
            if (!ok) outcome.error = error;
            outcome.sawResponse = ok;
            if (ok) outcome.expectedLength = response.expectedContentLength();
            done = true;
        });
        if (whileRunning) {
            EXPECT_TRUE(server.waitForRequest(path, 10));
            whileRunning();
        }
        for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(done) << "no outcome";
        if (!done) server.stop();  // lets the worker go rather than hang the run
        worker.join();
        return outcome;
    }

    // While a load runs (in `whileRunning`): whether it has its outcome yet.
    std::function<bool()> hasEnded;
};

}  // namespace

TEST(URLRequestBounds, DefaultsAndOverrides) {
    struct Case {
        const char* name;
        double timeout;
        URLBodyPolicy policy;
        double setDeadline;
        std::size_t setLimit;
        double deadline;
        std::size_t limit;
    };
    const std::size_t kDefault = URLRequest::kDefaultMaximumBodyLength;
    const Case cases[] = {
        {"the platform default", 60, URLBodyPolicy::Bounded, 0, 0, 120, kDefault},
        {"a short time-out doubles", 10, URLBodyPolicy::Bounded, 0, 0, 20, kDefault},
        {"a long time-out is capped", 90, URLBodyPolicy::Bounded, 0, 0, 120, kDefault},
        {"never under the idle time-out", 300, URLBodyPolicy::Bounded, 0, 0, 300, kDefault},
        {"no time-out takes the default", 0, URLBodyPolicy::Bounded, 0, 0, 120, kDefault},
        {"a NaN time-out takes the default", std::nan(""), URLBodyPolicy::Bounded, 0, 0, 120, kDefault},
        {"overridden", 10, URLBodyPolicy::Bounded, 5, 1000, 5, 1000},
        {"a streaming request has neither", 10, URLBodyPolicy::Streaming, 0, 0, 0, 0},
        {"a streaming request may set both", 10, URLBodyPolicy::Streaming, 30, 10, 30, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest request("http://127.0.0.1/", URLCachePolicy::UseProtocolCachePolicy, c.timeout);
        request.setBodyPolicy(c.policy);
        request.setTransferDeadline(c.setDeadline);
        request.setMaximumBodyLength(c.setLimit);
        EXPECT_EQ(request.transferDeadline(), c.deadline);
        EXPECT_EQ(request.maximumBodyLength(), c.limit);
    }
}

TEST_F(TransferBoundsTest, EveryLoaderEndsEveryMisbehaviourAndWorksNextTime) {
    const std::size_t kLimit = 64 * 1024;
    server.respond("GET", "/endless", sim::Response::endless([] { return std::string(4096, 'e'); },
                                                             "application/octet-stream"));
    server.respond("GET", "/huge", sim::Response::text("tiny", "application/octet-stream")
                                       .withHeader("Content-Length", "1099511627776"));
    server.respond("GET", "/trickle", sim::Response::endless([] { return std::string(1, 't'); },
                                                             "application/octet-stream", 0.05));
    server.respond("GET", "/ok", sim::Response::text("fine"));

    struct Case {
        const char* name;
        const char* path;
        std::size_t limit;        // 0: the default
        bool advancePastDeadline;  // in manual time
        int code;
        bool responseSeen;
    };
    const Case cases[] = {
        {"an endless body stops at its limit", "/endless", kLimit, false, kURLErrorDataLengthExceedsMaximum, true},
        {"an endless body stops at the default limit", "/endless", 0, false, kURLErrorDataLengthExceedsMaximum, true},
        {"a huge declared length is refused at the head", "/huge", 0, false, kURLErrorDataLengthExceedsMaximum, false},
        {"a trickle ends at the deadline", "/trickle", 0, true, kURLErrorTimedOut, true},
    };
    for (Loader loader : {Loader::Async, Loader::Sync, Loader::Streaming}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(loader)) + ": " + c.name);
            // The advance passes the idle time-out too (no byte comes within
            // it on the manual clock); both end the load with the same error,
            // and the deadline alone is shown by the stall test below.
            URLRequest request = get(c.path, 10);
            if (c.limit) request.setMaximumBodyLength(c.limit);
            std::function<void()> advance;
            if (c.advancePastDeadline) {
                Clock::useManualTime();
                advance = [&] { Clock::advance(request.transferDeadline() + 1); };
            }
            const Outcome outcome = load(loader, request, c.path, advance);
            Clock::useRealTime();
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
            EXPECT_EQ(outcome.error->code, c.code) << outcome.error->localizedDescription();
            EXPECT_LE(outcome.bodyBytes, request.maximumBodyLength());
            if (loader == Loader::Async) {
                EXPECT_EQ(outcome.sawResponse, c.responseSeen);
            }

            // The next load goes through.
            const Outcome next = load(loader, get("/ok"), "/ok");
            EXPECT_FALSE(next.error) << next.error->localizedDescription();
            EXPECT_EQ(next.bodyBytes, 4u);
        }
    }
}

// The head's Content-Length is read by its value, whatever its number of
// digits; a head whose lengths disagree or carry a sign is refused before any
// of its body is taken, as a server's framing no one can trust.
TEST_F(TransferBoundsTest, TheDeclaredLengthIsReadByItsValueAndAMalformedOneIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> lengths;  // one Content-Length line each
        int code;                          // 0: the body comes
    };
    const Case cases[] = {
        {"zero-padded to 25 digits", {"0000000000000000000000005"}, 0},
        {"zero-padded to 400 digits", {std::string(399, '0') + "5"}, 0},
        {"one plain length", {"5"}, 0},
        {"the same length twice", {"5", "05"}, 0},
        {"one line listing the same length twice", {"5, 5"}, 0},
        {"zero-padded and over the limit", {"000000000000000000001099511627776"}, kURLErrorDataLengthExceedsMaximum},
        {"more digits than 64 bits hold", {"123456789012345678901234567890"}, kURLErrorDataLengthExceedsMaximum},
        {"two lengths that differ", {"5", "6"}, kURLErrorBadServerResponse},
        {"one line listing two that differ", {"5, 6"}, kURLErrorBadServerResponse},
        {"a plus sign", {"+5"}, kURLErrorBadServerResponse},
        {"a minus sign", {"-5"}, kURLErrorBadServerResponse},
        {"a blank inside", {"5 5"}, kURLErrorBadServerResponse},
        {"a word", {"five"}, kURLErrorBadServerResponse},
        {"an empty list item", {"5,"}, kURLErrorBadServerResponse},
    };
    server.respond("GET", "/ok", sim::Response::text("fine"));
    for (Loader loader : {Loader::Async, Loader::Sync, Loader::Streaming}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(loader)) + ": " + c.name);
            sim::Response answer = sim::Response::text("hello", "application/octet-stream");
            for (const auto& length : c.lengths) answer.withHeader("Content-Length", length);
            server.respond("GET", "/declared", answer);
            const Outcome outcome = load(loader, get("/declared"), "/declared");
            if (c.code == 0) {
                EXPECT_FALSE(outcome.error) << outcome.error->localizedDescription();
                EXPECT_EQ(outcome.bodyBytes, 5u);
                EXPECT_EQ(outcome.expectedLength, 5);
            } else {
                ASSERT_TRUE(outcome.error);
                EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
                EXPECT_EQ(outcome.error->code, c.code) << outcome.error->localizedDescription();
                EXPECT_FALSE(outcome.sawResponse);
                EXPECT_EQ(outcome.bodyBytes, 0u);
            }
            // The next load goes through.
            const Outcome next = load(loader, get("/ok"), "/ok");
            EXPECT_FALSE(next.error) << next.error->localizedDescription();
        }
    }
}

// What the response tells of a declared length it is made with.
TEST(URLResponseLength, IsReadByValueOrUnknown) {
    const struct {
        const char* name;
        std::vector<std::string> lengths;
        std::int64_t expected;
    } cases[] = {
        {"none", {}, -1},
        {"zero-padded", {"0000000000000000000000035"}, 35},
        {"repeated alike", {"35", "35"}, 35},
        {"repeated unlike", {"35", "36"}, -1},
        {"signed", {"+35"}, -1},
        {"beyond 64 bits", {"123456789012345678901234567890"}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPHeaderFields headers;
        for (const auto& length : c.lengths) headers.add("Content-Length", length);
        EXPECT_EQ(URLResponse(*URL::fromString("http://h/"), 200, headers).expectedContentLength(), c.expected);
    }
}

TEST_F(TransferBoundsTest, AStallAfterTheHeadEndsAtTheDeadlineBeforeTheIdleTimeOut) {
    // The head comes, then nothing: with a long idle time-out only the
    // deadline can end it.
    server.respond("GET", "/stall-body", sim::Response::endless([] { return std::string(); },
                                                                "application/octet-stream", 0.05));
    for (Loader loader : {Loader::Async, Loader::Sync, Loader::Streaming}) {
        SCOPED_TRACE(nameOf(loader));
        URLRequest request = get("/stall-body", 600);
        request.setTransferDeadline(30);
        Clock::useManualTime();
        const Outcome outcome = load(loader, request, "/stall-body", [] { Clock::advance(31); });
        Clock::useRealTime();
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, kURLErrorTimedOut);
    }
}

TEST_F(TransferBoundsTest, TheDeadlineCountsFromWhenTheTransferWasAskedFor) {
    // A busy machine may start a transfer's thread well after it was asked
    // for: the clock advanced meanwhile still ends it, as it would have
    // had the thread been running (else it waited for a second advance).
    server.respond("GET", "/stall-body", sim::Response::endless([] { return std::string(); },
                                                                "application/octet-stream", 0.05));
    Clock::useManualTime();
    URLRequest request = get("/stall-body", 600);
    request.setTransferDeadline(30);
    HTTPTransfer transfer(request);
    Clock::advance(31);  // before its thread runs
    std::atomic<bool> done{false};
    std::optional<Error> error;
    std::thread worker([&] {
        error = transfer.perform();
        done = true;
    });
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "the advance made before it ran went unseen";
    if (!done) transfer.cancel();
    worker.join();
    Clock::useRealTime();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kURLErrorTimedOut);
}

TEST_F(TransferBoundsTest, TheIdleTimeOutRunsOnThePlatformClock) {
    // A streaming request has no deadline: after a stall only the idle
    // time-out ends it, and in manual time it counts manual seconds, so the
    // test neither waits them nor hangs.
    server.respond("GET", "/stalled", sim::Response::text("never sent", "audio/mpeg"));
    server.setMisbehaviour("/stalled", sim::Misbehaviour::stallAfterHead());
    server.respond("GET", "/ok-after-stall", sim::Response::text("fine"));
    const double kIdle = 40;
    for (Loader loader : {Loader::Async, Loader::Sync, Loader::Streaming}) {
        SCOPED_TRACE(nameOf(loader));
        URLRequest request = get("/stalled", kIdle);
        request.setBodyPolicy(URLBodyPolicy::Streaming);
        Clock::useManualTime();
        bool endedEarly = true;
        const Outcome outcome = load(loader, request, "/stalled", [&] {
            Clock::advance(kIdle - 1);
            // A short real wait for an outcome that must not come.
            endedEarly = platform::testing::PumpUntil(hasEnded, 0.3);
            // The server has the request, but its head may reach the client
            // only now (a synchronous loader shows no head to wait for), so
            // the idle time may start late: advance past it until it ends.
            for (int i = 0; i < 5 && !hasEnded(); ++i) {
                Clock::advance(kIdle);
                platform::testing::PumpUntil(hasEnded, 2);
            }
        });
        Clock::useRealTime();
        EXPECT_FALSE(endedEarly) << "ended before the idle time passed";
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
        EXPECT_EQ(outcome.error->code, kURLErrorTimedOut) << outcome.error->localizedDescription();

        const Outcome next = load(loader, get("/ok-after-stall"), "/ok-after-stall");
        EXPECT_FALSE(next.error) << next.error->localizedDescription();
    }
}

TEST_F(TransferBoundsTest, AStreamingRequestOutlivesTheDefaultBounds) {
    // Live audio: past the default deadline and past the default body limit.
    server.respond("GET", "/live", sim::Response::endless([] { return std::string(256 * 1024, 'a'); },
                                                          "audio/mpeg", 0.001));
    URLRequest request = get("/live", 10);
    request.setBodyPolicy(URLBodyPolicy::Streaming);
    auto recorder = std::make_shared<Recorder>();
    Clock::useManualTime();
    // Started in manual time, so that the advance below is one the transfer sees.
    auto connection = URLConnection::connectionWithRequest(request, recorder);
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return !recorder->data.empty() || recorder->ended(); }, 10));
    std::size_t total = recorder->data.size();
    recorder->data.clear();
    recorder->onData = [&](URLConnection&) {  // count, do not keep
        total += recorder->data.size();
        recorder->data.clear();
    };
    // Past the longest default deadline in steps shorter than the idle
    // time-out, with audio arriving between them (as it does in real time).
    // The connection holds up to a few MiB received and not yet delivered:
    // only more than that delivered after a step was surely received after it.
    const std::size_t kMoreThanQueued = 8 * 1024 * 1024;
    const double step = request.timeoutInterval() * 0.9;
    for (double passed = 0; passed <= URLRequest::kMaximumDefaultDeadline && !recorder->ended(); passed += step) {
        const std::size_t before = total;
        Clock::advance(step);
        EXPECT_TRUE(platform::testing::PumpUntil(
            [&] { return total > before + kMoreThanQueued || recorder->ended(); }, 20));
    }
    const std::size_t wanted = URLRequest::kDefaultMaximumBodyLength + 1024 * 1024;
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return total > wanted || recorder->ended(); }, 20));
    EXPECT_GT(total, wanted);
    EXPECT_FALSE(recorder->error) << recorder->error->localizedDescription();
    connection->cancel();
    Clock::useRealTime();
}
