/*
 * Draws a row of equal-width tabs and turns a finished touch into a choice of tab. touchesEnded
 * finds the tab under the finger and hands its index to pressItemAtIndex, which calls the
 * selection handler or, with none set, selects the item itself. Items are shared with their owners
 * and call back into the bar to redraw; the selection is a weak reference to one of the bar's own
 * items.
 */
#include "platform/ui/TabBar.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/TabBarItem.h"

namespace platform::ui {

TabBar::TabBar() : TabBar(Rect(0, 0, 320, 49)) {}

TabBar::TabBar(const Rect& frame) : View(frame) {}

// Items are shared and may outlive the bar, and their handlers capture a plain this, so they are
// cleared here.
TabBar::~TabBar() {
    for (auto& item : items_) item->setChangeHandler(nullptr);
}

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool) {
    for (auto& item : items_) item->setChangeHandler(nullptr);
    items_.clear();
    for (auto& item : items)
        if (item) items_.push_back(item);
    // Comes after the old items were detached, so an item present in both lists ends up with a
    // live handler.
    for (auto& item : items_) item->setChangeHandler([this] { setNeedsDisplay(); });
    auto selected = selected_.lock();
    if (selected && std::find(items_.begin(), items_.end(), selected) == items_.end()) selected_.reset();
    setNeedsDisplay();
}

// Null clears the selection; an item the bar does not hold is ignored, so the items have to be set
// first.
void TabBar::setSelectedItem(const std::shared_ptr<TabBarItem>& item) {
    if (item && std::find(items_.begin(), items_.end(), item) == items_.end()) return;
    selected_ = item;
    setNeedsDisplay();
}

bool TabBar::pressItemAtIndex(std::size_t index) {
    if (index >= items_.size() || !items_[index]->isEnabled()) return false;
    // The handler may release the bar or replace handler_ while it runs; keep and the local copy
    // hold both until it returns.
    auto keep = weak_from_this().lock();
    if (handler_) {
        auto handler = handler_;
        handler(index);
    } else {
        setSelectedItem(items_[index]);
    }
    return true;
}

Rect TabBar::rectForItemAtIndex(std::size_t index) const {
    if (items_.empty()) return Rect::null();
    Rect b = bounds();
    // 320 points over 5 items gives 64 each, so item 2 starts at 128.
    double w = b.width() / double(items_.size());
    return Rect(b.minX() + w * double(index), b.minY(), w, b.height());
}

Size TabBar::sizeThatFits(Size size) const { return Size{size.width > 0 ? size.width : 320, 49}; }

void TabBar::touchesEnded(const std::vector<Touch>& touches, const Event&) {
    if (touches.empty()) return;
    Point p = touches.front().locationInView(this);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (rectForItemAtIndex(i).contains(p)) {
            pressItemAtIndex(i);
            return;
        }
}

void TabBar::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    ctx.drawLinearGradient(Gradient::withColors({Color::colorWithWhite(0.25), Color::colorWithWhite(0.1),
                                                 Color::colorWithWhite(0.0)},
                                                {0, 0.5, 1}),
                           Point{0, b.minY()}, Point{0, b.maxY()});
    auto selected = selected_.lock();
    Font font = Font::boldSystemFontOfSize(10);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        Rect r = rectForItemAtIndex(i).insetBy(2, 2);
        // items_ holds no nulls, so with nothing selected no tab matches.
        bool on = item == selected;
        if (on) {
            ctx.setFillColor(Color::colorWithWhite(1, 0.15));
            ctx.beginPath();
            ctx.addRoundedRect(r, 4);
            ctx.fillPath();
        }
        if (item->image()) {
            Size s = item->image()->size();
            // Shrinks to fit 30 x 30 but never enlarges: a 60 x 40 image gets min(1, 0.5, 0.75) =
            // 0.5 and is drawn 30 x 20, 5 points down in its 30-point band. The inner max avoids a
            // division by zero.
            double scale = std::min({1.0, 30.0 / std::max(1.0, s.width), 30.0 / std::max(1.0, s.height)});
            Rect ir(r.midX() - s.width * scale / 2, r.minY() + 2 + (30 - s.height * scale) / 2, s.width * scale,
                    s.height * scale);
            ctx.saveGState();
            ctx.setAlpha(on ? 1.0 : 0.6);
            ctx.drawImage(ir, *item->image());
            ctx.restoreGState();
        }
        ctx.setFillColor(on ? Color::whiteColor() : Color::colorWithWhite(0.6));
        ctx.drawText(item->title(), Rect(r.minX(), r.maxY() - 13, r.width(), 13), font, LineBreakMode::TailTruncation,
                     TextAlignment::Center);
        if (item->badgeValue() && !item->badgeValue()->empty()) {
            // At least as wide as it is high, so a short text gives a round badge; a 20-point text
            // gives 30.
            double w = std::max(18.0, font.sizeOfText(*item->badgeValue()).width + 10);
            Rect badge(r.maxX() - w - 2, r.minY(), w, 18);
            ctx.setFillColor(Color::colorWithRed(0.85, 0.1, 0.1));
            ctx.beginPath();
            ctx.addRoundedRect(badge, 9);
            ctx.fillPath();
            ctx.setFillColor(Color::whiteColor());
            ctx.drawText(*item->badgeValue(), badge.insetBy(0, 2), font, LineBreakMode::Clip, TextAlignment::Center);
        }
    }
}

}  // namespace platform::ui
