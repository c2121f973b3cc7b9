/*
 * Exercises reachability handles made from host names and IPv4 addresses: what flags they answer
 * with, and when they call back. Overrides are static, so one setter call affects handles that
 * already exist, with a per-target override taking precedence over the general one. A callback
 * needs three steps in order: the handle is scheduled on the main run loop, its flags change, and
 * the loop runs its pending work.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"

using namespace platform;
using namespace platform::net;

namespace {

// Clearing overrides can itself change the flags of a handle, so the loop is drained afterwards to
// keep queued work from running in the next test.
class ReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override { Reachability::clearOverrides(); }
    void TearDown() override {
        Reachability::clearOverrides();
        RunLoop::main().runPending();
    }
};

}  // namespace

TEST_F(ReachabilityTest, LoopbackIsAlwaysReachable) {
    for (const char* target : {"127.0.0.1", "localhost", "127.1.2.3"}) {
        auto handle = Reachability::withHostName(target);
        ASSERT_TRUE(handle) << target;
        ReachabilityFlags flags = 0;
        ASSERT_TRUE(handle->getFlags(&flags));
        EXPECT_TRUE(flags & kReachabilityReachable) << target;
        EXPECT_TRUE(flags & kReachabilityIsLocalAddress) << target;
        EXPECT_FALSE(flags & kReachabilityIsWWAN) << target;
    }
}

TEST_F(ReachabilityTest, AddressesMustBeDottedIPv4) {
    EXPECT_TRUE(Reachability::withAddress("0.0.0.0"));
    EXPECT_TRUE(Reachability::withAddress("169.254.0.0"));
    // These fail for different reasons: 1.2.3 has too few parts, 1.2.3.4.5 too many, 256 does not
    // fit in an octet, and ::1 is IPv6.
    for (const char* bad : {"", "abc", "1.2.3", "256.1.1.1", "1.2.3.4.5", "::1"})
        EXPECT_FALSE(Reachability::withAddress(bad)) << bad;
    EXPECT_FALSE(Reachability::withHostName(""));
    std::uint32_t address = 0;
    ASSERT_TRUE(Reachability::parseIPv4("169.254.0.1", &address));
    // The first octet lands in the highest byte: 169 is 0xA9, 254 is 0xFE, then 0 and 1, giving
    // 0xA9FE0001. withIPv4 takes the same order, so 0x7F000001 reads back as 127.0.0.1.
    EXPECT_EQ(address, 0xA9FE0001u);
    EXPECT_EQ(Reachability::withIPv4(0x7F000001)->target(), "127.0.0.1");
}

TEST_F(ReachabilityTest, InterfacesDecideWithoutOverride) {
    // Whatever this machine has, the default route and any host agree, and
    // the link-local network is reachable only as a direct link.
    const ReachabilityFlags route = *Reachability::withAddress("0.0.0.0")->flags();
    EXPECT_EQ(route, *Reachability::withHostName("radio.example.com")->flags());
    EXPECT_TRUE(route == 0 || route == kReachabilityReachable);
    const ReachabilityFlags link = *Reachability::withAddress("169.254.0.0")->flags();
    EXPECT_TRUE(link == 0 || link == (kReachabilityReachable | kReachabilityIsDirect));
}

TEST_F(ReachabilityTest, OverridesReplaceTheAnswer) {
    auto route = Reachability::withAddress("0.0.0.0");
    auto host = Reachability::withHostName("Guide.Example.com");
    auto loopback = Reachability::withHostName("127.0.0.1");

    // Zero flags are an answer in their own right, meaning unreachable; std::nullopt is what
    // removes an override.
    Reachability::setOverrideFlags(ReachabilityFlags{0});
    EXPECT_EQ(route->flags(), 0u);
    EXPECT_EQ(host->flags(), 0u);
    EXPECT_EQ(loopback->flags(), 0u);  // a test can take even loopback away

    const ReachabilityFlags cellular = kReachabilityReachable | kReachabilityIsWWAN | kReachabilityTransientConnection;
    Reachability::setOverrideFlags("guide.example.com", cellular);
    EXPECT_EQ(host->flags(), cellular);  // the per-target override wins (names compare without case)
    EXPECT_EQ(route->flags(), 0u);

    // Dropping the per-target override uncovers the general one, still zero, and not the answer
    // from the interfaces.
    Reachability::setOverrideFlags("guide.example.com", std::nullopt);
    EXPECT_EQ(host->flags(), 0u);
    Reachability::clearOverrides();
    EXPECT_EQ(loopback->flags(), kReachabilityReachable | kReachabilityIsLocalAddress);
}

TEST_F(ReachabilityTest, ScheduledHandleCallsBackOnChange) {
    // Fixing the flags before scheduling gives a known starting point, so the later switch to zero
    // counts as a change on any machine.
    Reachability::setOverrideFlags(kReachabilityReachable);
    auto handle = Reachability::withAddress("0.0.0.0");
    std::vector<ReachabilityFlags> seen;
    handle->setCallback([&](Reachability& r, ReachabilityFlags flags) {
        EXPECT_EQ(&r, handle.get());
        seen.push_back(flags);
    });
    ASSERT_TRUE(handle->scheduleWithMainRunLoop());

    Reachability::setOverrideFlags(ReachabilityFlags{0});
    // Running the loop after each setter delivers each change separately, so seen records both in
    // order.
    RunLoop::main().runPending();
    Reachability::setOverrideFlags(ReachabilityFlags{0});  // no change, no callback
    RunLoop::main().runPending();
    Reachability::setOverrideFlags(kReachabilityReachable | kReachabilityIsWWAN);
    RunLoop::main().runPending();
    EXPECT_EQ(seen, (std::vector<ReachabilityFlags>{0, kReachabilityReachable | kReachabilityIsWWAN}));

    // Another target's override does not concern this handle.
    Reachability::setOverrideFlags("elsewhere.example.com", ReachabilityFlags{0});
    RunLoop::main().runPending();
    EXPECT_EQ(seen.size(), 2u);

    ASSERT_TRUE(handle->unscheduleFromMainRunLoop());
    Reachability::setOverrideFlags(ReachabilityFlags{0});
    RunLoop::main().runPending();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ReachabilityTest, CallbacksComeOnlyOnTheMainRunLoop) {
    auto handle = Reachability::withHostName("probe.example.com");
    int calls = 0;
    handle->setCallback([&](Reachability&, ReachabilityFlags) { ++calls; });
    handle->scheduleWithMainRunLoop();
    // Without an override a host answers zero or plain reachable, so adding the WWAN flag is a
    // change whatever network the machine has.
    Reachability::setOverrideFlags("probe.example.com", kReachabilityReachable | kReachabilityIsWWAN);
    EXPECT_EQ(calls, 0);  // not inside the setter
    RunLoop::main().runPending();
    EXPECT_EQ(calls, 1);
    // A handle that is gone is simply skipped.
    handle.reset();
    Reachability::setOverrideFlags("probe.example.com", ReachabilityFlags{0});
    RunLoop::main().runPending();
    EXPECT_EQ(calls, 1);
}
