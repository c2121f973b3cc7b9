// The bezel, the owner lookup, the device's description, the analytics stub
// and the conversion tracker.

#include <gtest/gtest.h>

#include <thread>

#include "ads/meridian/MMActionView.h"
#include "ads/meridian/MMAnalytics.h"
#include "ads/meridian/MMDeviceValues.h"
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

// Creating a bezel for a host detaches the one already shown before the call returns, so `first`
// has no superview without the clock moving. Removal through removeView is different: it finishes
// only after time passes and the main run loop runs, which is why the second half drives the clock
// by hand.
TEST_F(SmallServices, ShowingASecondBezelRemovesTheFirstAtOnce) {
    auto host = std::make_shared<platform::ui::View>(platform::ui::Rect(0, 0, 320, 480));
    auto first = MMActionView::errorViewForView(*host, "Loading");
    EXPECT_EQ(first->superview(), host);
    EXPECT_EQ(first->textLabel().text(), "Loading");
    EXPECT_EQ(first->frame().size.width, 200);
    // The host is 320 by 480, so a centred bezel has its centre at 320 / 2 = 160 and 480 / 2 =
    // 240.
    EXPECT_EQ(first->center().x, 160);
    EXPECT_EQ(first->center().y, 240);
    auto second = MMActionView::errorViewForView(*host, "Again");
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(MMActionView::shown(), second);
    // The first one's late fade-out leaves the second alone.
    platform::Clock::useManualTime();
    // `first` is already detached here, so this call plays the late removal. Advancing one second
    // and then running pending work lets the fade end; it must not clear the bezel that shown()
    // now reports.
    first->removeView();
    platform::Clock::advance(1);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(second->superview(), host);
    second->removeView();
    platform::Clock::advance(1);
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(second->superview());
    EXPECT_FALSE(MMActionView::shown());
    // Manual time is switched on through a static call, so it would outlast this test. The checks
    // above are EXPECTs, which carry on after a failure and still reach this line.
    platform::Clock::useRealTime();
}

TEST_F(SmallServices, OwnerIsTheFirstViewControllerUpTheChain) {
    auto controller = std::make_shared<platform::ui::ViewController>();
    auto inner = std::make_shared<platform::ui::View>();
    controller->view()->addSubview(inner);
    // `inner` has no controller of its own; the search has to climb through its superview to the
    // controller that owns that view.
    EXPECT_EQ(MMTraverseResponderChainForUIViewController(*inner), controller.get());
    EXPECT_EQ(MMFirstAvailableUIViewController(*inner), controller.get());
    auto loose = std::make_shared<platform::ui::View>();
    EXPECT_EQ(MMTraverseResponderChainForUIViewController(*loose), nullptr);
    EXPECT_EQ(MMFirstAvailableUIViewController(*loose), nullptr);
}

TEST_F(SmallServices, TheDeviceIsDescribedByItsValues) {
    auto& device = platform::ui::Device::currentDevice();
    device.setName("Kitchen");
    const auto values = MMDeviceValues::UIDeviceValues();
    const std::map<std::string, std::string> expected = {
        {"device_id", testing::kDeviceID},
        {"device_name", "Kitchen"},
        {"device_type", device.systemName()},
        {"device_version", "4.1"},
        {"device_localized_model", device.localizedModel()},
        {"device_model", "Phone3,1"},
        {"device_model_number", MMDeviceValues::deviceModelNumber()},
    };
    // Comparing whole maps makes an unexpected extra key fail as well as a missing or wrong one.
    EXPECT_EQ(values, expected);
    // Without a machine name the model name stands in.
    device.setMachine("");
    EXPECT_EQ(MMDeviceValues::UIDeviceValues().at("device_model"), "Phone");
    // The model number is one line of text or nothing.
    EXPECT_EQ(MMDeviceValues::deviceModelNumber().find('\n'), std::string::npos);
}

TEST_F(SmallServices, TheAnalyticsStubKeepsOneRequestAndReadsNothing) {
    auto& analytics = MMAnalytics::shared();
    EXPECT_EQ(&analytics, &MMAnalytics::shared());
    analytics.startSessionWithKey("key");
    analytics.endSession();
    EXPECT_TRUE(server_.requests().empty());
    server_.respond("GET", "/stats", sim::Response::text("counted"));
    // The stalled answer holds the first request open until releaseStalls, so the replacement
    // below happens while it is still unanswered.
    server_.respond("GET", "/slow", sim::Response::text("late").stalled());
    analytics.connect(platform::net::URLRequest(*platform::net::URL::fromString(server_.baseURL() + "/slow")));
    // Waiting until the server has seen the first request ensures that a request already under way
    // is being replaced, not one still unsent.
    ASSERT_TRUE(Pump([&] { return !server_.requestsTo("/slow").empty(); }));
    // A second request takes the place of the first.
    analytics.connect(platform::net::URLRequest(*platform::net::URL::fromString(server_.baseURL() + "/stats")));
    ASSERT_TRUE(Pump([&] { return !analytics.isConnected(); }));
    EXPECT_EQ(analytics.receivedData().toString(), "counted");
    server_.releaseStalls();
    // The released answer gets 0.2 seconds to arrive; "late" must neither replace "counted" nor be
    // appended to it.
    platform::RunLoop::main().runFor(0.2);
    EXPECT_EQ(analytics.receivedData().toString(), "counted");
    // This connection is expected to fail. The failure must still end the connected state, and the
    // data of the earlier request must not remain.
    analytics.connect(platform::net::URLRequest(*platform::net::URL::fromString("http://127.0.0.1:1/none")));
    ASSERT_TRUE(Pump([&] { return !analytics.isConnected(); }));
    EXPECT_TRUE(analytics.receivedData().empty());
}

TEST_F(SmallServices, ConversionIsRecordedOnlyWhenTheServerTakesIt) {
    server_.respondInTurn("GET", sim::MeridianAdServer::kConversionPath,
                          {sim::Response::withStatus(500, "down"), sim::Response::text("OK")});
    EXPECT_THROW(MMConversionTracker::startSynchronousConversionTrackerWithGoalId(""), std::invalid_argument);
    // The main thread never waits on the server: nothing is sent from it.
    EXPECT_FALSE(MMConversionTracker::startSynchronousConversionTrackerWithGoalId("goal 1"));
    EXPECT_TRUE(server_.requestsTo(sim::MeridianAdServer::kConversionPath).empty());
    // The tracker call blocks until it has its answer, so it runs on a separate thread. The join
    // guarantees that `answer` is written before it is returned.
    auto onWorker = [] {
        bool answer = false;
        std::thread worker([&] { answer = MMConversionTracker::startSynchronousConversionTrackerWithGoalId("goal 1"); });
        worker.join();
        return answer;
    };
    EXPECT_FALSE(onWorker());
    EXPECT_TRUE(onWorker());
    EXPECT_TRUE(onWorker());
    const auto requests = server_.requestsTo(sim::MeridianAdServer::kConversionPath);
    // An ASSERT stops the test here if the count is wrong, because the lines below index three
    // requests.
    ASSERT_EQ(requests.size(), 3u);
    const std::string start = "goalid=goal%201&auid=" + std::string(testing::kDeviceID);
    // The first launch flag changes only after a success: request 0 sends 1 and gets the 500,
    // request 1 therefore sends 1 again and is accepted, and request 2 sends 0.
    EXPECT_EQ(requests[0].query, start + "&firstlaunch=1");
    EXPECT_EQ(requests[1].query, start + "&firstlaunch=1");
    EXPECT_EQ(requests[2].query, start + "&firstlaunch=0");
}

}  // namespace
}  // namespace ads::meridian
