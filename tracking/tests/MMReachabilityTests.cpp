#include <gtest/gtest.h>

#include "tracking/MMReachability.h"
#include "tracking/tests/TrackingTestSupport.h"

namespace tracking {
namespace {

namespace net = platform::net;

class MMReachabilityTest : public testing::TrackingTest {
protected:
    void SetUp() override {
        TrackingTest::SetUp();
        MMReachability::resetShared();
    }
    void TearDown() override {
        // Overrides are set through static calls, apart from the shared object, so resetting that
        // object is no substitute for clearing them.
        net::Reachability::clearOverrides();
        MMReachability::resetShared();
        TrackingTest::TearDown();
    }
    MMReachability& reachability() { return MMReachability::sharedReachability(); }
};

constexpr net::ReachabilityFlags kReachable = net::kReachabilityReachable;
constexpr net::ReachabilityFlags kTransient = net::kReachabilityTransientConnection;
constexpr net::ReachabilityFlags kRequired = net::kReachabilityConnectionRequired;
constexpr net::ReachabilityFlags kDirect = net::kReachabilityIsDirect;
constexpr net::ReachabilityFlags kWWAN = net::kReachabilityIsWWAN;

TEST_F(MMReachabilityTest, StatusNames) {
    for (int status : {0, 1, 2}) {
        const std::string name = MMReachability::stringFromNetworkStatus(status);
        EXPECT_EQ(MMReachability::networkStatusFromString(name), status) << name;
    }
    EXPECT_EQ(MMReachability::stringFromNetworkStatus(2), "WiFiConnected");
    // An unknown number gets a name of its own, but unknown text gives 0, a valid status. Matching
    // is case-sensitive.
    EXPECT_EQ(MMReachability::stringFromNetworkStatus(7), "InvalidNetworkStatus");
    EXPECT_EQ(MMReachability::networkStatusFromString("wificonnected"), 0);
}

TEST_F(MMReachabilityTest, FlagsTable) {
    struct Row {
        const char* name;
        net::ReachabilityFlags flags;
        bool withoutConnection;
        int internet;  // status for the default route
        int remote;    // status for a host with these flags
    };
    // A required connection blocks reachability unless the WWAN bit is also set: row four gives 0,
    // row five 1. The direct bit matters only to the default route, so the ad hoc row gives 0 for
    // the internet but 2 for the host.
    const std::vector<Row> rows = {
        {"airplane mode", 0, false, 0, 0},
        {"Wi-Fi", kReachable, true, 2, 2},
        {"cellular only", kReachable | kTransient | kWWAN, true, 1, 1},
        {"a connection must be set up first", kReachable | kRequired, false, 0, 0},
        {"cellular that must connect first", kReachable | kRequired | kWWAN | kTransient, true, 1, 1},
        {"direct (ad hoc) is not the internet", kReachable | kDirect, true, 0, 2},
        {"transient but not reachable", kTransient, false, 0, 0},
    };
    reachability().setHostName("tracking.example");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The flags change beneath queries already stored by earlier rows, so each status must be
        // worked out from a new reading.
        net::Reachability::setOverrideFlags("0.0.0.0", row.flags);
        net::Reachability::setOverrideFlags("tracking.example", row.flags);
        EXPECT_EQ(MMReachability::isReachableWithoutRequiringConnection(row.flags), row.withoutConnection);
        // Starts non-zero so that the airplane mode row, whose flags are 0, proves the call wrote
        // the value.
        net::ReachabilityFlags read = 0xFFFF;
        EXPECT_EQ(reachability().isNetworkAvailableFlags(&read), row.withoutConnection);
        EXPECT_EQ(read, row.flags);
        EXPECT_EQ(reachability().internetConnectionStatus(), row.internet);
        EXPECT_EQ(reachability().remoteHostStatus(), row.remote);
        EXPECT_EQ(reachability().isHostReachable("tracking.example"), row.withoutConnection);
    }
    // One stored query for the default route and one for the host, reused throughout.
    EXPECT_EQ(reachability().queryCount(), 2u);
}

TEST_F(MMReachabilityTest, LocalWiFiNeedsTheDirectBit) {
    // The reverse of the default route: here reachable and direct means Wi-Fi, and reachable alone
    // means 0.
    net::Reachability::setOverrideFlags("169.254.0.0", kReachable | kDirect);
    EXPECT_EQ(reachability().localWiFiConnectionStatus(), 2);
    net::Reachability::setOverrideFlags("169.254.0.0", kReachable);
    EXPECT_EQ(reachability().localWiFiConnectionStatus(), 0);
}

TEST_F(MMReachabilityTest, RemoteHostNeedsAHostOrAnAddress) {
    // Depends on the reset in SetUp: a host name left by another test would give this call a
    // target.
    EXPECT_EQ(reachability().remoteHostStatus(), 0);
    EXPECT_TRUE(log_.contains("No hostName or address specified. Cannot determine reachability."));
    reachability().setAddress("10.1.2.3");
    net::Reachability::setOverrideFlags("10.1.2.3", kReachable);
    // Reachable without the WWAN bit counts as Wi-Fi, hence 2.
    EXPECT_EQ(reachability().remoteHostStatus(), 2);
    reachability().setAddress("not an address");
    // The bad text replaces the earlier address, so the status falls to 0 rather than staying at
    // 2.
    EXPECT_EQ(reachability().remoteHostStatus(), 0);
    EXPECT_TRUE(log_.contains("Failed to convert an IP address string to a sockaddr_in: not an address"));
    EXPECT_FALSE(reachability().isHostReachable(""));
    // An empty name yields no query at all, so callers must be ready for null.
    EXPECT_EQ(reachability().reachabilityRefForHostName(""), nullptr);
}

}  // namespace
}  // namespace tracking
