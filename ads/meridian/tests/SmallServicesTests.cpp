// The bezel, the owner lookup and the conversion tracker.

#include <gtest/gtest.h>

#include "ads/meridian/MMActionView.h"
#include "ads/meridian/MMConversionTracker.h"
#include "ads/meridian/MMViewControllerLookup.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ViewController.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;
using SmallServices = MeridianTest;

TEST_F(SmallServices, ShowingASecondBezelRemovesTheFirstAtOnce) {
    auto host = std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 320, 480));
    auto first = MMActionView::errorViewForView(*host, "Loading");
    EXPECT_EQ(first->superview(), host);
    EXPECT_EQ(first->textLabel().text(), "Loading");
    EXPECT_EQ(first->frame().size.width, 200);
    EXPECT_EQ(first->center().x, 160);
    EXPECT_EQ(first->center().y, 240);
    auto second = MMActionView::errorViewForView(*host, "Again");
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(MMActionView::shown(), second);
    // The first one's late fade-out leaves the second alone.
    platform::Clock::useManualTime();
    first->removeView();
    platform::Clock::advance(1);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(second->superview(), host);
    second->removeView();
    platform::Clock::advance(1);
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(second->superview());
    EXPECT_FALSE(MMActionView::shown());
    platform::Clock::useRealTime();
}

TEST_F(SmallServices, OwnerIsTheFirstViewControllerUpTheChain) {
    auto controller = std::make_shared<platform::ui::ViewController>();
    auto inner = std::make_shared<platform::ui::View>();
    controller->view()->addSubview(inner);
    EXPECT_EQ(MMTraverseResponderChainForUIViewController(*inner), controller.get());
    auto loose = std::make_shared<platform::ui::View>();
    EXPECT_EQ(MMTraverseResponderChainForUIViewController(*loose), nullptr);
}

TEST_F(SmallServices, ConversionIsRecordedOnlyWhenTheServerTakesIt) {
    server_.respondInTurn("GET", sim::MeridianAdServer::kConversionPath,
                          {sim::Response::withStatus(500, "down"), sim::Response::text("OK")});
    EXPECT_THROW(MMConversionTracker::startSynchronousConversionTrackerWithGoalId(""), std::invalid_argument);
    EXPECT_FALSE(MMConversionTracker::startSynchronousConversionTrackerWithGoalId("goal 1"));
    EXPECT_TRUE(MMConversionTracker::startSynchronousConversionTrackerWithGoalId("goal 1"));
    EXPECT_TRUE(MMConversionTracker::startSynchronousConversionTrackerWithGoalId("goal 1"));
    const auto requests = server_.requestsTo(sim::MeridianAdServer::kConversionPath);
    ASSERT_EQ(requests.size(), 3u);
    const std::string start = "goalid=goal%201&auid=" + std::string(testing::kDeviceID);
    EXPECT_EQ(requests[0].query, start + "&firstlaunch=1");
    EXPECT_EQ(requests[1].query, start + "&firstlaunch=1");
    EXPECT_EQ(requests[2].query, start + "&firstlaunch=0");
}

}  // namespace
}  // namespace ads::meridian
