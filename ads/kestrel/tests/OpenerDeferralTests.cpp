// Leaving the application waits for the click pings under way: each open
// waits up to three deferrals of its own, then leaves. Two opens waiting at
// once (two banners' clicks) each get their own three: one open's waits
// neither shorten nor restart the other's. The waiting is for the opening
// ad's own pings, and the waiting leave is its ad's: another ad's pings never
// delay it, and an ad that ends while it waits leaves for nothing.

#include <gtest/gtest.h>

#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADOpener.h"
#include "ads/kestrel/KADWebViewDelegate.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/net/URL.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "sim/Response.h"
#include "sim/Server.h"

namespace ads::kestrel {
namespace {

using platform::net::URL;

class OpenerDeferralTest : public testing::KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        platform::Clock::useManualTime();
        ASSERT_TRUE(server_.start());
        // The click ping never finishes while the test looks.
        server_.respond("GET", "/kads/ct/held", sim::Response::text("").stalled());
    }
    void TearDown() override {
        server_.releaseStalls();
        platform::testing::PumpUntil([] { return !KADClickTracker::activeTrackings(); }, 10);
        server_.stop();
        platform::Clock::useRealTime();
        KestrelTest::TearDown();
    }
    static void settle() { platform::testing::PumpUntil([] { return false; }, 0.1); }

    sim::Server server_;
};

TEST_F(OpenerDeferralTest, EachOpenWaitsItsOwnDeferralsForThePingsUnderWay) {
    // Without multitasking the ping is held by the process-wide count the
    // leaving waits on.
    platform::ui::Device::currentDevice().setMultitaskingSupported(false);
    auto tracker = KADClickTracker::create();
    tracker->trackURL(URL::fromString(server_.url("/kads/ct/held")));
    ASSERT_TRUE(KADClickTracker::activeTrackings());

    auto& app = platform::ui::Application::sharedApplication();
    app.clearOpenedURLs();
    auto first = KADOpener::create();
    auto second = KADOpener::create();
    first->setPingsUnderWay([tracker] { return tracker->pingUnderWayWithoutTask(); });
    second->setPingsUnderWay([tracker] { return tracker->pingUnderWayWithoutTask(); });
    first->setDelegateManager(KADDelegateManager::create());
    second->setDelegateManager(KADDelegateManager::create());
    first->openApp(URL::fromString("store://app/1"));
    second->openApp(URL::fromString("store://app/2"));
    settle();
    // Three deferrals of 0.3 s each: neither leaves before 0.9 s.
    for (int step = 1; step < 3; ++step) {
        SCOPED_TRACE(step);
        platform::Clock::advance(0.3);
        settle();
        EXPECT_TRUE(app.openedURLs().empty()) << "left after " << step << " deferral(s): " << app.openedURLs()[0];
    }
    platform::Clock::advance(0.3);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return app.openedURLs().size() >= 2; }, 5));
    settle();
    EXPECT_EQ(app.openedURLs().size(), 2u) << "each open leaves once";
}

// Two ads' pages, each with its bridge (and so its opener and its click
// ping). Whichever ad pings, only its own leaving waits; whichever way the
// waiting ad ends, nothing leaves for it.
TEST_F(OpenerDeferralTest, ALeavingWaitsOnlyForItsOwnAdsPingsAndGoesWithItsAd) {
    platform::ui::Device::currentDevice().setMultitaskingSupported(false);
    enum class End { None, OpenerCancelled, BridgeLetGo };
    struct Case {
        const char* name;
        bool ownPing;     // the opening ad's click ping is under way
        bool otherPing;   // the other ad's click ping is under way
        End end;          // how the opening ad ends while its leave waits
        double leavesBy;  // seconds of manual time by which it has left (0: next turn); < 0: never
    };
    const Case cases[] = {
        {"no ping under way: leaves on the next turn", false, false, End::None, 0},
        {"another ad's ping under way: leaves on the next turn", false, true, End::None, 0},
        {"its own ping under way: waits three deferrals", true, false, End::None, 0.9},
        {"both under way: waits for its own only", true, true, End::None, 0.9},
        {"its ad ends (pending actions cancelled) while it waits", true, false, End::OpenerCancelled, -1},
        {"its page's bridge let go while it waits", true, false, End::BridgeLetGo, -1},
    };
    auto& app = platform::ui::Application::sharedApplication();
    const std::string held = server_.url("/kads/ct/held");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clearOpenedURLs();
        auto opening = std::make_shared<KADWebViewDelegate>();
        auto other = std::make_shared<KADWebViewDelegate>();
        opening->opener().setDelegateManager(KADDelegateManager::create());
        if (c.ownPing) opening->trackURLString(held, false);
        if (c.otherPing) other->trackURLString(held, false);
        opening->opener().openApp(URL::fromString("store://app/own"));
        if (c.end == End::OpenerCancelled) opening->opener().cancelLeaving();
        if (c.end == End::BridgeLetGo) opening.reset();
        settle();
        if (c.leavesBy == 0) {
            EXPECT_EQ(app.openedURLs(), std::vector<std::string>{"store://app/own"});
        } else {
            EXPECT_TRUE(app.openedURLs().empty()) << "left at once";
            for (int step = 1; step <= 4; ++step) {
                platform::Clock::advance(0.3);
                settle();
                if (step < 3) EXPECT_TRUE(app.openedURLs().empty()) << "left after " << step << " deferral(s)";
            }
            if (c.leavesBy > 0) {
                EXPECT_EQ(app.openedURLs(), std::vector<std::string>{"store://app/own"});
            } else {
                EXPECT_TRUE(app.openedURLs().empty()) << "left for an ad that had ended";
            }
        }
        opening.reset();
        other.reset();
        settle();
        ASSERT_FALSE(KADClickTracker::activeTrackings()) << "a ping outlived its bridge";
    }
}

}  // namespace
}  // namespace ads::kestrel
