// The "Locals" tab driven through its table, with a scripted location
// source on manual time: the city list, a fix that puts the city's stations
// on top, a denial, a time-out and the failures of the city list.

#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationSource.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "player/CGenreTableCell.h"
#include "player/CLocationTableViewController.h"
#include "player/CStationTableCell.h"
#include "player/CStationTableViewController.h"
#include "player/tests/BrowseTestSupport.h"
#include "radio/CCityInfo.h"
#include "radio/CEventMgr.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"
#include "sim/GuideService.h"

namespace player::testing {
namespace {

using platform::location::LocationManager;
using platform::location::ScriptedLocationSource;
using platform::ui::IndexPath;

// A position in degrees, north and east positive, with a fixed accuracy; the other fields keep
// their defaults.
platform::location::Location Fix(double lat, double lon) {
    platform::location::Location l;
    l.latitude = lat;
    l.longitude = lon;
    l.horizontalAccuracy = 100;
    return l;
}

// Opens the Locals tab with its full city list loaded. The source factory copies `script` when it
// is called, so a test sets its script first and calls Locate afterwards. The helpers put their
// questions straight to the screen's table methods, as the table would.
class LocalsTest : public BrowseTest {
protected:
    void SetUp() override {
        BrowseTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from there, so this stops before the tab
        // of an app that did not start is used.
        if (HasFatalFailure()) return;
        // After start-up, so that the ad-targeting location service keeps the
        // silent source it started with and the script is this screen's alone.
        LocationManager::setSourceFactory([this]() -> std::unique_ptr<platform::location::LocationSource> {
            return std::make_unique<ScriptedLocationSource>(script);
        });
        SelectTab(3);
        ASSERT_TRUE(Locals());
        // The list arrives after the tab opens; waiting for its full length lets the tests count
        // rows at once.
        ASSERT_TRUE(PumpUntil([&] { return Rows(0) == int(sim::GuideService::Cities().size()); }));
    }
    // The factory captures this fixture, which ends with the test. The shared manager is reset
    // last, after the base class has taken its own part down.
    void TearDown() override {
        BrowseTest::TearDown();
        LocationManager::resetShared();
    }
    // Null when the tab's root is another kind of screen. SetUp asserts this once, and the helpers
    // below then use the result unchecked.
    std::shared_ptr<CLocationTableViewController> Locals() {
        return std::dynamic_pointer_cast<CLocationTableViewController>(TabRoot(3));
    }
    int Sections() { return Locals()->numberOfSectionsInTableView(*Locals()->table()); }
    int Rows(int section) { return Locals()->numberOfRowsInSection(*Locals()->table(), section); }
    std::optional<std::string> Header(int section) {
        return Locals()->titleForHeaderInSection(*Locals()->table(), section);
    }
    std::shared_ptr<platform::ui::TableViewCell> LocalCell(int row, int section) {
        return Locals()->cellForRowAtIndexPath(*Locals()->table(), IndexPath::forRow(row, section));
    }
    // Presses locate and runs manual time for `seconds`.
    void Locate(double seconds) {
        Locals()->OnSegmentIndexChanged();
        // The end is measured on the platform's clock, not in real time: Locate(2) returns once
        // that clock has moved on by 2, past a script step set at 1.
        const double end = platform::Clock::monotonic() + seconds;
        PumpUntil([&] { return platform::Clock::monotonic() >= end; }, 10, 0.5);
    }
    ScriptedLocationSource script;
};

TEST_F(LocalsTest, BeforeASearchOnlyTheCitiesShow) {
    EXPECT_EQ(Locals()->title(), "Locals");
    ASSERT_EQ(Sections(), 1);
    EXPECT_EQ(Header(0), "All Cities");
    const auto& first = sim::GuideService::Cities().front();
    // City rows are CGenreTableCell, while stations found by a search are CStationTableCell; the
    // cast tells which kind the screen made.
    auto cell = std::dynamic_pointer_cast<CGenreTableCell>(LocalCell(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->genreNameLabel()->text(), first.name + ", " + first.state);
    EXPECT_GT(DarkPixels(*cell, {5, 2, 200, 40}), 30) << "the row shows its text";

    // A city opens its stations in the station list's city mode.
    Locals()->didSelectRowAtIndexPath(*Locals()->table(), IndexPath::forRow(0, 0));
    auto list = Locals()->stationTableViewController();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tableMode(), CStationTableViewController::kModeCity);
    EXPECT_EQ(list->title(), first.name + ", " + first.state);
    EXPECT_EQ(Locals()->navigationController()->topViewController(), list);
    // The opened list fetches its stations after it is pushed, so its first cell is asked for only
    // once a row exists.
    ASSERT_TRUE(PumpUntil([&] { return BrowseTest::Rows(*list, 0) > 0; }));
    auto station = std::dynamic_pointer_cast<CStationTableCell>(BrowseTest::Cell(*list, 0));
    ASSERT_TRUE(station);
    EXPECT_EQ(station->analyticEvent(), CStationTableViewController::kEventFavoriteCities);
}

TEST_F(LocalsTest, AFixPutsTheCitysStationsOnTop) {
    script = ScriptedLocationSource({{1, Fix(38.63, -90.20), {}}});  // St. Louis
    Locate(2);
    int expected = 0;
    // Each comparison adds 1 or 0, so the expected count follows the simulated guide's own data.
    for (const auto& s : sim::GuideService::Stations()) expected += s.city == "St. Louis";
    // The section count is tested first because, until the search succeeds, section 0 is still the
    // city list and Rows(0) would count cities.
    ASSERT_TRUE(PumpUntil([&] { return Sections() == 2 && Rows(0) == expected; }));
    EXPECT_EQ(Header(0), "St. Louis, MO");
    EXPECT_EQ(Header(1), "All Cities");
    EXPECT_EQ(Rows(1), int(sim::GuideService::Cities().size()));
    auto cell = std::dynamic_pointer_cast<CStationTableCell>(LocalCell(0, 0));
    ASSERT_TRUE(cell);
    // This constant belongs to the Locals screen; stations reached by tapping a city carry the one
    // of the same name from CStationTableViewController.
    EXPECT_EQ(cell->analyticEvent(), CLocationTableViewController::kEventFavoriteCities);
    ASSERT_TRUE(cell->stationInfo());
    EXPECT_FALSE(TopAlert());
    Locals()->didSelectRowAtIndexPath(*Locals()->table(), IndexPath::forRow(0, 0));
    EXPECT_TRUE(PlayerShows(cell->stationInfo()->stationID()));
}

TEST_F(LocalsTest, ADenialAlertsAndLaterTapsDoNotSearch) {
    script = ScriptedLocationSource({{1, {}, platform::location::DeniedError()}});
    Locate(2);
    ASSERT_TRUE(PumpUntil([&] { return TopAlert() != nullptr; }, 10));
    EXPECT_EQ(TopAlert()->title(), "Location Service Denied");
    EXPECT_EQ(TopAlert()->message(), "You must enable location services to find stations near you.");
    // Closed before the next tap, so that the TopAlert() read after it can only be the second
    // alert.
    TopAlert()->pressButtonWithTitle("OK");
    EXPECT_TRUE(app->loadingView()->isHidden());
    EXPECT_EQ(Sections(), 1) << "the list keeps its content";

    // The handler is called directly, without Locate: the second alert must be up as soon as it
    // returns, with no location answer awaited. Its title and text differ from those of the first
    // denial.
    Locals()->OnSegmentIndexChanged();
    ASSERT_TRUE(TopAlert());
    EXPECT_EQ(TopAlert()->title(), "Location Services");
    EXPECT_EQ(TopAlert()->message(), "You must enable location services under Settings to find stations near you.");
    EXPECT_TRUE(app->loadingView()->isHidden()) << "no search";
}

TEST_F(LocalsTest, ATimeOutLeavesTheListAndItsEventAlerts) {
    script = ScriptedLocationSource(std::vector<ScriptedLocationSource::Step>{});  // never answers
    // One second more than the service's limit, so the clock has passed it when the flag is read.
    Locate(radio::CStationGeoGuideService::kLookupTimeout + 1);
    EXPECT_TRUE(radio::CStationGeoGuideService::Instance()->locationIsTimeout());
    EXPECT_EQ(Sections(), 1);
    // The test fires the event itself, on its own thread, and expects the alert at once, without
    // running the loop.
    radio::CEventMgr::FireEvent(nullptr, radio::kLocationTimeoutEvent);
    ASSERT_TRUE(TopAlert());
    EXPECT_EQ(TopAlert()->title(), "Location Service Timeout");
    EXPECT_TRUE(app->loadingView()->isHidden());
}

// Failures from the request's worker: "not connected" shows the no-internet
// screen; any other error alerts, and the city list's "Yes" asks again.
TEST_F(LocalsTest, FailuresAlertOrShowTheNoInternetScreen) {
    // Sends the error from a joined worker, then runs the loop until an alert is up. An alert left
    // open would end that wait at once, so each one is closed before the next failure. The wait's
    // result is dropped; the callers assert the alert themselves.
    auto fail = [](const char* event, int code) {
        std::thread([=] { radio::CEventMgr::FireErrorEvent(nullptr, event, platform::Error("NSURLErrorDomain", code)); })
            .join();
        PumpUntil([] { return TopAlert() != nullptr; }, 5);
    };
    fail(radio::kCitiesByDistFailedEvent, 500);
    ASSERT_TRUE(TopAlert());
    EXPECT_EQ(TopAlert()->message(), "Error retrieving city listing.  Please try again later.");
    TopAlert()->pressButtonWithTitle("Yes");
    EXPECT_FALSE(app->loadingView()->isHidden()) << "loading while the list is asked for again";
    fail(radio::kStationsByCityFailedEvent, 500);
    ASSERT_TRUE(TopAlert());
    EXPECT_EQ(TopAlert()->message(), "Failed to determine location and retrieve local stations.  Please try again later.");
    TopAlert()->pressButtonWithTitle("OK");
    // An ordinary error code must not bring up the no-internet screen, although its domain is the
    // same as that of the failure below; the code decides.
    EXPECT_FALSE(app->noInternet());

    // Written out instead of using fail(), which waits for an alert, and none may appear here.
    std::thread([] {
        radio::CEventMgr::FireErrorEvent(nullptr, radio::kCityGeocodeFailedEvent, platform::Error("NSURLErrorDomain", -1009));
    }).join();
    EXPECT_TRUE(PumpUntil([&] { return app->noInternet() != nullptr; }, 10));
    EXPECT_FALSE(TopAlert());
}

}  // namespace
}  // namespace player::testing
