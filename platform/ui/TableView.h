#pragma once
// A scrolling list of rows in sections. The table asks its data source for
// the counts and for the cells of the rows in view on reloadData (and when
// it first lays out), and again for rows scrolled into view; cells that
// leave the view wait to be dequeued by their reuse identifier.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace platform::ui {

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfRowsInSection(TableView& table, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath indexPath) = 0;
    virtual int numberOfSectionsInTableView(TableView& table) { return 1; }
    virtual std::optional<std::string> titleForHeaderInSection(TableView& table, int section) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooterInSection(TableView& table, int section) { return std::nullopt; }
    virtual std::optional<bool> canEditRowAtIndexPath(TableView& table, IndexPath indexPath) { return std::nullopt; }
    virtual std::optional<bool> canMoveRowAtIndexPath(TableView& table, IndexPath indexPath) { return std::nullopt; }
    // Optional: false means not implemented (rows then cannot be deleted or moved).
    virtual bool commitEditingStyle(TableView& table, TableViewCellEditingStyle style, IndexPath indexPath) {
        return false;
    }
    virtual bool moveRowAtIndexPath(TableView& table, IndexPath from, IndexPath to) { return false; }
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> heightForRowAtIndexPath(TableView& table, IndexPath indexPath) { return std::nullopt; }
    virtual std::optional<double> heightForHeaderInSection(TableView& table, int section) { return std::nullopt; }
    virtual std::optional<double> heightForFooterInSection(TableView& table, int section) { return std::nullopt; }
    // Null: not implemented.
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView& table, int section) { return nullptr; }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView& table, int section) { return nullptr; }
    // Answers the row to select instead (the same by default), or nothing to refuse.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
        return indexPath;
    }
    virtual void didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {}
    virtual std::optional<IndexPath> willDeselectRowAtIndexPath(TableView& table, IndexPath indexPath) {
        return indexPath;
    }
    virtual void didDeselectRowAtIndexPath(TableView& table, IndexPath indexPath) {}
    virtual void willDisplayCell(TableView& table, TableViewCell& cell, IndexPath indexPath) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView& table, IndexPath indexPath) {}
    virtual std::optional<TableViewCellEditingStyle> editingStyleForRowAtIndexPath(TableView& table,
                                                                                   IndexPath indexPath) {
        return std::nullopt;
    }
};

enum class TableViewStyle { Plain = 0, Grouped };
enum class TableViewCellSeparatorStyle { None = 0, SingleLine, SingleLineEtched };
enum class TableViewScrollPosition { None = 0, Top, Middle, Bottom };
enum class TableViewRowAnimation { Fade = 0, Right, Left, Top, Bottom, None, Middle };

class TableView : public ScrollView {
public:
    explicit TableView(const Rect& frame, TableViewStyle style = TableViewStyle::Plain);

    std::string className() const override { return "UITableView"; }
    TableViewStyle style() const { return style_; }

