// The audience-measurement reporter against the simulator's "audience"
// service, in manual time: station updates, the pings they start, what ends
// them, and the hand-over between the caller and the reporter's threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "radio/AnswerReader.h"
#include "radio/AriaReporting.h"
#include "radio/tests/FakeAppDelegate.h"
#include "sim/Misbehaviour.h"
#include "sim/Server.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s of real time for `done` (the reporter's threads run apart).
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class AriaReportingTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime();
        platform::Random::seed(11);
        ASSERT_TRUE(server.installService("audience"));
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        setenv(AriaReporting::kServiceURLKey, server.baseURL().c_str(), 1);
        hub.setListenerSession("listener-7");
        StationPlayerAppDelegate::SetInstance(&hub);
        reporter.setDevice("Phone");
        reporter.setDistrib("tavio");
        reporter.setPlayer("tavio-player");
        ASSERT_TRUE(reporter.Open());
    }
    void TearDown() override {
        // The server first: a test that failed may leave a request stalled
        // that only the manual clock would end, and Close waits for it.
        server.stop();
        reporter.Close();
        StationPlayerAppDelegate::SetInstance(nullptr);
        unsetenv(AriaReporting::kServiceURLKey);
    }

    std::vector<sim::Request> updates() const {
        std::vector<sim::Request> out;
        for (auto& r : server.requestsTo("/lt"))
            if (r.queryValue("sid")) out.push_back(r);
        return out;
    }
    std::size_t pings(const std::string& session) const {
        std::size_t count = 0;
        for (auto& r : server.requestsTo("/lt"))
            if (r.queryValue("guid") == session) ++count;
        return count;
    }
    std::size_t allPings() const {
        std::size_t count = 0;
        for (auto& r : server.requestsTo("/lt"))
            if (r.queryValue("guid")) ++count;
        return count;
    }
    bool waitForUpdates(std::size_t count) {
        return WaitFor([&] { return updates().size() >= count; });
    }
    // The time of the next ping, once the ping loop waits for it.
    double nextPing() {
        std::optional<double> time;
        EXPECT_TRUE(WaitFor([&] { return (time = reporter.nextPingTime()).has_value(); }));
        return time.value_or(0);
    }
    // Moves time to the next ping and waits until the reporter has its
    // answer. The simulator records a request before it answers it: a test
    // that changed the route's behaviour as soon as the request was recorded
    // could have the answer to this ping go out the new way.
    void ping(const std::string& session) {
        platform::LogCapture answered(false);
        const std::size_t before = pings(session);
        platform::Clock::advanceTo(nextPing());
        EXPECT_TRUE(WaitFor([&] { return pings(session) > before; })) << session;
        EXPECT_TRUE(WaitFor([&] {
            return answered.contains("AriaReporting.pingLoop - ping ok") ||
                   answered.contains("AriaReporting.pingLoop - ping rejected");
        })) << session;
    }
    std::string sessionsListing() const {
        platform::net::URLResponse response;
        platform::Error error;
        auto data = platform::testing::OnWorker([&] { return platform::net::URLConnection::sendSynchronousRequest(
            platform::net::URLRequest(server.url("/lt/sessions")), &response, &error); });
        return data ? data->toString() : "";
    }

    sim::Server server;
    testing::FakeAppDelegate hub;
    AriaReporting reporter;  // closed first: declared last
};

TEST_F(AriaReportingTest, StationUpdateStartsPingsEveryInterval) {
    const double start = platform::Clock::now();
    reporter.ChangeStation("2001", "TAVIO128");
    ASSERT_TRUE(waitForUpdates(1));
    const auto update = updates().front();
    EXPECT_EQ(update.queryValue("sid"), "2001");
    EXPECT_EQ(update.queryValue("dev"), "Phone");
    EXPECT_EQ(update.queryValue("dist"), "tavio");
    EXPECT_EQ(update.queryValue("ss"), "TAVIO128");
    EXPECT_EQ(update.queryValue("ps"), "tavio-player");
    EXPECT_EQ(update.queryValue("vid"), "listener-7");
    const std::string cb = update.queryValue("cb").value_or("");
    EXPECT_FALSE(cb.empty());
    EXPECT_EQ(cb.find_first_not_of("0123456789"), std::string::npos) << cb;

    EXPECT_DOUBLE_EQ(nextPing(), start + 30);
    EXPECT_EQ(allPings(), 0u);
    ping("TVS1001");
    EXPECT_DOUBLE_EQ(nextPing(), start + 60);
    ping("TVS1001");
    EXPECT_EQ(allPings(), 2u);
    EXPECT_TRUE(reporter.IsPingingStation("2001"));
    EXPECT_FALSE(reporter.IsPingingStation("2002"));
    EXPECT_EQ(reporter.state(), AriaReporting::kStatePinging);
    EXPECT_EQ(reporter.pingInterval(), 30);
    EXPECT_EQ(reporter.sPing(), server.url("/lt?guid=TVS1001"));
    EXPECT_EQ(sessionsListing(), "TVS1001 sid=2001 pings=2\n");
}

