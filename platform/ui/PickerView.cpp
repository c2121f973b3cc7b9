/*
 * Draws a set of wheels side by side and tracks the selected row of each. Row counts come from the
 * data source and are cached in rows_, with selected_ kept at the same length. Queries, selections
 * and drawing go through ensureLoaded, so the first of them after a new data source fetches the
 * counts. Titles and sizes are asked of the delegate at each draw.
 */
#include "platform/ui/PickerView.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

PickerView::PickerView() : PickerView(Rect(0, 0, 320, 216)) {}

PickerView::PickerView(const Rect& frame) : View(frame) {}

void PickerView::setDataSource(std::weak_ptr<PickerViewDataSource> d) {
    dataSource_ = std::move(d);
    loaded_ = false;
    setNeedsDisplay();
}

// The cached counts stay valid here, since they come from the data source and not the delegate.
void PickerView::setDelegate(std::weak_ptr<PickerViewDelegate> d) {
    delegate_ = std::move(d);
    setNeedsDisplay();
}

void PickerView::ensureLoaded() {
    if (!loaded_) reloadAllComponents();
}

void PickerView::reloadAllComponents() {
    // Set before the data source is called, so that a data source which queries the picker from
    // its callback does not start another reload.
    loaded_ = true;
    auto ds = dataSource_.lock();
    int n = ds ? std::max(0, ds->numberOfComponentsInPickerView(*this)) : 0;
    rows_.assign(std::size_t(n), 0);
    // Unlike rows_, earlier selections survive the resize; reloadComponent then fits each to its
    // new row count.
    selected_.resize(std::size_t(n), 0);
    for (int c = 0; c < n; ++c) reloadComponent(c);
    setNeedsDisplay();
}

void PickerView::reloadComponent(int component) {
    if (component < 0 || std::size_t(component) >= rows_.size()) return;
    auto ds = dataSource_.lock();
    int rows = ds ? std::max(0, ds->numberOfRowsInComponent(*this, component)) : 0;
    rows_[std::size_t(component)] = rows;
    int& sel = selected_[std::size_t(component)];
    // A selection of 7 in a component that now has 5 rows becomes 4. Zero rows are handled apart
    // because clamp must not get an upper bound of -1.
    sel = rows == 0 ? 0 : std::clamp(sel, 0, rows - 1);
    setNeedsDisplay();
}

int PickerView::numberOfComponents() {
    ensureLoaded();
    return int(rows_.size());
}

int PickerView::numberOfRowsInComponent(int component) {
    ensureLoaded();
    if (component < 0 || std::size_t(component) >= rows_.size()) return 0;
    return rows_[std::size_t(component)];
}

// Answers -1 for an unknown component or one without rows, although selected_ holds 0 for the
// latter.
int PickerView::selectedRowInComponent(int component) {
    ensureLoaded();
    if (component < 0 || std::size_t(component) >= rows_.size() || rows_[std::size_t(component)] == 0) return -1;
    return selected_[std::size_t(component)];
}

// A selection made by code does not notify the delegate; userSelectRow does, even if the row was
// already selected.
void PickerView::selectRow(int row, int component, bool) {
    ensureLoaded();
    if (component < 0 || std::size_t(component) >= rows_.size()) return;
    int rows = rows_[std::size_t(component)];
    if (row < 0 || row >= rows) return;
    selected_[std::size_t(component)] = row;
    setNeedsDisplay();
}

bool PickerView::userSelectRow(int row, int component) {
    ensureLoaded();
    if (component < 0 || std::size_t(component) >= rows_.size() || row < 0 || row >= rows_[std::size_t(component)])
        return false;
    auto keep = weak_from_this().lock();
    selected_[std::size_t(component)] = row;
    setNeedsDisplay();
    if (auto d = delegate_.lock()) d->didSelectRow(*this, row, component);
    return true;
}

void PickerView::drawRect(GraphicsContext& ctx, const Rect&) {
    ensureLoaded();
    Rect b = bounds();
    ctx.setFillColor(Color::colorWithWhite(0.2));
    ctx.fillRect(b);
    auto d = delegate_.lock();
    std::size_t n = rows_.size();
    if (n == 0) return;
    // The width less 20 is shared equally unless the delegate gives one: 320 points and three
    // components make 100 each.
    std::vector<double> widths(n, (b.width() - 20) / double(n));
    if (d)
        for (std::size_t c = 0; c < n; ++c)
            if (auto w = d->widthForComponent(*this, int(c))) widths[c] = *w;
    Font font = Font::boldSystemFontOfSize(20);
    double x = b.minX() + 10;
    for (std::size_t c = 0; c < n; ++c) {
        double rowHeight = 44;
        if (d)
            if (auto h = d->rowHeightForComponent(*this, int(c))) rowHeight = *h;
        Rect wheel(x, b.minY() + 10, widths[c] - 4, b.height() - 20);
        ctx.drawLinearGradient(Gradient::withColors({Color::colorWithWhite(0.6), Color::whiteColor(),
                                                     Color::colorWithWhite(0.6)}),
                               Point{0, wheel.minY()}, Point{0, wheel.maxY()});
        // The clip keeps titles inside their wheel and must be undone before the next one, as
        // clips intersect.
        ctx.saveGState();
        ctx.clipToRect(wheel);
        int sel = selected_[c];
        // Draws up to three rows on either side of the selection: with row 1 of 10 selected, rows
        // 0 to 4.
        for (int row = std::max(0, sel - 3); row < std::min(rows_[c], sel + 4); ++row) {
            std::string title = d ? d->titleForRow(*this, row, int(c)).value_or("?") : "?";
            // The selected row is centred on the wheel, and the others are offset by whole row
            // heights.
            double y = wheel.midY() + (row - sel) * rowHeight - font.lineHeight() / 2;
            ctx.setFillColor(Color::blackColor());
            ctx.drawText(title, Rect(wheel.minX() + 8, y, wheel.width() - 16, font.lineHeight()), font,
                         LineBreakMode::TailTruncation, TextAlignment::Left);
        }
        ctx.restoreGState();
        x += widths[c];
    }
    if (showsSelectionIndicator_) {
        // Drawn last and partly transparent, so the selected titles show through the band.
        ctx.setFillColor(Color::colorWithRed(0.5, 0.55, 0.7, 0.35));
        ctx.fillRect(Rect(b.minX() + 8, b.midY() - 22, b.width() - 16, 44));
    }
}

}  // namespace platform::ui
