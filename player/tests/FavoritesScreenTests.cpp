// The "Favorites" tab driven through its table: rows, editing and reordering
// stored on leaving, the sheets, sharing and the default station.

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Event.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "player/Sharing.h"
#include "player/CFavoritesTableViewController.h"
#include "player/tests/BrowseTestSupport.h"
#include "radio/CFavoriteMgr.h"
#include "radio/LocalDatabase.h"
#include "radio/StoreSupport.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CSong.h"
#include "radio/CStationInfo.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/DefaultStationMgr.h"

namespace player::testing {
namespace {

using platform::ui::ActionSheet;
using platform::ui::IndexPath;
using platform::ui::TableViewCellEditingStyle;

class FavoritesTest : public BrowseTest {
protected:
    void SetUp() override {
        // Handed over before the base SetUp launches the player, so the recorder is in place from
        // the start of the run.
        sharing = agents;
        BrowseTest::SetUp();
    }
    std::shared_ptr<CFavoritesTableViewController> Favorites() {
        return std::dynamic_pointer_cast<CFavoritesTableViewController>(TabRoot(1));
    }
    // The manager's call is a toggle, so give each ID once. GuideStation also puts the station
    // into the guide's directory.
    void AddFavorites(std::initializer_list<unsigned> ids) {
        for (unsigned id : ids) radio::CFavoriteMgr::Instance()->ToggleFavorite(GuideStation(id), 0);
    }
    // Reads the manager's list in memory, not the database. A test that wants to prove the order
    // was written has to reset the manager and apply the stored rows before it calls this.
    std::vector<unsigned> StoredOrder() {
        std::vector<unsigned> ids;
        auto favorites = radio::CFavoriteMgr::Instance();
        for (unsigned i = 0; i < favorites->GetStationCount(); ++i) ids.push_back(favorites->GetStationIDAtIndex(i));
        return ids;
    }
    // Runs the loop first, so that a sheet put up by queued work, such as the one that follows a
    // button press, is already visible. Gives null when there is none.
    static std::shared_ptr<ActionSheet> TopSheet() {
        platform::RunLoop::main().runPending();
        auto sheets = ActionSheet::visibleSheets();
        return sheets.empty() ? nullptr : sheets.back();
    }
    static std::vector<std::string> Buttons(const ActionSheet& sheet) {
        std::vector<std::string> titles;
        for (int i = 0; i < sheet.numberOfButtons(); ++i) titles.push_back(sheet.buttonTitleAtIndex(i));
        return titles;
    }
    // Calls the screen's handler directly with a row of section 0; the sheet it leads to is then
    // fetched with TopSheet.
    void Accessory(int row) {
        auto screen = Favorites();
        screen->accessoryButtonTappedForRowWithIndexPath(*screen->tableView(), IndexPath::forRow(row, 0));
    }
    // The index has to be set before the handler runs, because the handler takes no argument and
    // can learn the choice only from the control.
    void ShowSegment(int segment) {
        Favorites()->segmentedControl()->setSelectedSegmentIndex(segment);
        Favorites()->OnSegmentIndexChanged();
    }
    // Google Test builds a new fixture object for each test, so every test starts with empty
    // records and an answer of 0.
    std::shared_ptr<RecordingSharing> agents = std::make_shared<RecordingSharing>();
};

using V = std::vector<std::string>;
using Ids = std::vector<unsigned>;

TEST_F(FavoritesTest, ListsEditsAndStoresTheNewOrderOnLeaving) {
    // The order of adding is the order of the rows, which the row numbers below rely on: row 0 is
    // 1001 and row 2 is 1003.
    AddFavorites({1001, 1002, 1003});
    SelectTab(1);
    auto screen = Favorites();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItem(), screen->edit());
    ASSERT_EQ(Rows(*screen, 0), 3);
    auto cell = Cell(*screen, 0);
    EXPECT_EQ(cell->textLabel()->text(), "Station 1001");
    EXPECT_EQ(cell->detailTextLabel()->text(), "slogan");
    // This cell comes straight from the screen, not from the laid-out table, so it is given a size
    // before it is drawn.
    cell->setFrame(platform::ui::Rect{0, 0, 320, 40});
    EXPECT_GT(DarkPixels(*cell, {0, 0, 200, 40}), 30) << "the row shows its text";

