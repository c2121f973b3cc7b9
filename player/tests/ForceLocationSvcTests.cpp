// The ad-targeting location service on a location manager whose source never
// reports: fixes are handed to it the way the manager hands them over, under
// manual time, so their age is exact.

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationSource.h"
#include "player/ForceLocationSvc.h"

namespace player {
namespace {

using platform::location::Location;
using platform::location::LocationManager;

// Each test gets a new shared manager, a clock that moves only when told, and defaults without the
// reported flag, so no fix, age or flag carries over from the test before.
class ForceLocationSvcTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime();
        LocationManager::resetShared();
        LocationManager::setSourceFactory([] { return std::make_unique<platform::location::ScriptedLocationSource>(); });
        // Standard defaults are shared by the whole process. The key is cleared here as well as in
        // TearDown, so a flag left by other code cannot make the reported test start at true.
        platform::UserDefaults::standard().removeObjectForKey(ForceLocationSvc::kReportedKey);
    }
    void TearDown() override {
        platform::UserDefaults::standard().removeObjectForKey(ForceLocationSvc::kReportedKey);
        LocationManager::resetShared();
        platform::Clock::useRealTime();
    }
    // Age is in seconds and is taken off the clock at the moment of the call: Fix(1, 2, 100, 5.5)
    // is stamped 5.5 s before now.
    static Location Fix(double lat, double lon, double accuracy, double age = 0) {
        Location fix;
        fix.latitude = lat;
        fix.longitude = lon;
        fix.horizontalAccuracy = accuracy;
        fix.timestamp = platform::Clock::now() - age;
        return fix;
    }
};

TEST_F(ForceLocationSvcTest, RunAsksForACoarsePositionOnce) {
    auto svc = ForceLocationSvc::Create();
    svc->run();
    // Fatal on failure, because the lines below dereference the manager.
    ASSERT_TRUE(svc->mgr());
    EXPECT_TRUE(svc->mgr()->isUpdating());
    EXPECT_EQ(svc->mgr()->desiredAccuracy(), platform::location::kLocationAccuracyThreeKilometers);
    EXPECT_EQ(svc->mgr()->distanceFilter(), 3000.0);
    EXPECT_EQ(svc->location(), std::nullopt);
}

