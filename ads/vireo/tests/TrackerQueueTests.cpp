// Trackers leave through the process's pixel queue under Vireo's own key:
// however many an ad's record lists or its action page fires, a few run at
// once and the rest wait in order; the simulator holds each until the test
// lets it go and counts how many it holds at once. The key lives for the
// process: trackers record what happened, and go out after the engine that
// fired them has stopped. A tracker whose server misbehaves ends by the
// queue's bound on the platform clock, and the next one goes out.

#include <functional>
#include <string>
#include <vector>

#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/tests/VireoTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/net/PixelQueue.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "sim/HeldRoute.h"
#include "sim/Misbehaviour.h"

namespace vireotest {
namespace {

using platform::Value;
using vireo::AdMetrics;

// Runs `work` as one main-loop task, as an event, a tap or a movie's end does.
void RunAsTask(const std::function<void()>& work) {
    bool done = false;
    platform::RunLoop::main().post([&] {
        work();
        done = true;
    });
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return done; }));
}

class TrackerQueueTest : public VireoTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        VireoTest::SetUp();
    }
    void TearDown() override {
        platform::testing::PumpUntil([] { return platform::net::PixelQueue::shared().running(AdMetrics::trackerOwner()) +
                                                      platform::net::PixelQueue::shared().queued(AdMetrics::trackerOwner()) ==
                                                  0; },
                                     30);
        VireoTest::TearDown();
    }
    static bool pump(const std::function<bool()>& done, double seconds) {
        return platform::testing::PumpUntil(done, seconds);
    }
    sim::Server server;
};

TEST_F(TrackerQueueTest, EveryWayTrackersLeaveRunsAFewAtOnceInOrder) {
    const std::size_t bound = platform::net::PixelQueue::shared().limits().maximumTransfersPerOwner;
    constexpr std::size_t kTrackers = 40;
    struct Path {
        const char* name;
        std::function<void(const std::vector<std::string>& urls)> fire;
    };
    AdMetrics metrics;
    metrics.setDos(4.3f);
    const Path paths[] = {
        {"an ad's event with its record's list",
         [&](const std::vector<std::string>& urls) {
             Value list = Value::array({});
             for (const auto& url : urls) list.push_back(Value(url));
             const Value ad = Value::dict({{"at", "preapp"}, {"ci", 4}, {"ai", 40}, {"tvi", list}});
             RunAsTask([&] { metrics.recordDateAndTime("ast", ad); });
         }},
        {"an action's trackers, signed one by one",
         [](const std::vector<std::string>& urls) {
             RunAsTask([&] {
                 for (const auto& url : urls) AdMetrics::fireSigned(url);
             });
         }},
        {"trackers handed over from a worker",
         [](const std::vector<std::string>& urls) { OffMain([&] { AdMetrics::trackExternalMetrics(urls); }); }},
    };
    int round = 0;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        const std::string route = "/trackers" + std::to_string(++round);
        sim::HeldRoute held(server, route, sim::Response::text("ok"));
        std::vector<std::string> urls, expected;
        for (std::size_t i = 0; i < kTrackers; ++i) {
            expected.push_back(route + "?n=" + std::to_string(i));
            urls.push_back(server.url(expected.back()));
        }
        path.fire(urls);
        bool turned = false;
        platform::RunLoop::main().post([&] { turned = true; });
        const auto drained = held.drain(kTrackers, bound, pump);
        EXPECT_TRUE(turned) << "the main loop turns meanwhile";
        EXPECT_TRUE(drained.complete);
        EXPECT_LE(drained.peak, bound);
        EXPECT_EQ(sim::HeldRoute::checkOrder(drained.arrivals, expected, bound), "");
    }
}

// Each way a tracker's server can hold it ends by the queue's bound on the
// platform clock (nothing waits for the host meanwhile), and the next
// tracker goes out.
TEST_F(TrackerQueueTest, ATrackerWhoseServerMisbehavesEndsByItsBoundAndTheNextGoesOut) {
    const std::vector<std::pair<const char*, sim::Misbehaviour>> modes = {
        {"trickle", sim::Misbehaviour::trickle(1)},
        {"endless body", sim::Misbehaviour::endlessBody()},
        {"stall after the head", sim::Misbehaviour::stallAfterHead()},
        {"huge declared length", sim::Misbehaviour::hugeDeclaredLength()},
    };
    server.respond("GET", "/bounds/track", sim::Response::text("ok"));
    auto& queue = platform::net::PixelQueue::shared();
    const auto owner = AdMetrics::trackerOwner();
    int n = 0;
    for (const auto& [name, how] : modes) {
        SCOPED_TRACE(name);
        server.setMisbehaviour("/bounds/track", how);
        server.clearRequests();
        AdMetrics::trackExternalMetrics({server.url("/bounds/track?n=" + std::to_string(++n))});
        ASSERT_TRUE(PumpForRequest(server, "/bounds/track"));
        platform::Clock::advance(queue.limits().transferDeadline + 1);
        EXPECT_TRUE(pump([&] { return queue.running(owner) == 0; }, 30)) << "ended by its bound";
        server.clearMisbehaviours();
        server.releaseStalls();
        server.clearRequests();
        AdMetrics::trackExternalMetrics({server.url("/bounds/track?next=1")});
        EXPECT_TRUE(PumpForRequest(server, "/bounds/track")) << "the next tracker goes out";
        EXPECT_TRUE(pump([&] { return queue.running(owner) == 0; }, 30));
    }
}

// A tracker that does not arrive is logged when the pixel queue tells its
// end, in a main-loop task: by the start of its address, whose length the
// server's template chose (up to the template's bound), never whole.
TEST_F(TrackerQueueTest, ATrackerThatFailsIsLoggedByItsStartHoweverLongItsAddress) {
    auto& queue = platform::net::PixelQueue::shared();
    const auto owner = AdMetrics::trackerOwner();
    const std::string tail = "?t=" + std::string(vireo::AnalyticsNVIRAds::kMaxTrackerTemplateBytes, 'a');
    struct Case {
        const char* name;
        std::function<std::string()> address;  // sets the failure up
        bool stalls;                            // ended by the queue's bound on the platform clock
    };
    const Case cases[] = {
        {"its server is gone",
         [&] {
             sim::Server gone;
             EXPECT_TRUE(gone.start());
             const std::string address = gone.url("/gone/track" + tail);
             gone.stop();
             return address;
         },
         false},
        {"its server stalls after the head",
         [&] {
             server.respond("GET", "/stalled/track", sim::Response::text("ok"));
             server.setMisbehaviour("/stalled/track", sim::Misbehaviour::stallAfterHead());
             return server.url("/stalled/track" + tail);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = c.address();
        ASSERT_GT(address.size(), vireo::kLongTrackerAddress);
        platform::LogCapture log;
        platform::testing::MainThreadViolations violations;
        AdMetrics::trackExternalMetrics({address});
        if (c.stalls) {
            ASSERT_TRUE(PumpForRequest(server, "/stalled/track"));
            platform::Clock::advance(queue.limits().transferDeadline + 1);
        }
        ASSERT_TRUE(pump([&] { return log.contains("Unable to initiate request."); }, 30));
        EXPECT_TRUE(pump([&] { return queue.running(owner) + queue.queued(owner) == 0; }, 30));
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "work of a worker's kind on the main loop";
        for (const auto& line : log.lines()) {
            if (line.find("Unable to initiate request.") != std::string::npos) EXPECT_LE(line.size(), 1024u);
        }
        server.clearMisbehaviours();
        server.releaseStalls();
    }
}

}  // namespace
}  // namespace vireotest
