/*
 * Maps a horizontal position to a value and back, and keeps the value inside its range. Tracking
 * calls turn the finger's position into a value through valueAt and setValue, then decide whether
 * to send value-changed: at each change when continuous, otherwise once at the end. Setting the
 * value or the limits from code redraws without an event.
 */
#include "platform/ui/Slider.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

namespace {
constexpr double kThumb = 23;
}

Slider::Slider() : Slider(Rect(0, 0, 118, 23)) {}

Slider::Slider(const Rect& frame) : Control(frame) { setOpaque(false); }

void Slider::setValue(float value, bool) {
    value_ = std::clamp(value, min_, std::max(min_, max_));
    setNeedsDisplay();
}

void Slider::setMinimumValue(float v) {
    min_ = v;
    // The limit just set wins and pulls the other along: from 0 to 1, a minimum of 5 gives the
    // range 5 to 5, and the value follows to 5.
    if (max_ < min_) max_ = min_;
    setValue(value_);
}

void Slider::setMaximumValue(float v) {
    max_ = v;
    if (min_ > max_) min_ = max_;
    setValue(value_);
}

void Slider::slideTo(float value) {
    if (!isEnabled()) return;
    float old = value_;
    setValue(value);
    // Compared after clamping, so sliding beyond a limit already reached sends nothing.
    if (value_ != old) sendActionsForControlEvents(kControlEventValueChanged);
}

float Slider::valueAt(Point p) const {
    // The thumb's centre travels the width less one thumb. At the default 118 that is 95 points,
    // so x = 59 gives (59 - 11.5) / 95 = 0.5. The floor of 1 prevents division by zero in a narrow
    // slider.
    double track = std::max(1.0, bounds().width() - kThumb);
    double f = std::clamp((p.x - bounds().minX() - kThumb / 2) / track, 0.0, 1.0);
    return float(min_ + f * (max_ - min_));
}

void Slider::trackingBegan(Point p) {
    changedWhileTracking_ = false;
    trackingMoved(p);
}

void Slider::trackingMoved(Point p) {
    float old = value_;
    setValue(valueAt(p));
    if (value_ == old) return;
    // Stays set even if the finger returns to the starting value.
    changedWhileTracking_ = true;
    if (continuous_) sendActionsForControlEvents(kControlEventValueChanged);
}

void Slider::trackingEnded(Point p, bool) {
    // The last position is applied first, so the closing event reports the final value.
    trackingMoved(p);
    if (!continuous_ && changedWhileTracking_) sendActionsForControlEvents(kControlEventValueChanged);
}

Size Slider::sizeThatFits(Size size) const { return Size{size.width > 0 ? size.width : 118, 23}; }

void Slider::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    double track = std::max(0.0, b.width() - kThumb);
    // An empty range puts the thumb at the left instead of dividing by zero.
    double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
    double x = b.minX() + kThumb / 2 + track * f;
    Rect bar(b.minX() + 2, b.midY() - 4.5, b.width() - 4, 9);
    ctx.setFillColor(Color::colorWithWhite(0.9));
    ctx.beginPath();
    ctx.addRoundedRect(bar, 4.5);
    ctx.fillPath();
    ctx.saveGState();
    // The blue bar is the full shape cut off at the thumb's centre, which keeps its left end round
    // and hides the straight cut under the thumb.
    ctx.clipToRect(Rect(bar.minX(), bar.minY(), x - bar.minX(), bar.height()));
    ctx.setFillColor(Color::colorWithRed(0.16, 0.45, 0.9));
    ctx.beginPath();
    ctx.addRoundedRect(bar, 4.5);
    ctx.fillPath();
    ctx.restoreGState();
    Rect thumb(x - kThumb / 2, b.midY() - kThumb / 2, kThumb, kThumb);
    ctx.setFillColor(isHighlighted() ? Color::colorWithWhite(0.85) : Color::whiteColor());
    ctx.setStrokeColor(Color::colorWithWhite(0.55));
    ctx.setLineWidth(1);
    ctx.beginPath();
    ctx.addEllipseInRect(thumb.insetBy(0.5, 0.5));
    ctx.drawPath(PathDrawingMode::FillStroke);
}

}  // namespace platform::ui
