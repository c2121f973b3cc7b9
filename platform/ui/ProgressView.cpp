/*
 * Draws a progress bar as two rounded shapes, a full-width track in the style's colour and a blue
 * fill whose width follows the stored progress. Both setters ask for a redraw.
 */
#include "platform/ui/ProgressView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

ProgressView::ProgressView(ProgressViewStyle style) : View(Rect(0, 0, 150, 9)), style_(style) { setOpaque(false); }

void ProgressView::setProgressViewStyle(ProgressViewStyle style) {
    style_ = style;
    setNeedsDisplay();
}

void ProgressView::setProgress(float progress) {
    // NaN is caught first because it compares false with both limits, so clamp would pass it
    // through.
    progress_ = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    setNeedsDisplay();
}

void ProgressView::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds().insetBy(0.5, 0.5);
    double r = b.height() / 2;
    ctx.beginPath();
    ctx.addRoundedRect(b, r);
    ctx.setFillColor(style_ == ProgressViewStyle::Bar ? Color::colorWithWhite(0.3) : Color::colorWithWhite(0.95));
    ctx.setStrokeColor(Color::colorWithWhite(0.5));
    ctx.setLineWidth(1);
    ctx.drawPath(PathDrawingMode::FillStroke);
    if (progress_ <= 0) return;
    // Never narrower than the bar is high, so the round ends keep their shape: at 150 x 9,
    // progress 0.01 gives 1.49 points, widened to 8.
    Rect done(b.minX(), b.minY(), std::max(b.height(), b.width() * progress_), b.height());
    ctx.beginPath();
    ctx.addRoundedRect(done, r);
    ctx.setFillColor(Color::colorWithRed(0.16, 0.45, 0.9));
    ctx.fillPath();
}

}  // namespace platform::ui
