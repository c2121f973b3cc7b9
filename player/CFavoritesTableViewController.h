#pragma once
// The "Favorites" tab: favourite stations and favourite songs, switched by
// "Stations" / "Songs". Rows can be deleted and moved while editing; leaving
// the tab stores the order. A station's sheet shares it (Plaza, Warbler) or
// makes it the default station; a song's sheet looks it up in the store or
// on the music site.
//
// Sharing a station never carries a song, whatever sheet was open before;
// the Warbler agent's answer is an error code (0: posted), and only a
// failure shows the error alert.
//
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableViewController.h"

namespace platform::ui {
class BarButtonItem;
class SegmentedControl;
}
namespace radio {
class CSong;
class CStationInfo;
}

namespace player {

class CFavoritesTableViewController : public platform::ui::TableViewController,
                                      public platform::ui::ActionSheetDelegate {
public:
    static constexpr int kEventDefaultStation = 51;
    static constexpr int kEventFindArtist = 54;
    static constexpr int kEventFindArtistFavorites = 55;
    static constexpr int kPlazaSource = 60;
    static constexpr int kEventShareWarbler = 63;
    static constexpr int kEventShareWarblerFavorites = 64;
    // Followed by the partner music site's root (kPartnerMusicSite).
    static constexpr const char* kWarblerStationText = "I'm listening to [station name] on @tavio_music. Check out ";

    CFavoritesTableViewController() = default;
    ~CFavoritesTableViewController() override;
    static std::shared_ptr<CFavoritesTableViewController> Create();
    void init();

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    // Takes the remote-control events while it shows (see BrowseScreen::RemoteControl).
    bool canBecomeFirstResponder() const override { return true; }
    void viewDidAppear(bool animated) override;
    void remoteControlReceivedWithEvent(const platform::ui::Event& event) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;

    int numberOfRowsInSection(platform::ui::TableView& table, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView& table,
                                                  platform::ui::IndexPath indexPath) override;
    std::optional<bool> canEditRowAtIndexPath(platform::ui::TableView&, platform::ui::IndexPath) override {
        return true;
    }
    std::optional<bool> canMoveRowAtIndexPath(platform::ui::TableView&, platform::ui::IndexPath) override {
        return true;
    }
    bool commitEditingStyle(platform::ui::TableView& table, platform::ui::TableViewCellEditingStyle style,
                            platform::ui::IndexPath indexPath) override;
    bool moveRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath from,
                            platform::ui::IndexPath to) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void accessoryButtonTappedForRowWithIndexPath(platform::ui::TableView& table,
                                                  platform::ui::IndexPath indexPath) override;
    void clickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

    void OnEditButtonPressed();
    void OnDoneButtonPressed();
    void OnSegmentIndexChanged();
    void UpdateEditButton();
    void OnPlayerViewRemoved();

    const std::shared_ptr<platform::ui::ActionSheet>& sheet() const { return sheet_; }
    const std::shared_ptr<radio::CSong>& song() const { return song_; }
    const std::string& toLinkUrl() const { return toLinkUrl_; }
    const std::shared_ptr<platform::ui::SegmentedControl>& segmentedControl() const { return segmentedControl_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& edit() const { return edit_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& done() const { return done_; }
    int selectedIndex() const { return selectedIndex_; }

private:
    std::shared_ptr<radio::CStationInfo> StationAtRow(int row) const;
    unsigned EntryCount() const;
    void ReplaceSheet(const std::string& title, std::vector<std::string> buttons, const std::string& cancel = "Cancel");
    void ShareOnWarbler();
    void SetAsDefaultStation();
    void ConfirmDefaultStation();

    std::shared_ptr<platform::ui::BarButtonItem> edit_, done_;
    std::shared_ptr<platform::ui::SegmentedControl> segmentedControl_;
    int selectedIndex_ = 0;
    int didSelectIndex_ = -1;
    std::shared_ptr<radio::CSong> song_;
    std::string toLinkUrl_;
    std::shared_ptr<platform::ui::ActionSheet> sheet_;
    std::shared_ptr<radio::CStationInfo> stationInfo_;
    bool bShareStation_ = false;
};

}  // namespace player
