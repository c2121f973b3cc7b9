#pragma once
// The "Stations" tab: the genres of the guide. Section "Genres" lists every
// genre but the last two of the sorted list; section "ALL Stations" lists
// those two. A genre opens its stations in one station list, made on the
// first tap and kept. With the "Default_Station" setting on, the stored
// default station starts when the screen first loads.
//
// The sections never ask for a negative count nor read past the list: before
// the genres arrive both are empty, and with fewer than two genres the ones
// there are stand under "ALL Stations".
//
// A failed genre request shows the no-internet screen only when it says the
// device is not connected; any other failure (a request error, or an answer
// that did not parse, which carries no error) offers a retry.
//
// Main thread only; request failures, fired on a worker, are moved there.

#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableViewController.h"

namespace radio {
class CGenreInfo;
}

namespace player {

class CStationTableViewController;

class CGenreTableViewController : public platform::ui::TableViewController, public platform::ui::AlertViewDelegate {
public:
    // The genres kept apart at the end of the sorted list.
    static constexpr int kLastGenres = 2;

    CGenreTableViewController() = default;
    ~CGenreTableViewController() override;
    // Made with std::make_shared, then init() (title "Stations", the events).
    static std::shared_ptr<CGenreTableViewController> Create();
    void init();

    void OnGenresByDistribution();
    void OnGenresByDistributionFailed(const std::optional<platform::Error>& error);
    void OnPlayerViewRemoved();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Takes the remote-control events while it shows (see BrowseScreen::RemoteControl).
    bool canBecomeFirstResponder() const override { return true; }
    void viewDidAppear(bool animated) override;
    void remoteControlReceivedWithEvent(const platform::ui::Event& event) override;
    void didReceiveMemoryWarning() override;
    int numberOfSectionsInTableView(platform::ui::TableView& table) override { return 2; }
    std::optional<std::string> titleForHeaderInSection(platform::ui::TableView& table, int section) override;
    int numberOfRowsInSection(platform::ui::TableView& table, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

    // The genre a row shows, or null.
    std::shared_ptr<radio::CGenreInfo> GenreAt(platform::ui::IndexPath indexPath) const;
    const std::shared_ptr<CStationTableViewController>& stationTableViewController() const {
        return stationTableViewController_;
    }

private:
    std::shared_ptr<CStationTableViewController> stationTableViewController_;
};

}  // namespace player
