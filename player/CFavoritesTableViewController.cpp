/*
 * Shows the favourite stations or the favourite songs in one table, switched by the segmented
 * control. selectedIndex_ decides which list is meant, and the row count, cells, deletion, moving
 * and taps all branch on it; the lists themselves live in the two favourites managers and are read
 * afresh each time. A detail button stores the row's station or song in members and opens an
 * action sheet, and the sheet's answer then acts on those members. Some answers open a further
 * sheet, which is posted to the run loop. Order changes are written to the database after a move
 * and again when the screen disappears.
 */
#include "player/CFavoritesTableViewController.h"

#include "platform/ui/Application.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "player/BrowseScreen.h"
#include "player/Sharing.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/Analytics.h"
#include "radio/CEventMgr.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/DefaultStationMgr.h"
#include "radio/RadioEvents.h"

namespace player {

using namespace platform::ui;

namespace {

// These titles are both the button labels and the keys that clickedButtonAtIndex compares, so a
// label is changed here and nowhere else.
constexpr const char* kFindInStore = "Find on iTunes";
constexpr const char* kFindOnMusicSite = "Find on Tavio! Music";
constexpr const char* kShareStation = "Share This Station";
constexpr const char* kSetDefault = "Set as Default Station";
constexpr const char* kSharePlaza = "Share on Plaza";
constexpr const char* kShareWarbler = "Share on Warbler";

}  // namespace

// Construction takes two steps because init registers through shared_from_this, which works only
// once a shared_ptr owns the screen.
std::shared_ptr<CFavoritesTableViewController> CFavoritesTableViewController::Create() {
    auto screen = std::make_shared<CFavoritesTableViewController>();
    screen->init();
    return screen;
}

void CFavoritesTableViewController::init() {
    setTitle("Favorites");
    // -1 means that no song's detail button has been touched yet.
    didSelectIndex_ = -1;
    BrowseScreen::Observe(*this, radio::kPlayerViewRemovedEvent, &CFavoritesTableViewController::OnPlayerViewRemoved);
}

// The bus knows the handler by this pointer, so the registration must end with the object.
CFavoritesTableViewController::~CFavoritesTableViewController() { radio::CEventMgr::Unregister(this); }

void CFavoritesTableViewController::viewDidLoad() {
    tableView()->setBackgroundColor(Color::whiteColor());
    segmentedControl_ = BrowseScreen::MakeStationsSongsControl(*this, [this] { OnSegmentIndexChanged(); });
    // Edit and Done are both built once and kept; the editing methods swap them in the same left
    // slot.
    edit_ = BrowseScreen::ImageBarButton(this, "b_edit.png", "Edit", [this] { OnEditButtonPressed(); });
    done_ = BrowseScreen::ImageBarButton(this, "b_done.png", "Done", [this] { OnDoneButtonPressed(); });
    BrowseScreen::TintNavigationBar(*this);
    UpdateEditButton();
}

void CFavoritesTableViewController::viewDidUnload() {
    // The switch lies over the navigation bar, not in this screen's own view, so it has to be
    // taken off by hand. Otherwise the next viewDidLoad would add a second one on top of it.
    if (segmentedControl_) segmentedControl_->removeFromSuperview();
    segmentedControl_.reset();
}

void CFavoritesTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    // Favourites may have been added or removed while another screen was showing, so the button
    // and the rows are both refreshed.
    UpdateEditButton();
    tableView()->reloadData();
    BrowseScreen::UpdateNowPlayingButton(*this);
}

// Leaving the tab ends editing and stores the order of both lists.
void CFavoritesTableViewController::viewWillDisappear(bool animated) {
    // Editing ends before the lists are stored, so the screen comes back with the table out of
    // edit mode.
    if (tableView()->isEditing()) OnDoneButtonPressed();
    auto favorites = radio::CFavoriteMgr::Instance();
    auto guide = radio::CStationGuideService::Instance();
    for (unsigned i = 0; i < favorites->GetStationCount(); ++i) {
        // The manager keeps station IDs only; the guide turns each into a station. An ID the guide
        // cannot resolve is skipped and its stored entry is left as it was.
        if (auto station = guide->GetStationForID(favorites->GetStationIDAtIndex(i)))
            favorites->UpdateStationInfoInDB(*station);
    }
    auto songs = radio::CFavoriteSongsMgr::Instance();
    for (unsigned i = 0; i < songs->GetSongCount(); ++i) {
        if (auto song = songs->GetSongAtIndex(i)) songs->UpdateSongOrderNumInDB(*song);
    }
}

