/*
 * Lists the stations of one genre or one city, with tableMode_ deciding which of the two held
 * objects the table reads. A Get call stores the object and either reloads from it or shows the
 * loading view and sends a request. The completion event then leads back to a handler that reloads
 * the table and hides the loading view. A failure leads to an alert whose answer can start the
 * same Get call again. The stations stay in the genre or city object, so this class keeps no list
 * of its own.
 */
#include "player/CStationTableViewController.h"

#include "platform/ui/Application.h"
#include "platform/ui/Color.h"
#include "platform/ui/TableView.h"
#include "player/BrowseScreen.h"
#include "player/CStationTableCell.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/Analytics.h"
#include "radio/CCityInfo.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreInfo.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"

namespace player {

using namespace platform::ui;

std::shared_ptr<CStationTableViewController> CStationTableViewController::Create() {
    auto screen = std::make_shared<CStationTableViewController>();
    // Registration is a separate step because OnStationsFetchFailed uses shared_from_this(), which
    // works only once a shared_ptr owns the object.
    screen->init();
    return screen;
}

void CStationTableViewController::init() {
    BrowseScreen::Observe(*this, radio::kStationsByGenreCompleteEvent, &CStationTableViewController::OnStationsForGenre);
    BrowseScreen::Observe(*this, radio::kStationsByCityCompleteEvent, &CStationTableViewController::OnStationsForCity);
    BrowseScreen::Observe(*this, radio::kPlayerViewRemovedEvent, &CStationTableViewController::OnPlayerViewRemoved);
    // Both failures share one handler; a retry later tells them apart by tableMode_.
    for (const char* event : {radio::kStationsByGenreFailedEvent, radio::kStationsByCityFailedEvent})
        BrowseScreen::ObserveFailure(*this, event, &CStationTableViewController::OnStationsFetchFailed);
    tableMode_ = kModeGenre;
}

// The event manager must forget this object before it goes, or a later event could call into a
// destroyed screen.
CStationTableViewController::~CStationTableViewController() { radio::CEventMgr::Unregister(this); }

void CStationTableViewController::viewDidLoad() {
    tableView()->setBackgroundColor(Color::whiteColor());
}

void CStationTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    // Rows are filled again on each return, so a star changed on another screen shows its present
    // state.
    tableView()->reloadData();
    BrowseScreen::UpdateNowPlayingButton(*this);
}

void CStationTableViewController::didReceiveMemoryWarning() {
    BrowseScreen::TraceMemoryWarning("CStationTableViewController");
}

void CStationTableViewController::OnPlayerViewRemoved() { BrowseScreen::UpdateNowPlayingButton(*this); }

// The station count alone decides whether to ask the service: a genre holding 12 stations is shown
// at once, one holding 0 is requested. A genre that really has none is therefore requested on each
// visit. Null is ignored and leaves the current list and mode in place.
void CStationTableViewController::GetStationsForGenre(std::shared_ptr<radio::CGenreInfo> genre) {
    if (!genre) return;
    // Mode and genre are set before any reload, because the table callbacks read both.
    tableMode_ = kModeGenre;
    genreInfo_ = std::move(genre);
    setTitle(genreInfo_->genreName());
    if (genreInfo_->GetStationCount() < 1) {
        if (auto* app = StationPlayerAppDelegate::Player()) app->ShowLoadingView();
        // Paired with Unprepare() in OnStationsForGenre, and called before the request goes out.
        genreInfo_->Prepare();
        radio::CStationGuideService::Instance()->GetStationsForGenre(*genreInfo_, "tavio", 1, kGenrePageSize);
    } else {
        tableView()->reloadData();
    }
}

// Works like GetStationsForGenre with the city as the source, but asks for a page of 30 instead of
// 300.
void CStationTableViewController::GetStationsForCity(std::shared_ptr<radio::CCityInfo> city) {
    if (!city) return;
    tableMode_ = kModeCity;
    cityInfo_ = std::move(city);
    setTitle(cityInfo_->locationName());
    if (cityInfo_->GetStationCount() > 0) {
        tableView()->reloadData();
    } else {
        if (auto* app = StationPlayerAppDelegate::Player()) app->ShowLoadingView();
        cityInfo_->Prepare();
        radio::CStationGuideService::Instance()->GetStationsForCity(*cityInfo_, "orvik", 1, kCityPageSize);
    }
}