    screen->OnEditButtonPressed();
    auto table = screen->tableView();
    EXPECT_TRUE(table->isEditing());
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItem(), screen->done());
    // Every row shows the red minus that brings out its Delete button.
    for (int row = 0; row < 3; ++row) {
        auto shown = table->cellForRowAtIndexPath(IndexPath::forRow(row, 0));
        ASSERT_TRUE(shown) << row;
        EXPECT_EQ(shown->editingStyle(), TableViewCellEditingStyle::Delete) << row;
    }
    // The target is the row's place after the move: taking 1001 out leaves 1002, 1003, and putting
    // it in at 2 makes it the last. The delete below then takes row 0, now 1002, and leaves 1003,
    // 1001.
    EXPECT_TRUE(table->userMoveRow(IndexPath::forRow(0, 0), IndexPath::forRow(2, 0)));
    EXPECT_EQ(StoredOrder(), (Ids{1002, 1003, 1001}));
    EXPECT_TRUE(table->userCommitEditingStyle(TableViewCellEditingStyle::Delete, IndexPath::forRow(0, 0)));
    EXPECT_EQ(StoredOrder(), (Ids{1003, 1001}));
    EXPECT_EQ(Rows(*screen, 0), 2);

    // Leaving the tab ends editing and stores the order; a new run reads it back.
    screen->viewWillDisappear(false);
    EXPECT_FALSE(table->isEditing());
    // Throws away the list in memory, so the order checked at the end can come only from the
    // database.
    radio::CFavoriteMgr::ResetInstance();
    radio::store::WaitForWrites();  // the taps' rows are written on the stores' writer
    auto* db = radio::LocalDatabase::Current();
    // The rows are read on a worker thread, while the manager is created and filled on the test's
    // own thread.
    radio::CFavoriteMgr::Instance()->ApplyStoredRows(
        platform::testing::OnWorker([db] { return radio::CFavoriteMgr::ReadStoredRows(db); }));
    EXPECT_EQ(StoredOrder(), (Ids{1003, 1001}));
}

