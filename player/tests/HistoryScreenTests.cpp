// The "History" tab driven through its table: station and song rows,
// playing, remembering a song and clearing either list.

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "player/CHistoryTableViewController.h"
#include "player/CStationTableCell.h"
#include "player/tests/BrowseTestSupport.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CSong.h"
#include "radio/CStationInfo.h"

namespace player::testing {
namespace {

using platform::ui::IndexPath;

// Starts every test with two stations and two songs in the histories and the History tab selected.
// One song has a store address and the other has none, so both forms of the song sheet can occur.
class HistoryScreenTest : public BrowseTest {
protected:
    void SetUp() override {
        BrowseTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // set-up would go on with a half-built app.
        if (HasFatalFailure()) return;
        // The history is given just a number, so GuideStation comes first to make the station
        // known.
        for (unsigned id : {1001u, 1002u}) radio::CHistoryMgr::Instance()->AddStationByID(GuideStation(id)->stationID());
        auto songs = radio::CHistorySongsMgr::Instance();
        // The limit is set before any song goes in; ten leaves room for both.
        songs->setSongMaxNum(10);
        // Toggling a song that is not yet in the song history adds it, which gives the two rows
        // the tests count on.
        songs->ToggleFavorite(Song("Adele", "Hello", "http://store.example/hello"));
        // The text "null", not an empty string, marks a song without a store address.
        songs->ToggleFavorite(Song("Daft Punk", "One More Time", "null"));
        SelectTab(2);
    }
    std::shared_ptr<CHistoryTableViewController> History() {
        return std::dynamic_pointer_cast<CHistoryTableViewController>(TabRoot(2));
    }
    // Segment 0 lists stations and segment 1 songs. The handler is called directly after the index
    // is set, so the switch does not depend on the control sending its event.
    void ShowSegment(int segment) {
        History()->segmentedControl()->setSelectedSegmentIndex(segment);
        History()->OnSegmentIndexChanged();
    }
    // Opens the sheet the way a tap on the row's accessory button does, gives queued work one turn
    // of the run loop, and returns the newest visible sheet, or null if there is none.
    std::shared_ptr<platform::ui::ActionSheet> SongSheet(int row) {
        auto screen = History();
        screen->accessoryButtonTappedForRowWithIndexPath(*screen->tableView(), IndexPath::forRow(row, 0));
        platform::RunLoop::main().runPending();
        auto sheets = platform::ui::ActionSheet::visibleSheets();
        return sheets.empty() ? nullptr : sheets.back();
    }
};

TEST_F(HistoryScreenTest, StationRowsCarryStarsAndPlay) {
    auto screen = History();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItem(), screen->clearButton());
    ASSERT_EQ(Rows(*screen, 0), 2);
    auto cell = std::dynamic_pointer_cast<CStationTableCell>(Cell(*screen, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->analyticEvent(), CHistoryTableViewController::kEventFavoriteHistory);
    // The ID is read from the row, so the test holds whichever of the two stations is listed
    // first.
    const unsigned first = cell->stationInfo()->stationID();
    EXPECT_EQ(cell->stationNameLabel()->text(), "Station " + std::to_string(first));
    // The cell needs a size before its pixels can be counted.
    cell->setFrame(platform::ui::Rect{0, 0, 320, 40});
    EXPECT_GT(DarkPixels(*cell, {0, 0, 250, 40}), 30) << "the row shows its text";
    Select(*screen, 0);
    EXPECT_TRUE(PlayerShows(first));
}

TEST_F(HistoryScreenTest, RememberingASongGivesItTheNextOrderNumber) {
    auto favorites = radio::CFavoriteSongsMgr::Instance();
    favorites->setSongMaxNum(10);
    // One song is remembered beforehand and holds the first place, so the next one must land at
    // index 1 with order number 1.
    favorites->BookmarkThisSong(Song("Someone", "Else", "null"));
    ShowSegment(1);
    auto screen = History();
    ASSERT_EQ(Rows(*screen, 0), 2);
    EXPECT_EQ(Cell(*screen, 0)->textLabel()->text(), radio::CHistorySongsMgr::Instance()->GetSongAtIndex(0)->title());

    auto sheet = SongSheet(0);
    ASSERT_TRUE(sheet);
    std::vector<std::string> buttons;
    for (int i = 0; i < sheet->numberOfButtons(); ++i) buttons.push_back(sheet->buttonTitleAtIndex(i));
    // The expected buttons follow from whichever song is in the top row: with a store address
    // there are four, and with "null" the iTunes button is left out, which makes three.
    const bool store = radio::CHistorySongsMgr::Instance()->GetSongAtIndex(0)->purchaseURL() != "null";
    using V = std::vector<std::string>;
    const V expected = store ? V{"Find on iTunes", "Find on Tavio! Music", "Remember This Song", "Cancel"}
                             : V{"Find on Tavio! Music", "Remember This Song", "Cancel"};
    EXPECT_EQ(buttons, expected);
    sheet->pressButtonWithTitle("Remember This Song");
    ASSERT_EQ(favorites->GetSongCount(), 2u);
    // The screen keeps the song its sheet was opened for, and that is the one that must have been
    // stored.
    EXPECT_EQ(favorites->GetSongAtIndex(1)->title(), screen->song()->title());
    EXPECT_EQ(favorites->GetSongAtIndex(1)->orderNumber(), 1u);
}

// Clearing one list leaves the other; the Clear button goes with the entries.
TEST_F(HistoryScreenTest, ClearingEitherListLeavesTheOther) {
    struct Case {
        int segment;
        const char* message;
    };
    // Songs are cleared first, while both stations are still there to be counted as untouched.
    for (const Case& c : {Case{1, "Are you sure you want to clear song history?"},
                          Case{0, "Are you sure you want to clear station history?"}}) {
        SCOPED_TRACE(c.segment);
        ShowSegment(c.segment);
        auto screen = History();
        ASSERT_GT(Rows(*screen, 0), 0);
        // Both counts are taken before the button is pressed, as the answer to the alert changes
        // one of them.
        const unsigned stationsBefore = radio::CHistoryMgr::Instance()->GetStationCount();
        const unsigned songsBefore = radio::CHistorySongsMgr::Instance()->GetSongCount();
        screen->OnClearButtonPressed();
        auto alert = TopAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Clear History");
        EXPECT_EQ(alert->message(), c.message);
        // The test gives the run loop no turn after this press, so the rows and the Clear button
        // must be gone by the time it returns.
        alert->pressButtonWithTitle("Yes");
        EXPECT_EQ(Rows(*screen, 0), 0);
        EXPECT_FALSE(screen->navigationItem()->leftBarButtonItem());
        // The other list is untouched.
        EXPECT_EQ(c.segment == 0 ? radio::CHistorySongsMgr::Instance()->GetSongCount()
                                 : radio::CHistoryMgr::Instance()->GetStationCount(),
                  c.segment == 0 ? songsBefore : stationsBefore);
        // A clear request on the empty list shows nothing.
        screen->OnClearButtonPressed();
        // This also requires the first alert to have closed when its button was pressed.
        EXPECT_FALSE(TopAlert());
    }
}

}  // namespace
}  // namespace player::testing