TEST_F(ForceLocationSvcTest, AFixCountsWhenFreshValidAndBetterAndIsTakenWithinThreeKilometres) {
    struct Case {
        const char* name;
        std::vector<Location> fixes;
        std::optional<std::pair<double, double>> taken;  // latitude, longitude
        std::optional<double> bestAccuracy;
        bool stillUpdating;
    };
    // All stamps are made here, once. The loop never advances the manual clock, so an age of
    // exactly 5 s is still exactly 5 s when the last case runs. Both limits are inclusive: 5 s is
    // accepted and 5.5 s is not, and an accuracy of 3000 is taken. In the two-step case 5000
    // becomes the best so far, then 3000 beats it, is taken and ends the updates.
    const Case cases[] = {
        {"a fresh fix within 3 km is taken and ends the updates", {Fix(1, 2, 100)}, {{1, 2}}, 100, false},
        {"a fix 5 s old still counts", {Fix(1, 2, 100, 5)}, {{1, 2}}, 100, false},
        {"a fix older than 5 s is ignored", {Fix(1, 2, 100, 5.5)}, {}, {}, true},
        {"a fix without a valid accuracy is ignored", {Fix(1, 2, -1)}, {}, {}, true},
        {"a coarser fix is only the best so far", {Fix(1, 2, 5000)}, {}, 5000, true},
        {"a better one within 3 km is taken after it", {Fix(1, 2, 5000), Fix(3, 4, 3000)}, {{3, 4}}, 3000, false},
        {"of two of equal accuracy the second is ignored", {Fix(1, 2, 4000), Fix(3, 4, 4000)}, {}, 4000, true},
        {"a worse one is ignored", {Fix(1, 2, 4000), Fix(3, 4, 9000)}, {}, 4000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, as the best accuracy it holds decides whether the next fix
        // counts. One kept from the case before, at 100, would turn away the 5000 of a later one.
        auto svc = ForceLocationSvc::Create();
        svc->run();
        for (const auto& fix : c.fixes) svc->didUpdateToLocation(*svc->mgr(), fix, std::nullopt);
        const auto location = svc->location();
        // Both sides must agree on whether there is a position before either is dereferenced.
        ASSERT_EQ(location.has_value(), c.taken.has_value());
        if (c.taken) {
            EXPECT_EQ(location->latitude, c.taken->first);
            EXPECT_EQ(location->longitude, c.taken->second);
        }
        // The best fix is checked apart from the taken one: a fix of 5000 is kept as the best
        // while location() stays empty and the updates go on.
        ASSERT_EQ(svc->bestEffortAtLocation().has_value(), c.bestAccuracy.has_value());
        if (c.bestAccuracy) {
            EXPECT_EQ(svc->bestEffortAtLocation()->horizontalAccuracy, *c.bestAccuracy);
        }
        EXPECT_EQ(svc->mgr()->isUpdating(), c.stillUpdating);
    }
}

TEST_F(ForceLocationSvcTest, AFailureStopsTheUpdatesAndKeepsWhatWasThere) {
    auto svc = ForceLocationSvc::Create();
    svc->run();
    svc->didFailWithError(*svc->mgr(), platform::location::DeniedError());
    EXPECT_FALSE(svc->mgr()->isUpdating());
    EXPECT_EQ(svc->location(), std::nullopt) << "location off: no position, and nothing waits for one";

    // The service can be run again after a failure, and the fix that follows is taken as usual.
    svc->run();
    svc->didUpdateToLocation(*svc->mgr(), Fix(1, 2, 100), std::nullopt);
    // The taken fix ended the updates, so a third run starts them again before the second failure
    // arrives. That failure must leave the earlier position in place.
    svc->run();
    svc->didFailWithError(*svc->mgr(), platform::Error(platform::location::kLocationErrorDomain,
                                                       platform::location::kLocationErrorLocationUnknown));
    ASSERT_TRUE(svc->location());
    EXPECT_EQ(svc->location()->latitude, 1);
}

TEST_F(ForceLocationSvcTest, TheFirstTakenFixIsRememberedAsReported) {
    auto& defaults = platform::UserDefaults::standard();
    auto svc = ForceLocationSvc::Create();
    svc->run();
    // At 5000 this fix is only the best so far. The next one, at 1000, is both better and within 3
    // km, so it sets the flag.
    svc->didUpdateToLocation(*svc->mgr(), Fix(1, 2, 5000), std::nullopt);
    EXPECT_FALSE(defaults.boolForKey(ForceLocationSvc::kReportedKey)) << "only a taken fix counts";
    svc->didUpdateToLocation(*svc->mgr(), Fix(1, 2, 1000), std::nullopt);
    EXPECT_TRUE(defaults.boolForKey(ForceLocationSvc::kReportedKey));
}

// Through the manager: a source's fixes come on the main run loop, and a
// source that goes on reporting after the fix was taken is heard no more.
TEST_F(ForceLocationSvcTest, TheManagersFixesComeThroughAndStopAfterTheTakenOne) {
    // The fixes are stamped while the script is built, so those due after 1 s and 2 s are well
    // within the 5 s limit. The first, at 8000, is only the best so far; the second, at 900, is
    // taken. The third is more accurate still and would replace it if the service were still
    // listening.
    platform::location::ScriptedLocationSource script({{1, Fix(10, 20, 8000), {}},
                                                       {2, Fix(11, 21, 900), {}},
                                                       {3, Fix(40, 50, 10), {}}});
    // (By reference: a copy of a script that goes away stops the script.)
    LocationManager::setSourceFactory([&script]() -> std::unique_ptr<platform::location::LocationSource> {
        return std::make_unique<platform::location::ScriptedLocationSource>(script);
    });
    auto svc = ForceLocationSvc::Create();
    svc->run();
    EXPECT_TRUE(script.isStarted());
    // Four seconds, one more than the script needs, so the third fix has had its chance to arrive
    // before the checks.
    for (int second = 0; second < 4; ++second) {
        platform::Clock::advance(1);
        // Two passes each second, so that work queued by the first pass also runs before the clock
        // moves on.
        platform::RunLoop::main().runPending();
        platform::RunLoop::main().runPending();
    }
    ASSERT_TRUE(svc->location());
    EXPECT_EQ(svc->location()->latitude, 11);
    EXPECT_EQ(svc->location()->longitude, 21);
    EXPECT_FALSE(script.isStarted()) << "the source was let go";
}

}  // namespace
}  // namespace player
