// The location manager over scripted and configured sources, in manual time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/location/LocationManager.h"

namespace platform::location {
namespace {

// Leaves the timestamp unset, so the scripted source stamps the fix with the clock time at which
// its step runs.
Location At(double lat, double lon, double accuracy = 50) {
    Location l;
    l.latitude = lat;
    l.longitude = lon;
    l.horizontalAccuracy = accuracy;
    return l;
}

// Keeps callbacks of the three kinds in one list, so a test can check their order across kinds,
// for example that a status change comes before the fix that caused it. Each entry also holds the
// clock time and whether the call came on the main thread.
struct Recorder : LocationManagerDelegate {
    struct Entry {
        std::string kind;  // "fix", "error", "status"
        Location fix;
        std::optional<Location> old;
        Error error;
        AuthorizationStatus status{};
        double time = 0;
        bool onMain = false;
    };
    void didUpdateToLocation(LocationManager&, const Location& l, const std::optional<Location>& old) override {
        entries.push_back({"fix", l, old, {}, {}, Clock::now(), RunLoop::isMainThread()});
        // Runs after the entry is stored, so the fix that triggers a stop is itself recorded, and
        // runs inside the delivery, so the manager is stopped in the middle of its own callback.
        if (stopOnFix) stopOnFix();
    }
    void didFailWithError(LocationManager&, const Error& e) override {
        entries.push_back({"error", {}, {}, e, {}, Clock::now(), RunLoop::isMainThread()});
    }
    void didChangeAuthorizationStatus(LocationManager&, AuthorizationStatus s) override {
        entries.push_back({"status", {}, {}, {}, s, Clock::now(), RunLoop::isMainThread()});
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (const auto& e : entries) k.push_back(e.kind);
        return k;
    }
    std::vector<Entry> entries;
    std::function<void()> stopOnFix;
};

// The factory gives the manager a copy of script, and copies share state, so a test can ask its
// own copy whether the manager started or stopped the source. The script is read when updating
// starts, so Script() has to be called before startUpdatingLocation().
class LocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The authorization status is process-wide; without the reset, a status left by an earlier
        // test would suppress the "status" entry the tests expect.
        LocationManager::resetShared();
        // Manual time makes the step offsets exact, so times can be compared with start + 1.0
        // rather than within a tolerance.
        Clock::useManualTime(1'000'000.0);
        start = Clock::now();
        LocationManager::setSourceFactory(
            [this]() -> std::unique_ptr<LocationSource> { return std::make_unique<ScriptedLocationSource>(script); });
        manager = LocationManager::create();
        manager->setDelegate(delegate);
    }
    void TearDown() override {
        manager.reset();
        // The installed factory captures this fixture, so it has to be replaced before the fixture
        // goes.
        LocationManager::resetShared();
    }
    // Assignment swaps in a new shared state; a source already handed out keeps the old one.
    void Script(std::vector<ScriptedLocationSource::Step> steps) { script = ScriptedLocationSource(std::move(steps)); }

    ScriptedLocationSource script;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::shared_ptr<LocationManager> manager;
    double start = 0;
};

TEST_F(LocationManagerTest, ScriptedFixesArriveOnTheMainLoopAtTheirTimes) {
    Script({{1.0, At(41.8527, -87.651), {}}, {2.5, At(41.86, -87.65), {}}});
    manager->setDesiredAccuracy(kLocationAccuracyThreeKilometers);
    manager->startUpdatingLocation();
    // The accuracy reaches the source inside startUpdatingLocation(), before the loop has run.
    EXPECT_EQ(script.lastDesiredAccuracy(), kLocationAccuracyThreeKilometers);
    RunLoop::main().runFor(5);

    // The first fix moves the status from NotDetermined to Authorized, which is told before the
    // fix itself; the second fix changes no status.
    ASSERT_EQ(delegate->kinds(), (std::vector<std::string>{"status", "fix", "fix"}));
    EXPECT_EQ(delegate->entries[0].status, AuthorizationStatus::Authorized);
    EXPECT_DOUBLE_EQ(delegate->entries[1].time, start + 1.0);
    EXPECT_DOUBLE_EQ(delegate->entries[1].fix.timestamp, start + 1.0);
    EXPECT_FALSE(delegate->entries[1].old);
    EXPECT_DOUBLE_EQ(delegate->entries[2].time, start + 2.5);
    ASSERT_TRUE(delegate->entries[2].old);
    EXPECT_EQ(*delegate->entries[2].old, delegate->entries[1].fix);
    for (const auto& e : delegate->entries) EXPECT_TRUE(e.onMain);
    EXPECT_EQ(manager->location(), delegate->entries[2].fix);
    EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::Authorized);
}