void CFavoritesTableViewController::didReceiveMemoryWarning() {
    BrowseScreen::TraceMemoryWarning("CFavoritesTableViewController");
}

void CFavoritesTableViewController::OnPlayerViewRemoved() { BrowseScreen::UpdateNowPlayingButton(*this); }

// Segment 0 is the stations and any other value the songs. The row count and the bounds checks for
// deleting and moving rely on this, so they follow the visible list.
unsigned CFavoritesTableViewController::EntryCount() const {
    return selectedIndex_ == 0 ? radio::CFavoriteMgr::Instance()->GetStationCount()
                               : radio::CFavoriteSongsMgr::Instance()->GetSongCount();
}

void CFavoritesTableViewController::UpdateEditButton() {
    // An empty list has nothing to edit, and a null item clears the slot.
    navigationItem()->setLeftBarButtonItem(EntryCount() > 0 ? edit_ : nullptr);
}

void CFavoritesTableViewController::OnEditButtonPressed() {
    tableView()->setEditing(true, true);
    navigationItem()->setLeftBarButtonItem(done_);
}

void CFavoritesTableViewController::OnDoneButtonPressed() {
    tableView()->setEditing(false, true);
    navigationItem()->setLeftBarButtonItem(edit_);
}

// Editing stops first, while the table still shows the old list. selectedIndex_ must change before
// the reload and UpdateEditButton, because both read the new list through it; the last call also
// removes the Edit button again if that list is empty.
void CFavoritesTableViewController::OnSegmentIndexChanged() {
    tableView()->setEditing(false, true);
    navigationItem()->setLeftBarButtonItem(edit_);
    if (segmentedControl_) selectedIndex_ = segmentedControl_->selectedSegmentIndex();
    tableView()->reloadData();
    UpdateEditButton();
}

// Null has two causes, a row outside the list or an ID the guide does not know, and callers treat
// them alike. The sign is tested before the cast, since -1 as unsigned would be a huge index.
std::shared_ptr<radio::CStationInfo> CFavoritesTableViewController::StationAtRow(int row) const {
    auto favorites = radio::CFavoriteMgr::Instance();
    if (row < 0 || unsigned(row) >= favorites->GetStationCount()) return nullptr;
    return radio::CStationGuideService::Instance()->GetStationForID(favorites->GetStationIDAtIndex(unsigned(row)));
}

int CFavoritesTableViewController::numberOfRowsInSection(TableView&, int) { return int(EntryCount()); }

std::optional<double> CFavoritesTableViewController::heightForRowAtIndexPath(TableView&, IndexPath) {
    return selectedIndex_ == 0 ? BrowseScreen::kStationRowHeight : BrowseScreen::kSongRowHeight;
}

