// Reachability: the statuses the flags give, the kept queries, and change
// notices that stay off unless switched on.

#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Log.h"

namespace brokertest {
namespace {

using broker::AdBrokerReachability;
namespace net = platform::net;

// Each test sets the override flags itself before it expects a status from a query, so no answer
// hangs on the network of the machine that runs it.
class ReachabilityTest : public BrokerTest {};

TEST_F(ReachabilityTest, FlagsGiveTheInternetAndLocalStatuses) {
    constexpr auto R = net::kReachabilityReachable;
    struct Case {
        const char* name;
        net::ReachabilityFlags flags;
        int internet;
        int local;
        bool withoutConnection;
    };
    // Internet status is 2 for a plain reachable link, 1 once the transient flag joins it, and 0
    // for none. The direct flag moves the 2 from the internet column to the local one, so no row
    // has both. A required connection alone gives 0 and false, yet with the WWAN and transient
    // flags beside it gives 1 and true; WWAN without the reachable flag counts for nothing.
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
        net::Reachability::setOverrideFlags(c.flags);
        auto& reachability = AdBrokerReachability::sharedReachability();
        EXPECT_EQ(reachability.internetConnectionStatus(), c.internet);
        EXPECT_EQ(reachability.localWiFiConnectionStatus(), c.local);
        EXPECT_EQ(AdBrokerReachability::isReachableWithoutRequiringConnection(c.flags), c.withoutConnection);
        // Starts away from 0 so that the rows whose flags are 0 prove the call wrote them. The
        // flags are handed back even when the answer is false.
        net::ReachabilityFlags read = 0xFFFF;
        // Wider than the internet status: the ad hoc row is available here while its internet
        // status is 0.
        EXPECT_EQ(reachability.isNetworkAvailableFlags(&read), c.withoutConnection);
        EXPECT_EQ(read, c.flags);
    }
}

TEST_F(ReachabilityTest, QueriesAreKeptPerTargetAndReused) {
    net::Reachability::setOverrideFlags(net::kReachabilityReachable);
    auto& reachability = AdBrokerReachability::sharedReachability();
    EXPECT_EQ(reachability.internetConnectionStatus(), 2);
    ASSERT_EQ(reachability.reachabilityQueries().count("0.0.0.0"), 1u);
    // Kept for comparison: a second ask must give this same reference and leave the map at one
    // entry, so asking again makes no new query.
    const auto first = reachability.reachabilityQueries().at("0.0.0.0")->reachabilityRef();
    EXPECT_EQ(reachability.internetConnectionStatus(), 2);
    EXPECT_EQ(reachability.reachabilityQueries().size(), 1u);
    EXPECT_EQ(reachability.reachabilityQueries().at("0.0.0.0")->reachabilityRef(), first) << "the kept query is reused";

    auto host = reachability.reachabilityRefForHostName("ads.example");
    ASSERT_TRUE(host);
    EXPECT_EQ(reachability.reachabilityRefForHostName("ads.example"), host);
    EXPECT_EQ(reachability.reachabilityRefForHostName(""), nullptr);
    EXPECT_EQ(reachability.reachabilityRefForAddress(""), nullptr);

    // Capture starts after the empty texts, which give null as well; only the malformed address is
    // held to a log line. It must also leave no entry under its text.
    platform::LogCapture log;
    EXPECT_EQ(reachability.reachabilityRefForAddress("not.an.address"), nullptr);
    EXPECT_TRUE(log.contains("Failed to convert an IP address string to a sockaddr_in: not.an.address"));
    EXPECT_EQ(reachability.reachabilityQueries().count("not.an.address"), 0u);
}

TEST_F(ReachabilityTest, RemoteHostStatusNeedsAHostOrAnAddress) {
    auto& reachability = AdBrokerReachability::sharedReachability();
    {
        platform::LogCapture log;
        // Has to come before any setter, while the shared object still has neither target.
        EXPECT_EQ(reachability.remoteHostStatus(), 0);
        EXPECT_TRUE(log.contains("No hostName or address specified. Cannot determine reachability."));
    }
    net::Reachability::setOverrideFlags(net::kReachabilityReachable | net::kReachabilityTransientConnection);
    reachability.setAddress("10.0.0.1");
    EXPECT_EQ(reachability.remoteHostStatus(), 1);
    // The host gets flags that give 2 while the general ones give 1, so the number tells which
    // target was asked.
    net::Reachability::setOverrideFlags("ads.example", net::kReachabilityReachable);
    reachability.setHostName("ads.example");
    EXPECT_EQ(reachability.remoteHostStatus(), 2) << "the host name comes before the address";
    EXPECT_TRUE(reachability.isHostReachable("ads.example"));
    EXPECT_FALSE(reachability.isHostReachable(""));
    // The status was 2 a moment ago for the same host: flags are read anew at each ask, even where
    // the query itself is kept.
    net::Reachability::setOverrideFlags("ads.example", 0);
    EXPECT_EQ(reachability.remoteHostStatus(), 0);
    EXPECT_FALSE(reachability.isHostReachable("ads.example"));
}

TEST_F(ReachabilityTest, ChangeNoticesArePostedOnlyWhileSwitchedOn) {
    int notices = 0;
    // The block writes to a local of this test, so the observer registered under this object is
    // removed before the test returns.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, broker::kNetworkReachabilityChangedNotification, nullptr,
        [&](const platform::Notification& n) {
            EXPECT_EQ(n.object, nullptr);
            ++notices;
        });
    auto& reachability = AdBrokerReachability::sharedReachability();
    net::Reachability::setOverrideFlags(net::kReachabilityReachable);
    EXPECT_EQ(reachability.internetConnectionStatus(), 2);
    EXPECT_TRUE(reachability.reachabilityQueries().at("0.0.0.0")->runLoops().empty()) << "off by default";
    net::Reachability::setOverrideFlags(0);
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(notices, 0);

    reachability.setNetworkStatusNotificationsEnabled(true);
    // This target was first asked about while notices were off; after the switch and a new ask,
    // its query has to sit on the main run loop, and one more ask must not schedule it twice.
    EXPECT_EQ(reachability.internetConnectionStatus(), 0);
    // Read again after the stop below, so stopping has to take the query off its run loops and
    // still leave it alive.
    const auto& query = *reachability.reachabilityQueries().at("0.0.0.0");
    EXPECT_TRUE(query.isScheduledOnRunLoop(&platform::RunLoop::main()));
    EXPECT_EQ(reachability.internetConnectionStatus(), 0);
    EXPECT_EQ(query.runLoops().size(), 1u) << "scheduled once";
    net::Reachability::setOverrideFlags(net::kReachabilityReachable);
    // Waits for at least one notice and does not fix how many a single change may post.
    EXPECT_TRUE(runUntil([&] { return notices > 0; }, 5));

    reachability.stopListeningForReachabilityChanges();
    EXPECT_TRUE(query.runLoops().empty());
    const int before = notices;
    net::Reachability::setOverrideFlags(0);
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(notices, before);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace
}  // namespace brokertest
