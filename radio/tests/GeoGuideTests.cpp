// The geo guide: the city list from the simulator, the position from a
// scripted location source in manual time, the nearest city and its stations.

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/ui/Application.h"
#include "radio/CCityInfo.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"
#include "radio/tests/GuideTestSupport.h"
#include "radio/tests/StreamTestSupport.h"
#include "sim/GuideService.h"

namespace radio {
namespace {

using platform::location::Location;
using platform::location::LocationManager;
using platform::location::ScriptedLocationSource;
using testing::PumpUntil;
using testing::ServiceEvents;

using Step = ScriptedLocationSource::Step;

// Without a timestamp the fix carries 0, and the tests below expect such fixes to be taken. A fix
// stamped t0 + 1 - 10, by contrast, is expected to be dropped for its age.
Location Fix(double lat, double lon, double accuracy, double timestamp = 0) {
    Location l;
    l.latitude = lat;
    l.longitude = lon;
    l.horizontalAccuracy = accuracy;
    l.timestamp = timestamp;
    return l;
}

// Holds both successes and failures, so that a test comparing the recorded names with an exact
// list also notices an event it did not expect.
std::vector<std::string> GeoEvents() {
    return {kCitiesByDistCompleteEvent, kCitiesByDistFailedEvent, kCityGeocodeFailedEvent,
            kLocationDeniedEvent,       kStationsByCityCompleteEvent, kStationsByLocationSearchCompleteEvent};
}

// The source factory copies `script` when a source is made, so a test must assign its script
// before it calls GetCurrentCity. The tests then ask `script` itself whether it was started, which
// works because a copy shares its running state with the original.
class GeoGuide : public testing::GuideTest {
protected:
    void SetUp() override {
        GuideTest::SetUp();
        geo = CStationGeoGuideService::Instance();
        LocationManager::resetShared();
        LocationManager::setSourceFactory(
            [this]() -> std::unique_ptr<platform::location::LocationSource> {
                return std::make_unique<ScriptedLocationSource>(script);
            });
    }
    // Undoes SetUp in reverse: the location manager is dropped first, while the base fixture it
    // was set up on is still there.
    void TearDown() override {
        LocationManager::resetShared();
        GuideTest::TearDown();
    }

    // The listener exists before the request goes out, so the completion cannot slip past it.
    void LoadCities() {
        ServiceEvents loaded({kCitiesByDistCompleteEvent});
        geo->GetCitiesByDistribution("tavio");
        ASSERT_TRUE(loaded.waitFor(kCitiesByDistCompleteEvent));
    }

    // Manual time from here on; the network still answers in real time.
    void UseManualTime() {
        platform::Clock::useManualTime();
        // Read after the switch, so t0 is on the manual clock and timestamps derived from it can
        // be compared with the time at which a step arrives.
        t0 = platform::Clock::now();
    }

    // Looks for the full "city, state" form. A missing name is a non-fatal failure and yields 0,
    // so the caller goes on with the first city and the test still ends as failed.
    unsigned CityIndex(const std::string& name) {
        for (unsigned i = 0; i < geo->GetCityCount(); ++i)
            if (geo->GetCityAtIndex(i)->locationName() == name) return i;
        ADD_FAILURE() << "no city " << name;
        return 0;
    }