// Edit shows a grip on every row; a drag by it reorders the list, and the
// new order is stored at once: a new run reads it back even when the player
// ended on this tab (without leaving it).
TEST_F(FavoritesTest, EditShowsAGripOnEveryRowAndADragByItReordersTheListForTheNextRun) {
    AddFavorites({1001, 1002, 1003});
    auto songs = radio::CFavoriteSongsMgr::Instance();
    // The limit is set before the first bookmark, so that there is room for all three songs.
    songs->setSongMaxNum(10);
    for (const char* title : {"One", "Two", "Three"}) songs->BookmarkThisSong(Song("Artist", title, "null"));
    SelectTab(1);
    auto screen = Favorites();
    ASSERT_TRUE(screen);
    // The loading view stands over the tabs until the genres are in; the finger needs the list.
    app->HideLoadingView();
    // Turns the IDs into text so that stations and songs can share one type of expected order in
    // the cases below.
    const auto stationOrder = [&] {
        V order;
        for (unsigned id : StoredOrder()) order.push_back(std::to_string(id));
        return order;
    };
    const auto songOrder = [] {
        V order;
        // Fetched anew on each call and not captured, because the songs case replaces the instance
        // before it asks for the order again.
        auto mgr = radio::CFavoriteSongsMgr::Instance();
        for (unsigned i = 0; i < mgr->GetSongCount(); ++i) order.push_back(mgr->GetSongAtIndex(i)->title());
        return order;
    };
    struct Case {
        const char* name;
        int segment;
        int from, to;
        V expected;
    };
    // The two cases drag in opposite directions. Moving row 0 of 1001, 1002, 1003 to row 2 gives
    // 1002, 1003, 1001; moving row 2 of One, Two, Three to row 0 gives Three, One, Two.
    for (const Case& c : {Case{"stations, the first row to the last", 0, 0, 2, V{"1002", "1003", "1001"}},
                          Case{"songs, the last row to the first", 1, 2, 0, V{"Three", "One", "Two"}}}) {
        SCOPED_TRACE(c.name);
        ShowSegment(c.segment);
        screen->OnEditButtonPressed();
        auto table = screen->tableView();
        // Lets the change to editing settle and lays the table out, since the cells and their
        // grips are looked up and measured next.
        platform::RunLoop::main().runPending();
        table->layoutIfNeeded();
        for (int row = 0; row < 3; ++row) {
            auto shown = table->cellForRowAtIndexPath(IndexPath::forRow(row, 0));
            ASSERT_TRUE(shown) << row;
            EXPECT_TRUE(shown->showingReorderControl()) << row;
        }
        auto* window = table->window();
        ASSERT_TRUE(window);
        // The window takes touches in its own coordinates, so the grip's rectangle is converted
        // from the cell's before its middle is taken.
        const auto middleOf = [&](int row) {
            auto cell = table->cellForRowAtIndexPath(IndexPath::forRow(row, 0));
            const auto grip = cell->convertRect(cell->reorderControlRect(), window);
            return platform::ui::Point{grip.midX(), grip.midY()};
        };
        // Both points are measured before the finger goes down, because rows may shift during the
        // drag and the target's grip would no longer be where it was.
        const auto start = middleOf(c.from), end = middleOf(c.to);
        window->touch(platform::ui::TouchPhase::Began, start);
        // Stops halfway, at the height of the middle row, so the drag passes over it as a finger
        // would and does not jump straight to the target.
        window->touch(platform::ui::TouchPhase::Moved, {start.x, (start.y + end.y) / 2});
        window->touch(platform::ui::TouchPhase::Moved, end);
        window->touch(platform::ui::TouchPhase::Ended, end);
        // This first check reads the manager in memory, right after the finger lifts; the one
        // after the reload covers what was written.
        EXPECT_EQ(c.segment == 0 ? stationOrder() : songOrder(), c.expected);
        // Asks the screen for the moved row again, so its data must agree with the manager's.
        // Station rows add a prefix: row 2 has to read "Station 1001", while row 0 of the songs is
        // just "Three".
        EXPECT_EQ(Cell(*screen, c.to)->textLabel()->text(),
                  c.segment == 0 ? "Station " + c.expected[std::size_t(c.to)] : c.expected[std::size_t(c.to)]);

        // The player ends here, on the tab, still editing: a new run reads the order back
        // once the stores' writer has written it.
        radio::store::WaitForWrites();
        auto* db = radio::LocalDatabase::Current();
        if (c.segment == 0) {
            radio::CFavoriteMgr::ResetInstance();
            radio::CFavoriteMgr::Instance()->ApplyStoredRows(
                platform::testing::OnWorker([db] { return radio::CFavoriteMgr::ReadStoredRows(db); }));
            EXPECT_EQ(stationOrder(), c.expected);
        } else {
            radio::CFavoriteSongsMgr::ResetInstance();
            radio::CFavoriteSongsMgr::Instance()->ApplyStoredRows(
                platform::testing::OnWorker([db] { return radio::CFavoriteSongsMgr::ReadStoredRows(db); }));
            EXPECT_EQ(songOrder(), c.expected);
        }
        // Ends editing so that the next case can switch the segment and press Edit from the same
        // starting point.
        screen->OnDoneButtonPressed();
    }
}

