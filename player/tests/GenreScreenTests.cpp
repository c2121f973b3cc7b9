// The "Stations" tab: the genre list, a genre's station list and the
// failures of their requests, driven through the tables against the
// simulator's guide.

#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "player/CGenreTableCell.h"
#include "player/CGenreTableViewController.h"
#include "player/CStationTableCell.h"
#include "player/CStationTableViewController.h"
#include "player/tests/BrowseTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "radio/CEventMgr.h"
#include "radio/CFavoriteMgr.h"
#include "radio/DefaultStationMgr.h"
#include "radio/CGenreGuideService.h"
#include "radio/CGenreInfo.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "sim/GuideService.h"

namespace player::testing {
namespace {

using platform::ui::IndexPath;

constexpr const char* kStationsByGenrePath = "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByGenreIDLight";

class GenreScreenTest : public BrowseTest {
protected:
    std::shared_ptr<CGenreTableViewController> Genres() {
        return std::dynamic_pointer_cast<CGenreTableViewController>(TabRoot(0));
    }
    // Waits for the genre list the screen asked for when it first appeared.
    void WaitForGenres() {
        ASSERT_TRUE(Genres());
        ASSERT_TRUE(PumpUntil([&] { return Rows(*Genres(), 1) == 2; }));
    }
    std::string GenreText(int row, int section) {
        auto cell = std::dynamic_pointer_cast<CGenreTableCell>(Cell(*Genres(), row, section));
        return cell ? cell->genreNameLabel()->text() : "(no cell)";
    }
};

TEST_F(GenreScreenTest, ListsTheGenresWithTheTwoSortedLastUnderAllStations) {
    WaitForGenres();
    auto genres = Genres();
    auto table = genres->tableView();
    EXPECT_EQ(genres->title(), "Stations");
    const int count = int(sim::GuideService::Genres().size());
    ASSERT_EQ(genres->numberOfSectionsInTableView(*table), 2);
    EXPECT_EQ(genres->titleForHeaderInSection(*table, 0), "Genres");
    EXPECT_EQ(genres->titleForHeaderInSection(*table, 1), "ALL Stations");
    EXPECT_EQ(Rows(*genres, 0), count - 2);
    EXPECT_EQ(GenreText(0, 0), "Top 40 & Pop");
    EXPECT_EQ(GenreText(1, 0), "Classic Rock") << "News & Talk moved to the end";
    EXPECT_EQ(GenreText(0, 1), "Holiday");
    EXPECT_EQ(GenreText(1, 1), "News & Talk");

    // The row shows its text when drawn; a row without a genre draws none.
    auto cell = Cell(*genres, 0, 1);
    cell->setFrame(platform::ui::Rect{0, 0, 320, 44});
    EXPECT_GT(DarkPixels(*cell, {5, 2, 200, 40}), 30);
    auto blank = CGenreTableCell::InitWithFrame({0, 0, 320, 44}, "GenreCell", true);
    EXPECT_EQ(DarkPixels(*blank, {5, 2, 200, 40}), 0);
}

TEST_F(GenreScreenTest, AGenreOpensItsStationsOnceAndAStationPlays) {
    WaitForGenres();
    auto genres = Genres();
    int jazzRow = -1;
    for (int row = 0; row < Rows(*genres, 0); ++row)
        if (GenreText(row, 0) == "Jazz") jazzRow = row;
    ASSERT_GE(jazzRow, 0);
    Select(*genres, jazzRow);
    auto list = genres->stationTableViewController();
    ASSERT_TRUE(list);
    EXPECT_EQ(genres->navigationController()->topViewController(), list);
    EXPECT_EQ(list->title(), "Jazz");
    ASSERT_TRUE(PumpUntil([&] { return Rows(*list, 0) == 4; })) << Rows(*list, 0);
    auto cell = std::dynamic_pointer_cast<CStationTableCell>(Cell(*list, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->analyticEvent(), CStationTableViewController::kEventFavoriteGenre);
    EXPECT_FALSE(cell->stationNameLabel()->text().empty());
    EXPECT_DOUBLE_EQ(cell->favoritesButton()->alpha(), 0.5) << "not a favourite";

    // A second visit shows the kept stations without asking again.
    const auto asked = server.requestsTo(kStationsByGenrePath).size();
    genres->navigationController()->popViewControllerAnimated(false);
    Select(*genres, jazzRow);
    platform::RunLoop::main().runPending();
    EXPECT_EQ(server.requestsTo(kStationsByGenrePath).size(), asked);
    EXPECT_EQ(Rows(*list, 0), 4);

    auto station = cell->stationInfo();
    ASSERT_TRUE(station);
    Select(*list, 0);
    EXPECT_TRUE(PlayerShows(station->stationID()));
}

// The star: pressing it stores the station as a favourite (fully opaque) and
// pressing again removes it (half transparent); a station without a slogan
// leaves the row as it was.
TEST(StationCellTest, TheStarTogglesTheFavourite) {
    auto info = std::make_shared<radio::CStationInfo>("Hits 101", "The hits", 1001u);
    auto cell = CStationTableCell::InitWithFrame({0, 0, 320, 44}, "StationCell", true);
    cell->setAnalyticEvent(CStationTableViewController::kEventFavoriteGenre);
    cell->setStationInfo(info);
    EXPECT_EQ(cell->stationNameLabel()->text(), "Hits 101");
    EXPECT_DOUBLE_EQ(cell->favoritesButton()->alpha(), 0.5);
    cell->favoritesButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    EXPECT_TRUE(info->favorite());
    EXPECT_DOUBLE_EQ(cell->favoritesButton()->alpha(), 1.0);
    EXPECT_EQ(radio::CFavoriteMgr::Instance()->FindIndexByID(1001), 0);
    cell->OnFavoritesButtonPressed();
    EXPECT_FALSE(info->favorite());
    EXPECT_DOUBLE_EQ(cell->favoritesButton()->alpha(), 0.5);
    EXPECT_LT(radio::CFavoriteMgr::Instance()->FindIndexByID(1001), 0);

    cell->setStationInfo(std::make_shared<radio::CStationInfo>("No Slogan", "", 1002u));
    EXPECT_EQ(cell->stationNameLabel()->text(), "Hits 101");
    EXPECT_EQ(cell->stationInfo(), info);
    radio::CFavoriteMgr::ResetInstance();
}

// With "Default_Station" on and a stored default the guide knows, the
// player opens on it at start-up without a tap.
class DefaultStationStartTest : public BrowseTest {
protected:
    void SetUp() override {
        platform::UserDefaults::standard().setBool("Default_Station", true);
        BrowseTest::SetUp();
    }
};

TEST_F(DefaultStationStartTest, TheDefaultStationStartsByItself) {
    // The stored default of an earlier run, known to the guide from the stored lists.
    ASSERT_TRUE(radio::DefaultStationMgr::shard()->InsertStationId(1003));
    GuideStation(1003);
    auto genres = CGenreTableViewController::Create();
    auto nav = std::make_shared<platform::ui::NavigationController>(genres);
    genres->view();  // loads: asks for the genres and starts the default station
    EXPECT_TRUE(PlayerShows(1003));
}

// A station link the player was started with plays in place of the default
// station (and only once, whichever screen or turn asks first): a station
// the player knows at once, one it has not seen once the guide has named it;
// a link to a station that does not exist is said in the window, and the
// default station does not start over it either.
TEST_F(DefaultStationStartTest, AStationLinkGivenAtStartWinsOverTheDefaultStation) {
    ASSERT_TRUE(radio::DefaultStationMgr::shard()->InsertStationId(1003));
    GuideStation(1003);
    GuideStation(1002);
    struct Case {
        const char* name;
        const char* link;
        unsigned plays;  // 0: none
        bool opened;
    };
    for (const Case& c : {Case{"a known station", "tavio://1002", 1002, true},
                          Case{"a station the player has not seen", "tavio://1001", 1001, true},
                          Case{"a station that does not exist", "tavio://4711", 0, false}}) {
        SCOPED_TRACE(c.name);
        const auto showing = [&]() -> unsigned {
            auto screen = app->playerViewController();
            return screen && screen->stationInfo() ? screen->stationInfo()->stationID() : 0u;
        };
        std::vector<bool> answers;
        app->setLaunchURL(c.link, [&](bool opened) { answers.push_back(opened); });
        auto genres = CGenreTableViewController::Create();
        auto nav = std::make_shared<platform::ui::NavigationController>(genres);
        genres->view();
        ASSERT_TRUE(PumpUntil([&] { return !answers.empty(); }));
        if (c.plays) {
            EXPECT_TRUE(PlayerShows(c.plays));
        } else {
            EXPECT_NE(showing(), 1003u) << "the default station started";
            auto alert = TopAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->message(), "This link is to station 4711, which does not exist.");
            platform::ui::AlertView::dismissAllSilently();
        }
        EXPECT_EQ(answers, std::vector<bool>{c.opened});
        EXPECT_EQ(app->launchURLOpened(), c.opened);
        // Taken at most once: a later look (the program's, another screen's)
        // hears that it was taken and leaves the station be.
        EXPECT_TRUE(app->OpenLaunchURL());
        // And a screen loaded after the link was opened starts no default station over it.
        auto later = CGenreTableViewController::Create();
        auto laterNav = std::make_shared<platform::ui::NavigationController>(later);
        later->view();
        PumpUntil([] { return false; }, 0.5);
        if (c.plays) EXPECT_TRUE(PlayerShows(c.plays));
        else EXPECT_NE(showing(), 1003u) << "the default station started";
        EXPECT_EQ(answers.size(), 1u);
        app->RemovePlayerView();
        PumpUntil([] { return false; }, 0.2);
    }
}

// Before the list arrives and with fewer than two genres, no section asks for
// a negative count and no row reads past the list.
TEST(GenreRowsTest, NeverNegativeNorOutOfRange) {
    struct Case {
        int genres;
        int genreRows;
        int allStationRows;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{2, 0, 2}, Case{3, 1, 2}}) {
        SCOPED_TRACE(c.genres);
        radio::CGenreGuideService::ResetInstance();
        auto guide = radio::CGenreGuideService::Instance();
        for (int i = 0; i < c.genres; ++i)
            guide->AddGenre(std::make_shared<radio::CGenreInfo>(100 + i, "G" + std::to_string(i)));
        auto screen = CGenreTableViewController::Create();
        auto table = screen->tableView();
        EXPECT_EQ(screen->numberOfRowsInSection(*table, 0), c.genreRows);
        EXPECT_EQ(screen->numberOfRowsInSection(*table, 1), c.allStationRows);
        for (int section = 0; section < 2; ++section) {
            const int rows = screen->numberOfRowsInSection(*table, section);
            for (int row = 0; row < rows; ++row) EXPECT_TRUE(screen->GenreAt(IndexPath::forRow(row, section)));
            EXPECT_FALSE(screen->GenreAt(IndexPath::forRow(rows, section)));
            EXPECT_FALSE(screen->GenreAt(IndexPath::forRow(-1, section)));
        }
        // The last genre is the last row of "ALL Stations".
        if (c.genres > 0) {
            EXPECT_EQ(screen->GenreAt(IndexPath::forRow(c.allStationRows - 1, 1)),
                      guide->GetGenreAtIndex(unsigned(c.genres - 1)));
        }
        screen->didSelectRowAtIndexPath(*table, IndexPath::forRow(0, 0));
        EXPECT_EQ(screen->stationTableViewController() != nullptr, c.genreRows > 0);
    }
    radio::CGenreGuideService::ResetInstance();
}

// A failed genre request: only "not connected" shows the no-internet screen,
// on Wi-Fi or off it; every other failure, and an answer that did not parse
// (no error), offers a retry.
struct FailureCase {
    const char* name;
    std::optional<int> code;  // none: the parse failure
    bool wifi;
    bool noInternet;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class GenreFailureTest : public GenreScreenTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GenreFailureTest, OnlyNotConnectedShowsTheNoInternetScreen) {
    const FailureCase& c = GetParam();
    WaitForGenres();
    radio::CUtil::SetFlagsProbe([wifi = c.wifi](const std::string&) -> std::optional<std::uint32_t> {
        return radio::CUtil::kReachable | (wifi ? radio::CUtil::kIsDirect : radio::CUtil::kIsWWAN);
    });
    ASSERT_EQ(radio::CUtil::HasWifiConnection(), c.wifi);
    // Request failures come from the request's worker; parse failures from the main thread.
    if (c.code) {
        std::thread([code = *c.code] {
            radio::CEventMgr::FireErrorEvent(nullptr, radio::kGenresByDistributionFailedEvent,
                                             platform::Error("NSURLErrorDomain", code));
        }).join();
    } else {
        radio::CEventMgr::FireEvent(nullptr, radio::kGenresByDistributionFailedEvent);
    }
    PumpUntil([&] { return app->noInternet() != nullptr || TopAlert() != nullptr; }, 10);
    platform::RunLoop::main().runPending();
    if (c.noInternet) {
        EXPECT_TRUE(app->noInternet());
        EXPECT_FALSE(TopAlert());
        return;
    }
    EXPECT_FALSE(app->noInternet());
    auto alert = TopAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "Error retrieving genre listing.  Please try another menu.");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "NO");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Yes");
    EXPECT_TRUE(alert->pressButtonWithTitle("NO"));
    EXPECT_EQ(Rows(*Genres(), 1), 2) << "the list stays";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GenreFailureTest,
    ::testing::Values(FailureCase{"NotConnectedOnWifi", -1009, true, true},
                      FailureCase{"NotConnectedOffWifi", -1009, false, true},
                      FailureCase{"TimedOutOffWifi", -1001, false, false},
                      FailureCase{"ServerErrorOnWifi", 500, true, false},
                      FailureCase{"ParseFailureOffWifi", std::nullopt, false, false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A station list failure: the retry asks for the genre's stations again.
TEST_F(GenreScreenTest, StationListFailureOffersARetryThatFetchesAgain) {
    WaitForGenres();
    auto list = CStationTableViewController::Create();
    auto genre = radio::CGenreGuideService::Instance()->GetGenreAtIndex(0);
    list->GetStationsForGenre(genre);
    ASSERT_TRUE(PumpUntil([&] { return Rows(*list, 0) > 0; }));
    const auto asked = server.requestsTo(kStationsByGenrePath).size();
    std::thread([] {
        radio::CEventMgr::FireErrorEvent(nullptr, radio::kStationsByGenreFailedEvent, platform::Error("HTTP", 503));
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return TopAlert() != nullptr; }, 10));
    auto alert = TopAlert();
    EXPECT_EQ(alert->message(), "Error retrieving station listing.  Please try again later.");
    EXPECT_TRUE(alert->pressButtonWithTitle("YES"));
    EXPECT_TRUE(PumpUntil([&] { return server.requestsTo(kStationsByGenrePath).size() > asked && Rows(*list, 0) > 0; }));
}

}  // namespace
}  // namespace player::testing
