// The core under every reachability face: where failures are told, and
// whether notices switched on after a query is kept reach that query.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/ReachabilityMonitor.h"

using namespace platform;
using namespace platform::net;

namespace {

// Overrides are static state shared by the whole process, so each test starts and ends without
// them; the last runPending drains what the clearing may have queued.
class ReachabilityMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { Reachability::clearOverrides(); }
    void TearDown() override {
        Reachability::clearOverrides();
        RunLoop::main().runPending();
    }
};

TEST_F(ReachabilityMonitorTest, FailuresGoToTheReportOrNowhere) {
    std::vector<std::string> told;
    ReachabilityMonitor reporting({[&](const std::string& m) { told.push_back(m); }, true});
    // This monitor was given no host name or address, so the read fails and its message comes
    // first in told.
    EXPECT_EQ(reporting.remoteHostStatus(), kReachabilityStatusNotReachable);
    EXPECT_EQ(reporting.reachabilityRefForAddress("not.an.address"), nullptr);
    EXPECT_EQ(told, (std::vector<std::string>{
                        "No hostName or address specified. Cannot determine reachability.",
                        "Failed to convert an IP address string to a sockaddr_in: not.an.address",
                    }));

    // With an empty report the same two failures give the same return values.
    ReachabilityMonitor quiet({{}, true});
    EXPECT_EQ(quiet.remoteHostStatus(), kReachabilityStatusNotReachable);
    EXPECT_EQ(quiet.reachabilityRefForAddress("not.an.address"), nullptr);
}

TEST_F(ReachabilityMonitorTest, NoticesSwitchedOnLaterReachAKeptQueryOnlyWhenReadsSchedule) {
    struct Case {
        const char* name;
        bool scheduleOnEveryRead;
        bool scheduledAfterTheSecondRead;
    };
    for (const Case& c : {Case{"every read schedules", true, true}, Case{"only creation schedules", false, false}}) {
        SCOPED_TRACE(c.name);
        Reachability::setOverrideFlags(kReachabilityReachable);
        ReachabilityMonitor monitor({{}, c.scheduleOnEveryRead});
        EXPECT_EQ(monitor.internetConnectionStatus(), kReachabilityStatusWiFi);
        // The first read left its query in the monitor under 0.0.0.0. Holding a reference to it
        // makes the later check look at that very query, which the second read must reuse rather
        // than replace.
        const auto& query = *monitor.reachabilityQueries().at("0.0.0.0");
        EXPECT_TRUE(query.runLoops().empty()) << "off when the query is made";

        monitor.setNetworkStatusNotificationsEnabled(true);
        // With true, this read schedules the kept query. With false, scheduling is tied to
        // creation, when notices were still off, so the query stays off the run loop.
        EXPECT_EQ(monitor.internetConnectionStatus(), kReachabilityStatusWiFi);
        EXPECT_EQ(query.isScheduledOnRunLoop(&RunLoop::main()), c.scheduledAfterTheSecondRead);

        // A query made while notices are on is scheduled either way.
        ASSERT_TRUE(monitor.reachabilityRefForHostName("host.example"));
        EXPECT_TRUE(monitor.reachabilityQueries().at("host.example")->isScheduledOnRunLoop(&RunLoop::main()));
        // Stopping unschedules the query but leaves it in the map, where at() still finds it.
        monitor.stopListeningForReachabilityChanges();
        EXPECT_TRUE(monitor.reachabilityQueries().at("host.example")->runLoops().empty());
    }
}

}  // namespace
