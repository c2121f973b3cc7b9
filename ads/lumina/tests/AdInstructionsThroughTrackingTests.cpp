// The tracking server's ad instructions reach the ad cache the way the
// program wires them: an upload to the simulated collector, its answer read
// by the tracking library, and the hook the ad cache registered.

#ifdef TAVIO_LUMINA_TESTS_HAVE_SIM

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Application.h"
#include "sim/Server.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/sim/TrackingCollectorService.h"

namespace lumina {
namespace {

// Each test gets its own simulated collector, because gtest builds a new fixture for every test;
// the broadcaster and tracker are shared instances, so they are reset by hand around it.
class AdInstructionsTest : public testing::LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        tracking::MMBroadcaster::resetShared();
        // A fatal failure here skips the test body, but gtest still runs TearDown, which therefore
        // also has to cope with a server that never started.
        ASSERT_TRUE(server_.installService("tracking"));
        ASSERT_TRUE(server_.start());
        setDefault("LuminaTrackingServerURL", server_.url("/event"));
    }
    void TearDown() override {
        lumina::LuminaStoreThread::drain();  // its jobs log through the tracker
        tracking::LuminaAnalyticsManager::resetShared();
        tracking::MMBroadcaster::resetShared();
        platform::ui::Application::resetShared();
        // Answers still held back are let go before the server is stopped.
        server_.releaseStalls();
        server_.stop();
        LuminaTest::TearDown();
    }

    // Runs the main loop (the clock stands still) until `done`, for up to 30 real seconds.
    static bool RunUntil(const std::function<bool()>& done) {
        // The limit is taken from the steady clock because the simulated one does not advance
        // while this loop waits. The condition is tested before the limit, so one that already
        // holds returns true without running the loop.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            platform::RunLoop::main().runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    sim::Server server_;
};

TEST_F(AdInstructionsTest, TheCollectorsAnswerUpdatesTheCachedAd) {
    auto ad = std::make_shared<MMCachedAd>();
    ad->adID = "ad-7";
    ad->adSlotType = 3;
    ad->maxImpressions = 5;
    ASSERT_TRUE(db().insertCachedAd(*ad));
    // Kept in a named variable because the hook lasts only as long as the registration; a
    // discarded result would empty it before the answer arrives.
    const auto registration = MMCachedAdDatabase::registerWithTracking();

    auto& tracker = tracking::LuminaAnalyticsManager::sharedInstance();
    tracker.initializeWithAppID("app-1", "1.0", false);
    tracking::ECActionResponse answer;
    // Two instructions in two property-list forms: XML for the stored ad, raising its
    // maxImpressions from 5 to 12, and the older brace text for an id the cache does not hold.
    answer.setAdInstructions(std::vector<std::string>{
        platform::PropertyList::write(platform::Value::dict({{"adID", platform::Value("ad-7")},
                                                             {"maxImpressions", platform::Value(12)},
                                                             {"endDate", platform::Value("2027-01-15 09:00:00")}}),
                                      platform::PropertyList::Format::XML)
            .toString(),
        "{ adID = unknown; maxImpressions = 1; }"});
    auto collector = sim::TrackingCollector::Of(server_);
    // Scripted before anything is sent, so that the first upload gets this answer.
    collector->script({{sim::TrackingCollector::Kind::Record, answer}});
    // The store is read where its clients read it: off the main thread.
    const auto queued = platform::testing::OnWorker([&] { return tracker.trackedEventDB()->retrieveQueuedEvents(); });
    ASSERT_TRUE(queued);
    tracking::MMBroadcaster::sharedInstance().sendEvents(*queued);
    // The upload count alone shows only that the collector has the request; waiting for the
    // broadcaster to be available as well keeps the checks below from running too early.
    ASSERT_TRUE(RunUntil([&] {
        return collector->uploads().size() >= 1 && tracking::MMBroadcaster::sharedInstance().available();
    }));

    auto back = db().adWithID("ad-7");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->maxImpressions, 12);
    // 09:00:00 must be read as 3600 seconds after kStart, which is thus 08:00:00 that day.
    EXPECT_EQ(back->endDate, platform::Date::fromTimeIntervalSince1970(testing::kStart + 3600));
    EXPECT_FALSE(db().haveAdWithID("unknown"));
}

TEST_F(AdInstructionsTest, TheHookIsEmptyOnceTheRegistrationGoes) {
    {
        // The inner block ends the registration's life before the second check.
        const auto registration = MMCachedAdDatabase::registerWithTracking();
        EXPECT_TRUE(static_cast<bool>(tracking::AdCacheDatabase()));
    }
    EXPECT_FALSE(static_cast<bool>(tracking::AdCacheDatabase()));
}

}  // namespace
}  // namespace lumina

#endif