TEST_F(AriaReportingTest, ParsesAnswers) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        bool ok;
        int interval;
        std::string session;
    };
    const Case cases[] = {
        {"interval and session", "30,ABC", true, 30, "ABC"},
        {"followed by a line break and more", "30,ABC\nmore text", true, 30, "ABC"},
        {"line ending CR LF", "15,XYZ\r\n", true, 15, "XYZ"},
        {"interval 0", "0,ABC", false, 0, ""},
        {"negative interval", "-5,ABC", false, 0, ""},
        // Past the int range the interval saturates: 2^32 + 1 is no one-second ping.
        {"interval of 2^32 + 1", "4294967297,abc", true, 2147483647, "abc"},
        {"interval far past 2^64", "99999999999999999999999,abc", true, 2147483647, "abc"},
        {"interval below the int range", "-4294967297,abc", false, 0, ""},
        {"no comma", "30 ABC", false, 0, ""},
        {"comma first", ",ABC", false, 0, ""},
        {"no session", "30,\nmore", false, 0, ""},
        {"not UTF-8", std::string("30,\xff\xfe"), false, 0, ""},
        {"no bytes", std::nullopt, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AriaReporting parser;
        std::optional<platform::Data> data;
        if (c.answer) data = platform::Data::fromString(*c.answer);
        EXPECT_EQ(parser.Parse(data), c.ok);
        EXPECT_EQ(parser.pingInterval(), c.interval);
        EXPECT_EQ(parser.sPing(), c.ok ? server.url("/lt?guid=" + c.session) : "");
    }
}

// A station change while pinging ends the old station's pings: its next due
// time passes without a ping, and the new station's session is pinged.
TEST_F(AriaReportingTest, StationChangeWhilePingingMovesThePings) {
    reporter.ChangeStation("2001", "TAVIO128");
    ping("TVS1001");
    const double oldDue = nextPing();

    platform::Clock::advance(10);
    reporter.ChangeStation("2002", "TAVIO32");
    ASSERT_TRUE(waitForUpdates(2));
    EXPECT_EQ(updates().back().queryValue("sid"), "2002");
    // The new loop counts a whole interval from the change.
    ASSERT_TRUE(WaitFor([&] { return reporter.IsPingingStation("2002"); }));
    EXPECT_DOUBLE_EQ(nextPing(), oldDue + 10);
    platform::Clock::advanceTo(oldDue);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(allPings(), 1u);
    ping("TVS1002");
    EXPECT_EQ(pings("TVS1001"), 1u);
    EXPECT_FALSE(reporter.IsPingingStation("2001"));
}

// A station change made while the previous update is still on its way is
// sent when that one ends (the signal is not lost), and the late answer to
// the old update starts no pings.
TEST_F(AriaReportingTest, StationChangeDuringAnUpdateIsSentNext) {
    server.route("GET", "/lt", [](const sim::Request& r) {
        if (r.queryValue("sid") == "2001") return sim::Response::text("30,OLD").stalled();
        if (r.queryValue("sid")) return sim::Response::text("30,NEW");
        return sim::Response::text("OK");
    });
    reporter.ChangeStation("2001", "TAVIO128");
    ASSERT_TRUE(server.waitForRequest([](const sim::Request& r) { return r.queryValue("sid") == "2001"; }, 10));
    reporter.ChangeStation("2002", "TAVIO128");
    server.releaseStalls();

    ASSERT_TRUE(server.waitForRequest([](const sim::Request& r) { return r.queryValue("sid") == "2002"; }, 10));
    ping("NEW");
    ping("NEW");
    EXPECT_EQ(pings("OLD"), 0u);
    EXPECT_TRUE(reporter.IsPingingStation("2002"));
}