    const std::weak_ptr<TableViewDataSource>& dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
    const std::weak_ptr<TableViewDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double h) { headerHeight_ = h; }
    double sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(double h) { footerHeight_ = h; }
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s);
    const Color& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& c);
    const std::shared_ptr<View>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<View> view);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool v) { allowsSelection_ = v; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool v) { allowsSelectionDuringEditing_ = v; }

    // --- data ---
    // Forgets the selection, asks the data source for everything again and
    // fetches the cells of the rows in view.
    void reloadData();
    // Whether reloadData has run (the first layout runs it otherwise).
    bool hasLoadedData() const { return loaded_; }
    int numberOfSections();
    int numberOfRowsInSection(int section);
    // A cell put aside with this identifier, prepared for reuse; null when none waits.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

    // --- rows on screen ---
    // The cell of a row in view, else null.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath indexPath) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    // The row under a point of the table's (content) coordinates.
    std::optional<IndexPath> indexPathForRowAtPoint(Point point);
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    Rect rectForRowAtIndexPath(IndexPath indexPath);
    Rect rectForHeaderInSection(int section);
    void scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated);

    // --- selection ---
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // Selects without telling the delegate (as the program does); nothing deselects.
    void selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);
    // The user (or a test) taps a row: the delegate's will-select may redirect
    // or refuse it, then the row is selected and did-select is sent.
    bool userSelectRowAtIndexPath(IndexPath indexPath);

    // --- editing ---
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);
    // The user confirms a delete (or insert) on a row: the data source commits
    // it when the row may be edited; answers whether it was handed over.
    bool userCommitEditingStyle(TableViewCellEditingStyle style, IndexPath indexPath);
    // The user drags a row to another place: the data source moves it when
    // the row may be moved; answers whether it was handed over.
    bool userMoveRow(IndexPath from, IndexPath to);

    // --- changes told by the program after its data changed ---
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void insertSections(const std::vector<int>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::vector<int>& sections, TableViewRowAnimation animation);

    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

    // While editing, a touch that begins on a row's reorder control drags
    // that row (the rows between make room for it, the list scrolls when the
    // finger passes its edge) and, let go elsewhere in its section, moves it
    // there through userMoveRow. Other touches scroll and tap as ever.
    void touchesBegan(const std::vector<Touch>& touches, const Event& event) override;
    void touchesMoved(const std::vector<Touch>& touches, const Event& event) override;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;
    void touchesCancelled(const std::vector<Touch>& touches, const Event& event) override;
    // The row being dragged by its reorder control, if any.
    std::optional<IndexPath> reorderingRow() const { return reorder_ ? std::optional<IndexPath>(reorder_->from) : std::nullopt; }

protected:
    void didScroll() override;
    void tapped(Point pointInContent) override;
    void swiped(Point startInContent, double dx) override;

private:
    struct Section {
        int rows = 0;
        double top = 0;  // of the header
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowTops;
        std::vector<double> rowHeights;
        std::optional<std::string> headerTitle, footerTitle;
        std::shared_ptr<View> headerView, footerView;
    };
    void rebuildModel();
    void tile();
    void recycle(const IndexPath& ip);
    void recycleAll();
    bool isValid(IndexPath ip) const;
    void applyChanges(int expectedDelta, const char* what);
    double rowInset() const;
    // The control a row shows while editing: Delete for a row its data source
    // says may be edited (or what the delegate asks for), else none.
    TableViewCellEditingStyle editingStyleFor(IndexPath indexPath);
    void showDeleteConfirmation(std::optional<IndexPath> indexPath);
    // Whether a row shows the reorder control: editing, and its data source
    // says it may be moved.
    bool showsReorderControlFor(IndexPath indexPath);
    // Where the dragged row would land now, and the rows placed to show it.
    IndexPath reorderTarget();
    void placeReorderedRows();
    struct Reorder {
        IndexPath from;
        double grab = 0;        // the finger's distance below the row's top
        double fingerY = 0;     // in content coordinates
        // The dragged row's cell, opaque while it passes over the others.
        std::weak_ptr<TableViewCell> cell;
        std::optional<Color> background;
    };
    // Ends a drag: the cell gets its own background back.
    void endReorder();
    std::optional<Reorder> reorder_;

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = 44, headerHeight_ = 22, footerHeight_ = 22;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    Color separatorColor_ = Color::colorWithWhite(0.88);
    std::shared_ptr<View> tableHeaderView_, tableFooterView_;
    bool allowsSelection_ = true, allowsSelectionDuringEditing_ = false;
    bool loaded_ = false;
    bool editing_ = false;
    int updateDepth_ = 0;
    int pendingDelta_ = 0;
    bool pendingChange_ = false;
    std::vector<Section> sections_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reusable_;
    std::optional<IndexPath> selected_;
    // The row whose Delete button is out.
    std::optional<IndexPath> deleteConfirmation_;
    bool tiling_ = false;
};

}  // namespace platform::ui
