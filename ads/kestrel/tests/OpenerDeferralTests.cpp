// Leaving the application waits for the click pings under way: each open
// waits up to three deferrals of its own, then leaves. Two opens waiting at
// once (two banners' clicks) each get their own three: one open's waits
// neither shorten nor restart the other's.

#include <gtest/gtest.h>

#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADOpener.h"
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

}  // namespace
}  // namespace ads::kestrel