    ScriptedLocationSource script;
    std::shared_ptr<CStationGeoGuideService> geo;
    double t0 = 0;
};

TEST_F(GeoGuide, TheCityListComesInTheGuidesOrder) {
    LoadCities();
    std::vector<std::string> expected, got;
    for (const auto& c : sim::GuideService::Cities()) expected.push_back(c.name + ", " + c.state);
    for (unsigned i = 0; i < geo->GetCityCount(); ++i) got.push_back(geo->GetCityAtIndex(i)->locationName());
    EXPECT_EQ(got, expected);
    // The name sent in requests drops the state and escapes the space: "St. Louis, MO" becomes
    // "St.%20Louis".
    EXPECT_EQ(geo->GetCityAtIndex(CityIndex("St. Louis, MO"))->cityName(), "St.%20Louis");
}

TEST_F(GeoGuide, AGoodFixFindsTheNearestCityAndAsksForItsStations) {
    LoadCities();
    UseManualTime();
    // Needs t0, so it follows UseManualTime. The first fix has a fine accuracy of 100 m, which
    // leaves its age as the sole ground for ignoring it. The last lies far from St. Louis, so
    // hearing it would change the city found.
    script = ScriptedLocationSource({
        // Ten seconds old when it arrives: ignored.
        {1, Fix(38.63, -90.20, 100, t0 + 1 - 10), {}},
        // Too coarse to end the lookup, but the best so far.
        {2, Fix(38.60, -90.25, 5000), {}},
        // Good enough: taken.
        {3, Fix(38.63, -90.20, 800), {}},
        // Never heard: updates stopped.
        {4, Fix(47.6, -122.3, 10), {}},
    });
    ServiceEvents events(GeoEvents());
    platform::LogCapture log;
    geo->GetCurrentCity();
    EXPECT_EQ(geo->currLocationState(), CStationGeoGuideService::kLookupRunning);
    EXPECT_TRUE(platform::ui::Application::sharedApplication().isNetworkActivityIndicatorVisible());
    // At 2.5 s the steps at 1 s and 2 s have been delivered, and updates still running shows that
    // neither the stale nor the coarse fix ended the lookup. One more second passes the 800 m fix
    // at 3 s, which stops the updates before the step at 4 s.
    platform::RunLoop::main().runFor(2.5);
    EXPECT_TRUE(script.isStarted());
    platform::RunLoop::main().runFor(1);
    EXPECT_FALSE(script.isStarted());
    // The station request is answered in real time, so it is waited for instead of being reached
    // by moving the manual clock.
    ASSERT_TRUE(events.waitFor(kStationsByCityCompleteEvent)) << ::testing::PrintToString(log.lines());

    EXPECT_EQ(geo->nCurrCityIdx(), int(CityIndex("St. Louis, MO")));
    auto city = geo->GetCurrentLocationCity();
    ASSERT_TRUE(city);
    std::vector<std::string> names, expected;
    for (const auto& s : city->stationList()) names.push_back(s->name());
    for (const auto& s : sim::GuideService::Stations())
        if (s.city == "St. Louis") expected.push_back(s.name);
    EXPECT_EQ(names, expected);
    // The cities were loaded for "tavio", yet the location search asks for its stations as
    // "orvik", with a page of 30.
    EXPECT_EQ(server.requestsTo("/GuideWebServices/StationGuideGeoService.asmx/GetStationLightByCityAndDistribution")
                  .back()
                  .query,
              "cityName=St.%20Louis&partnerName=orvik&pageIndex=1&pageSize=30");
    // Coordinates from the database's CityGPS table before the fixed table;
    // Austin is only in the database.
    EXPECT_EQ(city->coords(), (LocationCoordinate{38.6270, -90.1994}));
    // The fixed table has no row for Austin and would answer with Dallas, 32.8046, -96.7703.
    // Getting 30.2672, -97.7431 shows that the database was used.
    EXPECT_EQ(geo->GetCityAtIndex(CityIndex("Austin, TX"))->coords(), (LocationCoordinate{30.2672, -97.7431}));
    EXPECT_EQ(geo->currLocationState(), CStationGeoGuideService::kLookupEnded);
    EXPECT_FALSE(platform::ui::Application::sharedApplication().isNetworkActivityIndicatorVisible());
    EXPECT_FALSE(geo->locationIsTimeout());
    EXPECT_TRUE(log.contains("getNearMeCityStations: EXIT"));

    // Again: the city already has its stations, so the search completes at once.
    events.clear();
    // The script is left as it was, so 3.5 s again covers the good fix at 3 s.
    geo->GetCurrentCity();
    platform::RunLoop::main().runFor(3.5);
    ASSERT_TRUE(events.waitFor(kStationsByLocationSearchCompleteEvent));
    // A by-city completion here would mean that the stations had been fetched a second time.
    EXPECT_EQ(events.count(kStationsByCityCompleteEvent), 0);
}

// Three ways a lookup ends without a city. In the last, the fix comes at 20 s, after the time-out
// at 15 s, and the run goes on to 25 s so that a late fix still being heard would show. That case
// expects no event at all, so its code is not compared with anything.
TEST_F(GeoGuide, FailuresDenialAndTimeOut) {
    LoadCities();
    UseManualTime();
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> events;
        std::int64_t code;
        bool timedOut;
        double seconds;  // how long to run (the time-out is at 15 s)
    } cases[] = {
        {"location failure",
         {{1, {}, platform::Error(platform::location::kLocationErrorDomain, 0, "no fix")}},
         {kCityGeocodeFailedEvent},
         0,
         false,
         10},
        {"denial", {{1, {}, platform::location::DeniedError()}}, {kLocationDeniedEvent}, 1, false, 10},
        {"no fix in time", {{20, Fix(38.63, -90.20, 100), {}}}, {}, 0, true, 25},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = ScriptedLocationSource(c.steps);
        ServiceEvents events(GeoEvents());
        // The service is shared by the cases, so a time-out left over from an earlier one has to
        // be cleared before the flag is checked again.
        geo->setLocationIsTimeout(false);
        geo->GetCurrentCity();
        geo->GetCurrentCity();  // ignored while the lookup runs
        platform::RunLoop::main().runFor(c.seconds);
        platform::RunLoop::main().runPending();
        // A fresh script was assigned for this case, so its count starts anew; 2 would mean that
        // the second GetCurrentCity had started another lookup.
        EXPECT_EQ(script.startCount(), 1);
        EXPECT_FALSE(script.isStarted());
        EXPECT_EQ(events.names(), c.events);
        for (const auto& r : events.records()) {
            EXPECT_TRUE(r.hasError);
            EXPECT_EQ(r.errorCode, c.code);
        }
        EXPECT_EQ(geo->locationIsTimeout(), c.timedOut);
        EXPECT_EQ(geo->nCurrCityIdx(), -1);
        EXPECT_EQ(geo->currLocationState(), CStationGeoGuideService::kLookupEnded);
        EXPECT_FALSE(platform::ui::Application::sharedApplication().isNetworkActivityIndicatorVisible());
        platform::RunLoop::main().runFor(10);  // let the time-out of this lookup pass
    }
}

// LoadCities is left out on purpose. The fix is recent and accurate, so the lookup gets as far as
// choosing a city and finds none to choose from.
TEST_F(GeoGuide, WithoutACityListTheUserIsTold) {
    UseManualTime();
    script = ScriptedLocationSource({{1, Fix(38.63, -90.20, 100), {}}});
    geo->GetCurrentCity();
    platform::RunLoop::main().runFor(2);
    ASSERT_TRUE(PumpUntil([&] { return !hub.alerts.empty(); }, 10));
    EXPECT_EQ(hub.alerts[0].title, "Failure");
    EXPECT_EQ(hub.alerts[0].message, "City list is empty.");
}

// The result is an index into the list as given, with cities lacking coordinates still counted: in
// {chicago, none, newYork} New York is 2, not 1. -1 means that no city could be measured.
TEST(GeoGuideNearestCity, StartsFromTheFirstCityThatHasCoordinates) {
    const LocationCoordinate chicago{41.8527, -87.651}, newYork{40.706, -74.015};
    const std::optional<LocationCoordinate> none;
    struct Case {
        const char* name;
        std::vector<std::optional<LocationCoordinate>> cities;
        LocationCoordinate here;
        int expected;
    } cases[] = {
        {"no cities", {}, chicago, -1},
        {"none with coordinates", {none, none}, chicago, -1},
        // A city without coordinates would be "0 km" from a position near
        // latitude 0, longitude 0 if it were measured at all.
        {"first city without coordinates", {none, chicago}, {1, 1}, 1},
        {"first city nearest", {chicago, newYork}, {41, -87}, 0},
        {"a later city nearer", {chicago, none, newYork}, {40.7, -74.0}, 2},
        {"equal distances keep the earlier", {newYork, chicago, newYork}, {41.8, -80.0}, 0},
        {"a city at distance 0 wins at once", {chicago, newYork, newYork}, newYork, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CStationGeoGuideService::CalculateCity(c.cities, c.here), c.expected);
    }
}

// A row for the city itself wins, as Houston shows although Dallas is the first Texas row. Failing
// that, the state's first row is used, and with neither, as for Boise, there is no value.
TEST(GeoGuideNearestCity, FixedTableByCityThenByState) {
    struct Case {
        const char* city;
        const char* state;
        std::optional<LocationCoordinate> expected;
    } cases[] = {
        {"New York", "NY", LocationCoordinate{40.706, -74.015}},
        {"Austin", "TX", LocationCoordinate{32.8046, -96.7703}},  // the first Texas row: Dallas
        {"Houston", "TX", LocationCoordinate{29.764, -95.364}},
        {"Boise", "ID", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.city);
        EXPECT_EQ(CStationGeoGuideService::FallbackCoords(c.city, c.state), c.expected);
    }
    // Chicago to New York in kilometres; the margin of 5 is under half a percent of the distance.
    EXPECT_NEAR(CStationGeoGuideService::CalculateDistance(41.8527, -87.651, 40.706, -74.015), 1145, 5);
}

}  // namespace
}  // namespace radio
