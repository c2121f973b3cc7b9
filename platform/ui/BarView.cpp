/*
 * Marks the bar for rebuilding when its style, tint or items change, and picks its colours, an
 * explicit tint winning over the style's. itemsChanged sets a flag that takeRebuild clears as it
 * reports it, so several changes before one call give a single rebuild.
 */
#include "platform/ui/BarView.h"

namespace platform::ui {

void BarView::setBarStyle(BarStyle style) {
    style_ = style;
    itemsChanged();
}

void BarView::setTintColor(std::optional<Color> tint) {
    tint_ = tint;
    itemsChanged();
}

void BarView::itemsChanged() {
    dirty_ = true;
    setNeedsLayout();
    setNeedsDisplay();
}

bool BarView::takeRebuild() {
    if (!dirty_) return false;
    dirty_ = false;
    return true;
}

std::optional<Color> BarView::itemTint() const {
    if (tint_) return tint_;
    if (style_ != BarStyle::Default) return Color::colorWithWhite(0.2);
    return std::nullopt;
}

Color BarView::barColor() const {
    if (tint_) return *tint_;
    if (style_ != BarStyle::Default) return Color::colorWithWhite(0.1);
    return Color::colorWithRed(0.43, 0.52, 0.64);
}

Size BarView::sizeThatFits(Size size) const { return Size{size.width > 0 ? size.width : 320, 44}; }

}  // namespace platform::ui
