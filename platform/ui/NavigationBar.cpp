/*
 * Shows a stack of navigation items as a bar, where the last item supplies the title and buttons.
 * Pushing and popping only edit the stack and call itemsChanged(); the subviews are made later, in
 * layoutSubviews(), which rebuilds them when takeRebuild() says so and then places them. Whether a
 * back button exists is therefore known only after layout, and pressing it runs the back handler
 * or, without one, pops the top item.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>

#include "platform/ui/BarItemView.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"

namespace platform::ui {

namespace {

// Channels are capped at 1: brightening 0.9 by 1.25 gives 1.0, not 1.125. Alpha is kept.
Color scaled(const Color& c, double k) {
    return Color::colorWithRed(std::min(1.0, c.red * k), std::min(1.0, c.green * k), std::min(1.0, c.blue * k),
                               c.alpha);
}

}  // namespace

NavigationBar::NavigationBar() : NavigationBar(Rect(0, 0, 320, 44)) {}

NavigationBar::NavigationBar(const Rect& frame) : BarView(frame) {}

NavigationBar::~NavigationBar() { unwatchItems(items_); }

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool) { replaceItems(items_, items); }

void NavigationBar::pushNavigationItem(std::shared_ptr<NavigationItem> item, bool) {
    // A null item, or one already in the stack, is ignored.
    if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) return;
    items_.push_back(item);
    watchItem(item);
    itemsChanged();
}

std::shared_ptr<NavigationItem> NavigationBar::popNavigationItemAnimated(bool) {
    if (items_.size() < 2) return nullptr;  // the root item stays
    auto item = items_.back();
    items_.pop_back();
    // The caller may keep the popped item, so its changes must no longer reach this bar.
    item->setChangeHandler(nullptr);
    itemsChanged();
    return item;
}

std::shared_ptr<NavigationItem> NavigationBar::topItem() const { return items_.empty() ? nullptr : items_.back(); }

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

bool NavigationBar::pressBackButton() {
    // rebuild() sets backShown_, so a pending layout has to run first or the answer would describe
    // the previous items.
    layoutIfNeeded();
    if (!backShown_) return false;
    if (backHandler_) {
        // Calls a copy, since the handler may replace backHandler_ while it runs.
        auto handler = backHandler_;
        handler();
    } else {
        popNavigationItemAnimated(true);
    }
    return true;
}

void NavigationBar::rebuild() {
    // A custom view may have moved to another parent since the last rebuild; the superview check
    // leaves it there.
    for (auto& v : {left_, right_, title_})
        if (v && v->superviewPointer() == this) v->removeFromSuperview();
    left_ = right_ = title_ = nullptr;
    backShown_ = false;
    auto top = topItem();
    if (!top) return;
    const std::optional<Color> tint = itemTint();
    auto viewFor = [&](const std::shared_ptr<BarButtonItem>& item) -> std::shared_ptr<View> {
        if (item->customView()) return item->customView();
        return std::make_shared<BarItemView>(item, tint);
    };
    // The item's own left button wins over a back button, which needs a second item below and can
    // be hidden by the top one.
    if (top->leftBarButtonItem()) {
        left_ = viewFor(top->leftBarButtonItem());
    } else if (auto back = backItem(); back && !top->hidesBackButton()) {
        std::string title = back->backBarButtonItem() ? back->backBarButtonItem()->title() : back->title();
        if (title.empty()) title = "Back";
        // The button can outlive the bar, so the press goes through only while the weak pointer
        // still locks.
        std::weak_ptr<View> weakSelf = weak_from_this();
        auto backItem = std::make_shared<BarButtonItem>(title, BarButtonItemStyle::Bordered, [this, weakSelf](BarButtonItem&) {
            if (weakSelf.lock()) pressBackButton();
        });
        left_ = std::make_shared<BarItemView>(backItem, tint, true);
        left_->setAccessibilityLabel("Back");  // whatever title it shows
        backShown_ = true;
    }
    if (top->rightBarButtonItem()) right_ = viewFor(top->rightBarButtonItem());
    if (top->titleView()) {
        title_ = top->titleView();
    } else {
        auto label = std::make_shared<Label>();
        label->setBackgroundColor(std::nullopt);
        label->setOpaque(false);
        label->setFont(Font::boldSystemFontOfSize(20));
        label->setTextColor(Color::whiteColor());
        label->setShadowColor(Color::colorWithWhite(0, 0.5));
        label->setTextAlignment(TextAlignment::Center);
        label->setText(top->title());
        title_ = label;
    }
    for (auto& v : {title_, left_, right_})
        if (v) addSubview(v);
}

void NavigationBar::layoutSubviews() {
    if (takeRebuild()) rebuild();
    Rect b = bounds();
    double leftEdge = 5, rightEdge = b.width() - 5;
    // Each placed button moves its edge inward, leaving a gap of 5 for the title.
    auto place = [&](const std::shared_ptr<View>& v, bool left) {
        if (!v) return;
        double w = v->frame().width();
        if (auto* item = dynamic_cast<BarItemView*>(v.get())) w = item->preferredWidth();
        double h = std::min(v->frame().height() > 0 ? v->frame().height() : 30.0, b.height());
        double x = left ? leftEdge : rightEdge - w;
        v->setFrame(Rect(x, std::round((b.height() - h) / 2), w, h));
        if (left) leftEdge = x + w + 5;
        else rightEdge = x - 5;
    };
    place(left_, true);
    place(right_, false);
    if (title_) {
        // Centred on the bar when there is room, else between the buttons.
        double w = title_->frame().width();
        if (auto* label = dynamic_cast<Label*>(title_.get())) w = label->font().sizeOfText(label->text()).width;
        double h = title_->frame().height() > 0 && !dynamic_cast<Label*>(title_.get()) ? title_->frame().height() : 30;
        double x = (b.width() - w) / 2;
        // On a 320-wide bar with buttons 60 and 50 wide, the edges are 70 and 260. A title 200
        // wide would centre at 60, so it moves to 70 and shrinks to 190.
        if (x < leftEdge || x + w > rightEdge) {
            // Not enough room around the centre: shift, then shrink, between the buttons.
            x = std::clamp(x, leftEdge, std::max(leftEdge, rightEdge - w));
            w = std::min(w, std::max(0.0, rightEdge - x));
        }
        title_->setFrame(Rect(x, std::round((b.height() - h) / 2), w, h));
    }
}

void NavigationBar::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    Color c = barColor();
    ctx.drawLinearGradient(Gradient::withColors({scaled(c, 1.25), c, scaled(c, 0.85)}, {0, 0.5, 1}),
                           Point{0, b.minY()}, Point{0, b.maxY()});
    // A darker line, one unit high, closes the bottom edge over the gradient.
    ctx.setFillColor(scaled(c, 0.6));
    ctx.fillRect(Rect(b.minX(), b.maxY() - 1, b.width(), 1));
}

}  // namespace platform::ui