// Many changes while the station thread is busy: every address that goes out
// is whole and consistent (built under the lock), and the last change is
// the one reported last.
TEST_F(AriaReportingTest, RapidStationChangesSendWholeAddressesEndingWithTheLast) {
    for (int i = 1; i <= 60; ++i) reporter.ChangeStation(std::to_string(i), "SRC" + std::to_string(i));
    ASSERT_TRUE(WaitFor([&] { return reporter.IsPingingStation("60"); }));
    const auto sent = updates();
    ASSERT_FALSE(sent.empty());
    for (const auto& update : sent) {
        const std::string sid = update.queryValue("sid").value_or("?");
        EXPECT_EQ(update.queryValue("ss"), "SRC" + sid);
        EXPECT_EQ(update.queryValue("dev"), "Phone");
        EXPECT_EQ(update.queryValue("vid"), "listener-7");
    }
    EXPECT_EQ(sent.back().queryValue("sid"), "60");
    // Only the answer to the last one is pinged.
    const std::string session = "TVS" + std::to_string(1000 + sent.size());
    ping(session);
    EXPECT_EQ(allPings(), 1u);
}

TEST_F(AriaReportingTest, UpdateValuesAreEscaped) {
    const std::string values[] = {"a&b=c", "x y+z", "100%", "caf\xc3\xa9/?#", "semi;colon,comma"};
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        const std::size_t before = updates().size();
        reporter.setDevice(value);
        reporter.setDistrib(value);
        reporter.setPlayer(value);
        hub.setListenerSession(value);
        reporter.ChangeStation(value, value);
        ASSERT_TRUE(waitForUpdates(before + 1));
        const auto update = updates().back();
        for (const char* name : {"sid", "dev", "dist", "ss", "ps", "vid"}) EXPECT_EQ(update.queryValue(name), value) << name;
        EXPECT_EQ(platform::Split(update.query, "&").size(), 7u) << update.target;
        EXPECT_EQ(update.target.find_first_of(" #"), std::string::npos) << update.target;
    }
}