// The Stations/Songs control sits inside the navigation bar, between the
// Edit and Now Playing buttons, and leaves the first row clear.
TEST_F(FavoritesTest, TheStationsSongsControlSitsInTheBarAndLeavesTheRowsClear) {
    AddFavorites({1001});
    SelectTab(1);
    auto screen = Favorites();
    auto* nav = screen->navigationController();
    ASSERT_TRUE(nav);
    // Positions are compared below, so pending work and layout must be finished before they are
    // read.
    platform::RunLoop::main().runPending();
    nav->view()->layoutIfNeeded();
    auto* window = nav->view()->window();
    ASSERT_TRUE(window);
    const auto control = screen->segmentedControl();
    ASSERT_TRUE(control);
    // Converts a view's bounds, which are in its own coordinates, to the window's, so that views
    // with different parents can be compared. In the window y grows downwards, so minY is the top
    // edge.
    const auto inWindow = [&](const platform::ui::View& v) { return v.convertRect(v.bounds(), window); };
    const auto bar = inWindow(*nav->navigationBar());
    const auto segments = inWindow(*control);
    EXPECT_GE(segments.minY(), bar.minY());
    EXPECT_LE(segments.maxY(), bar.maxY()) << "inside the bar, not over the rows";
    const auto firstRow = Cell(*screen, 0);
    ASSERT_TRUE(firstRow);
    // The table gets a layout pass of its own before its top edge is measured against the control.
    screen->tableView()->layoutIfNeeded();
    const auto table = inWindow(*screen->tableView());
    EXPECT_GE(table.minY(), segments.maxY()) << "the rows start below it";
    // Either side of the bar may be without a view, and then there is nothing on that side to
    // overlap.
    if (auto left = nav->navigationBar()->leftView()) {
        EXPECT_LE(inWindow(*left).maxX(), segments.minX());
    }
    if (auto right = nav->navigationBar()->rightView()) {
        EXPECT_GE(inWindow(*right).minX(), segments.maxX());
    }
}

TEST_F(FavoritesTest, TheEditButtonComesAndGoesWithTheEntries) {
    SelectTab(1);
    auto screen = Favorites();
    EXPECT_FALSE(screen->navigationItem()->leftBarButtonItem()) << "no favourites";
    AddFavorites({1001});
    // The favourite was added through the manager, behind the screen's back, so its appearance is
    // run by hand to make it look at the entries again.
    screen->viewWillAppear(false);
    EXPECT_TRUE(screen->navigationItem()->leftBarButtonItem());
    screen->OnEditButtonPressed();
    // Deletes the only row while editing. The button must go at once, with no new appearance in
    // between.
    EXPECT_TRUE(screen->tableView()->userCommitEditingStyle(TableViewCellEditingStyle::Delete, IndexPath::forRow(0, 0)));
    EXPECT_FALSE(screen->navigationItem()->leftBarButtonItem()) << "the last row went";
    EXPECT_EQ(radio::CFavoriteMgr::Instance()->GetStationCount(), 0u);
}

TEST_F(FavoritesTest, AStationRowPlaysTheStation) {
    AddFavorites({1001, 1002});
    SelectTab(1);
    // Row 1 is the second favourite, so station 1002 has to reach the player, which shows that the
    // row number picks the station and not just the first one.
    Select(*Favorites(), 1);
    EXPECT_TRUE(PlayerShows(1002));
}