TEST_F(LocationManagerTest, DistanceFilterDropsFixesCloserThanItToTheLastReported) {
    // About 1.1 km and then 4.5 km north of the first fix.
    Script({{1, At(40.0, -75.0), {}}, {2, At(40.01, -75.0), {}}, {3, At(40.04, -75.0), {}}});
    manager->setDistanceFilter(3000);
    manager->startUpdatingLocation();
    RunLoop::main().runFor(4);
    std::vector<double> latitudes;
    // The list also holds the status entry, so fixes are picked out by kind. The second fix is
    // about 1.1 km from the first, under the 3000 m filter, and is dropped. The third is measured
    // from the first, the last one reported, and passes at about 4.5 km.
    for (const auto& e : delegate->entries)
        if (e.kind == "fix") latitudes.push_back(e.fix.latitude);
    EXPECT_EQ(latitudes, (std::vector<double>{40.0, 40.04}));
}

TEST_F(LocationManagerTest, StoppingDropsLaterStepsAndReportsAlreadyPosted) {
    Script({{1, At(10, 10), {}}, {1, At(11, 11), {}}, {2, At(12, 12), {}}});
    // The first fix stops updates: the second, due at the same moment, and the third are not heard.
    delegate->stopOnFix = [this] { manager->stopUpdatingLocation(); };
    manager->startUpdatingLocation();
    RunLoop::main().runFor(3);
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"status", "fix"}));
    EXPECT_FALSE(manager->isUpdating());
    // The manager's source is a different object, but it shares its state with script, so its stop
    // shows here.
    EXPECT_FALSE(script.isStarted());

    // Starting again runs the script from its beginning on a fresh source.
    delegate->stopOnFix = nullptr;
    delegate->entries.clear();
    manager->startUpdatingLocation();
    RunLoop::main().runFor(3);
    // No "status" entry this time: the process-wide status is still Authorized from the first run.
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"fix", "fix", "fix"}));
    // The count survives stop() because it lives in the state shared by both sources.
    EXPECT_EQ(script.startCount(), 2);
}

TEST_F(LocationManagerTest, ErrorsAndDenial) {
    Script({{1, {}, Error(kLocationErrorDomain, kLocationErrorLocationUnknown, "no fix")}, {2, {}, DeniedError()}});
    manager->startUpdatingLocation();
    RunLoop::main().runFor(3);
    // The unknown-location error leaves the status alone, so it stands by itself. The denial first
    // moves the status to Denied and then arrives as an error, giving three entries from two
    // steps.
    ASSERT_EQ(delegate->kinds(), (std::vector<std::string>{"error", "status", "error"}));
    EXPECT_EQ(delegate->entries[0].error.code, kLocationErrorLocationUnknown);
    EXPECT_EQ(delegate->entries[1].status, AuthorizationStatus::Denied);
    EXPECT_EQ(delegate->entries[2].error, DeniedError());
    EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::Denied);
}

TEST_F(LocationManagerTest, FixesPushedFromAnotherThreadAreDeliveredOnTheMainLoop) {
    manager->startUpdatingLocation();
    // The default script has no steps, so the pushed fix is the sole report. The thread's copy
    // shares the state that holds the manager's sink. Joining before the loop runs means the
    // report was made entirely off the main thread, and delivery is left to the loop below.
    std::thread([copy = script] () mutable { copy.pushFix(At(1, 2)); }).join();
    // Waits for a fix rather than for any entry, since the status change arrives first.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !delegate->entries.empty() && delegate->entries.back().kind == "fix"; }, 1));
    EXPECT_TRUE(delegate->entries.back().onMain);
    EXPECT_EQ(delegate->entries.back().fix.latitude, 1);
}

