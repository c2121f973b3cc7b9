// The configuration handshake against the simulated server: its request,
// its effects on the configuration, its schedule and its state file.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MMJSONBudget.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/ui/AlertView.h"
#include "social/json/SJsonParser.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;

class Handshake : public MeridianTest {
protected:
    // Makes the singleton and waits until its first answer has been applied.
    MMHandshake& Handshaken() {
        auto& handshake = MMHandshake::sharedHandshake();
        EXPECT_TRUE(Pump([&] { return handshake.secondsUntilNextRequest().has_value(); }));
        return handshake;
    }
};

TEST_F(Handshake, FirstStartAsksAtOnceWithEscapedValues) {
    platform::UserDefaults::standard().setString("MMApid", "apid 7&x");
    auto& handshake = Handshaken();
    auto request = server_.waitForRequest(sim::MeridianAdServer::kHandshakePath, 30);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->query, "apid=apid%207%26x&mmisdk=4.2.5-11.5.16.i&dv=4.1&dm=Phone3%2C1&auid=" +
                                  std::string(testing::kDeviceID) + "&language=en&country=GB");
    EXPECT_TRUE(handshake.isAdCallAllowed());
    EXPECT_DOUBLE_EQ(handshake.handshakeCallbackDuration(), 86400.0);
    MMHandshake::waitForStateFile();
    EXPECT_TRUE(platform::FileManager::defaultManager().fileExists(MMHandshake::statePath()));
}

