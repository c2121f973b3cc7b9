/*
 * Declares one table screen that is also the delegate of its own sheets and alerts, so row taps,
 * sheet choices and alert answers all return to the same object. What has to last from one of
 * those callbacks to the next is kept in the private members. The public accessors expose that
 * state read-only.
 */
#pragma once
// The "History" tab: the stations recently played and the songs recently
// heard, switched by "Stations" / "Songs". A station plays and can be
// starred; a song's sheet looks it up in the store or on the music site, or
// remembers it as a favourite song. "Clear" empties the list shown.
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableViewController.h"

namespace platform::ui {
// Forward declarations are enough, since the header holds these types only through shared_ptr; a
// source file that calls into them needs their own headers.
class BarButtonItem;
class SegmentedControl;
}
namespace radio {
class CSong;
class CStationInfo;
}

namespace player {

class CHistoryTableViewController : public platform::ui::TableViewController,
                                    public platform::ui::ActionSheetDelegate,
                                    public platform::ui::AlertViewDelegate {
public:
    static constexpr int kEventSongFavorite = 18;
    static constexpr int kEventSongFavoriteFromHistory = 49;
    static constexpr int kEventFindArtist = 54;
    static constexpr int kEventFindArtistHistory = 56;
    static constexpr int kEventFavoriteHistory = 68;

    // Applies the member defaults and nothing more: work that needs shared_from_this() has to wait
    // until a shared_ptr owns the object, so it cannot be done here.
    CHistoryTableViewController() = default;
    ~CHistoryTableViewController() override;
    static std::shared_ptr<CHistoryTableViewController> Create();
    void init();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Takes the remote-control events while it shows (see BrowseScreen::RemoteControl).
    bool canBecomeFirstResponder() const override { return true; }
    void viewDidAppear(bool animated) override;
    void remoteControlReceivedWithEvent(const platform::ui::Event& event) override;
    void didReceiveMemoryWarning() override;

    int numberOfRowsInSection(platform::ui::TableView& table, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView& table,
                                                  platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void accessoryButtonTappedForRowWithIndexPath(platform::ui::TableView& table,
                                                  platform::ui::IndexPath indexPath) override;
    // Both delegate bases use this method name, so the first parameter's type alone picks the
    // overload; override makes the compiler reject a signature that drifts from its base.
    void clickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

    void OnSegmentIndexChanged();
    void OnClearButtonPressed();
    void OnPlayerViewRemoved();

    // These accessors return references to the members; a caller that must keep the present object
    // across a later change should copy the shared_ptr.
    const std::shared_ptr<platform::ui::ActionSheet>& sheet() const { return sheet_; }
    const std::shared_ptr<radio::CSong>& song() const { return song_; }
    const std::string& toLinkUrl() const { return toLinkUrl_; }
    const std::shared_ptr<platform::ui::SegmentedControl>& segmentedControl() const { return segmentedControl_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& clearButton() const { return clearButton_; }
    int selectedIndex() const { return selectedIndex_; }

private:
    std::shared_ptr<radio::CStationInfo> StationAtRow(int row) const;
    // Unsigned, while table rows are int: cast before comparing, because -1 compared with an
    // unsigned value turns into the largest one.
    unsigned EntryCount() const;
    void UpdateClearButton();

    std::shared_ptr<platform::ui::SegmentedControl> segmentedControl_;
    int selectedIndex_ = 0;
    // Starts at -1, which names no row, whereas 0 would already name the first.
    int didSelectIndex_ = -1;
    std::shared_ptr<radio::CSong> song_;
    std::string toLinkUrl_;
    std::shared_ptr<platform::ui::ActionSheet> sheet_;
    std::shared_ptr<platform::ui::BarButtonItem> clearButton_;
};

}  // namespace player
