/*
 * Shows the listening history as either stations or songs, with selectedIndex_ deciding which: 0
 * means stations, anything else songs. Row counts, heights, cells, taps and clearing all branch on
 * it, while the entries themselves stay in the two history managers. A tapped station opens the
 * player; a song's accessory button opens a sheet whose answer comes back to the ActionSheet
 * overload of clickedButtonAtIndex. Clearing first asks through an alert, answered in the
 * AlertView overload.
 */
#include "player/CHistoryTableViewController.h"

#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "player/BrowseScreen.h"
#include "player/CStationTableCell.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/Analytics.h"
#include "radio/CEventMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CSong.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"

namespace player {

using namespace platform::ui;

namespace {
// These titles are both the button labels and the keys by which the handlers recognise a choice,
// so the sheet and its handler must use the same constants.
constexpr const char* kHistoryFindInStore = "Find on iTunes";
constexpr const char* kHistoryFindOnMusicSite = "Find on Tavio! Music";
constexpr const char* kRememberSong = "Remember This Song";
constexpr const char* kClearTitle = "Clear History";
}  // namespace

std::shared_ptr<CHistoryTableViewController> CHistoryTableViewController::Create() {
    auto screen = std::make_shared<CHistoryTableViewController>();
    screen->init();
    return screen;
}

void CHistoryTableViewController::init() {
    setTitle("History");
    // No row has been chosen yet; -1 cannot be mistaken for a real row.
    didSelectIndex_ = -1;
    BrowseScreen::Observe(*this, radio::kPlayerViewRemovedEvent, &CHistoryTableViewController::OnPlayerViewRemoved);
}

CHistoryTableViewController::~CHistoryTableViewController() { radio::CEventMgr::Unregister(this); }

void CHistoryTableViewController::viewDidLoad() {
    tableView()->setBackgroundColor(Color::whiteColor());
    // The callbacks of this control and of the clear button capture a bare this, so they may run
    // only while the screen exists.
    segmentedControl_ = BrowseScreen::MakeStationsSongsControl(*this, [this] { OnSegmentIndexChanged(); });
    clearButton_ = BrowseScreen::ImageBarButton(this, "b_clear.png", "Clear", [this] { OnClearButtonPressed(); });
    BrowseScreen::TintNavigationBar(*this);
}

void CHistoryTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    navigationItem()->setLeftBarButtonItem(radio::CHistoryMgr::Instance()->GetStationCount() > 0 ? clearButton_
                                                                                                 : nullptr);
    tableView()->reloadData();
    BrowseScreen::UpdateNowPlayingButton(*this);
}

void CHistoryTableViewController::didReceiveMemoryWarning() {
    BrowseScreen::TraceMemoryWarning("CHistoryTableViewController");
}

void CHistoryTableViewController::OnPlayerViewRemoved() { BrowseScreen::UpdateNowPlayingButton(*this); }

// Counts the entries of the list now showing. The table's row count, the clear button and the
// clear question all rely on it, so they agree on what is empty.
unsigned CHistoryTableViewController::EntryCount() const {
    return selectedIndex_ == 0 ? radio::CHistoryMgr::Instance()->GetStationCount()
                               : radio::CHistorySongsMgr::Instance()->GetSongCount();
}

void CHistoryTableViewController::UpdateClearButton() {
    navigationItem()->setLeftBarButtonItem(EntryCount() > 0 ? clearButton_ : nullptr);
}

void CHistoryTableViewController::OnSegmentIndexChanged() {
    // The new index must be stored first, since the button update and the reload below both read
    // selectedIndex_.
    if (segmentedControl_) selectedIndex_ = segmentedControl_->selectedSegmentIndex();
    UpdateClearButton();
    tableView()->reloadData();
}

// The history supplies only a station id, and the guide service turns it into the station. With 3
// entries, rows 0 to 2 are looked up, while row 3 or a negative row gives null.
std::shared_ptr<radio::CStationInfo> CHistoryTableViewController::StationAtRow(int row) const {
    auto history = radio::CHistoryMgr::Instance();
    if (row < 0 || unsigned(row) >= history->GetStationCount()) return nullptr;
    return radio::CStationGuideService::Instance()->GetStationForID(history->GetStationIDAtIndex(unsigned(row)));
}

int CHistoryTableViewController::numberOfRowsInSection(TableView&, int) { return int(EntryCount()); }

std::optional<double> CHistoryTableViewController::heightForRowAtIndexPath(TableView&, IndexPath) {
    return selectedIndex_ == 0 ? BrowseScreen::kStationRowHeight : BrowseScreen::kSongRowHeight;
}

std::shared_ptr<TableViewCell> CHistoryTableViewController::cellForRowAtIndexPath(TableView& table,
                                                                                  IndexPath indexPath) {
    if (selectedIndex_ != 0) {
        // A negative row is raised to 0 before the cast, because unsigned(-1) would become a huge
        // index.
        auto song = radio::CHistorySongsMgr::Instance()->GetSongAtIndex(unsigned(std::max(indexPath.row, 0)));
        return BrowseScreen::SongCell(table, song.get());
    }
    auto cell = std::dynamic_pointer_cast<CStationTableCell>(table.dequeueReusableCellWithIdentifier("StationCell"));
    if (!cell) cell = CStationTableCell::InitWithFrame(Rect{0, 0, 320, 44}, "StationCell", true);
    BrowseScreen::StyleCell(*cell);
    cell->setAnalyticEvent(kEventFavoriteHistory);
    // The directory's entry already carries the name the guide gave it.
    cell->setStationInfo(StationAtRow(indexPath.row));
    return cell;
}