TEST_F(Handshake, AnswerSetsKillSwitchTimesAndSchedule) {
    struct Case {
        const char* name;
        const char* mmishake;
        bool allowed;
        double deferred;
        double callback;
    };
    const Case cases[] = {
        {"kill on", R"({"kill":true,"deferredviewtimeout":120,"handshakecallback":600})", false, 120, 600},
        {"kill off", R"({"kill":false,"deferredviewtimeout":10,"handshakecallback":7200})", true, 10, 7200},
        // No period, zero or negative would ask again at once, for ever.
        {"missing callback is a day", R"({"kill":false})", true, 0, 86400},
        {"zero callback is a day", R"({"handshakecallback":0})", true, 0, 86400},
        {"negative callback is a day", R"({"handshakecallback":-30})", true, 0, 86400},
        // A timer centuries out is no schedule: the ceiling bounds what the server gives.
        {"1e10 is the ceiling", R"({"handshakecallback":1e10})", true, 0, MMHandshake::kMaximumCallbackSeconds},
        {"a month is the ceiling", R"({"handshakecallback":2592000})", true, 0, MMHandshake::kMaximumCallbackSeconds},
        {"a week stays", R"({"handshakecallback":604800})", true, 0, 604800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
        host_->setHandshakes({sim::MeridianAdServer::Handshake(c.mmishake)});
        auto& handshake = Handshaken();
        EXPECT_EQ(handshake.isAdCallAllowed(), c.allowed);
        EXPECT_DOUBLE_EQ(handshake.deferredviewtimeout(), c.deferred);
        EXPECT_DOUBLE_EQ(handshake.handshakeCallbackDuration(), c.callback);
        EXPECT_NEAR(*handshake.secondsUntilNextRequest(), c.callback, 5);
    }
}

// The answer's size is the server's. It is read on the handshake's worker
// (the reader's check by kind fails the test should it run on the main
// loop) and its state saved there, so that the main loop only applies it:
// one at the bound is applied, saved and read again at the next start (on
// the worker, the start's own turn leaving it unread); one past the length
// bound is refused (a failed handshake, tried again later) and logged.
TEST_F(Handshake, TheLargestAnswerIsAppliedWithoutALongTurnAndALargerOneIsRefused) {
    const std::string head = R"({"kill":true,"handshakecallback":600,"padding":[0)";
    const auto Padded = [&](std::size_t length) {
        std::string answer = head;
        answer.reserve(length);
        const std::string tail = "]}";
        while (answer.size() + 2 + tail.size() + 2 <= length) answer += ",0";
        return answer + tail;
    };
    struct Case {
        const char* name;
        std::size_t length;  // of the whole answer, "mmishake" wrapper included
        bool applied;
    };
    const std::size_t wrapper = sim::MeridianAdServer::Handshake("").body.size();
    const Case cases[] = {
        {"at the bound", MMHandshake::kMaximumAnswerLength - wrapper, true},
        {"past the bound", MMHandshake::kMaximumAnswerLength - wrapper + 4, false},
        {"the ad answer's bound", kMMAnswerBounds.maximumBodyLength - wrapper, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
        const auto response = sim::MeridianAdServer::Handshake(Padded(c.length));
        ASSERT_NEAR(static_cast<double>(response.body.size()), static_cast<double>(c.length + wrapper), 4);
        ASSERT_EQ(response.body.size() <= MMHandshake::kMaximumAnswerLength, c.applied);
        host_->setHandshakes({response});
        platform::LogCapture log;
        auto& handshake = MMHandshake::sharedHandshake();
        ASSERT_TRUE(Pump([&] { return handshake.secondsUntilNextRequest().has_value(); }));
        EXPECT_EQ(handshake.isAdCallAllowed(), !c.applied) << "the kill switch is the answer's";
        MMHandshake::waitForStateFile();
        EXPECT_EQ(platform::FileManager::defaultManager().fileExists(MMHandshake::statePath()), c.applied);
        EXPECT_EQ(log.contains("MMSDK: handshake answer refused"), !c.applied);
        if (!c.applied) continue;

        // The next start (on the main loop, as the program's) reads the
        // saved answer back on the worker, and applies it on a later turn.
        MMHandshake::resetShared();
        platform::RunLoop::main().post([] { MMHandshake::sharedHandshake(); });
        platform::RunLoop::main().runPending();
        ASSERT_TRUE(MMHandshake::exists());
        auto& again = MMHandshake::sharedHandshake();
        EXPECT_FALSE(again.isReady()) << "the saved state was read in the start's own turn";
        ASSERT_TRUE(Pump([&] { return again.isReady(); }));
        EXPECT_FALSE(again.isAdCallAllowed());
        ASSERT_TRUE(again.secondsUntilNextRequest());
        EXPECT_NEAR(*again.secondsUntilNextRequest(), 600, 5);
    }

    // A saved state longer than any answer taken makes (an older program's,
    // or a damaged file) is not read at the start: the server is asked anew.
    {
        platform::Array padding(200000, platform::Value(0));
        platform::Dictionary shake;
        shake["kill"] = platform::Value(true);
        shake["padding"] = platform::Value(std::move(padding));
        platform::Dictionary answer;
        answer["mmishake"] = platform::Value(std::move(shake));
        platform::Dictionary state;
        state["handshakeResponse"] = platform::Value(std::move(answer));
        state["nextHandshakeToOccurAt"] = platform::Value(platform::Date::fromTimeIntervalSince1970(
            platform::Date::now().timeIntervalSince1970() + 3600));
        const auto file = platform::PropertyList::write(platform::Value(std::move(state)), platform::PropertyList::Format::XML);
        ASSERT_GT(file.length(), MMHandshake::kMaximumStateLength);
        MMHandshake::resetShared();
        makeFolders();
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(MMHandshake::statePath(), file));
        host_->setHandshakes({sim::MeridianAdServer::DefaultHandshake()});
        platform::RunLoop::main().post([] { MMHandshake::sharedHandshake(); });
        platform::RunLoop::main().runPending();
        ASSERT_TRUE(MMHandshake::exists());
        auto& fresh = MMHandshake::sharedHandshake();
        ASSERT_TRUE(Pump([&] { return fresh.isReady(); }));
        EXPECT_TRUE(fresh.isAdCallAllowed()) << "the long file's kill switch is not taken";
        ASSERT_TRUE(server_.waitForRequest(sim::MeridianAdServer::kHandshakePath, 30));
    }
}

// The state is written and synced on the worker, never on the main loop
// (the writer's check by kind), however often the server makes it change:
// changes that come while a write waits make one write, of the latest.
TEST_F(Handshake, StateChangesAreWrittenOnTheWorkerAndABurstMakesOneWriteOfTheLatest) {
    auto& handshake = Handshaken();
    MMHandshake::waitForStateFile();
    std::mutex mutex;
    std::condition_variable opened;
    bool held = true, reached = false;
    MMHandshake::SetStateGateForTesting([&] {
        std::unique_lock lock(mutex);
        reached = true;
        opened.notify_all();
        opened.wait(lock, [&] { return !held; });
    });
    // Whole seconds: the state file keeps dates to the second.
    const double base = std::floor(platform::Date::now().timeIntervalSince1970());
    handshake.setLastVideoPlayedAt(platform::Date::fromTimeIntervalSince1970(base - 1000));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(30), [&] { return reached; }));
    }
    const std::uint64_t before = MMHandshake::stateWritesForTesting();
    // The write is held before it takes the state: each of these replaces
    // the state waiting, and none queues another write.
    for (int i = 1; i <= 200; ++i) {
        handshake.setLastVideoPlayedAt(platform::Date::fromTimeIntervalSince1970(base - 1000 + i));
    }
    handshake.setLastVideoRequestMadeAt(platform::Date::fromTimeIntervalSince1970(base - 5));
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    opened.notify_all();
    MMHandshake::waitForStateFile();
    MMHandshake::SetStateGateForTesting({});
    EXPECT_EQ(MMHandshake::stateWritesForTesting() - before, 1u) << "one write, of the newest state";
    auto state = platform::PropertyList::readFile(MMHandshake::statePath());
    ASSERT_TRUE(state);
    ASSERT_TRUE((*state)["lastVideoPlayedAt"].date());
    EXPECT_NEAR((*state)["lastVideoPlayedAt"].date()->timeIntervalSince1970(), base - 800, 0.01);
    ASSERT_TRUE((*state)["lastVideoRequestMadeAt"].date());
    EXPECT_NEAR((*state)["lastVideoRequestMadeAt"].date()->timeIntervalSince1970(), base - 5, 0.01);
    EXPECT_TRUE((*state)["handshakeResponse"].isDictionary()) << "the answer is saved with each change";
}

