/*
 * Builds circle and rounded-rectangle paths, clips a graphics context to them, and gives an image
 * view that uses the same shapes for drawing and touches. The view's stored clip type links the
 * two sides: drawing turns it into a clip before the image goes down, and hit testing reads it
 * again for each point. Changing the type or the image only marks the view for redrawing.
 */
#include "ads/lumina/MMClippedImageView.h"

#include <cmath>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"

namespace lumina {

using platform::ui::GraphicsContext;
using platform::ui::Point;
using platform::ui::Rect;

void CGContextAddRoundedRect(GraphicsContext& context, const Rect& rect, int radius) {
    const double r = radius;
    // Each edge is cut separately, the far ones after adding the size: an x of 0.6 with width 10.6
    // runs from 0 to 11, since 11.2 is cut to 11.
    const double x = std::trunc(rect.origin.x);
    const double y = std::trunc(rect.origin.y);
    const double maxX = std::trunc(rect.origin.x + rect.size.width);
    const double maxY = std::trunc(rect.origin.y + rect.size.height);
    context.beginPath();
    context.moveToPoint(x, y + r);
    context.addArcToPoint(x, y, x + r, y, r);
    context.addLineToPoint(maxX - r, y);
    context.addArcToPoint(maxX, y, maxX, y + r, r);
    context.addLineToPoint(maxX, maxY - r);
    context.addArcToPoint(maxX, maxY, maxX - r, maxY, r);
    context.addLineToPoint(x + r, maxY);
    context.addArcToPoint(x, maxY, x, maxY - r, r);
    context.addLineToPoint(x, y + r);
    context.closePath();
}

void CGContextAddMaxCircle(GraphicsContext& context, const Rect& rect) {
    const double w = rect.size.width;
    const double h = rect.size.height;
    // The longer side's surplus is split evenly: 100 x 60 gives a circle of diameter 60 starting
    // at (20, 0).
    if (w > h) {
        context.addEllipseInRect({(w - h) / 2, 0, h, h});
    } else {
        context.addEllipseInRect({0, (h - w) / 2, w, w});
    }
}

void ClipContextForClipType(const platform::ui::View& view, GraphicsContext& context, int clipType) {
    if (clipType == kMMClipCircle) {
        // The circle function only appends an ellipse, so a fresh path is begun here; the rounded
        // rectangle begins its own.
        context.beginPath();
        CGContextAddMaxCircle(context, view.bounds());
        context.clip();
    } else if (clipType == kMMClipRoundedRect) {
        CGContextAddRoundedRect(context, view.bounds(), kMMClipCornerRadius);
        context.clip();
    }
}

MMClippedImageView::MMClippedImageView(const Rect& frame) : ImageView(frame) { commonInit(); }

MMClippedImageView::MMClippedImageView(std::shared_ptr<platform::ui::Image> image) : ImageView(Rect{0, 0, 10, 10}) {
    commonInit();
    setImage(std::move(image));
}

void MMClippedImageView::commonInit() {
    // Not opaque, because the areas outside the clip shape are left undrawn.
    setOpaque(false);
    setContentMode(platform::ui::ContentMode::Redraw);
    // Taps reach the view; the action decides whether they do anything.
    setUserInteractionEnabled(true);
}

void MMClippedImageView::setClipType(int clipType) {
    clipType_ = clipType;
    setNeedsDisplay();
}

void MMClippedImageView::setImage(std::shared_ptr<platform::ui::Image> image) {
    ImageView::setImage(std::move(image));
    setNeedsDisplay();
}

void MMClippedImageView::drawRect(GraphicsContext& context, const Rect& rect) {
    // The saved state confines the clip to this drawing; without the restore it would also cut
    // whatever is drawn in the context next.
    context.saveGState();
    ClipContextForClipType(*this, context, clipType_);
    if (image()) context.drawImage(rect, *image());
    context.restoreGState();
}

bool MMClippedImageView::clipPointInside(Point point, const platform::ui::Event* event) const {
    const bool zero = point.x == 0 && point.y == 0;
    switch (clipType_) {
    case kMMClipCircle: {
        if (zero) return false;
        const Rect b = bounds();
        const double d = std::min(b.size.width, b.size.height);
        const double cx = b.origin.x + b.size.width / 2;
        const double cy = b.origin.y + b.size.height / 2;
        // Strictly less, so the rim is outside: in a 100 x 60 view with origin (0, 0), the point
        // (80, 30) lies exactly 30 from the centre and is refused.
        return std::hypot(point.x - cx, point.y - cy) < d / 2;
    }
    case kMMClipRoundedRect:
        if (zero) return false;
        return ImageView::pointInside(point, event);
    default: return ImageView::pointInside(point, event);
    }
}

void MMClippedImageView::touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event&) {
    if (!action_) return;
    // Copied: the action may replace itself.
    const Action action = action_;
    for (const auto& touch : touches) {
        // The second tap of a double tap has a count of 2 and is skipped, so the pair runs the
        // action only for its first tap.
        if (touch.tapCount >= 2) continue;
        if (bounds().contains(touch.locationInView(this))) action(*this);
    }
}

}  // namespace lumina