// A station change comes in a main-loop task (the player screen's), with
// texts the guide and the relay answered: each as long as an answer's text
// is kept (kMaximumAnswerTextBytes). The update carries them whole; the log
// line that tells it keeps its start, as every line a main-loop task logs.
TEST_F(AriaReportingTest, AStationChangeWithTheLongestAnsweredTextsIsLoggedByItsStart) {
    const std::string longest(kMaximumAnswerTextBytes, 'w');
    struct Case {
        const char* name;
        std::string ariaID, source, session;
    };
    const Case cases[] = {
        {"the station's measurement id", longest, "TAVIO128", "listener-7"},
        {"the station's source", "2001", longest, "listener-7"},
        {"the listener's session", "2001", "TAVIO128", longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = updates().size();
        hub.setListenerSession(c.session);
        platform::LogCapture log;
        platform::testing::MainThreadViolations violations;
        bool changed = false;
        platform::RunLoop::main().post([&] {
            reporter.ChangeStation(c.ariaID, c.source);
            changed = true;
        });
        platform::RunLoop::main().runPending();
        EXPECT_TRUE(changed);
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "work of a worker's kind on the main loop";
        ASSERT_TRUE(waitForUpdates(before + 1));
        const auto update = updates().back();
        EXPECT_EQ(update.queryValue("sid"), c.ariaID);
        EXPECT_EQ(update.queryValue("ss"), c.source);
        EXPECT_EQ(update.queryValue("vid"), c.session);
        for (const auto& line : log.lines()) {
            if (line.find("/lt?sid=") != std::string::npos) EXPECT_LE(line.size(), 1024u);
        }
    }
}

TEST_F(AriaReportingTest, PauseStopAndResume) {
    platform::LogCapture log;
    reporter.Stop();  // not pinging
    EXPECT_TRUE(log.contains("AriaReporting: Stop - Not pinging / no action"));
    EXPECT_EQ(reporter.state(), AriaReporting::kStateOpen);

    reporter.ChangeStation("2001", "TAVIO128");
    ping("TVS1001");
    const double due = nextPing();
    reporter.Pause();
    EXPECT_EQ(reporter.state(), AriaReporting::kStatePaused);
    ASSERT_TRUE(WaitFor([&] { return !reporter.nextPingTime(); }));
    platform::Clock::advanceTo(due + 60);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(allPings(), 1u);

    // Resume sends the same update again, which restarts pinging.
    const std::string address = updates().back().target;
    reporter.Resume();
    ASSERT_TRUE(waitForUpdates(2));
    EXPECT_EQ(updates().back().target, address);
    ping("TVS1002");
    EXPECT_EQ(reporter.state(), AriaReporting::kStatePinging);

    log.clear();
    reporter.Stop();
    EXPECT_TRUE(log.contains("AriaReporting: Stop - pinging... signaling to stop."));
    EXPECT_EQ(reporter.state(), AriaReporting::kStateStopped);
    ASSERT_TRUE(WaitFor([&] { return !reporter.nextPingTime(); }));
    EXPECT_FALSE(reporter.IsPingingStation("2001"));
}

// A stop that comes while the station update is on its way: the answer that
// arrives later starts no pings. Resume sends the update again and pings start.
TEST_F(AriaReportingTest, StopWhileAnUpdateIsPendingStartsNoPings) {
    server.route("GET", "/lt", [](const sim::Request& r) {
        if (r.queryValue("sid")) return sim::Response::text("30,LATE").stalled();
        return sim::Response::text("OK");
    });
    reporter.ChangeStation("2001", "TAVIO128");
    ASSERT_TRUE(server.waitForRequest([](const sim::Request& r) { return r.queryValue("sid") == "2001"; }, 10));
    platform::LogCapture log;
    reporter.Stop();
    EXPECT_EQ(reporter.state(), AriaReporting::kStateStopped);
    server.releaseStalls();
    std::this_thread::sleep_for(100ms);
    platform::Clock::advance(120);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(allPings(), 0u);
    EXPECT_FALSE(reporter.nextPingTime());
    EXPECT_FALSE(reporter.IsPingingStation("2001"));
    EXPECT_FALSE(log.contains("AriaReporting: Stop - Not pinging / no action"));

    // Resume asks again; this time the answer starts the pings.
    server.route("GET", "/lt", [](const sim::Request& r) {
        return sim::Response::text(r.queryValue("sid") ? "30,AGAIN" : "OK");
    });
    reporter.Resume();
    ASSERT_TRUE(waitForUpdates(2));
    ping("AGAIN");
    EXPECT_EQ(pings("LATE"), 0u);
    EXPECT_TRUE(reporter.IsPingingStation("2001"));
}

// The reporter's two fetch paths, the station update and the ping, against
// each misbehaving mode of the simulator: each ends with its failure logged
// once the transfer's bound is reached (manual time is moved past the
// deadline where only the deadline can end it), and the next one works.
TEST_F(AriaReportingTest, EachFetchEndsEveryMisbehaviourAndTheNextWorks) {
    struct Mode {
        const char* name;
        sim::Misbehaviour how;
        bool advance;  // only the deadline ends it
    };
    const Mode modes[] = {
        {"trickle", sim::Misbehaviour::trickle(1.0), true},
        {"endless body", sim::Misbehaviour::endlessBody(), false},
        {"stall after the head", sim::Misbehaviour::stallAfterHead(), true},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength(), false},
    };
    // Past the deadline of either request (twice its idle time-out).
    const double pastDeadline = 2 * std::max(AriaReporting::kUpdateTimeout, AriaReporting::kPingTimeout) + 1;
    int station = 2000;
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        {
            SCOPED_TRACE("the station update");
            platform::LogCapture log;
            server.setMisbehaviour("/lt", m.how);
            const std::size_t before = updates().size();
            reporter.ChangeStation(std::to_string(++station), "TAVIO128");
            ASSERT_TRUE(waitForUpdates(before + 1));
            if (m.advance) platform::Clock::advance(pastDeadline);
            ASSERT_TRUE(WaitFor([&] { return log.contains("AriaReporting.SendStationUpdate failure: 0"); }));
            EXPECT_FALSE(reporter.nextPingTime());
        }
        server.setMisbehaviour("/lt", {});
        reporter.ChangeStation(std::to_string(++station), "TAVIO128");
        const std::string session = "TVS" + std::to_string(station - 1000);
        ping(session);  // the next update was answered: the pings run
        {
            SCOPED_TRACE("the ping");
            platform::LogCapture log;
            server.setMisbehaviour("/lt", m.how);
            const std::size_t before = pings(session);
            platform::Clock::advanceTo(nextPing());
            ASSERT_TRUE(WaitFor([&] { return pings(session) > before; }));
            if (m.advance) platform::Clock::advance(pastDeadline);
            ASSERT_TRUE(WaitFor([&] { return log.contains("AriaReporting.pingLoop - ping rejected with code: 0"); }));
        }
        server.setMisbehaviour("/lt", {});
        platform::LogCapture log;
        ping(session);
        EXPECT_TRUE(WaitFor([&] { return log.contains("AriaReporting.pingLoop - ping ok"); }));
        // The next mode starts from a reporter without pings.
        reporter.Close();
        ASSERT_TRUE(reporter.Open());
    }
}