TEST_F(LocationManagerTest, AManagerGoneBeforeItsReportsHearsNothing) {
    Script({{1, At(1, 1), {}}});
    manager->startUpdatingLocation();
    // The fixture holds the one strong reference, so this destroys the manager and its source
    // before the step at 1 s is due. The loop then runs past that time to show that neither a
    // status nor a fix comes through.
    manager.reset();
    RunLoop::main().runFor(2);
    EXPECT_TRUE(delegate->entries.empty());
    EXPECT_FALSE(script.isStarted());
}

// The coordinates in a row count only when the text is readable and not a denial; the zeros in the
// other rows are fillers.
TEST(FixedPositionTest, ParsesPositionsAndDenial) {
    struct Case {
        const char* name;
        const char* text;
        bool readable;
        bool denied;
        double lat, lon;
    } cases[] = {
        {"plain", "41.8527,-87.651", true, false, 41.8527, -87.651},
        {"blanks", " 40.706 , -74.015 ", true, false, 40.706, -74.015},
        {"denied", "denied", true, true, 0, 0},
        {"one number", "41.8", false, false, 0, 0},
        {"latitude out of range", "91,0", false, false, 0, 0},
        {"longitude out of range", "0,181", false, false, 0, 0},
        {"words", "north,west", false, false, 0, 0},
        {"empty", "", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = ParseFixedPosition(c.text);
        // An ASSERT ends the whole test, so a mismatch here keeps the lines below from reading an
        // empty optional, at the cost of skipping the remaining rows.
        ASSERT_EQ(p.has_value(), c.readable);
        if (!p) continue;
        ASSERT_EQ(!p->location, c.denied);
        if (c.denied) continue;
        EXPECT_DOUBLE_EQ(p->location->latitude, c.lat);
        EXPECT_DOUBLE_EQ(p->location->longitude, c.lon);
        EXPECT_EQ(p->location->horizontalAccuracy, FixedLocationSource::kAccuracy);
    }
}

// Runs without the fixture, so the manager takes the system source. That source reads the variable
// in start() and answers through a fixed source, without a worker thread or D-Bus.
TEST(SystemSourceTest, TheEnvironmentPositionDecides) {
    LocationManager::resetShared();
    struct Case {
        const char* name;
        const char* value;
        const char* kind;
    } cases[] = {{"position", "33.45,-112.076", "fix"}, {"denied", "denied", "error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument lets the second case overwrite the value of the first.
        setenv("TAVIO_LOCATION", c.value, 1);
        auto delegate = std::make_shared<Recorder>();
        auto manager = LocationManager::create();
        manager->setDelegate(delegate);
        manager->startUpdatingLocation();
        // Each case changes the status first, to Authorized and then to Denied, so the wait goes
        // on until something other than a status is last.
        ASSERT_TRUE(RunLoop::main().runUntil(
            [&] { return !delegate->entries.empty() && delegate->entries.back().kind != "status"; }, 5));
        EXPECT_EQ(delegate->entries.back().kind, c.kind);
        if (std::string(c.kind) == "fix") {
            EXPECT_DOUBLE_EQ(delegate->entries.back().fix.latitude, 33.45);
            EXPECT_DOUBLE_EQ(delegate->entries.back().fix.longitude, -112.076);
        } else {
            EXPECT_EQ(delegate->entries.back().error.code, kLocationErrorDenied);
        }
        manager->stopUpdatingLocation();
    }
    // The environment outlives the test, and a value left behind would decide the position for any
    // later system source in this process.
    unsetenv("TAVIO_LOCATION");
    LocationManager::resetShared();
}

TEST(LocationTest, DistanceIsTheGreatCircle) {
    const double km = At(41.8527, -87.651).distanceFrom(At(40.706, -74.015)) / 1000;
    // The 5 km margin leaves room for differences in the Earth radius used.
    EXPECT_NEAR(km, 1145, 5);
    EXPECT_EQ(At(10, 10).distanceFrom(At(10, 10)), 0);
}

}  // namespace
}  // namespace platform::location
