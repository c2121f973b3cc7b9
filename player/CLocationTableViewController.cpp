/*
 * Lists the guide's cities in one table section and, while the guide service holds a
 * current-location city, that city's stations in a section above it. Requests go out through the
 * shared service and come back as events, which the handlers registered in init() answer by
 * reloading the table and taking down the loading view. No rows are copied into the screen: the
 * table callbacks read the service again, so the layout follows whatever it holds at that moment.
 * A city row opens a station list, and a station row goes straight to the player.
 */
#include "player/CLocationTableViewController.h"

#include "platform/ui/Application.h"
#include "platform/location/LocationManager.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableViewCell.h"
#include "player/BrowseScreen.h"
#include "player/CGenreTableCell.h"
#include "player/CStationTableCell.h"
#include "player/CStationTableViewController.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/Analytics.h"
#include "radio/CCityInfo.h"
#include "radio/CEventMgr.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"

namespace player {

using namespace platform::ui;

namespace {

std::shared_ptr<radio::CStationGeoGuideService> Geo() { return radio::CStationGeoGuideService::Instance(); }

// May be null, so callers test it; without an application the loading view and the player are
// simply left out.
StationPlayerAppDelegate* App() { return StationPlayerAppDelegate::Player(); }

}  // namespace

// The shared_ptr owns the object before init() registers the handlers, so shared_from_this()
// already works by then.
std::shared_ptr<CLocationTableViewController> CLocationTableViewController::Create() {
    auto screen = std::make_shared<CLocationTableViewController>();
    screen->init();
    return screen;
}

void CLocationTableViewController::init() {
    setTitle("Locals");
    using Self = CLocationTableViewController;
    auto on = [this](const char* event, void (Self::*handler)()) { BrowseScreen::Observe(*this, event, handler); };
    // Failures need a binder of their own because their handlers take the optional error, which
    // they hand on to ListRequestFailed().
    auto onFailure = [this](const char* event, void (Self::*handler)(const std::optional<platform::Error>&)) {
        BrowseScreen::ObserveFailure(*this, event, handler);
    };
    on(radio::kCitiesByDistCompleteEvent, &CLocationTableViewController::OnCitiesForDistribution);
    on(radio::kStationsByCityCompleteEvent, &CLocationTableViewController::OnStationsForCity);
    on(radio::kStationsByLocationSearchCompleteEvent, &CLocationTableViewController::OnStationsForLocation);
    onFailure(radio::kCitiesByDistFailedEvent, &CLocationTableViewController::OnCitiesForDistributionFailed);
    // These three failures share one handler and so one message; of the failures registered here,
    // only that of the city listing offers a retry.
    onFailure(radio::kCityGeocodeFailedEvent, &CLocationTableViewController::OnLocationLookupFailed);
    onFailure(radio::kCityReverseGeocodeFailedEvent, &CLocationTableViewController::OnLocationLookupFailed);
    onFailure(radio::kStationsByCityFailedEvent, &CLocationTableViewController::OnLocationLookupFailed);
    on(radio::kLocationDeniedEvent, &CLocationTableViewController::OnLocationDenied);
    on(radio::kLocationTimeoutEvent, &CLocationTableViewController::OnLocationTimeout);
    on(radio::kPlayerViewRemovedEvent, &CLocationTableViewController::OnPlayerViewRemoved);
    selectedIndex_ = 0;
}

// Removes the registrations made under this object's address, so that no event is delivered to a
// screen that is gone.
CLocationTableViewController::~CLocationTableViewController() { radio::CEventMgr::Unregister(this); }

void CLocationTableViewController::viewDidLoad() {
    table_ = std::make_shared<TableView>(view()->bounds());
    table_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // The screen is both data source and delegate, and shared_from_this() is typed as a base
    // class, hence the cast down first and then up to each interface.
    auto self = std::static_pointer_cast<CLocationTableViewController>(shared_from_this());
    table_->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    table_->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    view()->addSubview(table_);
    navigationItem()->setLeftBarButtonItem(
        BrowseScreen::ImageBarButton(this, "b_locate.png", "Locate", [this] { OnSegmentIndexChanged(); }));
    BrowseScreen::TintNavigationBar(*this);
    // Raised before the request goes out, because the answer takes it down in
    // OnCitiesForDistribution(); the other order could leave it covering a finished list.
    if (auto* app = App()) app->ShowLoadingView();
    GetCitiesForDistribution("orvik");
}

void CLocationTableViewController::viewWillAppear(bool animated) {
    // The table's data lives in the service and may have changed while another screen was in
    // front; table_ is null until viewDidLoad() has run.
    if (table_) table_->reloadData();
    BrowseScreen::UpdateNowPlayingButton(*this);
}

void CLocationTableViewController::didReceiveMemoryWarning() {
    BrowseScreen::TraceMemoryWarning("CLocationTableViewController");
}

void CLocationTableViewController::OnPlayerViewRemoved() { BrowseScreen::UpdateNowPlayingButton(*this); }

void CLocationTableViewController::GetCitiesForDistribution(const std::string& distribution) {
    Geo()->GetCitiesByDistribution(distribution);
}

// A refused or restricted status ends the search with an alert before the loading view goes up, so
// nothing is left covering the list. Other statuses, including one not yet determined, go on to
// GetCurrentCity().
void CLocationTableViewController::OnSegmentIndexChanged() {
    radio::Analytics::shared().event(kEventFindStationsNearMe);
    if (table_) table_->reloadData();
    // Flips at each press, refused ones included: starting from 0, two presses give 1 and then 0.
    selectedIndex_ = selectedIndex_ ? 0 : 1;
    using platform::location::AuthorizationStatus;
    const auto status = platform::location::LocationManager::authorizationStatus();
    if (status == AuthorizationStatus::Denied || status == AuthorizationStatus::Restricted) {
        BrowseScreen::ShowAlert("Location Services",
                                "You must enable location services under Settings to find stations near you.", {}, "OK");
        return;
    }
    // Resets the timeout flag an earlier search may have left set, before the new one starts.
    Geo()->setLocationIsTimeout(false);
    if (auto* app = App()) app->ShowLoadingView();
    Geo()->GetCurrentCity();
}

void CLocationTableViewController::OnCitiesForDistribution() {
    if (table_) table_->reloadData();
    if (auto* app = App()) app->HideLoadingView();
}

// Answers the location search as well, through OnStationsForLocation(). The current-location city
// comes first; without one, the last selected row serves as the index, so currentCity_ = 3 reads
// city 3. If neither gives a city the listener is told, and the loading view comes down in both
// cases.
void CLocationTableViewController::OnStationsForCity() {
    auto city = Geo()->GetCurrentLocationCity();
    if (!city && currentCity_ >= 0) city = Geo()->GetCityAtIndex(unsigned(currentCity_));
    if (city)
        city->Unprepare();
    else
        BrowseScreen::ShowAlert("Error", "Failed to retrieve stations for location.", {}, "OK");
    if (table_) table_->reloadData();
    if (auto* app = App()) app->HideLoadingView();
}

void CLocationTableViewController::OnLocationTimeout() {
    if (auto* app = App()) app->HideLoadingView();
    BrowseScreen::ShowAlert("Location Service Timeout", "You must enable location services to find stations near you.",
                            {}, "OK");
}

void CLocationTableViewController::OnLocationDenied() {
    if (auto* app = App()) app->HideLoadingView();
    BrowseScreen::ShowAlert("Location Service Denied", "You must enable location services to find stations near you.",
                            {}, "OK");
}

void CLocationTableViewController::OnLocationLookupFailed(const std::optional<platform::Error>& error) {
    // The empty delegate means that OK only closes this alert, with no answer coming back to
    // clickedButtonAtIndex().
    BrowseScreen::ListRequestFailed(error,
                                    "Failed to determine location and retrieve local stations.  Please try again later.",
                                    {}, "OK");
}

void CLocationTableViewController::OnCitiesForDistributionFailed(const std::optional<platform::Error>& error) {
    // "NO" is the cancel button at index 0 and "Yes" the first other button at index 1, the index
    // that clickedButtonAtIndex() takes as a retry.
    BrowseScreen::ListRequestFailed(error, "Error retrieving city listing.  Please try again later.",
                                    std::static_pointer_cast<CLocationTableViewController>(shared_from_this()), "NO",
                                    {"Yes"});
}

// Does not look at which alert answered, because the city-listing failure is the one alert here
// that names this screen as delegate. A second such alert would need a test of its title.
void CLocationTableViewController::clickedButtonAtIndex(AlertView&, int index) {
    if (index != 1) return;
    if (auto* app = App()) app->ShowLoadingView();
    GetCitiesForDistribution("orvik");
}

int CLocationTableViewController::CitySection() const { return Geo()->GetCurrentLocationCity() ? 1 : 0; }

// The cities form the last section, so its index plus one is the count: index 0 gives one section,
// index 1 gives two.
int CLocationTableViewController::numberOfSectionsInTableView(TableView&) { return CitySection() + 1; }

std::optional<std::string> CLocationTableViewController::titleForHeaderInSection(TableView&, int section) {
    if (section == CitySection()) return "All Cities";
    // Read separately from CitySection(), so it is tested again; an empty title stands for no
    // city.
    auto city = Geo()->GetCurrentLocationCity();
    return city ? city->locationName() : std::string();
}

int CLocationTableViewController::numberOfRowsInSection(TableView&, int section) {
    if (section == CitySection()) return int(Geo()->GetCityCount());
    auto city = Geo()->GetCurrentLocationCity();
    return city ? int(city->GetStationCount()) : 0;
}

std::shared_ptr<TableViewCell> CLocationTableViewController::cellForRowAtIndexPath(TableView& table,
                                                                                   IndexPath indexPath) {
    if (auto* app = App()) app->HideLoadingView();
    // A negative row is clamped before the cast; as a 32-bit unsigned value, -1 would become
    // 4294967295.
    const unsigned row = unsigned(std::max(indexPath.row, 0));
    if (indexPath.section == CitySection()) {
        // The cast gives null both for an empty reuse queue and for a cell of another class, and a
        // new cell is made either way.
        auto cell = std::dynamic_pointer_cast<CGenreTableCell>(table.dequeueReusableCellWithIdentifier("GenreCell"));
        if (!cell) cell = CGenreTableCell::InitWithFrame(Rect{0, 0, 320, 44}, "GenreCell", true);
        BrowseScreen::StyleCell(*cell);
        auto city = Geo()->GetCityAtIndex(row);
        cell->genreNameLabel()->setText(city ? city->locationName() : std::string());
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<CStationTableCell>(table.dequeueReusableCellWithIdentifier("StationCell"));
    if (!cell) cell = CStationTableCell::InitWithFrame(Rect{0, 0, 320, 44}, "StationCell", true);
    BrowseScreen::StyleCell(*cell);
    cell->setAnalyticEvent(kEventFavoriteCities);
    auto city = Geo()->GetCurrentLocationCity();
    if (city) cell->setStationInfo(std::dynamic_pointer_cast<radio::CStationInfo>(city->GetStationAtIndex(row)));
    return cell;
}

void CLocationTableViewController::didSelectRowAtIndexPath(TableView&, IndexPath indexPath) {
    // Stored before the tests, even when negative, which is why OnStationsForCity() checks the
    // sign before using it as an index.
    currentCity_ = indexPath.row;
    if (indexPath.row < 0) return;
    if (indexPath.section != CitySection()) {
        auto city = Geo()->GetCurrentLocationCity();
        auto station = city ? std::dynamic_pointer_cast<radio::CStationInfo>(city->GetStationAtIndex(unsigned(indexPath.row)))
                            : nullptr;
        // Covers a missing city, a missing entry and an entry that is not a CStationInfo; the tap
        // then does nothing.
        if (!station) return;
        radio::Analytics::shared().event(BrowseScreen::kEventStationChange);
        if (auto* app = App()) app->ShowPlayerForStation(station);
        return;
    }
    auto city = Geo()->GetCityAtIndex(unsigned(indexPath.row));
    if (!city) return;
    // Made at the first city tap and kept; a later tap loads its city into the same screen before
    // pushing it again.
    if (!stationTableViewController_) stationTableViewController_ = CStationTableViewController::Create();
    stationTableViewController_->GetStationsForCity(city);
    if (auto* nav = navigationController()) nav->pushViewController(stationTableViewController_, true);
}

void CLocationTableViewController::viewDidAppear(bool animated) {
    platform::ui::ViewController::viewDidAppear(animated);
    platform::ui::Application::sharedApplication().beginReceivingRemoteControlEvents();
    // Remote-control events go to the first responder, so asking the application for them is not
    // enough; canBecomeFirstResponder() has to return true for this call to succeed.
    becomeFirstResponder();
}

void CLocationTableViewController::remoteControlReceivedWithEvent(const platform::ui::Event& event) { BrowseScreen::RemoteControl(event); }

}  // namespace player