// The application closes the reporter as it quits, on its main thread:
// a request on its way to a server that holds it (a stall, a trickle) is
// cancelled, not waited for until its deadline (up to a minute), and its
// late answer starts nothing.
TEST_F(AriaReportingTest, CloseCancelsARequestOnItsWay) {
    struct Mode {
        const char* name;
        sim::Misbehaviour how;
    };
    const Mode modes[] = {
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"trickle", sim::Misbehaviour::trickle(2.0)},
    };
    int station = 3000;
    for (const bool ping : {false, true}) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(ping ? "the ping, " : "the station update, ") + m.name);
            server.setMisbehaviour("/lt", {});
            reporter.ChangeStation(std::to_string(++station), "TAVIO128");
            const double pingAt = nextPing();  // the update was answered
            server.setMisbehaviour("/lt", m.how);
            if (ping) {
                const std::size_t before = allPings();
                platform::Clock::advanceTo(pingAt);
                ASSERT_TRUE(WaitFor([&] { return allPings() > before; }));
            } else {
                const std::size_t before = updates().size();
                reporter.ChangeStation(std::to_string(++station), "TAVIO128");
                ASSERT_TRUE(waitForUpdates(before + 1));
            }
            auto closing = std::async(std::launch::async, [&] { reporter.Close(); });
            const bool prompt = closing.wait_for(5s) == std::future_status::ready;
            // Failed: the deadline on the clock ends the request, so the test ends.
            if (!prompt) platform::Clock::advance(2 * AriaReporting::kPingTimeout + 1);
            ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
            EXPECT_TRUE(prompt) << "Close waited for the request";
            EXPECT_EQ(reporter.state(), AriaReporting::kStateClosed);
            EXPECT_FALSE(reporter.nextPingTime());
            server.setMisbehaviour("/lt", {});
            ASSERT_TRUE(reporter.Open());
        }
    }
}