std::shared_ptr<TableViewCell> CFavoritesTableViewController::cellForRowAtIndexPath(TableView& table,
                                                                                    IndexPath indexPath) {
    if (selectedIndex_ != 0) {
        // A negative row is raised to 0 so that the cast cannot wrap. A null song is passed on as
        // a null pointer, which SongCell accepts in place of a reference.
        auto song = radio::CFavoriteSongsMgr::Instance()->GetSongAtIndex(unsigned(std::max(indexPath.row, 0)));
        return BrowseScreen::SongCell(table, song.get());
    }
    // Cells that scrolled away are reused under this identifier; a new one is made only when none
    // is waiting.
    auto cell = table.dequeueReusableCellWithIdentifier("StationCell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "StationCell");
    BrowseScreen::StyleCell(*cell);
    cell->setAccessoryType(TableViewCellAccessoryType::DetailDisclosureButton);
    cell->textLabel()->setFont(Font::boldSystemFontOfSize(19));
    cell->textLabel()->setTextColor(Color::blackColor());
    cell->textLabel()->setHighlightedTextColor(Color::grayColor());
    cell->detailTextLabel()->setFont(Font::systemFontOfSize(11));
    cell->detailTextLabel()->setTextColor(Color::blackColor());
    cell->detailTextLabel()->setHighlightedTextColor(Color::grayColor());
    // A reused cell still carries the text of its former row. Clearing it first leaves the row
    // blank when the station or its name cannot be found.
    cell->textLabel()->setText("");
    cell->detailTextLabel()->setText("");
    if (auto station = StationAtRow(indexPath.row)) {
        auto name = radio::CStationGuideService::Instance()->GetStationInfoName(station->stationID());
        // The name may be absent or the literal text "(null)"; both count as no name, and the
        // slogan is then left out too.
        if (name && *name != "(null)") {
            cell->textLabel()->setText(*name);
            cell->detailTextLabel()->setText(station->slogan());
        }
    }
    return cell;
}

bool CFavoritesTableViewController::commitEditingStyle(TableView& table, TableViewCellEditingStyle style,
                                                       IndexPath indexPath) {
    // True is also the answer for requests that change nothing: another editing style or a row
    // outside the list.
    if (style != TableViewCellEditingStyle::Delete || indexPath.row < 0 ||
        unsigned(indexPath.row) >= EntryCount())
        return true;
    // The entry leaves the manager before the row leaves the table, because the table checks its
    // new row count against numberOfRowsInSection, which reads the manager.
    if (selectedIndex_ == 0)
        radio::CFavoriteMgr::Instance()->RemoveStationAtIndex(unsigned(indexPath.row));
    else
        radio::CFavoriteSongsMgr::Instance()->RemoveSongAtIndex(unsigned(indexPath.row));
    table.deleteRowsAtIndexPaths({indexPath}, TableViewRowAnimation::Top);
    // With the last row gone, the left button goes as well, whichever of the two it was.
    if (EntryCount() == 0) navigationItem()->setLeftBarButtonItem(nullptr);
    return true;
}

// The rows whose place changed are stored at once (as leaving the tab
// stores them all): a player that ends on this tab keeps the new order.
bool CFavoritesTableViewController::moveRowAtIndexPath(TableView&, IndexPath from, IndexPath to) {
    if (from.row < 0 || to.row < 0 || unsigned(from.row) >= EntryCount() || unsigned(to.row) >= EntryCount())
        return true;
    // A move shifts every row between its two ends and none outside. Moving row 4 to row 1 gives
    // first 1 and last 4, so rows 1 to 4 are stored and rows 0 and 5 are not touched.
    const unsigned first = unsigned(std::min(from.row, to.row)), last = unsigned(std::max(from.row, to.row));
    if (selectedIndex_ == 0) {
        auto favorites = radio::CFavoriteMgr::Instance();
        // The destination comes first and the source second. The loop below reads the IDs after
        // the move, so it must follow this call.
        favorites->InsertStationToIndex_fromIndex(unsigned(to.row), unsigned(from.row));
        auto guide = radio::CStationGuideService::Instance();
        for (unsigned i = first; i <= last; ++i)
            if (auto station = guide->GetStationForID(favorites->GetStationIDAtIndex(i)))
                favorites->UpdateStationInfoInDB(*station);
    } else {
        auto songs = radio::CFavoriteSongsMgr::Instance();
        // Same argument order as for stations: destination, then source.
        songs->InsertSongToIndex(unsigned(to.row), unsigned(from.row));
        for (unsigned i = first; i <= last; ++i)
            if (auto song = songs->GetSongAtIndex(i)) songs->UpdateSongOrderNumInDB(*song);
    }
    return true;
}

void CFavoritesTableViewController::didSelectRowAtIndexPath(TableView&, IndexPath indexPath) {
    // Touching a song row does nothing; a song's actions are reached through its detail button.
    if (selectedIndex_ != 0) return;
    auto station = StationAtRow(indexPath.row);
    if (!station) return;
    radio::Analytics::shared().event(BrowseScreen::kEventStationChange);
    if (auto* app = StationPlayerAppDelegate::Player()) app->ShowPlayerForStation(station);
}

void CFavoritesTableViewController::ReplaceSheet(const std::string& title, std::vector<std::string> buttons,
                                                 const std::string& cancel) {
    // A sheet still on screen is taken down without animation before the member is overwritten, so
    // this screen shows one sheet at a time. Index -1 stands for no button.
    if (sheet_ && sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(-1, false);
    sheet_ = BrowseScreen::ShowSheet(title, std::static_pointer_cast<CFavoritesTableViewController>(shared_from_this()),
                                     std::move(buttons), cancel);
}

void CFavoritesTableViewController::accessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath indexPath) {
    if (selectedIndex_ != 0) {
        auto song = radio::CFavoriteSongsMgr::Instance()->GetSongAtIndex(unsigned(std::max(indexPath.row, 0)));
        if (!song) return;
        // Both the song and its row are remembered: the music site action uses the object, the
        // store action looks the song up again by row.
        song_ = song;
        didSelectIndex_ = indexPath.row;
        // The store button is offered only if the song has a purchase address to open.
        if (BrowseScreen::HasPurchaseURL(*song))
            ReplaceSheet("", {kFindInStore, kFindOnMusicSite});
        else
            ReplaceSheet("", {kFindOnMusicSite});
        return;
    }
    // ShareOnWarbler does nothing unless this flag is set.
    bShareStation_ = true;
    stationInfo_ = StationAtRow(indexPath.row);
    if (!stationInfo_) return;
    // The station that is already the default gets no "Set as Default Station" button.
    if (int(stationInfo_->stationID()) != radio::DefaultStationMgr::shard()->SelectStationId())
        ReplaceSheet("", {kShareStation, kSetDefault});
    else
        ReplaceSheet("", {kShareStation});
}

// Dispatches on the button's title, not its index, because the sheets differ: the music site
// button comes second when the store button is there and first when it is not. "Cancel" and "No"
// match no branch and so do nothing.
void CFavoritesTableViewController::clickedButtonAtIndex(ActionSheet& sheet, int index) {
    const std::string button = sheet.buttonTitleAtIndex(index);
    if (button == kFindInStore) {
        // If no row was remembered, -1 becomes 0 and the lookup asks for the first song; a null
        // result is ignored.
        auto song = radio::CFavoriteSongsMgr::Instance()->GetSongAtIndex(unsigned(std::max(didSelectIndex_, 0)));
        if (song) BrowseScreen::FindInStore(*song);
    } else if (button == kFindOnMusicSite) {
        if (song_) toLinkUrl_ = BrowseScreen::FindOnMusicSite(*song_, {kEventFindArtist, kEventFindArtistFavorites});
    } else if (button == kShareStation) {
        // Presented after this sheet has gone.
        std::weak_ptr<CFavoritesTableViewController> weak =
            std::static_pointer_cast<CFavoritesTableViewController>(shared_from_this());
        platform::RunLoop::main().post([weak] {
            if (auto self = weak.lock()) self->ReplaceSheet("", {kSharePlaza, kShareWarbler});
        });
    } else if (button == kSharePlaza) {
        // A station share: no song goes with it, whatever song's sheet was open before.
        auto* app = StationPlayerAppDelegate::Player();
        // Without the delegate, its sharing agents or a chosen station, the tap has no effect. A
        // station entry without its station object is still shared, with an empty artwork address.
        if (app && app->sharingAgents() && stationInfo_) {
            const auto& station = stationInfo_->station();
            app->sharingAgents()->postToPlaza(stationInfo_->name(), nullptr,
                                              station ? station->stationArtURL() : std::string(), kPlazaSource);
        }
    } else if (button == kShareWarbler) {
        ShareOnWarbler();
    } else if (button == kSetDefault) {
        SetAsDefaultStation();
    } else if (button == "Yes") {
        ConfirmDefaultStation();
    }
}

void CFavoritesTableViewController::ShareOnWarbler() {
    // Both events are counted before the checks, so they record attempts and not successful posts.
    radio::Analytics::shared().event(kEventShareWarbler);
    radio::Analytics::shared().event(kEventShareWarblerFavorites);
    if (!bShareStation_) return;
    if (!stationInfo_ || stationInfo_->name().empty()) {
        BrowseScreen::ShowAlert("Error", "Incomplete station information available. Unable to post.", {}, "OK");
        return;
    }
    // The text from the configuration service wins; the built-in text followed by the music site's
    // address is used only when that is empty.
    std::string text = radio::CVersionAndPrerollConfigService::Instance()->WarblerStation();
    if (text.empty()) text = std::string(kWarblerStationText) + kPartnerMusicSite;
    // The placeholder gives way to the station's name: "On [station name]" with the name "Jazz"
    // becomes "On Jazz".
    text = platform::ReplaceAll(text, "[station name]", stationInfo_->name());
    auto* app = StationPlayerAppDelegate::Player();
    if (!app || !app->sharingAgents()) return;
    // Handed to the agents as the screen to work from; it is null when there is no main
    // controller.
    std::shared_ptr<ViewController> top = app->mainController() ? app->mainController()->topViewController() : nullptr;
    // The answer is an error code: 0 means the post went out.
    if (app->sharingAgents()->postMessage(text, top) != 0) {
        BrowseScreen::ShowAlert(
            "Error",
            platform::StringWithFormat("Warbler error: %s. Unable to post.", app->sharingAgents()->errorDesc().c_str()),
            {}, "OK");
    }
}

void CFavoritesTableViewController::SetAsDefaultStation() {
    if (!stationInfo_ || stationInfo_->name().empty()) {
        BrowseScreen::ShowAlert("Error", "Station information unavailable.", {}, "OK");
        return;
    }
    // 0 means that no default station has been chosen.
    const int current = radio::DefaultStationMgr::shard()->SelectStationId();
    std::string title;
    std::string cancel = "Cancel";
    // The old name is looked up only when there is an old default. If the guide has no name for
    // it, the title shows empty quotes.
    auto currentName = current != 0 ? radio::CStationGuideService::Instance()->GetStationInfoName(unsigned(current))
                                    : std::nullopt;
    if (current == 0) {
        title = platform::StringWithFormat("Set '%s' as default station?", stationInfo_->name().c_str());
    } else {
        title = platform::StringWithFormat("Overwrite the current default station '%s' with '%s'?",
                                           currentName ? currentName->c_str() : "", stationInfo_->name().c_str());
        // The overwrite question is answered by "Yes" or "No", while a first choice keeps "Yes"
        // and "Cancel".
        cancel = "No";
    }
    std::weak_ptr<CFavoritesTableViewController> weak =
        std::static_pointer_cast<CFavoritesTableViewController>(shared_from_this());
    // Posted so that the sheet just touched can close first. The title and the cancel label are
    // captured by value because these locals are gone when the block runs.
    platform::RunLoop::main().post([weak, title, cancel] {
        if (auto self = weak.lock()) self->ReplaceSheet(title, {"Yes"}, cancel);
    });
}

void CFavoritesTableViewController::ConfirmDefaultStation() {
    if (!stationInfo_) return;
    radio::Analytics::shared().event(kEventDefaultStation);
    auto& defaults = platform::UserDefaults::standard();
    auto mgr = radio::DefaultStationMgr::shard();
    const int id = int(stationInfo_->stationID());
    // The "Default_Station" flag tells whether a default was stored before: if so the entry is
    // updated, otherwise one is inserted.
    const bool stored = defaults.boolForKey("Default_Station") ? mgr->UpdataStationId(id) : mgr->InsertStationId(id);
    // The flag is set only after success, so a failed first insert is tried as an insert again
    // next time.
    if (stored) defaults.setBool("Default_Station", true);
}

void CFavoritesTableViewController::viewDidAppear(bool animated) {
    platform::ui::TableViewController::viewDidAppear(animated);
    // Remote-control events go to the first responder, so the screen asks for them and takes that
    // role each time it appears.
    platform::ui::Application::sharedApplication().beginReceivingRemoteControlEvents();
    becomeFirstResponder();
}

void CFavoritesTableViewController::remoteControlReceivedWithEvent(const platform::ui::Event& event) { BrowseScreen::RemoteControl(event); }

}  // namespace player
