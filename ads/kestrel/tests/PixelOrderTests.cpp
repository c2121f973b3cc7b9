// An ad's trackers leave through the process's pixel queue under the ad's
// key: however many its page names, a few run at once and the rest wait in
// order, and a tracker let go before its ping is sent sends nothing. The
// simulator holds each ping until the test lets it go and counts how many it
// holds at once; the main loop turns meanwhile.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/kestrel/KADClickTracker.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/PixelQueue.h"
#include "platform/testing/Pump.h"
#include "sim/HeldRoute.h"
#include "sim/Server.h"

namespace {

TEST(KestrelPixelOrder, AnAdsTrackersRunAFewAtOnceInOrderAndOnesLetGoAreNotSent) {
    sim::Server server;
    ASSERT_TRUE(server.start());
    const std::size_t bound = platform::net::PixelQueue::shared().limits().maximumTransfersPerOwner;
    constexpr std::size_t kTrackers = 40;
    const auto pump = [](const std::function<bool()>& done, double seconds) {
        return platform::testing::PumpUntil(done, seconds);
    };
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "the trackers let go while they wait" : "every tracker pinged");
        const std::string route = letGo ? "/kads/gone" : "/kads/px";
        sim::HeldRoute held(server, route, sim::Response::pixel());
        const auto owner = platform::net::PixelQueue::makeOwner();
        std::vector<std::string> expected;
        std::vector<std::shared_ptr<ads::kestrel::KADClickTracker>> trackers;
        for (std::size_t i = 0; i < kTrackers; ++i) {
            expected.push_back(route + "?n=" + std::to_string(i));
            auto tracker = ads::kestrel::KADClickTracker::create();
            tracker->setOwner(owner);
            tracker->trackURL(platform::net::URL::fromString(server.url(expected.back())));
            trackers.push_back(std::move(tracker));
        }
        bool turned = false;
        platform::RunLoop::main().post([&] { turned = true; });
        if (!letGo) {
            const auto drained = held.drain(kTrackers, bound, pump);
            EXPECT_TRUE(turned) << "the main loop turns meanwhile";
            EXPECT_TRUE(drained.complete);
            EXPECT_LE(drained.peak, bound);
            EXPECT_EQ(sim::HeldRoute::checkOrder(drained.arrivals, expected, bound), "");
        } else {
            ASSERT_TRUE(pump([&] { return held.held() == bound; }, 30));
            trackers.clear();
            held.release();
            pump([] { return false; }, 0.5);
            EXPECT_EQ(held.arrivalCount(), bound) << "what waited was dropped";
        }
        trackers.clear();
        held.open();
        pump([&] { return platform::net::PixelQueue::shared().running(owner) == 0; }, 30);
    }
    server.stop();
}

}  // namespace