// Both of the reporter's threads, each waiting on a server that stalls or
// trickles, with the reporter closed meanwhile, destroyed meanwhile, or
// closed and opened again at once: the caller never waits for the transfer
// (a join of a network worker on the main thread fails the test by itself),
// what the let-go thread finishes starts nothing, and a reopened reporter
// works.
TEST_F(AriaReportingTest, EveryThreadIsLetGoByEveryEndOfItsReporter) {
    enum class Wait { Update, Ping };
    enum class End { Close, Destroy, CloseAndOpen };
    const std::pair<Wait, const char*> waits[] = {{Wait::Update, "the station update"}, {Wait::Ping, "the ping"}};
    const std::pair<sim::Misbehaviour, const char*> modes[] = {{sim::Misbehaviour::stallAfterHead(), "stall"},
                                                               {sim::Misbehaviour::trickle(1.0), "trickle"}};
    const std::pair<End, const char*> ends[] = {
        {End::Close, "closed"}, {End::Destroy, "destroyed"}, {End::CloseAndOpen, "closed and opened again"}};
    int station = 3000;
    reporter.Close();
    for (const auto& [wait, waitName] : waits) {
        for (const auto& [how, modeName] : modes) {
            for (const auto& [end, endName] : ends) {
                SCOPED_TRACE(std::string(waitName) + ", " + modeName + ", " + endName);
                server.setMisbehaviour("/lt", {});
                server.clearRequests();
                auto owned = std::make_unique<AriaReporting>();
                owned->setDevice("Phone");
                owned->setDistrib("tavio");
                owned->setPlayer("tavio-player");
                ASSERT_TRUE(owned->Open());
                const std::string id = std::to_string(++station);
                if (wait == Wait::Ping) {
                    owned->ChangeStation(id, "TAVIO128");
                    std::optional<double> next;
                    ASSERT_TRUE(WaitFor([&] { return (next = owned->nextPingTime()).has_value(); }));
                    server.setMisbehaviour("/lt", how);
                    platform::Clock::advanceTo(*next);
                    ASSERT_TRUE(WaitFor([&] { return allPings() >= 1; }));
                } else {
                    server.setMisbehaviour("/lt", how);
                    owned->ChangeStation(id, "TAVIO128");
                    ASSERT_TRUE(WaitFor([&] { return !updates().empty(); }));
                }
                {
                    // Waiting for the stalled transfer (until it is released
                    // below) would be the main thread joining a worker that
                    // waits on the network: the check by kind reports it.
                    platform::testing::MainThreadViolations violations;
                    if (end == End::Destroy) {
                        owned.reset();
                    } else {
                        owned->Close();
                    }
                    if (end == End::CloseAndOpen) {
                        ASSERT_TRUE(owned->Open());
                    }
                    EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "the caller waited for the transfer";
                }

                // The transfer ends; the let-go thread starts nothing.
                server.setMisbehaviour("/lt", {});
                server.releaseStalls();
                std::this_thread::sleep_for(50ms);
                const std::size_t requests = server.requestsTo("/lt").size();
                platform::Clock::advance(10 * 60);
                std::this_thread::sleep_for(50ms);
                EXPECT_EQ(server.requestsTo("/lt").size(), requests) << "nothing pings after the end";
                if (end == End::CloseAndOpen) {
                    owned->ChangeStation(std::to_string(++station), "TAVIO128");
                    const std::size_t pinged = allPings();
                    std::optional<double> next;
                    ASSERT_TRUE(WaitFor([&] { return (next = owned->nextPingTime()).has_value(); }));
                    platform::Clock::advanceTo(*next);
                    EXPECT_TRUE(WaitFor([&] { return allPings() > pinged; })) << "the reopened reporter pings";
                    EXPECT_EQ(owned->state(), AriaReporting::kStatePinging);
                }
            }
        }
    }
    ASSERT_TRUE(reporter.Open());
}

TEST_F(AriaReportingTest, ChangeWithoutSourceOrIdDoesNothing) {
    reporter.ChangeStation("2001", std::nullopt);
    reporter.ChangeStation(std::nullopt, "TAVIO128");
    EXPECT_EQ(reporter.sURL(), "");
    EXPECT_EQ(reporter.state(), AriaReporting::kStateOpen);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(updates().empty());
}

// Close never waits on the network: while an update is on its way it
// cancels the transfer and returns at once; what the let-go thread finishes
// starts nothing; the reporter opens again with new threads at once.
TEST_F(AriaReportingTest, CloseLetsTheThreadsGoAndOpensAgain) {
    reporter.ChangeStation("2001", "TAVIO128");
    ping("TVS1001");
    reporter.Close();
    EXPECT_EQ(reporter.state(), AriaReporting::kStateClosed);
    EXPECT_FALSE(reporter.nextPingTime());
    platform::Clock::advance(120);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(allPings(), 1u);

    server.route("GET", "/lt", [](const sim::Request& r) {
        return r.queryValue("sid") ? sim::Response::text("30,LATE").stalled() : sim::Response::text("OK");
    });
    ASSERT_TRUE(reporter.Open());
    reporter.ChangeStation("2002", "TAVIO128");
    ASSERT_TRUE(server.waitForRequest([](const sim::Request& r) { return r.queryValue("sid") == "2002"; }, 10));
    auto closing = std::async(std::launch::async, [&] { reporter.Close(); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);  // the stalled update is not waited for
    EXPECT_FALSE(reporter.nextPingTime());
    EXPECT_EQ(reporter.state(), AriaReporting::kStateClosed);
    server.releaseStalls();

    server.route("GET", "/lt", [](const sim::Request& r) {
        return sim::Response::text(r.queryValue("sid") ? "30,AGAIN" : "OK");
    });
    ASSERT_TRUE(reporter.Open());
    reporter.ChangeStation("2003", "TAVIO128");
    ping("AGAIN");
    EXPECT_EQ(pings("LATE"), 0u);
}

}  // namespace
}  // namespace radio