void CHistoryTableViewController::didSelectRowAtIndexPath(TableView&, IndexPath indexPath) {
    // Song rows do nothing on a plain tap; their actions hang on the accessory button.
    if (selectedIndex_ != 0) return;
    auto station = StationAtRow(indexPath.row);
    if (!station) return;
    radio::Analytics::shared().event(BrowseScreen::kEventStationChange);
    if (auto* app = StationPlayerAppDelegate::Player()) app->ShowPlayerForStation(station);
}

void CHistoryTableViewController::accessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath indexPath) {
    if (selectedIndex_ == 0 || indexPath.row < 0) return;
    auto song = radio::CHistorySongsMgr::Instance()->GetSongAtIndex(unsigned(indexPath.row));
    if (!song) return;
    // Shared ownership keeps the song alive until the sheet is answered, whatever happens to the
    // history list in the meantime.
    song_ = song;
    didSelectIndex_ = indexPath.row;
    std::vector<std::string> buttons;
    // The store button is offered only for a song with a purchase link, so the buttons after it do
    // not have a fixed index.
    if (BrowseScreen::HasPurchaseURL(*song)) buttons.push_back(kHistoryFindInStore);
    buttons.push_back(kHistoryFindOnMusicSite);
    buttons.push_back(kRememberSong);
    // Only one sheet is tracked in sheet_, so one still on screen is closed, without animation,
    // before it is replaced.
    if (sheet_ && sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(-1, false);
    sheet_ = BrowseScreen::ShowSheet("", std::static_pointer_cast<CHistoryTableViewController>(shared_from_this()),
                                     std::move(buttons));
}

void CHistoryTableViewController::clickedButtonAtIndex(ActionSheet& sheet, int index) {
    // Matches by title because positions shift: "Remember This Song" is the third button listed
    // when the store button is present and the second when it is not.
    const std::string button = sheet.buttonTitleAtIndex(index);
    if (button == kHistoryFindInStore) {
        auto song = radio::CHistorySongsMgr::Instance()->GetSongAtIndex(unsigned(std::max(didSelectIndex_, 0)));
        if (song) BrowseScreen::FindInStore(*song);
    } else if (button == kHistoryFindOnMusicSite) {
        if (song_) toLinkUrl_ = BrowseScreen::FindOnMusicSite(*song_, {kEventFindArtist, kEventFindArtistHistory});
    } else if (button == kRememberSong) {
        if (!song_) return;
        radio::Analytics::shared().event(kEventSongFavorite);
        radio::Analytics::shared().event(kEventSongFavoriteFromHistory);
        auto favorites = radio::CFavoriteSongsMgr::Instance();
        // The count is read before the song is added: with 4 favourites stored, the song gets
        // order number 4. Bookmarking first could change the count and so the number.
        song_->setOrderNumber(favorites->GetSongCount());
        favorites->BookmarkThisSong(song_);
    }
}

void CHistoryTableViewController::OnClearButtonPressed() {
    // With an empty list there is nothing to confirm, so no alert appears.
    if (EntryCount() == 0) return;
    const char* message = selectedIndex_ == 0 ? "Are you sure you want to clear station history?"
                                              : "Are you sure you want to clear song history?";
    BrowseScreen::ShowAlert(kClearTitle, message,
                            std::static_pointer_cast<CHistoryTableViewController>(shared_from_this()), "No", {"Yes"});
}

void CHistoryTableViewController::clickedButtonAtIndex(AlertView& alert, int index) {
    // Index 1 is "Yes". The title test lets only the clear question through, so another alert
    // answered with index 1 cannot erase the history.
    if (index != 1 || alert.title() != kClearTitle) return;
    // Only the list of the selected segment is erased; the other keeps its entries.
    if (selectedIndex_ == 0)
        radio::CHistoryMgr::Instance()->clearStationHistory();
    else
        radio::CHistorySongsMgr::Instance()->RemoveAllSong();
    tableView()->reloadData();
    // The list showing has just been emptied, so the button goes without another count.
    navigationItem()->setLeftBarButtonItem(nullptr);
}

void CHistoryTableViewController::viewDidAppear(bool animated) {
    platform::ui::TableViewController::viewDidAppear(animated);
    platform::ui::Application::sharedApplication().beginReceivingRemoteControlEvents();
    // Remote-control events reach the first responder, and from there
    // remoteControlReceivedWithEvent hands them to the handler in BrowseScreen.
    becomeFirstResponder();
}

void CHistoryTableViewController::remoteControlReceivedWithEvent(const platform::ui::Event& event) { BrowseScreen::RemoteControl(event); }

}  // namespace player
