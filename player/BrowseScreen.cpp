/*
 * Gives the application's station and song screens their common parts: navigation bar buttons,
 * song rows, alerts and sheets, music links, and the handling of failed requests and remote
 * control events. Nothing is kept here between calls. What needs the application goes through
 * StationPlayerAppDelegate::Player(), which may be null and is tested at each use. A failed
 * request is meant to pass through FailureOnMain, which brings it to the main thread, and from a
 * screen's handler to ListRequestFailed, which chooses between the no-internet view and an alert.
 */
#include "player/BrowseScreen.h"

#include "platform/ui/Event.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"
#include "player/Sharing.h"
#include "player/StationPlayerAppDelegate.h"
#include "radio/Analytics.h"
#include "radio/CEventMgr.h"
#include "radio/CSong.h"
#include "radio/Trace.h"

namespace player {

using namespace platform::ui;

// Each call with `show` builds a new button and replaces the right bar item, so repeated calls
// don't pile up buttons. Whatever else a screen had put on the right is replaced too, or cleared
// when `show` is false.
void BrowseScreen::ShowNowPlayingButton(ViewController& screen, bool show) {
    if (!show) {
        screen.navigationItem()->setRightBarButtonItem(nullptr);
        return;
    }
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame(Rect{0, 0, 64, 30});
    button->setBackgroundColor(Color::clearColor());
    button->setImage(Image::imageNamed("b_np.png"), kControlStateNormal);
    button->setAccessibilityLabel("Now Playing");
    button->addTarget(&screen, kControlEventTouchUpInside, [] { NowPlayingButtonPressed(); });
    screen.navigationItem()->setRightBarButtonItem(std::make_shared<BarButtonItem>(button));
}

void BrowseScreen::NowPlayingButtonPressed() {
    if (auto* app = StationPlayerAppDelegate::Player()) app->ShowPlayerView();
}

// Reads the playing state once, at the call: a screen has to call again when playback starts or
// stops. Without a player the button is removed.
void BrowseScreen::UpdateNowPlayingButton(ViewController& screen) {
    auto* app = StationPlayerAppDelegate::Player();
    ShowNowPlayingButton(screen, app && app->IsPlaying());
}

// Does nothing for a screen outside a navigation controller. MakeStationsSongsControl repeats this
// colour, so change the two together.
void BrowseScreen::TintNavigationBar(ViewController& screen) {
    if (auto* nav = screen.navigationController())
        nav->navigationBar()->setTintColor(Color::colorWithRed(0.309, 0, 0.388, 1.0));
}

void BrowseScreen::StyleCell(TableViewCell& cell) { cell.setSelectionStyle(TableViewCellSelectionStyle::Blue); }

void BrowseScreen::TraceMemoryWarning(const std::string& className) {
    radio::Trace::shared().trace(radio::Trace::kTypeMemoryWarning, className, "received memory warning");
}

// Only the code is compared. A missing error counts as some other failure, so ListRequestFailed
// then shows its alert.
bool BrowseScreen::IsNotConnected(const std::optional<platform::Error>& error) {
    return error && error->code == kNotConnectedErrorCode;
}

// Runs the handler at once when already on the main thread, otherwise on a later turn of the main
// loop.
void BrowseScreen::FailureOnMain(const platform::Notification& n, std::weak_ptr<ViewController> screen,
                                 std::function<void(const std::optional<platform::Error>&)> handler) {
    // Read before any change of thread: the closure carries the error itself, since `n` is a
    // reference that may be gone when the closure runs.
    auto error = radio::CEventMgr::ErrorFromNotification(n);
    auto run = [screen = std::move(screen), handler = std::move(handler), error] {
        // Tested when the closure runs, not when it is posted, so a screen destroyed in between
        // gets no call.
        if (screen.lock()) handler(error);
    };
    if (platform::RunLoop::isMainThread())
        run();
    else
        platform::RunLoop::main().post(std::move(run));
}

void BrowseScreen::ListRequestFailed(const std::optional<platform::Error>& error, const std::string& message,
                                     std::weak_ptr<AlertViewDelegate> delegate, std::optional<std::string> cancel,
                                     std::vector<std::string> others) {
    auto* app = StationPlayerAppDelegate::Player();
    // Taken down before the choice below, so neither outcome leaves the loading view up.
    if (app) app->HideLoadingView();
    if (IsNotConnected(error)) {
        // No alert is made on this path, so the delegate hears nothing and the message and buttons
        // go unused.
        if (app) app->ShowNoInternetView();
        return;
    }
    ShowAlert("Error", message, std::move(delegate), std::move(cancel), std::move(others));
}

std::shared_ptr<AlertView> BrowseScreen::ShowAlert(const std::string& title, const std::string& message,
                                                   std::weak_ptr<AlertViewDelegate> delegate,
                                                   std::optional<std::string> cancel, std::vector<std::string> others) {
    auto alert = std::make_shared<AlertView>(title, message, std::move(delegate), std::move(cancel), std::move(others));
    alert->show();
    return alert;
}

}  // namespace player

