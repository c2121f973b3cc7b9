/*
 * Shows the guide's genres in two sections and leads from a genre to its stations. Loading the
 * view sends the genre request; the answer comes back through the events registered in init(),
 * where success re-sorts and reloads the table and failure can lead to a retry. The genre list
 * stays in the guide service, so row counts, cell texts and taps ask it afresh through the same
 * section arithmetic. Loading may also open the player, for a launch link or for the default
 * station.
 */
#include "player/CGenreTableViewController.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "player/BrowseScreen.h"
#include "player/CGenreTableCell.h"
#include "player/CStationTableViewController.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreGuideService.h"
#include "radio/CGenreInfo.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/DefaultStationMgr.h"
#include "radio/RadioEvents.h"

namespace player {

using namespace platform::ui;

namespace {

int GenreCount() { return int(radio::CGenreGuideService::Instance()->GetGenreCount()); }

// The rows of each section for `count` genres: never negative.
int RowsInSection(int count, int section) {
    // Twelve genres give 10 and 2 rows; a single genre makes last 1, so the sections get 0 and 1;
    // an empty list gives 0 and 0.
    const int last = std::min(count, CGenreTableViewController::kLastGenres);
    return section == 0 ? count - last : last;
}

}  // namespace

std::shared_ptr<CGenreTableViewController> CGenreTableViewController::Create() {
    auto screen = std::make_shared<CGenreTableViewController>();
    screen->init();
    return screen;
}

// Runs after make_shared has taken ownership, so shared_from_this() already works here, which it
// would not in the constructor.
void CGenreTableViewController::init() {
    setTitle("Stations");
    BrowseScreen::Observe(*this, radio::kGenresByDistributionCompleteEvent,
                          &CGenreTableViewController::OnGenresByDistribution);
    BrowseScreen::ObserveFailure(*this, radio::kGenresByDistributionFailedEvent,
                                 &CGenreTableViewController::OnGenresByDistributionFailed);
    BrowseScreen::Observe(*this, radio::kPlayerViewRemovedEvent, &CGenreTableViewController::OnPlayerViewRemoved);
}

// Ends the registrations made under this pointer, so that no event is delivered to a destroyed
// screen.
CGenreTableViewController::~CGenreTableViewController() { radio::CEventMgr::Unregister(this); }

void CGenreTableViewController::viewDidLoad() {
    BrowseScreen::TintNavigationBar(*this);
    // Sent before the early returns below, so the genres are requested even when a link or the
    // default station opens the player.
    radio::CGenreGuideService::Instance()->GetGenresByDistribution("tavio");
    // A station link the application was started with wins over the default station.
    auto* player = StationPlayerAppDelegate::Player();
    if (player && player->OpenLaunchURL()) return;
    // The default station starts by itself when the application starts.
    if (!platform::UserDefaults::standard().boolForKey("Default_Station")) return;
    const int id = radio::DefaultStationMgr::shard()->SelectStationId();
    // An id of 0 means there is nothing to start. A nonzero id can still fail the lookup, so the
    // station is tested as well.
    if (id == 0) return;
    auto station = radio::CStationGuideService::Instance()->GetStationForID(unsigned(id));
    auto* app = StationPlayerAppDelegate::Player();
    if (station && app) app->ShowPlayerForStation(station);
}

void CGenreTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    tableView()->reloadData();
    BrowseScreen::UpdateNowPlayingButton(*this);
}

void CGenreTableViewController::didReceiveMemoryWarning() {
    BrowseScreen::TraceMemoryWarning("CGenreTableViewController");
}

void CGenreTableViewController::OnPlayerViewRemoved() { BrowseScreen::UpdateNowPlayingButton(*this); }

void CGenreTableViewController::OnGenresByDistribution() {
    // Must come before the reload: rows are split by position, and the last two entries of the
    // list go to the second section, so the order decides which genres land there.
    radio::CGenreGuideService::Instance()->ReSort();
    tableView()->reloadData();
    if (auto* app = StationPlayerAppDelegate::Player()) app->HideLoadingView();
}

// The screen passes itself as the alert's delegate, so the user's answer arrives in
// clickedButtonAtIndex below.
void CGenreTableViewController::OnGenresByDistributionFailed(const std::optional<platform::Error>& error) {
    BrowseScreen::ListRequestFailed(error, "Error retrieving genre listing.  Please try another menu.",
                                    std::static_pointer_cast<CGenreTableViewController>(shared_from_this()), "NO",
                                    {"Yes"});
}

void CGenreTableViewController::clickedButtonAtIndex(AlertView&, int index) {
    // Index 1 is "Yes", the first button after the cancel button "NO"; any other answer leaves the
    // list as it is.
    if (index != 1) return;
    // Raised before the request goes out, so that the hide in OnGenresByDistribution comes after
    // it.
    if (auto* app = StationPlayerAppDelegate::Player()) app->ShowLoadingView();
    radio::CGenreGuideService::Instance()->GetGenresByDistribution("tavio");
}

std::optional<std::string> CGenreTableViewController::titleForHeaderInSection(TableView&, int section) {
    return section == 0 ? "Genres" : "ALL Stations";
}

int CGenreTableViewController::numberOfRowsInSection(TableView&, int section) {
    return RowsInSection(GenreCount(), section);
}

std::shared_ptr<radio::CGenreInfo> CGenreTableViewController::GenreAt(IndexPath indexPath) const {
    const int count = GenreCount();
    if (indexPath.row < 0 || indexPath.row >= RowsInSection(count, indexPath.section)) return nullptr;
    // Turns a section and row into a position in the one sorted list. With 12 genres, section 1
    // row 1 becomes 10 + 1 = 11, the last entry. The range test above keeps section 0 from running
    // into the entries of section 1.
    const int index = indexPath.section == 0 ? indexPath.row : RowsInSection(count, 0) + indexPath.row;
    return radio::CGenreGuideService::Instance()->GetGenreAtIndex(unsigned(index));
}

std::shared_ptr<TableViewCell> CGenreTableViewController::cellForRowAtIndexPath(TableView& table,
                                                                                IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<CGenreTableCell>(table.dequeueReusableCellWithIdentifier("GenreCell"));
    // The cast also yields null when the table has no cell to reuse, so a new one is made in
    // either case.
    if (!cell) cell = CGenreTableCell::InitWithFrame(Rect{0, 0, 320, 44}, "GenreCell", true);
    BrowseScreen::StyleCell(*cell);
    auto genre = GenreAt(indexPath);
    // A reused cell still carries its former name, so the text is set even when there is no genre.
    cell->genreNameLabel()->setText(genre ? genre->genreName() : std::string());
    return cell;
}

void CGenreTableViewController::didSelectRowAtIndexPath(TableView&, IndexPath indexPath) {
    auto genre = GenreAt(indexPath);
    if (!genre) return;
    if (!stationTableViewController_) stationTableViewController_ = CStationTableViewController::Create();
    // The station screen is shared by all genres, so it is given the new genre before it is
    // pushed.
    stationTableViewController_->GetStationsForGenre(genre);
    if (auto* nav = navigationController()) nav->pushViewController(stationTableViewController_, true);
}

void CGenreTableViewController::viewDidAppear(bool animated) {
    platform::ui::TableViewController::viewDidAppear(animated);
    platform::ui::Application::sharedApplication().beginReceivingRemoteControlEvents();
    // Remote-control events go to the first responder, so the screen claims that role each time it
    // appears.
    becomeFirstResponder();
}

void CGenreTableViewController::remoteControlReceivedWithEvent(const platform::ui::Event& event) { BrowseScreen::RemoteControl(event); }

}  // namespace player
