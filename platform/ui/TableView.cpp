/*
 * Shows a long list of rows while keeping cells just for those in view. rebuildModel asks the data
 * source and delegate for counts, titles and heights and stores the position of each row in
 * sections_; tile then compares those positions with the bounds, recycles cells that left and
 * requests new ones. Scrolling calls tile alone, whereas reloads, moves and row or section updates
 * rebuild the model first. visible_ maps index paths to live cells, so it has to be emptied before
 * the paths change meaning. Selection, delete confirmation and a drag under way are kept by index
 * path too.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setBackgroundColor(style == TableViewStyle::Plain ? Color::whiteColor()
                                                      : Color::colorWithRed(0.77, 0.8, 0.84));
    if (style == TableViewStyle::Grouped) {
        headerHeight_ = 10;
        footerHeight_ = 10;
        separatorColor_ = Color::colorWithWhite(0.67);
    }
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    // Loading waits for the next layout pass or the first call that needs the model, so setting
    // the data source and the delegate in a row costs one load.
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    delegate_ = delegate;
    // The same object also receives the scroll callbacks, which is why it is copied above and not
    // moved.
    setScrollDelegate(delegate);
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setRowHeight(double h) {
    // Zero or a negative height falls back to 44.
    rowHeight_ = h > 0 ? h : 44;
    if (loaded_) reloadData();
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    setNeedsDisplay();
}

void TableView::setSeparatorColor(const Color& c) {
    separatorColor_ = c;
    setNeedsDisplay();
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    // The old view is taken out only if it is still a child of this table; its owner may have put
    // it elsewhere since.
    if (tableHeaderView_ && tableHeaderView_->superviewPointer() == this) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    if (tableHeaderView_) addSubview(tableHeaderView_);
    // The rows start below this view, so the model has to be rebuilt. Before the first load there
    // is nothing to move yet.
    if (loaded_) reloadData();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    if (tableFooterView_ && tableFooterView_->superviewPointer() == this) tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(view);
    if (tableFooterView_) addSubview(tableFooterView_);
    if (loaded_) reloadData();
}

double TableView::rowInset() const { return style_ == TableViewStyle::Grouped ? 10 : 0; }

// --- model ---

void TableView::rebuildModel() {
    // Old section views go first, since the delegate may hand back the same view below and it
    // would otherwise be removed after being added.
    for (auto& s : sections_) {
        if (s.headerView && s.headerView->superviewPointer() == this) s.headerView->removeFromSuperview();
        if (s.footerView && s.footerView->superviewPointer() == this) s.footerView->removeFromSuperview();
    }
    sections_.clear();
    // The data source and delegate run code that may drop the last reference to the table, so it
    // is held until the end.
    auto keep = weak_from_this().lock();
    auto ds = dataSource_.lock();
    auto d = delegate_.lock();
    // y is the running top edge of the next piece in content coordinates, starting below the
    // table's header view.
    double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
    if (tableHeaderView_) tableHeaderView_->setFrame(Rect(0, 0, bounds().width(), y));
    int count = ds ? std::max(0, ds->numberOfSectionsInTableView(*this)) : 0;
    for (int s = 0; s < count; ++s) {
        Section sec;
        sec.rows = std::max(0, ds->numberOfRowsInSection(*this, s));
        sec.headerTitle = ds->titleForHeaderInSection(*this, s);
        sec.footerTitle = ds->titleForFooterInSection(*this, s);
        if (d) {
            sec.headerView = d->viewForHeaderInSection(*this, s);
            sec.footerView = d->viewForFooterInSection(*this, s);
        }
        std::optional<double> hh = d ? d->heightForHeaderInSection(*this, s) : std::nullopt;
        std::optional<double> fh = d ? d->heightForFooterInSection(*this, s) : std::nullopt;
        bool plain = style_ == TableViewStyle::Plain;
        // The delegate's height wins, then the height of a given view, then a default for a title.
        // With neither title nor view, a plain table leaves no gap and a grouped one keeps
        // headerHeight_.
        sec.headerHeight = hh ? *hh
                           : (sec.headerTitle || sec.headerView)
                               ? (sec.headerView ? sec.headerView->frame().height() : (plain ? headerHeight_ : 45))
                               : (plain ? 0 : headerHeight_);
        sec.footerHeight = fh ? *fh
                           : (sec.footerTitle || sec.footerView)
                               ? (sec.footerView ? sec.footerView->frame().height() : (plain ? footerHeight_ : 45))
                               : (plain ? 0 : footerHeight_);
        // In a grouped table with no titles and two 44-point rows, a section at 0 has a 10-point
        // header, rows at 10 and 54, and a footer from 98 to 108, where the next section starts.
        sec.top = y;
        y += sec.headerHeight;
        for (int r = 0; r < sec.rows; ++r) {
            double h = rowHeight_;
            // No answer from the delegate leaves the common row height; a negative one counts as
            // 0, so row tops never run backwards.
            if (d)
                if (auto dh = d->heightForRowAtIndexPath(*this, IndexPath{s, r})) h = std::max(0.0, *dh);
            sec.rowTops.push_back(y);
            sec.rowHeights.push_back(h);
            y += h;
        }
        y += sec.footerHeight;
        if (sec.headerView) {
            sec.headerView->setFrame(Rect(0, sec.top, bounds().width(), sec.headerHeight));
            addSubview(sec.headerView);
        }
        if (sec.footerView) {
            // y already includes the footer here, so its top is y less its height.
            sec.footerView->setFrame(Rect(0, y - sec.footerHeight, bounds().width(), sec.footerHeight));
            addSubview(sec.footerView);
        }
        sections_.push_back(std::move(sec));
    }
    if (tableFooterView_) {
        double h = tableFooterView_->frame().height();
        tableFooterView_->setFrame(Rect(0, y, bounds().width(), h));
        y += h;
    }
    setContentSize(Size{bounds().width(), y});
    // Keep the offset inside the new content.
    Point max = maximumContentOffset();
    Point o = contentOffset();
    // The inner max matters when the content is shorter than the table: it keeps the upper limit
    // from falling below the lower one, which std::clamp requires.
    Point clamped{std::clamp(o.x, -contentInset().left, std::max(-contentInset().left, max.x)),
                  std::clamp(o.y, -contentInset().top, std::max(-contentInset().top, max.y))};
    if (clamped != o) setBounds(Rect(clamped, bounds().size));
}

bool TableView::isValid(IndexPath ip) const {
    return ip.section >= 0 && std::size_t(ip.section) < sections_.size() && ip.row >= 0 &&
           ip.row < sections_[std::size_t(ip.section)].rows;
}

// Takes a cell off the table and keeps it for reuse under its identifier; a cell without one is
// let go. A path with no live cell is ignored.
void TableView::recycle(const IndexPath& ip) {
    auto it = visible_.find(ip);
    if (it == visible_.end()) return;
    // Copied before the erase, which drops the map's own reference.
    auto cell = it->second;
    visible_.erase(it);
    if (cell->superviewPointer() == this) cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reusable_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::recycleAll() {
    // The paths are copied first because recycle erases from visible_, which would break a loop
    // running over it.
    std::vector<IndexPath> all;
    for (auto& [ip, cell] : visible_) all.push_back(ip);
    for (auto& ip : all) recycle(ip);
}

// Starts over from the data source, dropping the selection and an open Delete button. The cells
// are recycled before the model is rebuilt, so none stays filed under a path that now means
// another row.
void TableView::reloadData() {
    loaded_ = true;
    selected_.reset();
    deleteConfirmation_.reset();
    recycleAll();
    rebuildModel();
    tile();
    setNeedsDisplay();
}

// Like the other queries that load on demand, this may call the data source and lay out cells when
// nothing is loaded yet.
int TableView::numberOfSections() {
    if (!loaded_) reloadData();
    return int(sections_.size());
}

int TableView::numberOfRowsInSection(int section) {
    if (!loaded_) reloadData();
    if (section < 0 || std::size_t(section) >= sections_.size()) return 0;
    return sections_[std::size_t(section)].rows;
}

// Returns null when the pool has no such cell, and the data source then has to make one. A reused
// cell is cleared of selection and highlight here; its frame and editing state are set by tile.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reusable_.find(identifier);
    if (it == reusable_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    cell->setSelected(false, false);
    cell->setHighlighted(false, false);
    cell->prepareForReuse();
    return cell;
}

// --- tiling ---

void TableView::tile() {
    // Calls made from inside the data source or delegate can lead back here; the flag makes such
    // an inner call return, so visible_ is not changed twice at once.
    if (tiling_ || !loaded_) return;
    tiling_ = true;
    auto keep = weak_from_this().lock();
    Rect visibleRect = bounds();
    // Rows that left the view go to the reuse pool.
    std::vector<IndexPath> gone;
    // The dragged row keeps its cell even when its resting place scrolls out of view, or it would
    // vanish from under the finger.
    for (auto& [ip, cell] : visible_)
        if (!isValid(ip) || (!rectForRowAtIndexPath(ip).intersects(visibleRect) && !(reorder_ && reorder_->from == ip)))
            gone.push_back(ip);
    for (auto& ip : gone) recycle(ip);
    auto ds = dataSource_.lock();
    auto d = delegate_.lock();
    for (std::size_t s = 0; s < sections_.size() && ds; ++s) {
        const Section& sec = sections_[s];
        for (int r = 0; r < sec.rows; ++r) {
            IndexPath ip{int(s), r};
            Rect rr = rectForRowAtIndexPath(ip);
            // Row tops do not decrease within a section, so nothing further down in this one can
            // be in view.
            if (rr.minY() >= visibleRect.maxY()) break;
            // A row that already has a cell keeps it, so scrolling asks the data source just for
            // rows coming into view.
            if (!rr.intersects(visibleRect) || visible_.count(ip)) continue;
            auto cell = ds->cellForRowAtIndexPath(*this, ip);
            if (!cell) {
                Logf("TableView: the data source gave no cell for row %d of section %d", r, int(s));
                continue;
            }
            cell->setFrame(rr);
            // A reused cell still carries the state of its former row, so the editing,
            // confirmation, grip and selection states are all set anew before the delegate sees
            // it.
            cell->setEditing(editing_, false);
            cell->setEditingStyle(editingStyleFor(ip));
            cell->setShowingDeleteConfirmation(deleteConfirmation_ == ip);
            cell->setShowsReorderControl(showsReorderControlFor(ip));
            cell->setSelected(selected_ == ip, false);
            if (d) d->willDisplayCell(*this, *cell, ip);
            visible_[ip] = cell;
            // Cells lie below section headers and the table's own views.
            insertSubview(cell, 0);
            cell->layoutIfNeeded();
        }
    }
    // New cells were placed at their resting frames, so the gap for the dragged row has to be
    // applied again.
    if (reorder_) placeReorderedRows();
    tiling_ = false;
}

void TableView::didScroll() { tile(); }

void TableView::layoutSubviews() {
    if (!loaded_) {
        reloadData();
        return;
    }
    // Picks up a changed width, as the row frames are worked out from the current bounds.
    for (auto& [ip, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(ip));
    tile();
    // Needed besides the call in tile, which is skipped when tile returns early, while the loop
    // above has just put the rows back at rest.
    if (reorder_) placeReorderedRows();
}

// --- geometry ---

Rect TableView::rectForRowAtIndexPath(IndexPath ip) {
    if (!isValid(ip)) return Rect::null();
    const Section& sec = sections_[std::size_t(ip.section)];
    double inset = rowInset();
    return Rect(inset, sec.rowTops[std::size_t(ip.row)], bounds().width() - 2 * inset,
                sec.rowHeights[std::size_t(ip.row)]);
}

Rect TableView::rectForHeaderInSection(int section) {
    if (section < 0 || std::size_t(section) >= sections_.size()) return Rect::null();
    const Section& sec = sections_[std::size_t(section)];
    return Rect(0, sec.top, bounds().width(), sec.headerHeight);
}

// Null for a row out of view as well as for a path that does not exist; it does not ask the data
// source.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (auto& [ip, c] : visible_)
        if (c.get() == cell) return ip;
    return std::nullopt;
}

// Goes by height alone, so the side margins of a grouped table count as part of the row. A point
// on the border of two rows belongs to the lower one: with 44-point rows from 0, y = 44 gives row
// 1.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    if (!loaded_) reloadData();
    for (std::size_t s = 0; s < sections_.size(); ++s)
        for (int r = 0; r < sections_[s].rows; ++r) {
            IndexPath ip{int(s), r};
            Rect rr = rectForRowAtIndexPath(ip);
            if (p.y >= rr.minY() && p.y < rr.maxY()) return ip;
        }
    return std::nullopt;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (auto& [ip, cell] : visible_) out.push_back(cell);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& [ip, cell] : visible_) out.push_back(ip);
    return out;
}

void TableView::scrollToRowAtIndexPath(IndexPath ip, TableViewScrollPosition position, bool animated) {
    if (!loaded_) reloadData();
    if (!isValid(ip)) return;
    Rect rr = rectForRowAtIndexPath(ip);
    Rect b = bounds();
    double y = b.minY();
    // For a row from 1000 to 1044 in a table 400 high, Top asks for 1000, Middle for 1022 - 200 =
    // 822 and Bottom for 644; the result is then kept within the content.
    switch (position) {
        case TableViewScrollPosition::Top: y = rr.minY(); break;
        case TableViewScrollPosition::Middle: y = rr.midY() - b.height() / 2; break;
        case TableViewScrollPosition::Bottom: y = rr.maxY() - b.height(); break;
        case TableViewScrollPosition::None:
            scrollRectToVisible(rr, animated);
            return;
    }
    Point max = maximumContentOffset();
    setContentOffset(Point{b.minX(), std::clamp(y, -contentInset().top, std::max(-contentInset().top, max.y))},
                     animated);
}

// --- selection ---

void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, TableViewScrollPosition position) {
    if (!loaded_) reloadData();
    if (selected_) {
        if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(false, animated);
        selected_.reset();
    }
    if (!ip || !isValid(*ip)) return;
    selected_ = ip;
    // Scrolls first, so that when the move is immediate the cell exists by the time it is marked;
    // otherwise tile marks it on arrival.
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(*ip, position, animated);
    if (auto cell = cellForRowAtIndexPath(*ip)) cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool animated) {
    if (selected_ != ip) return;
    selected_.reset();
    if (auto cell = cellForRowAtIndexPath(ip)) cell->setSelected(false, animated);
}

// Selects as a tap does, asking the delegate first. The delegate may refuse with nothing or send
// the selection to another row, which is checked again. Choosing the selected row once more skips
// the deselect calls but still reports didSelect.
bool TableView::userSelectRowAtIndexPath(IndexPath ip) {
    if (!loaded_) reloadData();
    if (!isValid(ip) || !allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) return false;
    auto keep = weak_from_this().lock();
    auto d = delegate_.lock();
    std::optional<IndexPath> target = d ? d->willSelectRowAtIndexPath(*this, ip) : ip;
    if (!target || !isValid(*target)) return false;
    if (selected_ && *selected_ != *target) {
        IndexPath old = *selected_;
        std::optional<IndexPath> leaving = d ? d->willDeselectRowAtIndexPath(*this, old) : old;
        if (leaving) {
            deselectRowAtIndexPath(*leaving, false);
            if (d) d->didDeselectRowAtIndexPath(*this, *leaving);
        }
    }
    selectRowAtIndexPath(*target, false, TableViewScrollPosition::None);
    if (d) d->didSelectRowAtIndexPath(*this, *target);
    return true;
}

void TableView::tapped(Point p) {
    // With a Delete button out, a tap either presses it or puts it away.
    if (deleteConfirmation_) {
        // Copied because the next call clears deleteConfirmation_.
        const IndexPath shown = *deleteConfirmation_;
        showDeleteConfirmation(std::nullopt);
        if (auto cell = cellForRowAtIndexPath(shown)) {
            Rect rr = rectForRowAtIndexPath(shown);
            // The cell gives its rectangles in its own coordinates, so they are shifted to the
            // row's place before the comparison with p.
            if (cell->deleteConfirmationRect().offsetBy(rr.minX(), rr.minY()).contains(p))
                userCommitEditingStyle(TableViewCellEditingStyle::Delete, shown);
        }
        return;
    }
    auto ip = indexPathForRowAtPoint(p);
    if (!ip) return;
    if (editing_) {
        auto cell = cellForRowAtIndexPath(*ip);
        Rect rr = rectForRowAtIndexPath(*ip);
        // The strip from the row's left edge to 6 points past the minus control counts as a press
        // on it.
        if (cell && cell->editingStyle() == TableViewCellEditingStyle::Delete &&
            p.x < rr.minX() + cell->editingControlRect().maxX() + 6) {
            showDeleteConfirmation(*ip);
            return;
        }
        // A tap on the grip, which has taken the accessory's place, does nothing.
        if (cell && cell->showingReorderControl() && cell->reorderControlRect().offsetBy(rr.minX(), rr.minY()).contains(p))
            return;
    }
    if (auto cell = cellForRowAtIndexPath(*ip);
        cell && cell->accessoryType() == TableViewCellAccessoryType::DetailDisclosureButton && !cell->accessoryView()) {
        Rect rr = rectForRowAtIndexPath(*ip);
        // The last 40 points of the row belong to the disclosure button; a tap there reports the
        // accessory and does not select.
        if (p.x >= rr.maxX() - 40) {
            if (auto d = delegate_.lock()) d->accessoryButtonTappedForRowWithIndexPath(*this, *ip);
            return;
        }
    }
    userSelectRowAtIndexPath(*ip);
}

// --- editing ---

void TableView::setEditing(bool editing, bool animated) {
    // Set before the loop, since editingStyleFor and showsReorderControlFor both read it.
    editing_ = editing;
    showDeleteConfirmation(std::nullopt);
    // A drag under way ends where it began.
    endReorder();
    for (auto& [ip, cell] : visible_) {
        cell->setEditing(editing, animated);
        cell->setEditingStyle(editingStyleFor(ip));
        cell->setShowsReorderControl(showsReorderControlFor(ip));
    }
}

bool TableView::showsReorderControlFor(IndexPath ip) {
    if (!editing_) return false;
    auto ds = dataSource_.lock();
    // The grip needs a clear yes; a data source that gives no answer gets none.
    return ds && ds->canMoveRowAtIndexPath(*this, ip) == true;
}

// --- reordering by the grip ---

void TableView::touchesBegan(const std::vector<Touch>& touches, const Event& event) {
    endReorder();
    if (editing_ && !deleteConfirmation_ && touches.size() == 1) {
        const Point p = touches.front().locationInView(this);
        if (auto ip = indexPathForRowAtPoint(p)) {
            auto cell = cellForRowAtIndexPath(*ip);
            const Rect rr = rectForRowAtIndexPath(*ip);
            if (cell && cell->showingReorderControl() &&
                cell->reorderControlRect().offsetBy(rr.minX(), rr.minY()).contains(p)) {
                // Stores where in the row the finger took hold: touching y = 100 in a row starting
                // at 88 gives 12, so the row does not jump to the finger. The cell's own
                // background is kept for endReorder.
                reorder_ = Reorder{*ip, p.y - rr.minY(), p.y, cell, cell->backgroundColor()};
                // A see-through cell would show the rows it passes over, so it gets a solid
                // background for the length of the drag.
                if (!cell->backgroundColor() || cell->backgroundColor()->alpha < 1)
                    cell->setBackgroundColor(backgroundColor().value_or(Color::whiteColor()));
                bringSubviewToFront(cell.get());
                // The scroll view does not see this touch, so the list does not pan along with the
                // drag.
                return;
            }
        }
    }
    ScrollView::touchesBegan(touches, event);
}

void TableView::touchesMoved(const std::vector<Touch>& touches, const Event& event) {
    if (!reorder_) {
        ScrollView::touchesMoved(touches, event);
        return;
    }
    if (touches.empty()) return;
    auto keep = weak_from_this().lock();
    Point p = touches.front().locationInView(this);
    // Past the list's top or bottom edge, the list follows the finger.
    const Rect b = bounds();
    const Point max = maximumContentOffset();
    double offset = b.minY();
    // Points are in content coordinates. With the bounds from 100 to 500 and the finger at 520,
    // the offset becomes 520 - 400 = 120, up to the end of the content.
    if (p.y < b.minY()) offset = std::max(-contentInset().top, p.y);
    else if (p.y > b.maxY()) offset = std::min(max.y, p.y - b.height());
    if (offset != b.minY()) {
        setContentOffset(Point{b.minX(), offset});
        if (!reorder_) return;  // the list was changed under the drag
    }
    reorder_->fingerY = p.y;
    placeReorderedRows();
}

void TableView::touchesEnded(const std::vector<Touch>& touches, const Event& event) {
    if (!reorder_) {
        ScrollView::touchesEnded(touches, event);
        return;
    }
    auto keep = weak_from_this().lock();
    if (!touches.empty()) reorder_->fingerY = touches.front().locationInView(this).y;
    // Both paths are read before endReorder clears reorder_, and the move comes last because it
    // recycles the cells and rebuilds the model.
    const IndexPath from = reorder_->from;
    const IndexPath to = reorderTarget();
    endReorder();
    if (to != from) userMoveRow(from, to);
}

void TableView::touchesCancelled(const std::vector<Touch>& touches, const Event& event) {
    if (!reorder_) {
        ScrollView::touchesCancelled(touches, event);
        return;
    }
    endReorder();
}

// Gives the cell its background back and returns the rows to their places in the model. It moves
// no data, so it serves for cancelling as well as before a finished move. The cell is held weakly
// and may be gone.
void TableView::endReorder() {
    if (!reorder_) return;
    if (auto cell = reorder_->cell.lock()) cell->setBackgroundColor(reorder_->background);
    reorder_.reset();
    for (auto& [ip, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(ip));
}

IndexPath TableView::reorderTarget() {
    const IndexPath from = reorder_->from;
    if (!isValid(from)) return from;
    const Section& sec = sections_[std::size_t(from.section)];
    // The middle of the dragged row, kept within its section.
    const double height = sec.rowHeights[std::size_t(from.row)];
    // With 44-point rows at 0, 44 and 88, row 0 held at 10 and the finger at 60 has its top at 50
    // and its middle at 72. That is past 44 but not 88, so the target is row 1.
    const double middle = reorder_->fingerY - reorder_->grab + height / 2;
    int to = 0;
    while (to + 1 < sec.rows && middle >= sec.rowTops[std::size_t(to + 1)]) ++to;
    return IndexPath{from.section, to};
}

void TableView::placeReorderedRows() {
    const IndexPath from = reorder_->from;
    // A reload during the drag may have removed the row; the drag is then given up, so callers
    // have to check reorder_ afterwards.
    if (!isValid(from)) {
        endReorder();
        return;
    }
    const IndexPath to = reorderTarget();
    const Section& sec = sections_[std::size_t(from.section)];
    const double height = sec.rowHeights[std::size_t(from.row)];
    const double top = sec.rowTops.front();
    // The lowest top the dragged row may take, with its bottom edge at the end of the section. A
    // valid row means the section is not empty, so front and back exist.
    const double bottom = sec.rowTops.back() + sec.rowHeights.back() - height;
    for (auto& [ip, cell] : visible_) {
        Rect r = rectForRowAtIndexPath(ip);
        if (ip == from) {
            r.origin.y = std::clamp(reorder_->fingerY - reorder_->grab, top, std::max(top, bottom));
        } else if (ip.section == from.section) {
            // The rows between make room where the dragged row would land.
            if (from.row < ip.row && ip.row <= to.row) r.origin.y -= height;
            else if (to.row <= ip.row && ip.row < from.row) r.origin.y += height;
        }
        cell->setFrame(r);
    }
}

// A no from the data source settles it before the delegate is asked. After that the delegate's
// style wins, and with none given a row gets Delete only on a clear yes from the data source.
TableViewCellEditingStyle TableView::editingStyleFor(IndexPath ip) {
    if (!editing_) return TableViewCellEditingStyle::None;
    auto ds = dataSource_.lock();
    if (!ds || ds->canEditRowAtIndexPath(*this, ip) == false) return TableViewCellEditingStyle::None;
    if (auto d = delegate_.lock())
        if (auto style = d->editingStyleForRowAtIndexPath(*this, ip)) return *style;
    return ds->canEditRowAtIndexPath(*this, ip) == true ? TableViewCellEditingStyle::Delete
                                                        : TableViewCellEditingStyle::None;
}

// Keeps at most one Delete button out, putting the old one away first. The row need not have a
// cell: tile passes the state on when it makes one.
void TableView::showDeleteConfirmation(std::optional<IndexPath> ip) {
    if (deleteConfirmation_ == ip) return;
    if (deleteConfirmation_)
        if (auto cell = cellForRowAtIndexPath(*deleteConfirmation_)) cell->setShowingDeleteConfirmation(false);
    deleteConfirmation_ = ip;
    if (ip)
        if (auto cell = cellForRowAtIndexPath(*ip)) cell->setShowingDeleteConfirmation(true);
}

// A swipe to the left over a row that may be deleted brings out its Delete
// button, as the minus does in editing.
void TableView::swiped(Point start, double dx) {
    // While a button is out, a swipe in either direction only puts it away.
    if (deleteConfirmation_) {
        showDeleteConfirmation(std::nullopt);
        return;
    }
    if (dx >= 0 || editing_) return;
    auto ip = indexPathForRowAtPoint(start);
    if (!ip) return;
    auto ds = dataSource_.lock();
    // Unlike a commit, this needs a clear yes; no answer brings out no button.
    if (!ds || ds->canEditRowAtIndexPath(*this, *ip) != true) return;
    if (auto d = delegate_.lock())
        if (auto style = d->editingStyleForRowAtIndexPath(*this, *ip);
            style && *style != TableViewCellEditingStyle::Delete)
            return;
    showDeleteConfirmation(*ip);
}

// Passes the edit to the data source and returns its answer. The model stays as it is here; rows
// change when the data source calls an update such as deleteRowsAtIndexPaths.
bool TableView::userCommitEditingStyle(TableViewCellEditingStyle style, IndexPath ip) {
    if (!loaded_) reloadData();
    if (!isValid(ip)) return false;
    auto ds = dataSource_.lock();
    if (!ds || ds->canEditRowAtIndexPath(*this, ip) == false) return false;
    auto keep = weak_from_this().lock();
    return ds->commitEditingStyle(*this, style, ip);
}

bool TableView::userMoveRow(IndexPath from, IndexPath to) {
    if (!loaded_) reloadData();
    if (!isValid(from) || to.section < 0 || std::size_t(to.section) >= sections_.size() || to.row < 0) return false;
    // Within the destination section: the row may go after its last row only
    // when it comes from another section.
    int limit = sections_[std::size_t(to.section)].rows - (from.section == to.section ? 1 : 0);
    if (to.row > limit) return false;
    auto ds = dataSource_.lock();
    if (!ds || ds->canMoveRowAtIndexPath(*this, from) == false) return false;
    auto keep = weak_from_this().lock();
    if (!ds->moveRowAtIndexPath(*this, from, to)) return false;
    // The data source has moved its data; the rows show it.
    if (selected_ == from) selected_ = to;
    deleteConfirmation_.reset();
    auto selected = selected_;
    // Does the steps of reloadData without its reset of the selection. The cells have to go first,
    // as their paths may now mean other rows.
    recycleAll();
    rebuildModel();
    selected_ = selected;
    tile();
    return true;
}

// --- updates ---

void TableView::beginUpdates() { ++updateDepth_; }

void TableView::endUpdates() {
    // An end without a begin is ignored, which keeps the depth from going negative.
    if (updateDepth_ == 0) return;
    // Nested pairs apply their changes once, at the outermost end.
    if (--updateDepth_ > 0 || !pendingChange_) return;
    int delta = pendingDelta_;
    // Cleared before applying, because the data source calls made there may start a new batch.
    pendingDelta_ = 0;
    pendingChange_ = false;
    applyChanges(delta, "rows");
}

// Brings the table in line with a data source that has already changed. Inside a batch it just
// adds up the expected difference; the separate flag is needed because two rows added and two
// removed give 0 and still call for a rebuild.
void TableView::applyChanges(int expectedDelta, const char* what) {
    if (updateDepth_ > 0) {
        pendingDelta_ += expectedDelta;
        pendingChange_ = true;
        return;
    }
    if (!loaded_) {
        reloadData();
        return;
    }
    // Counted from the old model, so it has to happen before rebuildModel replaces it.
    int before = 0;
    for (auto& s : sections_) before += s.rows;
    deleteConfirmation_.reset();
    auto selected = selected_;
    recycleAll();
    rebuildModel();
    int after = 0;
    for (auto& s : sections_) after += s.rows;
    // A mismatch is logged and no more; the table shows what the data source reports.
    if (after != before + expectedDelta)
        Logf("TableView: inconsistent update of %s: %d rows before, %d after, %d expected", what, before, after,
             before + expectedDelta);
    selected_ = selected && isValid(*selected) ? selected : std::nullopt;
    tile();
    setNeedsDisplay();
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& ips, TableViewRowAnimation) {
    if (selected_)
        for (auto& ip : ips)
            if (ip.section == selected_->section && ip.row <= selected_->row) ++selected_->row;
    applyChanges(int(ips.size()), "inserted rows");
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& ips, TableViewRowAnimation) {
    if (selected_) {
        // The shift is collected and applied at the end, because the paths refer to rows before
        // the deletion: with row 5 selected, deleting 1 and 3 leaves row 3 selected.
        int shift = 0;
        bool gone = false;
        for (auto& ip : ips) {
            if (ip == *selected_) gone = true;
            else if (ip.section == selected_->section && ip.row < selected_->row) ++shift;
        }
        if (gone) selected_.reset();
        else selected_->row -= shift;
    }
    applyChanges(-int(ips.size()), "deleted rows");
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& ips, TableViewRowAnimation) {
    if (updateDepth_ > 0) {
        // The row count stays the same, so only the flag is set; the rebuild at the end of the
        // batch fetches the cells again.
        pendingChange_ = true;
        return;
    }
    // Once recycled, rows in view count as missing and tile asks for them again. Rows out of view
    // have no cell to replace.
    for (auto& ip : ips) recycle(ip);
    tile();
}

void TableView::insertSections(const std::vector<int>& sections, TableViewRowAnimation) {
    selected_.reset();
    auto ds = dataSource_.lock();
    int added = 0;
    // The new sections are counted through the data source, which has to hold them already, as the
    // model does not know them yet.
    for (int s : sections) added += ds ? ds->numberOfRowsInSection(*this, s) : 0;
    applyChanges(added, "inserted sections");
}

void TableView::deleteSections(const std::vector<int>& sections, TableViewRowAnimation) {
    selected_.reset();
    int removed = 0;
    for (int s : sections)
        if (s >= 0 && std::size_t(s) < sections_.size()) removed += sections_[std::size_t(s)].rows;
    applyChanges(-removed, "deleted sections");
}

// --- drawing ---

void TableView::drawRect(GraphicsContext& ctx, const Rect&) {
    bool plain = style_ == TableViewStyle::Plain;
    Font headerFont = Font::boldSystemFontOfSize(plain ? 18 : 17);
    for (auto& sec : sections_) {
        if (separatorStyle_ != TableViewCellSeparatorStyle::None) {
            ctx.setFillColor(separatorColor_);
            double inset = rowInset();
            for (int r = 0; r < sec.rows; ++r) {
                // The line takes the last point of the row: a row from 0 to 44 has it at 43.
                double y = sec.rowTops[std::size_t(r)] + sec.rowHeights[std::size_t(r)];
                ctx.fillRect(Rect(inset, y - 1, bounds().width() - 2 * inset, 1));
            }
        }
        // A header view stands in for the title, so the text is drawn only without one.
        if (sec.headerTitle && !sec.headerView && sec.headerHeight > 0) {
            Rect h(0, sec.top, bounds().width(), sec.headerHeight);
            if (plain) {
                ctx.drawLinearGradient(Gradient::withColors({Color::colorWithRed(0.56, 0.62, 0.68),
                                                             Color::colorWithRed(0.72, 0.76, 0.8)}),
                                       Point{0, h.minY()}, Point{0, h.maxY()});
                ctx.setFillColor(Color::whiteColor());
            } else {
                ctx.setFillColor(Color::colorWithRed(0.3, 0.34, 0.42));
            }
            // The text sits at the bottom of the header, with 6 points left below it in a grouped
            // table.
            Rect line(h.minX() + (plain ? 12 : 20), h.maxY() - headerFont.lineHeight() - (plain ? 0 : 6),
                      h.width() - 24, headerFont.lineHeight());
            ctx.drawText(*sec.headerTitle, line, headerFont, LineBreakMode::TailTruncation, TextAlignment::Left);
        }
        if (sec.footerTitle && !sec.footerView && sec.footerHeight > 0) {
            // The footer begins under the last row, or right under the header when the section has
            // no rows and rowTops is empty.
            double bottom = sec.rows > 0 ? sec.rowTops.back() + sec.rowHeights.back() : sec.top + sec.headerHeight;
            Font f = Font::systemFontOfSize(15);
            ctx.setFillColor(Color::colorWithRed(0.3, 0.34, 0.42));
            ctx.drawText(*sec.footerTitle, Rect(20, bottom + 4, bounds().width() - 40, sec.footerHeight - 4), f,
                         LineBreakMode::WordWrap, TextAlignment::Center);
        }
    }
}

}  // namespace platform::ui