void CStationTableViewController::OnStationsForGenre() {
    // The event brings no genre with it, so the one held now is taken as answered. The null test
    // covers an event that arrives before this screen was given a genre.
    if (genreInfo_) genreInfo_->Unprepare();
    tableView()->reloadData();
    if (auto* app = StationPlayerAppDelegate::Player()) app->HideLoadingView();
}

void CStationTableViewController::OnStationsForCity() {
    if (cityInfo_) cityInfo_->Unprepare();
    tableView()->reloadData();
    if (auto* app = StationPlayerAppDelegate::Player()) app->HideLoadingView();
}

void CStationTableViewController::OnStationsFetchFailed(const std::optional<platform::Error>& error) {
    BrowseScreen::ListRequestFailed(error, "Error retrieving station listing.  Please try again later.",
                                    std::static_pointer_cast<CStationTableViewController>(shared_from_this()), "NO",
                                    {"YES"});
}

void CStationTableViewController::clickedButtonAtIndex(AlertView&, int index) {
    // Index 1 is the retry; any other button leaves the screen as it is.
    if (index != 1) return;
    if (tableMode_ == kModeGenre) {
        if (!genreInfo_) return;
        // Emptying the genre brings its count to 0, which makes GetStationsForGenre send a
        // request. With stations still in it, the call would only reload the table.
        genreInfo_->removeAllStations();
        GetStationsForGenre(genreInfo_);
    } else {
        // No null test is needed here, since GetStationsForCity returns on null. A city that
        // already holds stations is reloaded without a request.
        GetStationsForCity(cityInfo_);
    }
}

int CStationTableViewController::numberOfRowsInSection(TableView&, int) {
    if (tableMode_ == kModeGenre) return genreInfo_ ? int(genreInfo_->GetStationCount()) : 0;
    return cityInfo_ ? int(cityInfo_->GetStationCount()) : 0;
}

std::shared_ptr<radio::CStationInfo> CStationTableViewController::StationAtRow(int row) const {
    // Must come before the casts below: as unsigned, row -1 would turn into 4294967295.
    if (row < 0) return nullptr;
    std::shared_ptr<radio::CBaseStationInfo> info;
    if (tableMode_ == kModeGenre && genreInfo_) info = genreInfo_->GetStationAtIndex(unsigned(row));
    if (tableMode_ == kModeCity && cityInfo_) info = cityInfo_->GetStationAtIndex(unsigned(row));
    // Gives null for a missing entry and also for one that is not a CStationInfo. Both callers
    // accept null: the cell ignores it and a tap does nothing.
    return std::dynamic_pointer_cast<radio::CStationInfo>(info);
}

std::shared_ptr<TableViewCell> CStationTableViewController::cellForRowAtIndexPath(TableView& table,
                                                                                  IndexPath indexPath) {
    // The cast gives null both when no cell is waiting for reuse and when the cell is of another
    // type; either way a new one is made.
    auto cell = std::dynamic_pointer_cast<CStationTableCell>(table.dequeueReusableCellWithIdentifier("StationCell"));
    if (!cell) cell = CStationTableCell::InitWithFrame(Rect{0, 0, 320, 44}, "StationCell", true);
    BrowseScreen::StyleCell(*cell);
    // Set on each use, because a reused cell may still carry the other mode's event: 67 for a
    // genre, 69 for a city.
    cell->setAnalyticEvent(tableMode_ == kModeGenre ? kEventFavoriteGenre : kEventFavoriteCities);
    cell->setStationInfo(StationAtRow(indexPath.row));
    return cell;
}

void CStationTableViewController::didSelectRowAtIndexPath(TableView&, IndexPath indexPath) {
    auto station = StationAtRow(indexPath.row);
    // Returning first keeps a row without a station from being counted as a station change.
    if (!station) return;
    radio::Analytics::shared().event(BrowseScreen::kEventStationChange);
    if (auto* app = StationPlayerAppDelegate::Player()) app->ShowPlayerForStation(station);
}

void CStationTableViewController::viewDidAppear(bool animated) {
    platform::ui::TableViewController::viewDidAppear(animated);
    platform::ui::Application::sharedApplication().beginReceivingRemoteControlEvents();
    // Remote-control events go to the first responder, so asking for them is not enough. This
    // waits until the view has appeared, since a view outside the window can't take that role.
    becomeFirstResponder();
}

void CStationTableViewController::remoteControlReceivedWithEvent(const platform::ui::Event& event) { BrowseScreen::RemoteControl(event); }

}  // namespace player
