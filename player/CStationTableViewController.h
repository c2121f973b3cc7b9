#pragma once
// The stations of a genre (tableMode 0) or of a city (tableMode 1), each
// with its star; a tap plays the station. A genre's or city's stations are
// fetched once and kept in it; a later visit shows them without a request.
//
// Main thread only; request failures, fired on a worker, are moved there.

#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableViewController.h"

namespace radio {
class CCityInfo;
class CGenreInfo;
class CStationInfo;
}

namespace player {

class CStationTableViewController : public platform::ui::TableViewController,
                                    public platform::ui::AlertViewDelegate {
public:
    static constexpr unsigned kModeGenre = 0;
    static constexpr unsigned kModeCity = 1;
    static constexpr int kEventFavoriteGenre = 67;
    static constexpr int kEventFavoriteCities = 69;
    static constexpr int kGenrePageSize = 300;
    static constexpr int kCityPageSize = 30;

    // Made with std::make_shared, then init().
    CStationTableViewController() = default;
    ~CStationTableViewController() override;
    static std::shared_ptr<CStationTableViewController> Create();
    void init();

    void GetStationsForGenre(std::shared_ptr<radio::CGenreInfo> genre);
    void GetStationsForCity(std::shared_ptr<radio::CCityInfo> city);
    void OnStationsForGenre();
    void OnStationsForCity();
    void OnStationsFetchFailed(const std::optional<platform::Error>& error);
    void OnPlayerViewRemoved();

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
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

    const std::shared_ptr<radio::CGenreInfo>& genreInfo() const { return genreInfo_; }
    const std::shared_ptr<radio::CCityInfo>& cityInfo() const { return cityInfo_; }
    unsigned tableMode() const { return tableMode_; }

private:
    std::shared_ptr<radio::CStationInfo> StationAtRow(int row) const;

    std::shared_ptr<radio::CGenreInfo> genreInfo_;
    std::shared_ptr<radio::CCityInfo> cityInfo_;
    unsigned tableMode_ = kModeGenre;
};

}  // namespace player