// One answer carrying many errors to prompt puts up one alert, the first;
// of the others, the first few are logged and then one line says how many
// were left out. (An answer of 16 KiB put up 511 modal alerts in one turn;
// logged one line each, the eight thousand errors it may hold took the
// log's lock as many times in one main-loop task.)
TEST_F(Handshake, AnAnswerPutsUpOneAlertAtMostAndLogsAFewOfTheRest) {
    constexpr int kLogged = static_cast<int>(MMHandshake::kMaximumLoggedErrorsPerAnswer);
    struct Case {
        const char* name;
        int prompts;
        int logs;          // logged errors, listed before the prompts
        bool fill;         // then errors up to the longest answer taken
        std::size_t alerts;
        int logged;        // of the errors not put up, how many are logged
        std::size_t leftOut;  // and how many the summary line counts (the filling added)
    };
    const Case cases[] = {
        {"one prompt", 1, 0, false, 1, 0, 0},
        {"logs only", 0, 3, false, 0, 3, 0},
        {"logs then prompts", 2, 2, false, 1, 3, 0},
        {"as many logs as are logged", 0, kLogged, false, 0, kLogged, 0},
        {"one log past them", 0, kLogged + 1, false, 0, kLogged, 1},
        {"three hundred prompts", 300, 0, false, 1, kLogged, 299 - kLogged},
        {"an answer as long as is taken, all errors", 1, kLogged + 2, true, 1, kLogged, 2},
    };
    const std::size_t wrapper = sim::MeridianAdServer::Handshake("").body.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
        platform::ui::AlertView::dismissAllSilently();
        std::string errors;
        std::vector<std::string> notPutUp;  // in the answer's order
        for (int i = 0; i < c.logs; ++i) {
            errors += std::string(errors.empty() ? "" : ",") + R"({"message":"log )" + std::to_string(i) +
                      R"(","type":"log"})";
            notPutUp.push_back("MMSDK: log " + std::to_string(i));
        }
        for (int i = 0; i < c.prompts; ++i) {
            errors += std::string(errors.empty() ? "" : ",") + R"({"message":"prompt )" + std::to_string(i) +
                      R"(","type":"prompt"})";
            if (i > 0) notPutUp.push_back("MMSDK: prompt " + std::to_string(i));
        }
        // The most errors an answer taken holds: one JSON element of two
        // bytes each, within both the length and the element bounds.
        std::size_t filled = 0;
        const std::string tail = "]}";
        while (c.fill && wrapper + 11 + errors.size() + 2 + tail.size() <= MMHandshake::kMaximumAnswerLength &&
               filled + 100 < MMHandshake::kMaximumAnswerElements) {
            errors += ",0";
            ++filled;
        }
        const auto response = sim::MeridianAdServer::Handshake(R"({"errors":[)" + errors + tail);
        ASSERT_LE(response.body.size(), MMHandshake::kMaximumAnswerLength);
        ASSERT_TRUE(MMJSONWithinBudget(response.body, MMHandshake::kMaximumAnswerElements));
        if (c.fill) ASSERT_GT(filled, 7000u) << "some eight thousand errors";
        host_->setHandshakes({response});
        platform::LogCapture log;
        MMHandshake::sharedHandshake();
        const std::size_t leftOut = c.leftOut + filled;
        const std::string summary =
            "MMSDK: " + std::to_string(leftOut) + " more handshake errors not logged";
        if (leftOut > 0) {
            ASSERT_TRUE(Pump([&] { return log.contains(summary); }));
        } else if (c.logged > 0) {
            ASSERT_TRUE(Pump([&] { return log.contains(notPutUp[static_cast<std::size_t>(c.logged - 1)]); }));
        } else {
            ASSERT_TRUE(Pump([&] { return !platform::ui::AlertView::visibleAlerts().empty(); }));
        }
        platform::RunLoop::main().runPending();
        const auto alerts = platform::ui::AlertView::visibleAlerts();
        EXPECT_EQ(alerts.size(), c.alerts);
        if (!alerts.empty()) {
            EXPECT_EQ(alerts.front()->title(), "Handshake Error");
            EXPECT_EQ(alerts.front()->message(), "prompt 0");
        }
        // The error lines, in order: those logged, then the summary if any.
        std::vector<std::string> expected(notPutUp.begin(), notPutUp.begin() + c.logged);
        if (leftOut > 0) expected.push_back(summary);
        std::vector<std::string> logged;
        for (const auto& line : log.lines()) {
            if (line.find("MMSDK: ") != std::string::npos && line.find("handshake answer") == std::string::npos) {
                logged.push_back(line.substr(line.find("MMSDK: ")));
            }
        }
        EXPECT_EQ(logged, expected);
    }
    platform::ui::AlertView::dismissAllSilently();
}

