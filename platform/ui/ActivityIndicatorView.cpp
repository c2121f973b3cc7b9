/*
 * Paints a wheel of twelve spokes and ties its visibility to whether it is animating. Both
 * constructors start it hidden, which matches a stopped wheel with hidesWhenStopped_ at its
 * default.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <cmath>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(style == ActivityIndicatorViewStyle::WhiteLarge ? Rect(0, 0, 37, 37) : Rect(0, 0, 20, 20)), style_(style) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    View::setHidden(true);
}

ActivityIndicatorView::ActivityIndicatorView(const Rect& frame)
    : View(frame), style_(ActivityIndicatorViewStyle::White) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    View::setHidden(true);
}

void ActivityIndicatorView::setStyle(ActivityIndicatorViewStyle style) {
    // The frame stays as it is: after a change to or from WhiteLarge the caller resizes the view,
    // with sizeThatFits giving the new size.
    style_ = style;
    setNeedsDisplay();
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool v) {
    hidesWhenStopped_ = v;
    // While the wheel runs only the flag changes, and stopAnimating applies it later; on a stopped
    // wheel, false shows it at once.
    if (!animating_) setHidden(v);
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
    return style_ == ActivityIndicatorViewStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicatorView::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    double r = std::min(b.width(), b.height()) / 2;
    Color c = style_ == ActivityIndicatorViewStyle::Gray ? Color::grayColor() : Color::whiteColor();
    ctx.setLineWidth(std::max(2.0, r / 4));
    ctx.setLineCap(LineCap::Round);
    for (int i = 0; i < 12; ++i) {
        double a = i * M_PI / 6;
        // Opacity climbs from 0.25 at spoke 0 to 1 at spoke 11, the last.
        ctx.setStrokeColor(c.colorWithAlphaComponent(0.25 + 0.75 * i / 11.0));
        ctx.strokeLineSegments({{b.midX() + std::cos(a) * r * 0.5, b.midY() + std::sin(a) * r * 0.5},
                                {b.midX() + std::cos(a) * r * 0.9, b.midY() + std::sin(a) * r * 0.9}});
    }
}

}  // namespace platform::ui
