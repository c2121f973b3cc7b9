/*
 * Drives a table view from two sides, as a program that reloads and updates it and as a person who
 * taps, drags and swipes, and checks what it asks of its data source. A shared Source holds the
 * rows as plain lists, counts the questions put to it and changes its lists when the table commits
 * a delete or a move. The fixture starts with 3 and 30 rows in a 320 x 416 table. Much of the
 * arithmetic rests on a 22-point header over the first section and 44-point rows. Tests that use a
 * window place the table 20 points down, so window and table coordinates differ by 20.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

// A list of sections of names; counts every question it is asked.
class Source : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::vector<std::string>> data;
    // cellQuestions counts requests for a cell and `created` only the cells newly made, so the
    // difference is the number of reused ones.
    int sectionQuestions = 0, rowQuestions = 0, cellQuestions = 0, created = 0;
    std::vector<IndexPath> selected;
    // When set, the row selected in place of the one asked for; `refuse` is looked at first and
    // wins over it.
    std::optional<IndexPath> redirect;
    bool refuse = false;
    bool editable = true;
    // Three answers: yes, no, and std::nullopt for a data source that does not say.
    std::optional<bool> movable = true;
    int moves = 0;

    int numberOfSectionsInTableView(TableView&) override {
        ++sectionQuestions;
        return int(data.size());
    }
    int numberOfRowsInSection(TableView&, int s) override {
        ++rowQuestions;
        return int(data[std::size_t(s)].size());
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        ++cellQuestions;
        auto cell = table.dequeueReusableCellWithIdentifier("Cell");
        if (!cell) {
            ++created;
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
        }
        // Set on both paths, because a reused cell still carries the text of the row it last
        // showed.
        cell->textLabel()->setText(data[std::size_t(ip.section)][std::size_t(ip.row)]);
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int s) override {
        // Only the first section has a title, so the content has one header and the second
        // section's rows follow the first's without a gap.
        return s == 0 ? std::optional<std::string>("Genres") : std::nullopt;
    }
    std::optional<bool> canEditRowAtIndexPath(TableView&, IndexPath) override { return editable; }
    bool commitEditingStyle(TableView& table, TableViewCellEditingStyle style, IndexPath ip) override {
        if (style != TableViewCellEditingStyle::Delete) return true;
        // The list is shortened before the table is told: the table compares its row counts with
        // the data source's, and the other order would look like an inconsistent update. Styles
        // other than Delete change nothing.
        auto& rows = data[std::size_t(ip.section)];
        rows.erase(rows.begin() + ip.row);
        table.deleteRowsAtIndexPaths({ip}, TableViewRowAnimation::Fade);
        return true;
    }
    std::optional<bool> canMoveRowAtIndexPath(TableView&, IndexPath) override { return movable; }
    bool moveRowAtIndexPath(TableView&, IndexPath from, IndexPath to) override {
        ++moves;
        // The text is copied out before erase destroys it, and `to` counts positions after the
        // removal. Moving row 0 to 2 in a, b, c, d first leaves b, c, d and then gives b, c, a, d.
        std::string moving = data[std::size_t(from.section)][std::size_t(from.row)];
        auto& src = data[std::size_t(from.section)];
        src.erase(src.begin() + from.row);
        auto& dst = data[std::size_t(to.section)];
        dst.insert(dst.begin() + to.row, moving);
        return true;
    }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        if (refuse) return std::nullopt;
        return redirect ? *redirect : ip;
    }
    void didSelectRowAtIndexPath(TableView&, IndexPath ip) override { selected.push_back(ip); }
};

// names(3, "genre ") gives "genre 0", "genre 1", "genre 2", so a row's text tells where it started
// out.
std::vector<std::string> names(int n, const std::string& prefix) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

class TableViewTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        source = std::make_shared<Source>();
        source->data = {names(3, "genre "), names(30, "station ")};
        table = std::make_shared<TableView>(Rect(0, 0, 320, 416));
        // The table does not keep its data source alive, so the fixture's `source` pointer has to
        // last as long as the table is used.
        table->setDataSource(source);
        table->setDelegate(source);
    }
    std::string textAt(IndexPath ip) {
        auto cell = table->cellForRowAtIndexPath(ip);
        return cell ? cell->textLabel()->text() : "<none>";
    }
    std::shared_ptr<Source> source;
    std::shared_ptr<TableView> table;
};

}  // namespace

TEST_F(TableViewTest, ReloadAsksTheDataSourceAndFetchesOnlyTheRowsInView) {
    table->reloadData();
    EXPECT_EQ(source->sectionQuestions, 1);
    // One question for each of the two sections.
    EXPECT_EQ(source->rowQuestions, 2);
    // 416 points: a 22-point header and rows of 44 points; 9 rows meet the view.
    EXPECT_EQ(source->cellQuestions, 9);
    // After the header 394 points remain, and 394 / 44 is just under 9, so the ninth row is partly
    // cut: three genres and stations 0 to 5. Station 6 has no cell.
    EXPECT_EQ(table->visibleCells().size(), 9u);
    EXPECT_EQ(textAt({0, 0}), "genre 0");
    EXPECT_EQ(textAt({1, 5}), "station 5");
    EXPECT_EQ(textAt({1, 6}), "<none>");
    EXPECT_EQ(table->contentSize().height, 22 + 33 * 44.0);
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), Rect(0, 22 + 3 * 44.0, 320, 44));

    // The data changes; a reload asks again and the cells are reused.
    source->data[0] = names(1, "only ");
    // Nothing is noticed until this call. The new rows are filled from the nine cells already
    // made, so `created` does not grow.
    table->reloadData();
    EXPECT_EQ(source->sectionQuestions, 2);
    EXPECT_EQ(source->created, 9);
    EXPECT_EQ(textAt({0, 0}), "only 0");
    EXPECT_EQ(textAt({1, 0}), "station 0");
    EXPECT_EQ(table->numberOfRowsInSection(1), 30);
    // A section that does not exist counts zero rows.
    EXPECT_EQ(table->numberOfRowsInSection(5), 0);
}

TEST_F(TableViewTest, ScrollingFetchesNewRowsAndReusesCellsThatLeft) {
    table->reloadData();
    int created = source->created;
    // The view now covers 440 to 856 of the content. (440 - 22) / 44 is 9.5 and (856 - 22) / 44
    // just under 19, so rows 9 to 18 meet it, stations 6 to 15. None of them was in view before,
    // and with nine cells to reuse one more is made.
    table->setContentOffset(Point{0, 440});
    // Ten rows meet the view now; the nine that left lend their cells.
    EXPECT_EQ(table->visibleCells().size(), 10u);
    EXPECT_EQ(source->created, created + 1);
    EXPECT_EQ(textAt({0, 0}), "<none>");
    EXPECT_EQ(textAt({1, 12}), "station 12");
    // The point is in content coordinates, not relative to the visible part: y = 445 falls in row
    // 9 overall, which is row 6 of section 1.
    auto ip = table->indexPathForRowAtPoint(Point{10, 440 + 5});
    ASSERT_TRUE(ip);
    EXPECT_EQ(*ip, (IndexPath{1, 6}));
    // The offset stays within the content.
    table->scrollToRowAtIndexPath({1, 29}, TableViewScrollPosition::Top, false);
    // Bringing the last row to the top would need an offset of 1430, but the content is 1474 high,
    // so the offset stops at 1474 - 416 = 1058.
    EXPECT_EQ(table->contentOffset().y, table->contentSize().height - 416);
    EXPECT_NE(textAt({1, 29}), "<none>");
}

TEST_F(TableViewTest, TheFirstLayoutLoadsATableNobodyReloaded) {
    EXPECT_FALSE(table->hasLoadedData());
    // No reloadData was called before this; the layout itself loads the data, and asks for the
    // sections only once.
    table->layoutIfNeeded();
    EXPECT_TRUE(table->hasLoadedData());
    EXPECT_EQ(source->sectionQuestions, 1);
}

TEST_F(TableViewTest, SelectionGoesThroughTheDelegate) {
    table->reloadData();
    // Takes the path of a person's tap: willSelect may change or refuse the row, and didSelect is
    // told the row that was really selected.
    EXPECT_TRUE(table->userSelectRowAtIndexPath({1, 2}));
    EXPECT_EQ(source->selected, (std::vector<IndexPath>{{1, 2}}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{1, 2}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({1, 2})->isSelected());

    source->redirect = IndexPath{0, 1};
    // Row 4 is asked for but the delegate answers with another row, so that one is selected and
    // the earlier selection is cleared.
    EXPECT_TRUE(table->userSelectRowAtIndexPath({1, 4}));
    EXPECT_EQ(source->selected.back(), (IndexPath{0, 1}));
    EXPECT_FALSE(table->cellForRowAtIndexPath({1, 2})->isSelected());
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());

    source->redirect.reset();
    source->refuse = true;
    // A refusal leaves the old selection standing and didSelect uncalled, so `selected` still has
    // two entries.
    EXPECT_FALSE(table->userSelectRowAtIndexPath({1, 0}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));
    EXPECT_EQ(source->selected.size(), 2u);
    // Rows that do not exist are not selected.
    source->refuse = false;
    // Section 1 has rows 0 to 29 and there is no section 2. `refuse` is off again, so the false
    // comes from the table's own range check.
    EXPECT_FALSE(table->userSelectRowAtIndexPath({1, 30}));
    EXPECT_FALSE(table->userSelectRowAtIndexPath({2, 0}));
    table->deselectRowAtIndexPath({0, 1}, false);
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableViewTest, TappingARowInAWindowSelectsIt) {
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    window->addSubview(table);
    table->setFrame(Rect(0, 20, 320, 416));
    // In window coordinates: 20 to the table, 22 for the header, 44 for the first row and 10 into
    // the second.
    window->tap(Point{100, 20 + 22 + 44 + 10});  // the second genre row
    EXPECT_EQ(source->selected, (std::vector<IndexPath>{{0, 1}}));
    // A drag scrolls instead of selecting.
    window->touch(TouchPhase::Began, Point{100, 300});
    window->touch(TouchPhase::Moved, Point{100, 200});
    window->touch(TouchPhase::Ended, Point{100, 200});
    // The finger went from 300 up to 200, so the content moved by the same 100 points. Lifting it
    // adds no selection.
    EXPECT_EQ(table->contentOffset().y, 100);
    EXPECT_EQ(source->selected.size(), 1u);
}

TEST_F(TableViewTest, DeletingAndMovingRowsGoThroughTheDataSource) {
    table->reloadData();
    // Station 5 is selected so that the delete above it has a selection to shift: with row 1 gone,
    // its index drops from 5 to 4.
    EXPECT_TRUE(table->userSelectRowAtIndexPath({1, 5}));
    EXPECT_TRUE(table->userCommitEditingStyle(TableViewCellEditingStyle::Delete, {1, 1}));
    EXPECT_EQ(source->data[1].size(), 29u);
    EXPECT_EQ(table->numberOfRowsInSection(1), 29);
    EXPECT_EQ(textAt({1, 1}), "station 2");
    // The selection follows its row.
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{1, 4}));

    // A move between sections: section 0 grows to 4 rows and section 1 shrinks from 29 to 28.
    EXPECT_TRUE(table->userMoveRow({1, 0}, {0, 0}));
    EXPECT_EQ(source->data[0].front(), "station 0");
    EXPECT_EQ(textAt({0, 0}), "station 0");
    EXPECT_EQ(table->numberOfRowsInSection(0), 4);
    // A row cannot go past the end of its own section.
    EXPECT_FALSE(table->userMoveRow({0, 0}, {0, 4}));

    source->editable = false;
    EXPECT_FALSE(table->userCommitEditingStyle(TableViewCellEditingStyle::Delete, {1, 1}));
    // 30 rows less one deleted and one moved away; the refused delete took none.
    EXPECT_EQ(source->data[1].size(), 28u);
}

TEST_F(TableViewTest, WhileEditingARowIsDraggedByItsGripToWhereItIsLetGo) {
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    window->addSubview(table);
    table->setFrame(Rect(0, 20, 320, 416));
    const double grip = 300, text = 100;
    // The middles lie at 64 and 196 in the window. Starting from a middle, a drag by a multiple of
    // 44 ends on the middle of another row.
    const double genre0 = 20 + 22 + 22, station0 = 20 + 22 + 3 * 44 + 22;  // row middles in the window
    struct Case {
        const char* name;
        bool editing;
        std::optional<bool> movable;
        double x, from;
        std::vector<double> path;  // where the finger moves, then is let go
        int section;
        std::vector<std::string> first;  // the section's first rows afterwards
    };
    // The expected order follows from where the finger is let go: 3 * 44 points down from station
    // 0 is three rows, so it lands at index 3 behind stations 1, 2 and 3. A drag of 300 points
    // from genre 0 ends among the stations, yet the row stops at its own section's last index, 2.
    const std::vector<Case> cases = {
        {"down three rows", true, true, grip, station0, {station0 + 50, station0 + 3 * 44}, 1,
         {"station 1", "station 2", "station 3", "station 0", "station 4"}},
        {"past its section's end stays in its section", true, true, grip, genre0, {genre0 + 300}, 0,
         {"genre 1", "genre 2", "genre 0"}},
        {"up, from a row below", true, true, grip, station0 + 2 * 44, {station0 + 44, station0}, 1,
         {"station 2", "station 0", "station 1", "station 3"}},
        {"back where it began", true, true, grip, station0, {station0 + 100, station0 + 5}, 1,
         {"station 0", "station 1", "station 2"}},
        {"on the row's text: no move", true, true, text, station0, {station0 + 3 * 44}, 1,
         {"station 0", "station 1", "station 2"}},
        {"not editing: no grip", false, true, grip, station0, {station0 + 3 * 44}, 1,
         {"station 0", "station 1", "station 2"}},
        {"a row that may not move shows no grip", true, false, grip, station0, {station0 + 3 * 44}, 1,
         {"station 0", "station 1", "station 2"}},
        {"a data source that does not say shows no grip", true, std::nullopt, grip, station0, {station0 + 3 * 44}, 1,
         {"station 0", "station 1", "station 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases reorder the lists, so each starts from fresh ones. Editing is switched off
        // and the table scrolled to the top and reloaded before the case's own editing state is
        // set.
        source->data = {names(3, "genre "), names(30, "station ")};
        source->movable = c.movable;
        source->moves = 0;
        table->setEditing(false, false);
        table->setContentOffset(Point{0, 0});
        table->reloadData();
        table->setEditing(c.editing, false);
        // Comparing the optional with true is false for std::nullopt as well as for false, so a
        // data source that does not say counts as a no.
        const bool expectGrip = c.editing && c.movable == true;
        // The table sits 20 points down and is scrolled to the top, so taking 20 from the window's
        // y gives the content's y.
        auto cell = table->indexPathForRowAtPoint(Point{c.x, c.from - 20});
        ASSERT_TRUE(cell);
        EXPECT_EQ(table->cellForRowAtIndexPath(*cell)->showingReorderControl(), expectGrip);
        window->touch(TouchPhase::Began, Point{c.x, c.from});
        // The drag of a row begins at the touch itself, and only on the grip; on the text the same
        // movement is no reorder.
        EXPECT_EQ(table->reorderingRow().has_value(), expectGrip && c.x == grip);
        for (double y : c.path) window->touch(TouchPhase::Moved, Point{c.x, y});
        window->touch(TouchPhase::Ended, Point{c.x, c.path.back()});
        EXPECT_FALSE(table->reorderingRow());
        for (std::size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_EQ(source->data[std::size_t(c.section)][i], c.first[i]) << "row " << i;
            // The rows on screen show the new order, in their places.
            table->setContentOffset(Point{0, 0});
            // Dragging away from the grip can scroll the table, so it is put back to the top and
            // laid out before the cells are looked up.
            table->layoutIfNeeded();
            EXPECT_EQ(textAt({c.section, int(i)}), c.first[i]) << "row " << i;
            if (auto shown = table->cellForRowAtIndexPath({c.section, int(i)})) {
                // The cell must stand where the table says the row is, not where the finger left
                // it.
                EXPECT_EQ(shown->frame(), table->rectForRowAtIndexPath({c.section, int(i)}));
            }
        }
        // Whatever was moved, no row is lost or doubled: 3 + 30.
        EXPECT_EQ(source->data[0].size() + source->data[1].size(), 33u);
    }
    // The grip is not a tap on the row (nor on its accessory).
    source->data = {names(3, "genre "), names(30, "station ")};
    source->movable = true;
    // With selection in editing allowed, a tap on the text does select, so an empty list after the
    // grip tap is due to the grip and not to editing.
    table->setAllowsSelectionDuringEditing(true);
    table->reloadData();
    table->setEditing(true, false);
    source->selected.clear();
    window->tap(Point{grip, station0});
    EXPECT_TRUE(source->selected.empty());
    window->tap(Point{text, station0});
    EXPECT_EQ(source->selected, (std::vector<IndexPath>{{1, 0}}));
}

TEST_F(TableViewTest, AnInconsistentUpdateIsLoggedAndTheTableFollowsTheData) {
    table->reloadData();
    // Made after the first reload, so it holds only what the updates log.
    LogCapture capture;
    source->data[1].pop_back();
    source->data[1].pop_back();
    // The table had 30 rows and is told of one gone, which makes 29, while the data source now
    // says 28. The table logs this and takes the data's count.
    table->deleteRowsAtIndexPaths({{1, 29}}, TableViewRowAnimation::Fade);  // says one, two went
    EXPECT_TRUE(capture.contains("inconsistent update"));
    EXPECT_EQ(table->numberOfRowsInSection(1), 28);
    // Told right, inside begin/end, nothing is logged.
    capture.clear();
    // Inside the pair, data and table may disagree for a while, as after each list change here. At
    // endUpdates 28 - 1 and 3 + 1 match the lists again.
    table->beginUpdates();
    source->data[1].pop_back();
    table->deleteRowsAtIndexPaths({{1, 27}}, TableViewRowAnimation::Fade);
    source->data[0].push_back("new");
    table->insertRowsAtIndexPaths({{0, 3}}, TableViewRowAnimation::Fade);
    table->endUpdates();
    EXPECT_FALSE(capture.contains("inconsistent update"));
    EXPECT_EQ(table->numberOfRowsInSection(0), 4);
}

TEST_F(TableViewTest, ControllerLoadsItsTableWhenItFirstAppears) {
    // Passes the table's questions on to the shared source, so its counters also measure what the
    // controller's table asks.
    struct Genres : TableViewController {
        std::shared_ptr<Source> source;
        int numberOfRowsInSection(TableView& t, int s) override { return source->numberOfRowsInSection(t, s); }
        int numberOfSectionsInTableView(TableView& t) override { return source->numberOfSectionsInTableView(t); }
        std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
            return source->cellForRowAtIndexPath(t, ip);
        }
    };
    auto genres = std::make_shared<Genres>();
    genres->source = source;
    auto window = std::make_shared<Window>();
    window->setRootViewController(genres);
    window->makeKeyAndVisible();
    // Putting the controller in a visible window does not yet load the table; that comes with the
    // turn that follows.
    EXPECT_EQ(source->sectionQuestions, 0);
    turn();
    EXPECT_EQ(source->sectionQuestions, 1);
    // The controller made itself the data source. The cast matters because a class with several
    // bases can hold this base at another address than the object's own.
    EXPECT_EQ(genres->tableView()->dataSource().lock().get(), static_cast<TableViewDataSource*>(genres.get()));
    genres->tableView()->userSelectRowAtIndexPath({0, 0});
    EXPECT_TRUE(genres->tableView()->indexPathForSelectedRow());
    // Appearing again clears the selection without asking the data source again.
    window->setHidden(true);
    turn();
    window->setHidden(false);
    turn();
    EXPECT_FALSE(genres->tableView()->indexPathForSelectedRow());
    EXPECT_EQ(source->sectionQuestions, 1);
}

TEST_F(TableViewTest, AMissingCellIsLoggedAndSkipped) {
    struct Broken : TableViewDataSource {
        int numberOfRowsInSection(TableView&, int) override { return 2; }
        std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
            // Only row 0 gets no cell, so the checks can tell skipping one row from giving up on
            // the whole table.
            if (ip.row == 0) return nullptr;
            return std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
        }
    };
    auto broken = std::make_shared<Broken>();
    table->setDataSource(broken);
    LogCapture capture;
    table->reloadData();
    EXPECT_TRUE(capture.contains("gave no cell for row 0 of section 0"));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_NE(table->cellForRowAtIndexPath({0, 1}), nullptr);
    // A data source that went away leaves an empty table.
    broken.reset();
    // The reset released the last owner of the data source. The table finds it gone and ends up
    // with no sections and no cells.
    table->reloadData();
    EXPECT_EQ(table->numberOfSections(), 0);
    EXPECT_TRUE(table->visibleCells().empty());
}

// What a person does to delete a row: in editing, the red minus at the row's
// left edge, then the Delete button it brings out at the right; outside
// editing, a swipe to the left over the row, then Delete. A tap anywhere else
// puts the button away and deletes nothing.
TEST_F(TableViewTest, APersonDeletesARowWithTheMinusOrASwipeThenDelete) {
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    window->addSubview(table);
    table->setFrame(Rect(0, 20, 320, 416));
    table->reloadData();
    // Middles of rows 1 and 2 in the window: 108 and 152.
    const double genre1 = 20 + 22 + 44 + 22;  // the middle of the second genre row
    const double genre2 = genre1 + 44;

    struct Case {
        const char* name;
        bool editing;
    };
    for (const Case& c : {Case{"the minus in editing", true}, Case{"a swipe", false}}) {
        SCOPED_TRACE(c.name);
        // The first round really deletes "genre 1", so the list is refilled before the swipe is
        // tried.
        source->data[0] = names(3, "genre ");
        table->reloadData();
        table->setEditing(c.editing, false);
        // Held on to so that the same cell is watched while the button comes and goes. After the
        // delete the row's cell is looked up anew, since another row stands there then.
        auto cell = table->cellForRowAtIndexPath({0, 1});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->editingStyle(), c.editing ? TableViewCellEditingStyle::Delete : TableViewCellEditingStyle::None);
        EXPECT_FALSE(cell->showingDeleteConfirmation());
        // Brings out the Delete button by the case's own gesture: a tap 16 points from the left
        // edge, on the minus, or a swipe 150 points to the left. The swipe drifts 4 points down,
        // which must not turn it into a scroll.
        auto bringOut = [&](double y) {
            if (c.editing) {
                window->tap(Point{16, y});
            } else {
                window->touch(TouchPhase::Began, Point{250, y});
                window->touch(TouchPhase::Moved, Point{150, y + 3});
                window->touch(TouchPhase::Ended, Point{100, y + 4});
            }
        };
        bringOut(genre1);
        EXPECT_TRUE(cell->showingDeleteConfirmation());
        // Bringing the button out deletes nothing and selects nothing; it only asks for
        // confirmation.
        EXPECT_EQ(source->data[0].size(), 3u);
        EXPECT_TRUE(source->selected.empty());
        // A tap elsewhere puts the button away.
        window->tap(Point{150, genre2});
        EXPECT_FALSE(cell->showingDeleteConfirmation());
        EXPECT_EQ(source->data[0].size(), 3u);
        EXPECT_TRUE(source->selected.empty());

        bringOut(genre1);
        ASSERT_TRUE(cell->showingDeleteConfirmation());
        Rect button = cell->deleteConfirmationRect();
        EXPECT_GT(button.minX(), 200);
        // deleteConfirmationRect is in the cell's own coordinates, so the tap adds the table's 20
        // and the row's top, 22 + 44 = 66. The table is not scrolled, so no offset comes in.
        window->tap(Point{button.midX(), 20 + table->rectForRowAtIndexPath({0, 1}).minY() + button.midY()});
        EXPECT_EQ(source->data[0], (std::vector<std::string>{"genre 0", "genre 2"}));
        EXPECT_EQ(textAt({0, 1}), "genre 2");
        EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->showingDeleteConfirmation());
        EXPECT_TRUE(source->selected.empty());
    }
    table->setEditing(false, false);

    // A row that cannot be edited shows no minus and takes no swipe.
    source->editable = false;
    // The reload makes the table ask canEditRowAtIndexPath again, now that the answer is no.
    table->reloadData();
    table->setEditing(true, false);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->editingStyle(), TableViewCellEditingStyle::None);
    window->tap(Point{16, genre1});
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->showingDeleteConfirmation());
    table->setEditing(false, false);
    window->touch(TouchPhase::Began, Point{250, genre1});
    window->touch(TouchPhase::Moved, Point{150, genre1});
    window->touch(TouchPhase::Ended, Point{100, genre1});
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->showingDeleteConfirmation());
    // Two rows are what the swipe case left; neither the tap on the left edge nor the swipe took
    // another.
    EXPECT_EQ(source->data[0].size(), 2u);
}
