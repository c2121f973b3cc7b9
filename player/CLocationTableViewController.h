#pragma once
// The "Locals" tab: the cities of the guide and, once the listener has asked
// to be located, the stations of the city the device is in, at the top. A
// city opens the station list in city mode; a station plays.
//
// The locate button starts a search unless the listener has refused location
// services (Denied, Restricted): a first search, before any answer, is what
// asks the listener.
//
// Main thread only; request failures, fired on a worker, are moved there.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace radio {
class CCityInfo;
class CStationInfo;
}

namespace player {

class CStationTableViewController;

class CLocationTableViewController : public platform::ui::ViewController,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate,
                                     public platform::ui::AlertViewDelegate {
public:
    static constexpr int kEventFavoriteCities = 69;
    static constexpr int kEventFindStationsNearMe = 58;

    CLocationTableViewController() : ViewController("LocationView") {}
    ~CLocationTableViewController() override;
    // Made with std::make_shared, then init() (title "Locals", the events).
    static std::shared_ptr<CLocationTableViewController> Create();
    void init();

    void GetCitiesForDistribution(const std::string& distribution);
    // The locate button.
    void OnSegmentIndexChanged();
    void OnCitiesForDistribution();
    void OnCitiesForDistributionFailed(const std::optional<platform::Error>& error);
    void OnStationsForCity();
    void OnStationsForLocation() { OnStationsForCity(); }
    void OnLocationLookupFailed(const std::optional<platform::Error>& error);
    void OnLocationDenied();
    void OnLocationTimeout();
    void OnPlayerViewRemoved();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Takes the remote-control events while it shows (see BrowseScreen::RemoteControl).
    bool canBecomeFirstResponder() const override { return true; }
    void viewDidAppear(bool animated) override;
    void remoteControlReceivedWithEvent(const platform::ui::Event& event) override;
    void didReceiveMemoryWarning() override;

    int numberOfSectionsInTableView(platform::ui::TableView& table) override;
    std::optional<std::string> titleForHeaderInSection(platform::ui::TableView& table, int section) override;
    int numberOfRowsInSection(platform::ui::TableView& table, int section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

    const std::shared_ptr<platform::ui::TableView>& table() const { return table_; }
    const std::shared_ptr<CStationTableViewController>& stationTableViewController() const {
        return stationTableViewController_;
    }
    unsigned selectedIndex() const { return selectedIndex_; }

private:
    // The section of the city rows: 1 under a current-location city, else 0.
    int CitySection() const;

    std::shared_ptr<platform::ui::TableView> table_;
    std::shared_ptr<CStationTableViewController> stationTableViewController_;
    unsigned selectedIndex_ = 0;
    int currentCity_ = 0;
};

}  // namespace player