// Songs: a reorder is kept, the sheet offers the store only for a real
// purchase address, and the music-site link turns blanks into "-".
TEST_F(FavoritesTest, SongsReorderAndLookUp) {
    auto songs = radio::CFavoriteSongsMgr::Instance();
    songs->setSongMaxNum(10);
    // The first song's purchase address is the four-letter text "null", not an empty one, and the
    // second has a real address, so the two sheets below can be told apart.
    songs->BookmarkThisSong(Song("The Black Keys", "Lonely Boy", "null"));
    songs->BookmarkThisSong(Song("Adele", "Hello", "http://store.example/hello"));
    ASSERT_EQ(songs->GetSongCount(), 2u);
    SelectTab(1);
    ShowSegment(1);
    auto screen = Favorites();
    ASSERT_EQ(Rows(*screen, 0), 2);
    EXPECT_EQ(Cell(*screen, 0)->textLabel()->text(), "Lonely Boy");
    EXPECT_EQ(Cell(*screen, 0)->detailTextLabel()->text(), "The Black Keys");

    // Row 1 is "Hello", the song with a real address, so its sheet starts with the store button
    // and pressing it opens exactly that address.
    Accessory(1);
    auto sheet = TopSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(Buttons(*sheet), (V{"Find on iTunes", "Find on Tavio! Music", "Cancel"}));
    EXPECT_TRUE(sheet->pressButtonWithTitle("Find on iTunes"));
    EXPECT_EQ(platform::ui::Application::sharedApplication().openedURLs().back(), "http://store.example/hello");

    Accessory(0);
    sheet = TopSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(Buttons(*sheet), (V{"Find on Tavio! Music", "Cancel"})) << "a purchase address of \"null\"";
    EXPECT_TRUE(sheet->pressButtonWithTitle("Find on Tavio! Music"));
    // The one partner root the now-playing screen's menu uses too.
    EXPECT_EQ(screen->toLinkUrl(), std::string(kPartnerMusicSite) + "The-Black-Keys");

    // The Songs segment is still shown, so this move must reach the songs manager: "Hello" goes
    // from row 1 to row 0.
    EXPECT_TRUE(screen->tableView()->userMoveRow(IndexPath::forRow(1, 0), IndexPath::forRow(0, 0)));
    EXPECT_EQ(songs->GetSongAtIndex(0)->title(), "Hello");
}

// A station share carries no song even after a song's sheet was used, and a
// Warbler post that answers 0 went out: no error alert.
TEST_F(FavoritesTest, SharingAStationCarriesNoSongAndWarblerZeroIsSuccess) {
    AddFavorites({1001});
    radio::CFavoriteSongsMgr::Instance()->setSongMaxNum(10);
    radio::CFavoriteSongsMgr::Instance()->BookmarkThisSong(Song("Adele", "Hello", "null"));
    SelectTab(1);
    ShowSegment(1);
    // Opening a song's sheet leaves that song set on the screen even after Cancel. This is the
    // state that must not leak into the station share below.
    Accessory(0);
    auto sheet = TopSheet();
    ASSERT_TRUE(sheet);
    sheet->pressButtonWithTitle("Cancel");
    ASSERT_TRUE(Favorites()->song()) << "a song was picked on this screen";
    ShowSegment(0);

    // Goes through both sheets in turn, as the second appears only after a press in the first. A
    // failed ASSERT leaves just this lambda and not the test, so the code after each call checks
    // the number of posts itself.
    auto share = [&](const char* where) {
        Accessory(0);
        auto first = TopSheet();
        ASSERT_TRUE(first);
        EXPECT_EQ(Buttons(*first), (V{"Share This Station", "Set as Default Station", "Cancel"}));
        first->pressButtonWithTitle("Share This Station");
        auto second = TopSheet();
        ASSERT_TRUE(second);
        EXPECT_EQ(Buttons(*second), (V{"Share on Plaza", "Share on Warbler", "Cancel"}));
        second->pressButtonWithTitle(where);
        // Runs what the press has queued, so that the post and any alert are there when the caller
        // looks.
        platform::RunLoop::main().runPending();
    };
    share("Share on Plaza");
    ASSERT_EQ(agents->plaza.size(), 1u);
    EXPECT_EQ(agents->plaza[0].station, "Station 1001");
    // The check the song's sheet was opened for: the post has no song, although the screen still
    // had "Hello" picked before.
    EXPECT_EQ(agents->plaza[0].song, nullptr);
    EXPECT_EQ(agents->plaza[0].source, CFavoritesTableViewController::kPlazaSource);

    // Read before the shares and compared later with its placeholder intact, which proves that the
    // posted text came from the configured one.
    const std::string configured = radio::CVersionAndPrerollConfigService::Instance()->WarblerStation();
    struct Case {
        const char* name;
        int answer;
        bool alert;
    };
    // The successful case runs first, and it expects no alert at all to be on screen.
    for (const Case& c : {Case{"posted", 0, false}, Case{"failed", 187, true}}) {
        SCOPED_TRACE(c.name);
        // The answer has to be set before the share, which gets it back from postMessage. Clearing
        // the earlier texts makes the count of 1 below stand for this case's post alone.
        agents->answer = c.answer;
        agents->warbler.clear();
        share("Share on Warbler");
        ASSERT_EQ(agents->warbler.size(), 1u);
        // The configured text, with the station's name in place of "[station name]".
        EXPECT_EQ(agents->warbler[0], "Listening to Station 1001 on #Tavio");
        EXPECT_EQ(configured, "Listening to [station name] on #Tavio");
        auto alert = TopAlert();
        ASSERT_EQ(alert != nullptr, c.alert);
        if (alert) {
            EXPECT_EQ(alert->title(), "Error");
            // The middle of the message is the recorder's errorDesc, "rate limited", and the
            // number 187 does not appear in it.
            EXPECT_EQ(alert->message(), "Warbler error: rate limited. Unable to post.");
            alert->pressButtonWithTitle("OK");
        }
    }
}

