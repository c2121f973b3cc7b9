#pragma once
// What every browse screen shares: the Now Playing button on the navigation
// bar, the bar's tint, the failure rule of list requests and the alerts.
//
// Main thread only, except FailureOnMain, which moves a failure handler there
// (request failures are fired on the worker that made the request).

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "radio/CEventMgr.h"

namespace platform {
struct Notification;
}
namespace radio {
class CSong;
}
namespace platform::ui {
class ActionSheet;
class ActionSheetDelegate;
class BarButtonItem;
class SegmentedControl;
class TableView;
class AlertView;
class AlertViewDelegate;
class TableViewCell;
class ViewController;
struct Event;
}

namespace player {

class BrowseScreen {
public:
    // The platform's "not connected to the internet" code.
    static constexpr int kNotConnectedErrorCode = -1009;
    static constexpr int kEventStationChange = 5;
    static constexpr int kEventFindInStore = 74;

    // YES: the "b_np.png" button (64 x 30) as the right item, opening the
    // player; NO: no right item.
    static void ShowNowPlayingButton(platform::ui::ViewController& screen, bool show);
    // The delegate's player view (the button's action).
    static void NowPlayingButtonPressed();
    // The button as the delegate's state says (IsPlaying).
    static void UpdateNowPlayingButton(platform::ui::ViewController& screen);
    // Red 0.309, green 0, blue 0.388.
    static void TintNavigationBar(platform::ui::ViewController& screen);
    // Blue selection on a cell.
    static void StyleCell(platform::ui::TableViewCell& cell);
    // "received memory warning" to the support trace under the class's name.
    static void TraceMemoryWarning(const std::string& className);
    // A browse screen's remote-control event: play/pause and next track act on
    // the player screen through the delegate.
    static void RemoteControl(const platform::ui::Event& event);

    // Only a failure that says "not connected" leads to the no-internet
    // screen; any other failure, and a failure without an error (an answer
    // that did not parse), is for an alert.
    static bool IsNotConnected(const std::optional<platform::Error>& error);

    // A list request failed: the loading view goes; "not connected" shows the
    // no-internet screen, anything else the alert "Error" / `message`.
    static void ListRequestFailed(const std::optional<platform::Error>& error, const std::string& message,
                                  std::weak_ptr<platform::ui::AlertViewDelegate> delegate,
                                  std::optional<std::string> cancel, std::vector<std::string> others = {});

    // Registers `screen` (owned by a shared_ptr) for `event` on the bus; the
    // handler runs while the screen lives. The screen unregisters itself.
    template <class Screen>
    static void Observe(Screen& screen, const char* event, void (Screen::*handler)()) {
        std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(screen.shared_from_this());
        radio::CEventMgr::Register(
            &screen, [weak, handler](const platform::Notification&) {
                if (auto self = weak.lock()) ((*self).*handler)();
            },
            event);
    }
    // The same for a failure event, whose handler runs on the main thread
    // with the failure's error.
    template <class Screen>
    static void ObserveFailure(Screen& screen, const char* event,
                               void (Screen::*handler)(const std::optional<platform::Error>&)) {
        std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(screen.shared_from_this());
        radio::CEventMgr::Register(
            &screen, [weak, handler](const platform::Notification& n) {
                FailureOnMain(n, weak, [weak, handler](const std::optional<platform::Error>& error) {
                    if (auto self = weak.lock()) ((*self).*handler)(error);
                });
            },
            event);
    }

    // Runs `handler` on the main thread with the failure's error (now when
    // already there), as long as `screen` lives.
    static void FailureOnMain(const platform::Notification& n, std::weak_ptr<platform::ui::ViewController> screen,
                              std::function<void(const std::optional<platform::Error>&)> handler);

    // --- the song lists of the favourites and history screens ---
    static constexpr double kStationRowHeight = 40;
    static constexpr double kSongRowHeight = 60;
    // An artist's page on the partner music site: its root (kPartnerMusicSite)
    // followed by the artist with each blank as "-".
    static std::string MusicSiteLink(const std::string& artist);
    // "Find on Tavio! Music": the artist's page on the music site, reported as
    // `events`; answers the link.
    static std::string FindOnMusicSite(const radio::CSong& song, std::initializer_list<int> events);
    // "Find on iTunes": the song's purchase address, opened outside the application.
    static void FindInStore(const radio::CSong& song);
    // A purchase address other than the text "null".
    static bool HasPurchaseURL(const radio::CSong& song);
    // A "SongCell": title, artist, the artwork or "icon01_small.png", detail disclosure.
    static std::shared_ptr<platform::ui::TableViewCell> SongCell(platform::ui::TableView& table,
                                                                 const radio::CSong* song);
    // The "Stations" / "Songs" switch over the navigation bar, segment 0 selected.
    static std::shared_ptr<platform::ui::SegmentedControl> MakeStationsSongsControl(
        platform::ui::ViewController& screen, std::function<void()> changed);
    // A bar button of a stretched image that runs `action`; `label` names it
    // where its image is not read (the desktop's accessibility, scripted taps).
    static std::shared_ptr<platform::ui::BarButtonItem> ImageBarButton(const void* owner, const char* image,
                                                                       const char* label,
                                                                       std::function<void()> action);
    // A black opaque sheet with "Cancel", shown in the tab bar's view.
    static std::shared_ptr<platform::ui::ActionSheet> ShowSheet(const std::string& title,
                                                               std::weak_ptr<platform::ui::ActionSheetDelegate> delegate,
                                                               std::vector<std::string> buttons,
                                                               const std::string& cancel = "Cancel");

    // A shown alert; `delegate` may be empty.
    static std::shared_ptr<platform::ui::AlertView> ShowAlert(const std::string& title, const std::string& message,
                                                              std::weak_ptr<platform::ui::AlertViewDelegate> delegate,
                                                              std::optional<std::string> cancel,
                                                              std::vector<std::string> others = {});
};

}  // namespace player