// An error's message is the server's text, logged as the answer is applied
// on the main loop, where only short lines may go: it is clipped, whatever
// its length (an answer may be 16 KiB).
TEST_F(Handshake, AnErrorMessageIsLoggedClipped) {
    struct Case {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {
        {"a short message", 40},
        {"a message past the main loop's bound", 6000},
        {"a message as long as an answer may be", 15000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
        const std::string message(c.length, 'm');
        host_->setHandshakes(
            {sim::MeridianAdServer::Handshake(R"({"errors":[{"message":")" + message + R"(","type":"log"}]})")});
        platform::testing::MainThreadViolations violations;
        platform::LogCapture log;
        MMHandshake::sharedHandshake();
        ASSERT_TRUE(Pump([&] { return log.contains("MMSDK: mmm"); }));
        EXPECT_TRUE(violations.take().empty());
        for (const auto& line : log.lines()) {
            if (line.find("MMSDK: mmm") != std::string::npos) EXPECT_LE(line.size(), 1024u);
        }
    }
}

TEST_F(Handshake, PerTypeConfiguration) {
    struct Case {
        const char* name;
        const char* entry;
        double refresh;
        double interval;
    };
    const Case cases[] = {
        {"sdk", R"({"adrefresh":"sdk"})", -1, -1},
        {"zero", R"({"adrefresh":0,"videointerval":0})", -1, -1},
        {"negative string", R"({"adrefresh":"-5","videointerval":-3})", -1, -1},
        {"missing", R"({})", -1, -1},
        {"string 30", R"({"adrefresh":"30","videointerval":300})", 30, 300},
        {"number 30", R"({"adrefresh":30})", 30, -1},
        {"not a number", R"({"adrefresh":"soon","videointerval":"later"})", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        social::SJsonParser parser;
        auto entry = parser.objectWithString(c.entry);
        ASSERT_TRUE(entry);
        const auto config = MMHandshake::configurationFromDictionary(*entry);
        EXPECT_DOUBLE_EQ(config.adRefresh, c.refresh);
        EXPECT_DOUBLE_EQ(config.videoInterval, c.interval);
    }
}

TEST_F(Handshake, VideoIntervalOfTheCurrentType) {
    host_->setHandshakes(
        {sim::MeridianAdServer::Handshake(R"({"adtypes":{"MMBannerAdBottom":{"adrefresh":45,"videointerval":300}}})")});
    auto& handshake = Handshaken();
    handshake.setAdType(2);
    EXPECT_DOUBLE_EQ(handshake.adConfig().adRefresh, 45);
    EXPECT_EQ(handshake.adConfig().adType, 2);
    EXPECT_TRUE(handshake.isVideoAdRequestAllowed());
    handshake.setLastVideoPlayedAt(
        platform::Date::fromTimeIntervalSince1970(platform::Date::now().timeIntervalSince1970() - 100));
    EXPECT_FALSE(handshake.isVideoAdRequestAllowed());
    handshake.setAdType(1);  // no entry: any interval passes
    EXPECT_TRUE(handshake.isVideoAdRequestAllowed());
    handshake.setAdType(0);
    EXPECT_DOUBLE_EQ(handshake.adConfig().adRefresh, -1);
}

TEST_F(Handshake, UnusableAnswersKeepTheConfigurationAndScheduleNothing) {
    struct Case {
        const char* name;
        sim::Response answer;
        const char* logged;
    };
    const Case cases[] = {
        {"not JSON", sim::Response::text("<html>oops</html>", "text/html"), "MMSDK: Invalid Response - No handshake"},
        {"no mmishake", sim::MeridianAdServer::JSONAd("{\"other\":1}"), "MMSDK: Invalid Response - No mmishake"},
        {"errors", sim::MeridianAdServer::Handshake(R"({"kill":false,"errors":[{"message":"bad apid","type":"log"}]})"),
         "MMSDK: bad apid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        platform::FileManager::defaultManager().removeItem(MMHandshake::statePath());
        host_->setHandshakes({c.answer});
        platform::LogCapture log;
        MMHandshake::sharedHandshake();
        EXPECT_TRUE(Pump([&] { return log.contains(c.logged); }));
        EXPECT_FALSE(MMHandshake::sharedHandshake().secondsUntilNextRequest());
        EXPECT_TRUE(MMHandshake::sharedHandshake().isAdCallAllowed());
    }
}

TEST_F(Handshake, FailedHandshakeRetriesWithBackOff) {
    host_->setHandshakes({sim::Response::withStatus(500, "<html>down</html>")});
    auto& handshake = MMHandshake::sharedHandshake();
    ASSERT_TRUE(Pump([&] { return handshake.secondsUntilNextRequest().has_value(); }));
    EXPECT_NEAR(*handshake.secondsUntilNextRequest(), MMHandshake::kFirstRetrySeconds, 2);
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(MMHandshake::statePath()));
    // The retry, failing again, waits twice as long.
    handshake.requestConfiguration();
    ASSERT_TRUE(Pump([&] {
        auto left = handshake.secondsUntilNextRequest();
        return left && *left > MMHandshake::kFirstRetrySeconds + 5;
    }));
    EXPECT_NEAR(*handshake.secondsUntilNextRequest(), 2 * MMHandshake::kFirstRetrySeconds, 2);
}

TEST_F(Handshake, LaterStartAppliesTheSavedAnswerAndWaitsForItsTime) {
    host_->setHandshakes({sim::MeridianAdServer::Handshake(R"({"kill":true,"handshakecallback":7200})")});
    Handshaken();
    ASSERT_TRUE(server_.waitForRequestCount(1, 30));
    MMHandshake::resetShared();
    server_.clearRequests();

    auto& again = MMHandshake::sharedHandshake();
    ASSERT_TRUE(Pump([&] { return again.isReady(); }));
    EXPECT_FALSE(again.isAdCallAllowed());
    ASSERT_TRUE(again.secondsUntilNextRequest());
    EXPECT_NEAR(*again.secondsUntilNextRequest(), 7200, 10);
    platform::RunLoop::main().runFor(0.2);
    EXPECT_TRUE(server_.requestsTo(sim::MeridianAdServer::kHandshakePath).empty());
}

// A saved next date is bounded by its period: after the clock went back, or
// from a damaged file, the next handshake is at most one period away, and so
// is the end of a saved kill switch.
TEST_F(Handshake, ASavedNextDateBeyondItsPeriodIsOnePeriodAway) {
    struct Case {
        const char* name;
        const char* mmishake;
        double secondsAhead;  // the saved next date
        double expected;      // seconds until the next handshake
    };
    const double year4000 =
        platform::Date::fromTimeIntervalSince1970(64060588800.0).timeIntervalSince(platform::Date::now());
    const Case cases[] = {
        {"the year 4000", R"({"kill":true,"handshakecallback":7200})", year4000, 7200},
        {"four years with a day's period", R"({"kill":true})", 4 * 365 * 86400.0, 86400},
        {"within its period", R"({"kill":true,"handshakecallback":7200})", 3600, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMHandshake::resetShared();
        social::SJsonParser parser;
        auto shake = parser.objectWithString(std::string("{\"mmishake\":") + c.mmishake + "}");
        ASSERT_TRUE(shake);
        const auto now = platform::Date::now();
        platform::Value state{platform::Dictionary{}};
        state.set("handshakeResponse", *shake);
        state.set("lastHandshakeMadeAt", now);
        state.set("nextHandshakeToOccurAt",
                  platform::Date::fromTimeIntervalSince1970(now.timeIntervalSince1970() + c.secondsAhead));
        makeFolders();
        ASSERT_TRUE(platform::FileManager::defaultManager().writeAtomically(
            MMHandshake::statePath(), platform::PropertyList::write(state, platform::PropertyList::Format::XML)));
        auto& handshake = MMHandshake::sharedHandshake();
        ASSERT_TRUE(Pump([&] { return handshake.isReady(); }));
        EXPECT_FALSE(handshake.isAdCallAllowed());  // the saved answer is in force meanwhile
        ASSERT_TRUE(handshake.secondsUntilNextRequest());
        EXPECT_NEAR(*handshake.secondsUntilNextRequest(), c.expected, 10);
    }
    EXPECT_TRUE(server_.requestsTo(sim::MeridianAdServer::kHandshakePath).empty());
}

}  // namespace
}  // namespace ads::meridian
