/*
 * Scrolls by moving the bounds origin, which is the content offset, and turns touches into drags,
 * swipes or taps. A touch records where it began; moves past a threshold become a drag measured
 * from that start, and the end decides which hook runs. Dragging and scrollRectToVisible both
 * clamp to the inset limits and pass through setContentOffset, which tells the subclass first and
 * the delegate second.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
// A sideways move at least this long ends as a swipe.
constexpr double kSwipeDistance = 40;
}  // namespace

ScrollView::ScrollView() { setClipsToBounds(true); }

ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

void ScrollView::setContentSize(Size size) {
    // The same size again changes nothing on screen: asking for layout would
    // draw a frame again, and a view that sets its size while drawing would
    // never let the screen go still.
    if (size == contentSize_) return;
    contentSize_ = size;
    setNeedsLayout();
}

Point ScrollView::maximumContentOffset() const {
    Rect b = bounds();
    // The outer max keeps the result from falling below the negative inset, so the clamps
    // elsewhere have a valid range. Content 1000 high in a view of 480 without insets gives 520;
    // content 300 high gives 0.
    return Point{std::max(-contentInset_.left, contentSize_.width + contentInset_.right - b.width()),
                 std::max(-contentInset_.top, contentSize_.height + contentInset_.bottom - b.height())};
}

void ScrollView::setContentOffset(Point offset, bool) {
    Rect b = bounds();
    // An unchanged offset notifies nobody. Other offsets are taken as given; clamping is left to
    // the callers.
    if (offset == b.origin) return;
    setBounds(Rect(offset, b.size));
    didScroll();
    if (auto d = scrollDelegate_.lock()) d->scrollViewDidScroll(*this);
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    Rect b = bounds();
    Point o = b.origin;
    // The far edge is handled before the near one, so a rect larger than the view ends up showing
    // its top left. With a height of 480 at offset 0, a rect from 600 to 700 scrolls to 220.
    if (rect.maxY() > b.maxY()) o.y = rect.maxY() - b.height();
    if (rect.minY() < o.y) o.y = rect.minY();
    if (rect.maxX() > b.maxX()) o.x = rect.maxX() - b.width();
    if (rect.minX() < o.x) o.x = rect.minX();
    Point max = maximumContentOffset();
    o.x = std::clamp(o.x, -contentInset_.left, max.x);
    o.y = std::clamp(o.y, -contentInset_.top, max.y);
    setContentOffset(o, animated);
}

void ScrollView::touchesBegan(const std::vector<Touch>& touches, const Event&) {
    if (touches.empty()) return;
    touching_ = true;
    dragging_ = false;
    // Drags are measured in window coordinates because content coordinates shift under the finger
    // as the view scrolls.
    touchStart_ = touches.front().locationInWindow;
    touchStartInContent_ = touches.front().locationInView(this);
    offsetStart_ = contentOffset();
}

void ScrollView::touchesMoved(const std::vector<Touch>& touches, const Event&) {
    if (!touching_ || touches.empty() || !scrollEnabled_) return;
    Point p = touches.front().locationInWindow;
    double dx = p.x - touchStart_.x, dy = p.y - touchStart_.y;
    // Under 10 points of travel the touch can still end as a tap; once dragging, smaller distances
    // count too.
    if (!dragging_ && std::hypot(dx, dy) < 10) return;
    // Holds a shared view alive in case a delegate callback drops the last other reference.
    auto keep = weak_from_this().lock();
    if (!dragging_) {
        dragging_ = true;
        if (auto d = scrollDelegate_.lock()) d->scrollViewWillBeginDragging(*this);
    }
    // Worked out from the starting offset rather than step by step: a finger 30 points up gives dy
    // = -30 and an offset 30 larger.
    Point max = maximumContentOffset();
    Point o{std::clamp(offsetStart_.x - dx, -contentInset_.left, max.x),
            std::clamp(offsetStart_.y - dy, -contentInset_.top, max.y)};
    // Content no wider than the view does not move sideways.
    if (contentSize_.width <= bounds().width()) o.x = offsetStart_.x;
    setContentOffset(o);
}

void ScrollView::touchesEnded(const std::vector<Touch>& touches, const Event&) {
    if (!touching_) return;
    auto keep = weak_from_this().lock();
    touching_ = false;
    if (dragging_) {
        // Cleared before the callbacks, so isDragging is already false when the delegate asks.
        dragging_ = false;
        if (auto d = scrollDelegate_.lock()) d->scrollViewDidEndDragging(*this, false);
        if (!touches.empty()) {
            const Point end = touches.front().locationInWindow;
            const double dx = end.x - touchStart_.x, dy = end.y - touchStart_.y;
            // Sideways travel must be more than twice the vertical: 50 across and 20 down is a
            // swipe, 50 and 30 is not.
            if (std::abs(dx) >= kSwipeDistance && std::abs(dx) > 2 * std::abs(dy)) swiped(touchStartInContent_, dx);
        }
        return;
    }
    if (!touches.empty()) tapped(touches.front().locationInView(this));
}

void ScrollView::touchesCancelled(const std::vector<Touch>&, const Event&) {
    touching_ = false;
    dragging_ = false;
}

}  // namespace platform::ui
