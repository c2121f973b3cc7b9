#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#include "analytics/KANDataDispatcher.h"
#include "analytics/tests/AnalyticsTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestGate.h"
#include "sim/Misbehaviour.h"

using namespace analytics;
using sim::AnalyticsCollector;
using Reply = AnalyticsCollector::Reply;

namespace {

class Recorder : public KANDataDispatcherDelegate {
public:
    void dataDispatcherDispatched(KANDataDispatcher&, const KANEvent& event) override { sent.push_back(event.eventID); }
    void dataDispatcherDidComplete(KANDataDispatcher&) override { ++completed; }
    std::vector<std::int64_t> sent;
    int completed = 0;
};

class DispatcherTest : public analytics::testing_support::CollectorTest {
protected:
    std::vector<KANEvent> events(int count) {
        std::vector<KANEvent> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(KANEvent::WithCategory("Radio", "e" + std::to_string(i), std::nullopt, -1));
            out.back().eventID = ++nextID_;
        }
        return out;
    }
    std::int64_t nextID_ = 0;
};

// After a 500 or 503 the next dispatch waits a random part of the retry
// interval, which doubles; any other answer sends at once and resets it.
TEST_F(DispatcherTest, BackOffAfterServerErrors) {
    collector.replyInTurn({Reply::Status(503), Reply::Status(500), Reply::Status(503), Reply::Ok()});
    Recorder recorder;
    auto dispatcher = KANDataDispatcher::WithAccountID("UA-1", 1, &recorder, {"127.0.0.1", collector.port()});

    struct Step {
        const char* name;
        double wait;            // platform time to let pass before the request goes
        double intervalAfter;   // the retry interval once the dispatch has begun
        int statusAfter;
    };
    const Step steps[] = {
        {"first dispatch goes at once", 0, 2.0, 503},
        {"after a 503: within 2 s", 2.0, 4.0, 500},
        {"after a 500: within 4 s", 4.0, 8.0, 503},
        {"after another 503: within 8 s", 8.0, 16.0, 200},
        {"after a 200: at once again", 0, 2.0, 200},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t requests = collector.requestCount();
        const int completed = recorder.completed;
        dispatcher->dispatchEvents(events(1));
        EXPECT_EQ(dispatcher->retryInterval(), step.intervalAfter);
        if (step.wait > 0) {
            pumpFor(std::chrono::milliseconds(50));
            EXPECT_EQ(collector.requestCount(), requests) << "sent before its delay";
            platform::Clock::advance(step.wait);
        }
        ASSERT_TRUE(pumpUntil([&] { return recorder.completed > completed; }));
        EXPECT_EQ(collector.requestCount(), requests + 1);
        EXPECT_EQ(dispatcher->lastStatusCode(), step.statusAfter);
    }
    EXPECT_EQ(recorder.sent.size(), 2u);
}

TEST_F(DispatcherTest, UnreachableCollectorEndsTheDispatch) {
    const int port = collector.port();
    collector.stop();  // nothing listens there now
    Recorder recorder;
    auto dispatcher = KANDataDispatcher::WithAccountID("UA-1", 1, &recorder, {"127.0.0.1", port});
    dispatcher->dispatchEvents(events(3));
    ASSERT_TRUE(pumpUntil([&] { return recorder.completed == 1; }));
    EXPECT_TRUE(recorder.sent.empty());
    EXPECT_FALSE(dispatcher->isDispatching());
}

TEST_F(DispatcherTest, CollectorAddressComesFromTheSetting) {
    const struct {
        const char* url;
        std::string host;
        int port;
    } cases[] = {{"http://collector.example:8080", "collector.example", 8080},
                 {"http://collector.example", "collector.example", 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        setenv(KANDataDispatcher::kCollectorURLKey, c.url, 1);
        const auto collectorAddress = KANDataDispatcher::CollectorFromSettings();
        EXPECT_EQ(collectorAddress.host, c.host);
        EXPECT_EQ(collectorAddress.port, c.port);
    }
}

// Every request's Host field names the collector, its port included unless
// it is HTTP's own (the tracker's wire test sees it arrive).
TEST_F(DispatcherTest, TheHostFieldNamesAPortOtherThanEighty) {
    const struct {
        int port;
        const char* host;
    } cases[] = {{80, "collector.example"}, {8080, "collector.example:8080"}};
    Recorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        auto dispatcher = KANDataDispatcher::WithAccountID("UA-1", 1, &recorder, {"collector.example", c.port});
        EXPECT_EQ(dispatcher->HostHeader(), c.host);
        dispatcher->dispatchEvents(events(1));
        EXPECT_NE(dispatcher->constructRequest().find(std::string("\r\nHost: ") + c.host + "\r\n"), std::string::npos);
        dispatcher->cancelDispatch();
    }
}

