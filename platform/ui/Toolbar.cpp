/*
 * Lays out bar button items in a row and paints the bar behind them. items_ and views_ run in
 * parallel, with a null view where an item has nothing to show. layoutSubviews remakes the views
 * when a rebuild is due, then measures and places them on each pass; viewForItem lays out first so
 * that it searches a current list.
 */
#include "platform/ui/Toolbar.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/BarItemView.h"
#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

Toolbar::Toolbar() : Toolbar(Rect(0, 0, 320, 44)) {}

Toolbar::Toolbar(const Rect& frame) : BarView(frame) {}

Toolbar::~Toolbar() { unwatchItems(items_); }

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) { replaceItems(items_, items); }

std::shared_ptr<View> Toolbar::viewForItem(const BarButtonItem* item) {
    layoutIfNeeded();
    for (std::size_t i = 0; i < items_.size() && i < views_.size(); ++i)
        if (items_[i].get() == item) return views_[i];
    return nullptr;
}

void Toolbar::layoutSubviews() {
    if (takeRebuild()) {
        // A custom view may have been moved to another parent since, so only views still in this
        // bar are removed.
        for (auto& v : views_)
            if (v && v->superviewPointer() == this) v->removeFromSuperview();
        views_.clear();
        const std::optional<Color> tint = itemTint();
        for (auto& item : items_) {
            std::shared_ptr<View> v;
            if (item->customView()) v = item->customView();
            else if (!item->isSpace()) v = std::make_shared<BarItemView>(item, tint);
            // Null goes in as well, to keep the index equal to the item's.
            views_.push_back(v);
            if (v) addSubview(v);
        }
    }
    Rect b = bounds();
    const double margin = 6, gap = 10;
    std::vector<double> widths(items_.size(), 0);
    double used = 0;
    int flexible = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        if (item->isSystemItem(BarButtonSystemItem::FlexibleSpace)) {
            ++flexible;
            continue;
        }
        if (item->isSystemItem(BarButtonSystemItem::FixedSpace)) widths[i] = item->width();
        else if (auto* bar = dynamic_cast<BarItemView*>(views_[i].get())) widths[i] = bar->preferredWidth();
        else if (views_[i]) widths[i] = views_[i]->frame().width();
        used += widths[i];
    }
    std::size_t gaps = items_.empty() ? 0 : items_.size() - 1;
    // With a width of 320 and two 50-wide buttons around one flexible space, spare is 320 - 12 -
    // 100 - 20 = 188, and the second button ends at 314, the right margin. Items that overfill the
    // bar leave 0.
    double spare = std::max(0.0, b.width() - 2 * margin - used - gap * double(gaps));
    double x = margin;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Flexible spaces share the spare width equally; the division is reached only when there
        // is at least one.
        double w = items_[i]->isSystemItem(BarButtonSystemItem::FlexibleSpace) ? spare / flexible : widths[i];
        if (auto& v = views_[i]) {
            // A view with no height yet gets 30, and none is taller than the bar. In a 44-high
            // bar, 30 puts it at y = 7.
            double h = std::min(b.height(), v->frame().height() > 0 ? v->frame().height() : 30.0);
            v->setFrame(Rect(x, std::round((b.height() - h) / 2), w, h));
        }
        x += w + gap;
    }
}

void Toolbar::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    Color c = barColor();
    // Scales the bar color, lighter above 1 and darker below; the cap holds a component of 0.9 at
    // 1 when 1.25 would make it 1.125.
    auto k = [&](double f) {
        return Color::colorWithRed(std::min(1.0, c.red * f), std::min(1.0, c.green * f), std::min(1.0, c.blue * f));
    };
    ctx.drawLinearGradient(Gradient::withColors({k(1.25), c, k(0.85)}, {0, 0.5, 1}), Point{0, b.minY()},
                           Point{0, b.maxY()});
    ctx.setFillColor(k(0.6));
    ctx.fillRect(Rect(b.minX(), b.minY(), b.width(), 1));
}

}  // namespace platform::ui
