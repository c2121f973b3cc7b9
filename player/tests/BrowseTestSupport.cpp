/*
 * Brings the player to its tabs with the pre-play step cut short, and gives the browse tests short
 * ways to build stations and songs, switch tabs and read what a screen shows. SetUp has to succeed
 * first, because the tab helpers go through the launched app's tab bar controller. Rows, Cell and
 * Select call the screen's own table methods directly, so their answers do not depend on which
 * rows the table has laid out.
 */
#include "player/tests/BrowseTestSupport.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TableViewController.h"
#include "radio/CEventMgr.h"
#include "radio/CSong.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/RadioEvents.h"

namespace player::testing {

using namespace platform::ui;

void BrowseTest::SetUp() {
    PlayerTest::SetUp();
    LaunchToTabs();
    // A fatal assertion inside LaunchToTabs returns only from that function, so without this check
    // the setup would go on with a launch that failed.
    if (HasFatalFailure()) return;
    // Fires the failure event from within the lookup call itself, so no test waits for an answer.
    app->setPrePlayLookup([](const radio::CStationInfo&) {
        radio::CEventMgr::FireEvent(nullptr, radio::kStationInfoPrerollByIDFailedEvent);
    });
    app->setShowPreroll(false);
}

std::shared_ptr<radio::CStationInfo> BrowseTest::GuideStation(unsigned id) {
    auto station = MakeStation(id, false);
    radio::CStationGuideService::Instance()->AddStationInfo(station);
    return station;
}

std::shared_ptr<radio::CSong> BrowseTest::Song(const std::string& artist, const std::string& title,
                                               const std::string& purchaseURL) {
    auto song = std::make_shared<radio::CSong>();
    song->AddArtist(artist);
    song->AddTitle(title);
    song->setPurchaseURL(purchaseURL);
    return song;
}

std::shared_ptr<ViewController> BrowseTest::TabRoot(std::size_t index) const {
    const auto& tabs = app->tabBarController()->viewControllers();
    if (index >= tabs.size()) return nullptr;
    // A tab that is not a navigation controller, or one with an empty stack, gives null just like
    // an index past the end, so callers can assert on the result.
    auto nav = std::dynamic_pointer_cast<NavigationController>(tabs[index]);
    return nav && !nav->viewControllers().empty() ? nav->viewControllers().front() : nullptr;
}

void BrowseTest::SelectTab(std::size_t index) {
    app->tabBarController()->setSelectedIndex(index);
    platform::RunLoop::main().runPending();
}

bool BrowseTest::PlayerShows(unsigned stationID) {
    // The screen and its station may both be missing at first, so each is tested before the ID is
    // compared.
    return PumpUntil([&] {
        auto screen = app->playerViewController();
        return screen && screen->stationInfo() && screen->stationInfo()->stationID() == stationID;
    });
}

std::shared_ptr<AlertView> BrowseTest::TopAlert() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
}

int BrowseTest::Rows(TableViewController& screen, int section) {
    return screen.numberOfRowsInSection(*screen.tableView(), section);
}

std::shared_ptr<TableViewCell> BrowseTest::Cell(TableViewController& screen, int row, int section) {
    return screen.cellForRowAtIndexPath(*screen.tableView(), IndexPath::forRow(row, section));
}

void BrowseTest::Select(TableViewController& screen, int row, int section) {
    screen.didSelectRowAtIndexPath(*screen.tableView(), IndexPath::forRow(row, section));
}

int BrowseTest::DarkPixels(View& view, Rect area) {
    view.layoutIfNeeded();
    auto image = view.renderToImage();
    // A view that could not be drawn gives -1, which differs from a drawn area without dark pixels
    // and still fails a "more than" check.
    if (!image) return -1;
    int dark = 0;
    // The far edges are left out: an area of {0, 0, 200, 40} reads x from 0 to 199 and y from 0 to
    // 39.
    for (int x = int(area.origin.x); x < int(area.origin.x + area.size.width); ++x)
        for (int y = int(area.origin.y); y < int(area.origin.y + area.size.height); ++y) {
            auto p = image->pixelAt(x, y);
            // The alpha test keeps out clear pixels, whose colour parts may well be 0 and would
            // otherwise count as black.
            if (p.a > 200 && p.r < 90 && p.g < 90 && p.b < 90) ++dark;
        }
    return dark;
}

}  // namespace player::testing