// The dispatcher's one fetch path, its socket to the collector, against
// every way a collector can hold a client. Each dispatch ends (a completion)
// within the dispatch deadline of platform time, never holds more of an
// answer than the parser's limit, and the next dispatch, to a collector that
// behaves again, goes through. Platform time moves on at a fixed multiple of
// real time while the answer comes in real time, so an answer that keeps
// trickling (a byte every 12 s of platform time) keeps the idle time-out
// from firing and only the deadline can end it.
TEST_F(DispatcherTest, EveryMisbehavingCollectorEndsTheDispatchInTimeAndTheNextOneGoesThrough) {
    struct Case {
        const char* name;
        sim::Misbehaviour how;
        bool dispatched;  // the head alone already answers the hit
    };
    const Case cases[] = {
        {"trickle", sim::Misbehaviour::trickle(0.2), false},
        // Without a length the head is a complete answer; the filler after it
        // is then an answer line that never ends.
        {"endless body", sim::Misbehaviour::endlessBody(), true},
        {"stall after the head", sim::Misbehaviour::stallAfterHead(), false},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto dispatcher = KANDataDispatcher::WithAccountID("UA-1", 1, &recorder, {"127.0.0.1", collector.port()});
        collector.setMisbehaviour(c.how);
        std::size_t mostHeld = 0;
        const double start = platform::Clock::now();
        dispatcher->dispatchEvents(events(1));
        // Platform time runs sixty times as fast as real time, however busy
        // the machine: steps of a fixed size made a slow machine's platform
        // time crawl, and the trickle then finished before the deadline. One
        // step is at most kLongestStep, though: a turn the machine held for
        // long would otherwise jump past the deadline by more than the
        // tolerance below. Time stops one step past the deadline: the
        // dispatch must end by then however long the machine takes to run
        // what the deadline's timer started (a busy machine took two more
        // turns, and each moved time on).
        constexpr double kLongestStep = 0.5;
        const double lastMoment = start + KANDataDispatcher::kDispatchDeadline + kLongestStep;
        auto last = std::chrono::steady_clock::now();
        const bool ended = pumpUntil([&] {
            mostHeld = std::max(mostHeld, dispatcher->responseBytesHeld());
            if (recorder.completed == 1) return true;
            const auto now = std::chrono::steady_clock::now();
            const double step = std::min(kLongestStep, 60 * std::chrono::duration<double>(now - last).count());
            platform::Clock::advance(std::max(0.0, std::min(step, lastMoment - platform::Clock::now())));
            last = now;
            return false;
        });
        ASSERT_TRUE(ended) << "no outcome by one step past the deadline";
        EXPECT_EQ(recorder.sent.size(), c.dispatched ? 1u : 0u);
        EXPECT_LE(mostHeld, KANHTTPResponseParser::kMaxAnswerBytes);
        EXPECT_FALSE(dispatcher->isDispatching());

        // The collector behaves again: the next dispatch goes through.
        collector.setMisbehaviour({});
        recorder.sent.clear();
        dispatcher->dispatchEvents(events(2));
        platform::Clock::advance(KANDataDispatcher::kMaxRetryInterval);  // past any back-off
        ASSERT_TRUE(pumpUntil([&] { return recorder.completed == 2; }));
        EXPECT_EQ(recorder.sent.size(), 2u);
    }
}

// The collector's answers are parsed on the answers' worker (the parser
// refuses the main loop). An answer whose parse is still there when its
// dispatch ends (cancelled, or timed out) is dropped when it comes back:
// it reports no record of the ended dispatch, nor of the next one.
TEST_F(DispatcherTest, AnAnswerParsedAfterItsDispatchEndedIsDropped) {
    struct Case {
        const char* name;
        std::function<void(KANDataDispatcher&)> end;
        int completions;  // of the ended dispatch
    };
    const Case cases[] = {
        {"cancelled", [](KANDataDispatcher& d) { d.cancelDispatch(); }, 0},
        {"timed out",
         [](KANDataDispatcher&) { platform::Clock::advance(KANDataDispatcher::kResponseTimeout + 1); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto dispatcher = KANDataDispatcher::WithAccountID("UA-1", 1, &recorder, {"127.0.0.1", collector.port()});
        std::atomic<bool> held{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        KANDataDispatcher::answerParseGate().set([&held, released] {
            held = true;
            released.wait();
        });
        dispatcher->dispatchEvents(events(1));
        ASSERT_TRUE(pumpUntil([&] { return held.load(); }));
        c.end(*dispatcher);
        pumpUntil([&] { return recorder.completed == c.completions; });
        EXPECT_FALSE(dispatcher->isDispatching());
        // The next dispatch begins before the late answer comes back.
        dispatcher->dispatchEvents(events(1));
        KANDataDispatcher::answerParseGate().set({});
        release.set_value();
        ASSERT_TRUE(pumpUntil([&] { return recorder.completed == c.completions + 1; }));
        // Only the next dispatch's own answer reported its record.
        EXPECT_EQ(recorder.sent, std::vector<std::int64_t>{nextID_});
    }
}

}  // namespace