TEST_F(FavoritesTest, TheWarblerTextNamesTheStationWhenNotConfigured) {
    // Done after SetUp, so that whatever text the launch had configured is gone when the share
    // asks for it.
    radio::CVersionAndPrerollConfigService::ResetInstance();  // no configured text
    AddFavorites({1001});
    SelectTab(1);
    Accessory(0);
    TopSheet()->pressButtonWithTitle("Share This Station");
    TopSheet()->pressButtonWithTitle("Share on Warbler");
    ASSERT_EQ(agents->warbler.size(), 1u);
    // The built-in text ends with the partner site's constant, so a change of that address needs
    // no change here.
    EXPECT_EQ(agents->warbler[0],
              std::string("I'm listening to Station 1001 on @tavio_music. Check out ") + kPartnerMusicSite);
}

TEST_F(FavoritesTest, SetsTheDefaultStationAndThenOffersOnlySharing) {
    AddFavorites({1001, 1002});
    SelectTab(1);
    struct Step {
        int row;
        const char* title;
        const char* cancel;
    };
    // The order of the steps matters. The first finds no default and asks a plain question; the
    // second finds 1001 set by the first, so it names both stations and offers "No" where the
    // first had "Cancel".
    for (const Step& s : {Step{0, "Set 'Station 1001' as default station?", "Cancel"},
                          Step{1, "Overwrite the current default station 'Station 1001' with 'Station 1002'?", "No"}}) {
        SCOPED_TRACE(s.title);
        Accessory(s.row);
        TopSheet()->pressButtonWithTitle("Set as Default Station");
        // The question is a new sheet that follows the press, so it is fetched again and not read
        // from the first one.
        auto confirm = TopSheet();
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->title(), s.title);
        EXPECT_EQ(Buttons(*confirm), (V{"Yes", s.cancel}));
        confirm->pressButtonWithTitle("Yes");
        // The IDs run on from 1001 in row order, so row 0 must store 1001 and row 1 must store
        // 1002.
        EXPECT_EQ(radio::DefaultStationMgr::shard()->SelectStationId(), int(1001 + s.row));
        EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("Default_Station"));
    }
    // Row 1 is 1002, which the last step made the default, so its sheet has lost the button for
    // setting it.
    Accessory(1);
    auto sheet = TopSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(Buttons(*sheet), (V{"Share This Station", "Cancel"})) << "already the default";
}

}  // namespace
}  // namespace player::testing