namespace player {

using namespace platform::ui;

// Each space becomes one dash and other characters are copied unchanged: "Blue  Sky Band", with
// two spaces first, ends the link as "Blue--Sky-Band". An empty artist gives the bare site
// address.
std::string BrowseScreen::MusicSiteLink(const std::string& artist) {
    std::string link = kPartnerMusicSite;
    for (char c : artist) link += c == ' ' ? '-' : c;
    return link;
}

// Records the events in the order given, then returns the link whichever way it was opened.
std::string BrowseScreen::FindOnMusicSite(const radio::CSong& song, std::initializer_list<int> events) {
    for (int event : events) radio::Analytics::shared().event(event);
    std::string link = MusicSiteLink(song.artist());
    // In the in-app browser; without the player (a screen tested alone) outside the application.
    if (auto* app = StationPlayerAppDelegate::Player()) app->ShowFindMusic(link);
    else Application::sharedApplication().openURL(link);
    return link;
}

// Opens the song's link without looking at it; HasPurchaseURL is the test to make first.
void BrowseScreen::FindInStore(const radio::CSong& song) {
    radio::Analytics::shared().event(kEventFindInStore);
    Application::sharedApplication().openURL(song.purchaseURL());
}

// The text "null" counts as no link, just like an empty one. The match is exact, so "NULL" would
// pass as a link.
bool BrowseScreen::HasPurchaseURL(const radio::CSong& song) {
    return !song.purchaseURL().empty() && song.purchaseURL() != "null";
}

std::shared_ptr<TableViewCell> BrowseScreen::SongCell(TableView& table, const radio::CSong* song) {
    auto cell = table.dequeueReusableCellWithIdentifier("SongCell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "SongCell");
    // The styling is set on reused cells as well as new ones, and before the test for a song, so a
    // row without one has the same look.
    cell->setAccessoryType(TableViewCellAccessoryType::DetailDisclosureButton);
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    cell->textLabel()->setFont(Font::boldSystemFontOfSize(19));
    cell->detailTextLabel()->setFont(Font::systemFontOfSize(11));
    cell->detailTextLabel()->setTextColor(Color::blackColor());
    if (!song) return cell;
    cell->textLabel()->setText(song->title());
    cell->detailTextLabel()->setText(song->artist());
    // Set in both cases, so a reused cell can't keep an earlier song's picture while this song's
    // artwork is still to come.
    cell->imageView()->setImage(song->artworkFetched() && song->albumImageCompress()
                                    ? song->albumImageCompress()
                                    : Image::imageNamed("icon01_small.png"));
    return cell;
}

std::shared_ptr<SegmentedControl> BrowseScreen::MakeStationsSongsControl(ViewController& screen,
                                                                         std::function<void()> changed) {
    auto control = std::make_shared<SegmentedControl>(std::vector<std::string>{"Stations", "Songs"});
    // In the navigation bar, over the title, between the left button and Now
    // Playing: the middle of the bar (the bar is the top 44 points of the
    // navigation controller's view), so the first row stays clear.
    control->setFrame(Rect{0, 0, 165, 30});
    // Half of the 44 point bar, used when there is no navigation controller or its bar has no
    // height yet. A bar at y 20 with height 44 gives 42 instead.
    double barMiddle = 22;
    if (auto* nav = screen.navigationController(); nav && nav->navigationBar()->frame().height() > 0)
        barMiddle = nav->navigationBar()->frame().midY();
    // With a width of 165, a centre at 155 spans x from 72.5 to 237.5.
    control->setCenter(Point{155, barMiddle});
    control->setSegmentedControlStyle(SegmentedControlStyle::Bar);
    // Chosen before the handler is attached, so this first selection can't call `changed`.
    control->setSelectedSegmentIndex(0);
    control->setTintColor(Color::colorWithRed(0.309, 0, 0.388, 1.0));
    control->addTarget(&screen, kControlEventValueChanged, std::move(changed));
    // The control goes into the navigation controller's view, not the screen's, so it doesn't
    // leave with the screen: the caller has to remove it through the returned pointer. Without a
    // navigation controller it is returned unattached.
    if (auto* nav = screen.navigationController()) nav->view()->addSubview(control);
    return control;
}

std::shared_ptr<BarButtonItem> BrowseScreen::ImageBarButton(const void* owner, const char* image, const char* label,
                                                            std::function<void()> action) {
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setAccessibilityLabel(label);
    auto stretched = Image::imageNamed(image);
    if (stretched) {
        // The frame takes the image's natural size, read before the stretchable copy replaces it.
        // If the image isn't found, 50 x 30 still leaves an area to tap.
        button->setFrame(Rect{0, 0, stretched->size().width, stretched->size().height});
        stretched = stretched->stretchableImage(7, 0);
    } else {
        button->setFrame(Rect{0, 0, 50, 30});
    }
    button->setBackgroundImage(stretched, kControlStateNormal);
    // The same image serves the highlighted state, so a press doesn't change the background.
    button->setBackgroundImage(stretched, kControlStateHighlighted);
    button->addTarget(owner, kControlEventTouchUpInside, std::move(action));
    return std::make_shared<BarButtonItem>(button);
}

std::shared_ptr<ActionSheet> BrowseScreen::ShowSheet(const std::string& title, std::weak_ptr<ActionSheetDelegate> delegate,
                                                     std::vector<std::string> buttons, const std::string& cancel) {
    auto sheet = std::make_shared<ActionSheet>(title, std::move(delegate), cancel, std::nullopt, std::move(buttons));
    sheet->setActionSheetStyle(ActionSheetStyle::BlackOpaque);
    auto* app = StationPlayerAppDelegate::Player();
    // The sheet is shown from the tab bar controller's view rather than the calling screen's. The
    // pointer is null without a player or its tabs.
    View* view = app && app->tabBarController() ? app->tabBarController()->view().get() : nullptr;
    sheet->showInView(view);
    return sheet;
}

// Handles two subtypes and ignores the rest. In both, the background music call comes before the
// button press it goes with.
void BrowseScreen::RemoteControl(const platform::ui::Event& event) {
    auto* app = StationPlayerAppDelegate::Player();
    if (!app) return;
    if (event.subtype == platform::ui::EventSubtype::RemoteControlTogglePlayPause) {
        app->pauseBgMusic();
        app->StopButtonPress();
    } else if (event.subtype == platform::ui::EventSubtype::RemoteControlNextTrack) {
        app->playBgMusic();
        app->SkipButtonPress();
    }
}

}  // namespace player
