// Reachability: the statuses the flags give and the kept queries.

#include <gtest/gtest.h>

#include "ads/vireo/vir_Reachability.h"
#include "platform/net/Reachability.h"

namespace vireotest {
namespace {

using vireo::vir_Reachability;
namespace net = platform::net;

// The override flags and the shared object both outlive a test, so each test starts with a new
// shared object and leaves neither behind. Otherwise a query or a host name kept by one test would
// still be there in the next, and the counts and the "neither a host nor an address" check would
// depend on test order.
class ReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override { vir_Reachability::resetShared(); }
    void TearDown() override {
        platform::net::Reachability::clearOverrides();
        vir_Reachability::resetShared();
    }
};

TEST_F(ReachabilityTest, FlagsGiveTheInternetAndLocalStatuses) {
    constexpr auto R = net::kReachabilityReachable;
    struct Case {
        const char* name;
        net::ReachabilityFlags flags;
        int internet;
        int local;
        bool withoutConnection;
    };
    // The rows pair up to isolate one flag each. Reachable alone gives 2, and adding the transient
    // flag turns it into 1. Adding the direct flag moves the answer to the local status, so
    // internet is 0 and local is 2. A required connection cancels reachability, except with the
    // WWAN flag, where the row still gives 1; WWAN without the reachable flag gives nothing.
    for (const Case& c : {
             Case{"nothing", 0, 0, 0, false},
             Case{"wifi", R, 2, 0, true},
             Case{"carrier", R | net::kReachabilityTransientConnection, 1, 0, true},
             Case{"direct (ad hoc)", R | net::kReachabilityIsDirect, 0, 2, true},
             Case{"connection required", R | net::kReachabilityConnectionRequired, 0, 0, false},
             Case{"connection required on WWAN",
                  R | net::kReachabilityConnectionRequired | net::kReachabilityIsWWAN | net::kReachabilityTransientConnection,
                  1, 0, true},
             Case{"WWAN but not reachable", net::kReachabilityIsWWAN, 0, 0, false},
         }) {
        SCOPED_TRACE(c.name);
        // The shared object is kept from row to row while the flags change, so a status remembered
        // from the row before would fail here.
        net::Reachability::setOverrideFlags(c.flags);
        auto& reachability = vir_Reachability::sharedReachability();
        EXPECT_EQ(reachability.internetConnectionStatus(), c.internet);
        EXPECT_EQ(reachability.localWiFiConnectionStatus(), c.local);
        EXPECT_EQ(vir_Reachability::isReachableWithoutRequiringConnection(c.flags), c.withoutConnection);
        // No row uses 0xFFFF, so the comparison below shows that the flags were written out even
        // when the answer is false, as in the first row, where they are 0.
        net::ReachabilityFlags read = 0xFFFF;
        EXPECT_EQ(reachability.isNetworkAvailableFlags(&read), c.withoutConnection);
        EXPECT_EQ(read, c.flags);
    }
}

TEST_F(ReachabilityTest, QueriesAreKeptPerTargetAndReused) {
    net::Reachability::setOverrideFlags(net::kReachabilityReachable);
    auto& reachability = vir_Reachability::sharedReachability();
    EXPECT_EQ(reachability.internetConnectionStatus(), 2);
    ASSERT_EQ(reachability.reachabilityQueries().count("0.0.0.0"), 1u);
    // The handle is compared as well as the count, since a query replaced under the same key would
    // also leave the count at 1.
    const auto first = reachability.reachabilityQueries().at("0.0.0.0")->reachabilityRef();
    EXPECT_EQ(reachability.internetConnectionStatus(), 2);
    EXPECT_EQ(reachability.reachabilityQueries().size(), 1u);
    EXPECT_EQ(reachability.reachabilityQueries().at("0.0.0.0")->reachabilityRef(), first) << "the kept query is reused";

    auto host = reachability.reachabilityRefForHostName("ads.example");
    ASSERT_TRUE(host);
    EXPECT_EQ(reachability.reachabilityRefForHostName("ads.example"), host);
    EXPECT_EQ(reachability.reachabilityRefForHostName(""), nullptr);
    EXPECT_EQ(reachability.reachabilityRefForAddress(""), nullptr);

    // A non-empty text that is no address must give null and also leave no entry behind in the
    // kept queries.
    EXPECT_EQ(reachability.reachabilityRefForAddress("not.an.address"), nullptr);
    EXPECT_EQ(reachability.reachabilityQueries().count("not.an.address"), 0u);
}

TEST_F(ReachabilityTest, RemoteHostStatusNeedsAHostOrAnAddress) {
    auto& reachability = vir_Reachability::sharedReachability();
    EXPECT_EQ(reachability.remoteHostStatus(), 0) << "neither a host nor an address";
    net::Reachability::setOverrideFlags(net::kReachabilityReachable | net::kReachabilityTransientConnection);
    reachability.setAddress("10.0.0.1");
    EXPECT_EQ(reachability.remoteHostStatus(), 1);
    // The general override still says carrier, which is 1, so the 2 read below can come only from
    // the flags set for this host name.
    net::Reachability::setOverrideFlags("ads.example", net::kReachabilityReachable);
    reachability.setHostName("ads.example");
    EXPECT_EQ(reachability.remoteHostStatus(), 2) << "the host name comes before the address";
    EXPECT_TRUE(reachability.isHostReachable("ads.example"));
    EXPECT_FALSE(reachability.isHostReachable(""));
    net::Reachability::setOverrideFlags("ads.example", 0);
    EXPECT_EQ(reachability.remoteHostStatus(), 0);
    EXPECT_FALSE(reachability.isHostReachable("ads.example"));
}

}  // namespace
}  // namespace vireotest
