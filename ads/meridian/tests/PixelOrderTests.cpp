// An ad's pixels leave through the process's pixel queue under the ad's
// key: however many it names, a few run at once and the rest wait in order.
// The simulator holds each until the test lets it go and counts how many it
// holds at once; the main loop turns meanwhile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ads/meridian/MMLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/PixelQueue.h"
#include "platform/testing/Pump.h"
#include "sim/HeldRoute.h"
#include "sim/Server.h"

namespace {

TEST(MeridianPixelOrder, AnAdsPixelsRunAFewAtOnceInOrder) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    const std::size_t bound = platform::net::PixelQueue::shared().limits().maximumTransfersPerOwner;
    constexpr std::size_t kPixels = 40;
    const auto pump = [](const std::function<bool()>& done, double seconds) {
        return platform::testing::PumpUntil(done, seconds);
    };
    sim::HeldRoute held(server, "/mm/px", sim::Response::pixel());
    const auto owner = platform::net::PixelQueue::makeOwner();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kPixels; ++i) {
        expected.push_back("/mm/px?n=" + std::to_string(i));
        ads::meridian::MMLog::logURL(server.url(expected.back()), owner);
    }
    bool turned = false;
    platform::RunLoop::main().post([&] { turned = true; });
    const auto drained = held.drain(kPixels, bound, pump);
    EXPECT_TRUE(turned) << "the main loop turns meanwhile";
    EXPECT_TRUE(drained.complete);
    EXPECT_LE(drained.peak, bound);
    EXPECT_EQ(sim::HeldRoute::checkOrder(drained.arrivals, expected, bound), "");
    EXPECT_TRUE(pump([] { return ads::meridian::MMLog::pixelsInFlight() == 0; }, 30));
    server.stop();
}

}  // namespace
