/*
 * Draws a horizontal progress bar with rounded ends: a track with an outline, and over it a bar
 * whose length follows the current value. The setters store a value or colour as given and ask for
 * a redraw; no geometry is kept between draws. On a redraw drawRect works out the sizes afresh,
 * takes the bar's length from barEnd and paints back to front. The file-local helpers build the
 * upper and lower halves separately, so that they can differ in alpha.
 */
#include "ads/meridian/MMProgress.h"

#include "platform/ui/GraphicsContext.h"

namespace ads::meridian {

using platform::ui::Color;
using platform::ui::GraphicsContext;

// A clear, non-opaque background lets whatever lies behind show through at the corners outside the
// rounded shape.
MMProgress::MMProgress(const platform::ui::Rect& frame) : View(frame) {
    setBackgroundColor(Color::clearColor());
    setOpaque(false);
}

// Neither this nor the other value setters check the range or order, so the limits may be equal
// for a while as they are set one by one; barEnd copes with that.
void MMProgress::setMinValue(float value) {
    minValue_ = value;
    setNeedsDisplay();
}

void MMProgress::setMaxValue(float value) {
    maxValue_ = value;
    setNeedsDisplay();
}

void MMProgress::setCurrentValue(float value) {
    currentValue_ = value;
    setNeedsDisplay();
}

void MMProgress::setLineColor(const Color& color) {
    lineColor_ = color;
    setNeedsDisplay();
}

void MMProgress::setProgressColor(const Color& color) {
    progressColor_ = color;
    setNeedsDisplay();
}

void MMProgress::setProgressRemainingColor(const Color& color) {
    progressRemainingColor_ = color;
    setNeedsDisplay();
}

void MMProgress::setNewRect(const platform::ui::Rect& rect) {
    setFrame(rect);
    setNeedsDisplay();
}

double MMProgress::barEnd(double width) const {
    const double span = static_cast<double>(maxValue_) - static_cast<double>(minValue_);
    // Equal limits would divide by zero; 0 leaves the track without a bar.
    if (span == 0) return 0;
    return width * static_cast<double>(currentValue_) / span;
}

namespace {

// One rounded half of a two-tone shape between x `left` and `right`, inset
// `inset` from the top (upper) or bottom (lower) edge, with corners of `radius`.
void UpperHalf(GraphicsContext& c, double left, double right, double inset, double m, double radius) {
    c.moveToPoint(left, m);
    c.addArcToPoint(left, inset, left + radius, inset, radius);
    c.addLineToPoint(right - radius, inset);
    c.addArcToPoint(right, inset, right, m, radius);
    c.addLineToPoint(right, m);
}

// Unlike UpperHalf this runs from right to left, and `bottom` is a y coordinate, not an inset:
// FillTwoTone passes h - inset.
void LowerHalf(GraphicsContext& c, double left, double right, double bottom, double m, double radius) {
    c.moveToPoint(right, m);
    c.addArcToPoint(right, bottom, right - radius, bottom, radius);
    c.addLineToPoint(left + radius, bottom);
    c.addArcToPoint(left, bottom, left, m, radius);
    c.addLineToPoint(left, m);
}

void FillTwoTone(GraphicsContext& c, const Color& color, double alphaAbove, double left, double right, double inset,
                 double h, double m, double radius) {
    c.beginPath();
    UpperHalf(c, left, right, inset, m, radius);
    c.closePath();
    c.setFillColor(color.colorWithAlphaComponent(alphaAbove));
    c.fillPath();
    c.beginPath();
    LowerHalf(c, left, right, h - inset, m, radius);
    c.closePath();
    c.setFillColor(color.colorWithAlphaComponent(1.0));
    c.fillPath();
}

}  // namespace

void MMProgress::drawRect(GraphicsContext& c, const platform::ui::Rect& rect) {
    const double w = rect.size.width;
    const double h = rect.size.height;
    const double m = h / 2;
    const double r = m - 2;
    const double r2 = r - 2;
    // r2 is h / 2 - 4, so a height under 8 draws nothing. Returning before saveGState keeps the
    // save and restore paired.
    if (w <= 0 || h <= 0 || r2 < 0) return;
    c.saveGState();
    c.setLineWidth(2);
    c.setStrokeColor(lineColor_);
    // The track, inset 2, and its outline.
    FillTwoTone(c, progressRemainingColor_, 0.7, 2, w - 2, 2, h, m, r);
    // The 2-wide stroke is centred on the path at inset 2, so it covers 1 to 3 and stays clear of
    // the bar at inset 4.
    c.beginPath();
    UpperHalf(c, 2, w - 2, 2, m, r);
    LowerHalf(c, 2, w - 2, h - 2, m, r);
    c.closePath();
    c.strokePath();
    // The bar, inset 4.
    const double p = barEnd(w);
    // The x positions where the bar's rounded ends meet its straight part: w = 100 and h = 20 give
    // r2 = 6, left = 10 and right = 90.
    const double left = r2 + 4;
    const double right = w - r2 - 4;
    if (p >= left && p <= right) {
        FillTwoTone(c, progressColor_, 0.78, 4, p + r2 + 4, 4, h, m, r2);
    } else if (p > right && right >= left) {
        // Past `right` the bar stops at w - 4, however large the value, so it can't run over the
        // outline.
        FillTwoTone(c, progressColor_, 0.78, 4, w - 4, 4, h, m, r2);
    } else if (p > 0 && p < left) {
        // Only the left cap.
        c.beginPath();
        // Too short for two rounded ends: the same cap is drawn for p = 1 as for p = 9 when left
        // is 10. Zero or a negative p draws no bar.
        c.moveToPoint(4, m);
        c.addArcToPoint(4, 4, left, 4, r2);
        c.addLineToPoint(left, m);
        c.closePath();
        c.setFillColor(progressColor_.colorWithAlphaComponent(0.78));
        c.fillPath();
        c.beginPath();
        c.moveToPoint(4, m);
        c.addArcToPoint(4, h - 4, left, h - 4, r2);
        c.addLineToPoint(left, m);
        c.closePath();
        c.setFillColor(progressColor_);
        c.fillPath();
    }
    c.restoreGState();
}

}  // namespace ads::meridian
