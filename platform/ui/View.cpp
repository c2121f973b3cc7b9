/*
 * Implements a tree of rectangles that are placed, laid out, drawn and hit-tested through one
 * mapping, the transform from a view to its superview. Tree changes go through attach and
 * detachFromSuperview, which keep the subview lists and the plain back pointers in step and run
 * the hooks around the change. Setters record state, and for a view inside a window they advance a
 * process-wide display generation; layout requests also queue a shared run-loop pass. Rendering
 * lays a view out first, then paints it and walks its subviews from back to front, while hit
 * testing walks them in the opposite order.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// An empty function stands for the default hit test. The function-local static is built on first
// use, so it doesn't depend on the initialization order of other globals.
View::HitTestFunction& hitTestFunction() {
    static View::HitTestFunction fn;
    return fn;
}

// Composition of the transforms from `v` up to the root of its tree
// (excluding the root's own placement); `root` receives the root.
AffineTransform toRoot(const View* v, const View** root) {
    // The left operand of concat applies first, so each step adds the next outer placement at the
    // end. For a root view the loop doesn't run and the result is the identity.
    AffineTransform m;
    while (View* super = v->superviewPointer()) {
        m = m.concat(v->transformToSuperview());
        v = super;
    }
    if (root) *root = v;
    return m;
}

// Only the address matters: it is the key under which the layout pass is scheduled and cancelled.
int gLayoutToken;
std::uint64_t gDisplayGeneration = 0;

std::function<void()>& displayObserver() {
    static std::function<void()> observer;
    return observer;
}

// Counts before calling the observer, so an observer that reads the generation sees the new value.
void displayMovedOn() {
    ++gDisplayGeneration;
    if (const auto& observer = displayObserver()) observer();
}

}  // namespace

View::View() = default;

// The position is kept as a center and the size as bounds with a zero origin: a frame of (10, 20,
// 100, 40) gives center (60, 40) and bounds (0, 0, 100, 40).
View::View(const Rect& frame) {
    Rect f = frame.standardized();
    center_ = {f.midX(), f.midY()};
    bounds_ = Rect(0, 0, f.width(), f.height());
}

// Subviews and recognizers may have other owners and outlive this view, so their back pointers
// must be cleared here or they would dangle.
View::~View() {
    for (auto& sub : subviews_) sub->superview_ = nullptr;
    for (auto& r : recognizers_) r->attachTo(nullptr);
}

// --- geometry ---

AffineTransform View::transformToSuperview() const {
    // The transform acts around the middle of the bounds: that point is moved to zero,
    // transformed, then moved to the center. With bounds (0, 0, 100, 40), center (60, 40) and no
    // transform, the point (0, 0) becomes (-50, -20) and then (10, 20).
    double bx = bounds_.origin.x + bounds_.size.width / 2, by = bounds_.origin.y + bounds_.size.height / 2;
    return AffineTransform::makeTranslation(-bx, -by).concat(transform_).concat(
        AffineTransform::makeTranslation(center_.x, center_.y));
}

Rect View::frame() const {
    // Without a transform the bounds origin cancels out, so center and size are enough.
    if (transform_.isIdentity())
        return Rect(center_.x - bounds_.size.width / 2, center_.y - bounds_.size.height / 2, bounds_.size.width,
                    bounds_.size.height);
    return transformToSuperview().apply(bounds_);
}

// Stores the frame as a center and a bounds size; the bounds origin stays, so a scrolled content
// offset survives. A pure move only reports a display change, while a new size also adjusts the
// subviews and asks for layout and drawing.
void View::setFrame(const Rect& frame) {
    if (frame.isNull()) return;
    Rect f = frame.standardized();
    // Kept because resizeSubviews needs the old size and reads the new one from the bounds, which
    // are overwritten first.
    Size old = bounds_.size;
    const Point oldCenter = center_;
    center_ = {f.midX(), f.midY()};
    bounds_.size = {f.width(), f.height()};
    if (center_ != oldCenter) displayChanged();
    if (old != bounds_.size) {
        resizeSubviews(old);
        setNeedsLayout();
        setNeedsDisplay();
    }
}

// The center isn't touched, so a new size grows or shrinks the view around its middle. A change of
// origin alone skips the autoresizing but still asks for layout.
void View::setBounds(const Rect& bounds) {
    if (bounds.isNull()) return;
    const Rect next = bounds.standardized();
    // Only a change asks for layout: a view that sets its own bounds while
    // laying out would otherwise ask for layout forever.
    if (next == bounds_) return;
    Size old = bounds_.size;
    bounds_ = next;
    if (old != bounds_.size) {
        resizeSubviews(old);
        setNeedsDisplay();
    }
    setNeedsLayout();
}

void View::setCenter(Point center) {
    if (center == center_) return;
    center_ = center;
    displayChanged();
}

void View::setTransform(const AffineTransform& transform) {
    if (transform == transform_) return;
    transform_ = transform;
    displayChanged();
}

// Splits each axis into leading margin, size and trailing margin, and shares the size change among
// the flexible parts. If the width goes from 100 to 200 and a subview has parts 20, 60, 20 with
// flexible width and right margin, the extra 100 splits 75 to 25, giving 20, 135, 45. Expects the
// bounds to hold the new size already.
void View::resizeSubviews(Size oldSize) {
    if (!autoresizesSubviews_) return;
    Size newSize = bounds_.size;
    // Spreads `delta` over the flexible parts, in proportion to their sizes.
    auto spread = [](double delta, double parts[3], const bool flexible[3]) {
        int n = 0;
        double total = 0;
        for (int i = 0; i < 3; ++i)
            if (flexible[i]) ++n, total += std::max(0.0, parts[i]);
        // With nothing flexible on this axis, the leading margin and the size stay as they are.
        if (n == 0) return;
        for (int i = 0; i < 3; ++i) {
            if (!flexible[i]) continue;
            // Negative parts, as when a subview overhangs an edge, weigh nothing. If the flexible
            // parts sum to zero there is no proportion to follow, so they share equally: 30 over
            // three parts is 10 each.
            parts[i] += total > 0 ? delta * std::max(0.0, parts[i]) / total : delta / n;
        }
    };
    // Iterates over a copy because setFrame is virtual and an override may change the subview
    // list.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) {
        unsigned m = sub->autoresizingMask_;
        if (m == kAutoresizingNone) continue;
        Rect f = sub->frame();
        double h[3] = {f.minX(), f.width(), oldSize.width - f.maxX()};
        bool hf[3] = {bool(m & kAutoresizingFlexibleLeftMargin), bool(m & kAutoresizingFlexibleWidth),
                      bool(m & kAutoresizingFlexibleRightMargin)};
        double v[3] = {f.minY(), f.height(), oldSize.height - f.maxY()};
        bool vf[3] = {bool(m & kAutoresizingFlexibleTopMargin), bool(m & kAutoresizingFlexibleHeight),
                      bool(m & kAutoresizingFlexibleBottomMargin)};
        spread(newSize.width - oldSize.width, h, hf);
        spread(newSize.height - oldSize.height, v, vf);
        // The trailing margin took its share but needs no storing, since it follows from the other
        // two. Shrinking can push a size below zero, hence the clamp.
        sub->setFrame(Rect(h[0], v[0], std::max(0.0, h[1]), std::max(0.0, v[1])));
    }
}

// --- appearance ---

void View::setAlpha(double alpha) {
    // Clamped before the comparison, so setting 1.5 on a fully opaque view counts as no change.
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == alpha_) return;
    alpha_ = alpha;
    displayChanged();
}
void View::setHidden(bool hidden) {
    if (hidden != hidden_) {
        hidden_ = hidden;
        displayChanged();
    }
    // Outside the change check, so a view that was already hidden also gives up first responder
    // status.
    if (hidden && isFirstResponder()) resignFirstResponder();
}
void View::setBackgroundColor(std::optional<Color> color) {
    backgroundColor_ = color;
    setNeedsDisplay();
}
void View::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    setNeedsDisplay();
}
void View::setCornerRadius(double r) {
    cornerRadius_ = std::max(0.0, r);
    setNeedsDisplay();
}
void View::setBorderWidth(double w) {
    borderWidth_ = std::max(0.0, w);
    setNeedsDisplay();
}
void View::setBorderColor(const Color& c) {
    borderColor_ = c;
    setNeedsDisplay();
}

// --- the tree ---

Window* View::window() const {
    // Walks to the root each time instead of caching the window, so the answer is right as soon as
    // a back pointer changes. The cast relies on isWindow being true only for Window objects.
    const View* v = this;
    while (v->superview_) v = v->superview_;
    return v->isWindow() ? static_cast<Window*>(const_cast<View*>(v)) : nullptr;
}

// Shared path for insertions. The will hooks run while the view is still in its old place, and the
// did hooks after the list and back pointer agree on the new one. The old superview is unlinked
// directly, so removeFromSuperview isn't called on a move.
void View::attach(const std::shared_ptr<View>& view, std::size_t index) {
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;  // no cycles
    // Keeps the view alive while the old superview drops its reference.
    std::shared_ptr<View> keep = view;
    View* oldSuper = view->superview_;
    if (oldSuper == this) {
        // Only the order changes.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        if (it != subviews_.end()) subviews_.erase(it);
        // The index counts positions after the erase, and one past the end is clamped to the top.
        // This branch runs no hooks, as the superview stays the same.
        subviews_.insert(subviews_.begin() + std::ptrdiff_t(std::min(index, subviews_.size())), view);
        displayChanged();
        return;
    }
    Window* oldWindow = view->window();
    Window* newWindow = window();
    view->willMoveToSuperview(this);
    // Window hooks run only when the window really changes; a move within one window skips them.
    if (oldWindow != newWindow) view->notifyMoveToWindow(newWindow, false);
    if (oldSuper) {
        oldSuper->willRemoveSubview(*view);
        auto& siblings = oldSuper->subviews_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), view), siblings.end());
        oldSuper->setNeedsLayout();
    }
    // The will-remove hook may have changed this view's subviews.
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(std::min(index, subviews_.size())), view);
    // Must precede the did hooks, which may ask for the superview or window.
    view->superview_ = this;
    view->didMoveToSuperview();
    if (oldWindow != newWindow) view->notifyMoveToWindow(newWindow, true);
    didAddSubview(*view);
    setNeedsLayout();
}

void View::addSubview(const std::shared_ptr<View>& view) {
    if (view && view->superview_ == this) {
        bringSubviewToFront(view.get());
        return;
    }
    attach(view, subviews_.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) { attach(view, index); }

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling) {
    if (!view || view.get() == sibling) return;
    if (view->superview_ == this) {
        // Reordering: take it out first so the sibling's index is the final one.
        subviews_.erase(std::remove(subviews_.begin(), subviews_.end(), view), subviews_.end());
        auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
        // For [A, B, C], moving A above B first leaves [B, C], so B is at 0 and A goes in at 1,
        // giving [B, A, C]. The index from before the removal would have put A last.
        std::size_t at = it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()) + 1;
        subviews_.insert(subviews_.begin() + std::ptrdiff_t(at), view);
        displayChanged();
        return;
    }
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
    attach(view, it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
    if (!view || view.get() == sibling) return;
    if (view->superview_ == this) {
        subviews_.erase(std::remove(subviews_.begin(), subviews_.end(), view), subviews_.end());
        auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
        // Taking the sibling's own index pushes the sibling one place up. An unknown sibling gives
        // the end of the list, which is the top.
        std::size_t at = it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin());
        subviews_.insert(subviews_.begin() + std::ptrdiff_t(at), view);
        displayChanged();
        return;
    }
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
    attach(view, it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()));
}

// Without notify the hooks are skipped, but the view is still unlinked and the superview marked
// for layout.
void View::detachFromSuperview(bool notify) {
    View* super = superview_;
    if (!super) return;
    // Both ends are held until the function returns, because a hook or the erase below could
    // release the last reference to either.
    auto keepSuper = super->weak_from_this().lock();
    std::shared_ptr<View> keep = weak_from_this().lock();
    // Read before unlinking, since window() finds its answer through the superview pointer.
    Window* oldWindow = window();
    if (notify) {
        willMoveToSuperview(nullptr);
        if (oldWindow) notifyMoveToWindow(nullptr, false);
        super->willRemoveSubview(*this);
    }
    auto& siblings = super->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](auto& v) { return v.get() == this; }),
                   siblings.end());
    superview_ = nullptr;
    super->setNeedsLayout();
    if (notify) {
        didMoveToSuperview();
        if (oldWindow) notifyMoveToWindow(nullptr, true);
    }
}

void View::removeFromSuperview() { detachFromSuperview(true); }

void View::bringSubviewToFront(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    // The list may hold the only reference, so a copy must exist before the erase.
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    displayChanged();
}

void View::sendSubviewToBack(const View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    displayChanged();
}

void View::exchangeSubviews(std::size_t i, std::size_t j) {
    if (i >= subviews_.size() || j >= subviews_.size()) return;
    std::swap(subviews_[i], subviews_[j]);
    displayChanged();
}

bool View::isDescendantOfView(const View* view) const {
    if (!view) return false;
    for (const View* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

// The view tests itself before its subviews. Tags start at 0, so searching for 0 matches the first
// view that was never tagged.
std::shared_ptr<View> View::viewWithTag(int tag) {
    if (tag_ == tag) return weak_from_this().lock();
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

// Runs in two phases around a tree change, parents before children: with did false before the
// links change, with did true after.
void View::notifyMoveToWindow(Window* newWindow, bool did) {
    auto keep = weak_from_this().lock();
    if (!did) {
        willMoveToWindow(newWindow);
    } else {
        if (!newWindow && isFirstResponder()) resignFirstResponder();
        didMoveToWindow();
        if (controller_) controller_->viewDidMoveToWindow(newWindow);
        // A layout request made outside a window only sets the flag, so the pass it needs is
        // scheduled on arrival.
        if (newWindow && needsLayout_) scheduleLayoutPass();
    }
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->notifyMoveToWindow(newWindow, did);
}

// --- layout ---

void View::setNeedsLayout() {
    // The flag is set even without a window, and notifyMoveToWindow or a later layoutIfNeeded
    // picks it up.
    needsLayout_ = true;
    if (window()) {
        displayMovedOn();
        scheduleLayoutPass();
    }
}

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    displayChanged();
}

void View::displayChanged() const {
    if (window()) displayMovedOn();
}

std::uint64_t View::displayGeneration() { return gDisplayGeneration; }

void View::setDisplayObserver(std::function<void()> observer) { displayObserver() = std::move(observer); }

void View::scheduleLayoutPass() {
    // Off the main thread nothing is queued, but the caller's layout flag stays set.
    if (!RunLoop::isMainThread()) return;
    RunLoop& loop = RunLoop::main();
    // Dropping the pending pass before queueing another merges many requests in one turn into a
    // single pass. The callback captures no view, so a view may be destroyed before it runs.
    loop.cancelPerforms(&gLayoutToken);
    loop.performAfterDelay(&gLayoutToken, "layout", {}, 0, [] {
        for (auto& w : Window::visibleWindows()) w->layoutIfNeeded();
    });
}

void View::layoutIfNeeded() {
    auto keep = weak_from_this().lock();
    if (needsLayout_) {
        // Cleared before the call, so a request made during layoutSubviews isn't lost.
        needsLayout_ = false;
        layoutSubviews();
    }
    // Subviews come after their parent, so those resized by its layoutSubviews are laid out in the
    // same pass.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) sub->layoutIfNeeded();
}

// Keeps the frame's origin rather than the center, so the view grows to the right and downward.
void View::sizeToFit() {
    Size s = sizeThatFits(bounds_.size);
    Rect f = frame();
    setFrame(Rect(f.origin, s));
}

// --- drawing ---

void View::renderInContext(GraphicsContext& ctx) {
    // Skips the whole subtree, including its pending layout.
    if (hidden_ || alpha_ <= 0) return;
    auto keep = weak_from_this().lock();
    layoutIfNeeded();
    ctx.saveGState();
    bool layer = alpha_ < 1;
    // Fades the view and its subviews as one group; fading each separately would let overlapping
    // ones show through each other.
    if (layer) ctx.beginTransparencyLayer(alpha_);
    // Copied after layout, which may change the bounds, and then used for the rest of the drawing.
    const Rect b = bounds_;
    auto shape = [&](const Rect& r) {
        ctx.beginPath();
        if (cornerRadius_ > 0) ctx.addRoundedRect(r, cornerRadius_);
        else ctx.addRect(r);
    };
    // This clip lasts until the final restoreGState, so it also covers the subviews and the
    // border.
    if (clipsToBounds_) {
        shape(b);
        ctx.clip();
    }
    if (backgroundColor_ && !backgroundColor_->isClear()) {
        ctx.setFillColor(*backgroundColor_);
        shape(b);
        ctx.fillPath();
    }
    // A nested state, so the clip and whatever drawRect changes in the state are undone before the
    // subviews are drawn.
    ctx.saveGState();
    // A view's own drawing never leaves its bounds (its backing store).
    ctx.clipToRect(b);
    GraphicsContext::push(ctx);
    drawRect(ctx, b);
    GraphicsContext::pop();
    ctx.restoreGState();
    needsDisplay_ = false;
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews_)) {
        ctx.saveGState();
        // Switches user space to the subview's bounds coordinates, as its own renderInContext
        // expects.
        ctx.concatCTM(sub->transformToSuperview());
        sub->renderInContext(ctx);
        ctx.restoreGState();
    }
    if (borderWidth_ > 0) {
        ctx.setStrokeColor(borderColor_);
        ctx.setLineWidth(borderWidth_);
        Rect inner = b.insetBy(borderWidth_ / 2, borderWidth_ / 2);
        if (!inner.isNull()) {
            shape(inner);
            ctx.strokePath();
        }
    }
    if (layer) ctx.endTransparencyLayer();
    ctx.restoreGState();
}

std::shared_ptr<Image> View::renderToImage(double scale) {
    if (bounds_.isEmpty()) return nullptr;
    auto ctx = GraphicsContext::makeBitmap(bounds_.size, scale);
    if (!ctx) return nullptr;
    // Puts the bounds origin at the bitmap's origin; content scrolled to y = 50 would otherwise be
    // drawn 50 off.
    ctx->translateCTM(-bounds_.origin.x, -bounds_.origin.y);
    // The view itself is drawn even when hidden: it is the subject.
    bool hidden = hidden_;
    // Written directly instead of through setHidden, which would report a display change. The
    // alpha still applies, so a view with alpha 0 gives an empty picture.
    hidden_ = false;
    renderInContext(*ctx);
    hidden_ = hidden;
    return ctx->makeImage();
}

Rect View::rectForContentMode(ContentMode mode, const Rect& b, Size s) {
    // A content size without area has no aspect ratio to divide by, so the whole bounds are used.
    if (s.width <= 0 || s.height <= 0) return b;
    double x = b.minX(), y = b.minY(), w = b.width(), h = b.height();
    switch (mode) {
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw: return b;
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            double sx = w / s.width, sy = h / s.height;
            // Content of 200 by 100 in bounds of 100 by 100 has ratios 0.5 and 1. Fit takes 0.5
            // and gives 100 by 50, set 25 down; fill takes 1 and gives 200 by 100, starting 50
            // left of the bounds.
            double k = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            double cw = s.width * k, ch = s.height * k;
            return Rect(x + (w - cw) / 2, y + (h - ch) / 2, cw, ch);
        }
        // From here on the content keeps its own size, and content larger than the bounds
        // overhangs them.
        case ContentMode::Center: return Rect(x + (w - s.width) / 2, y + (h - s.height) / 2, s.width, s.height);
        case ContentMode::Top: return Rect(x + (w - s.width) / 2, y, s.width, s.height);
        case ContentMode::Bottom: return Rect(x + (w - s.width) / 2, y + h - s.height, s.width, s.height);
        case ContentMode::Left: return Rect(x, y + (h - s.height) / 2, s.width, s.height);
        case ContentMode::Right: return Rect(x + w - s.width, y + (h - s.height) / 2, s.width, s.height);
        case ContentMode::TopLeft: return Rect(x, y, s.width, s.height);
        case ContentMode::TopRight: return Rect(x + w - s.width, y, s.width, s.height);
        case ContentMode::BottomLeft: return Rect(x, y + h - s.height, s.width, s.height);
        case ContentMode::BottomRight: return Rect(x + w - s.width, y + h - s.height, s.width, s.height);
    }
    return b;
}

// --- coordinates ---

Point View::convertPoint(Point p, const View* to) const {
    const View* rootA = nullptr;
    Point q = toRoot(this, &rootA).apply(p);
    if (!to) return q;
    const View* rootB = nullptr;
    AffineTransform b = toRoot(to, &rootB);
    if (rootA != rootB) {
        // Different trees meet on the screen.
        q = rootA->transformToSuperview().apply(q);
        q = rootB->transformToSuperview().inverted().apply(q);
    }
    return b.inverted().apply(q);
}

Point View::convertPointFrom(Point p, const View* from) const {
    if (from) return from->convertPoint(p, this);
    return toRoot(this, nullptr).inverted().apply(p);
}

// Composes the whole path into one transform and applies it once. Converting the rectangle step by
// step would take a bounding box at each rotated level and could enlarge it.
Rect View::convertRect(const Rect& r, const View* to) const {
    if (r.isNull()) return r;
    const View* rootA = nullptr;
    AffineTransform m = toRoot(this, &rootA);
    if (to) {
        const View* rootB = nullptr;
        AffineTransform b = toRoot(to, &rootB);
        if (rootA != rootB) m = m.concat(rootA->transformToSuperview()).concat(rootB->transformToSuperview().inverted());
        m = m.concat(b.inverted());
    }
    return m.apply(r);
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
    if (from) return from->convertRect(r, this);
    if (r.isNull()) return r;
    return toRoot(this, nullptr).inverted().apply(r);
}

// --- hit testing ---

bool View::pointInside(Point p, const Event*) const { return bounds_.contains(p); }

std::shared_ptr<View> View::defaultHitTest(View& self, Point p, const Event* event) {
    // The alpha limit is above zero, so a view can still be drawn faintly yet no longer take
    // touches.
    if (self.hidden_ || !self.userInteractionEnabled_ || self.alpha_ <= 0.01) return nullptr;
    // A point outside ends the search here, so subviews that overhang these bounds aren't hit
    // there even when they are drawn.
    if (!self.pointInside(p, event)) return nullptr;
    auto subs = self.subviews_;
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        View& sub = **it;
        Point q = sub.transformToSuperview().inverted().apply(p);
        // Calls the virtual hitTest, so overrides and an installed replacement also get their turn
        // for each subview.
        if (auto hit = sub.hitTest(q, event)) return hit;
    }
    return self.weak_from_this().lock();
}

std::shared_ptr<View> View::hitTest(Point p, const Event* event) {
    const HitTestFunction& fn = hitTestFunction();
    if (fn) return fn(*this, p, event);
    return defaultHitTest(*this, p, event);
}

View::HitTestFunction View::replaceHitTest(HitTestFunction function) {
    HitTestFunction previous = hitTestFunction();
    // The caller gets something it can call even when no replacement was installed.
    if (!previous) previous = &View::defaultHitTest;
    hitTestFunction() = std::move(function);
    return previous;
}

// --- gestures ---

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& r) {
    if (!r || std::find(recognizers_.begin(), recognizers_.end(), r) != recognizers_.end()) return;
    // Taken off its old view first, so a recognizer is listed by one view at a time.
    if (auto old = r->view()) old->removeGestureRecognizer(r.get());
    recognizers_.push_back(r);
    r->attachTo(this);
}

void View::removeGestureRecognizer(const GestureRecognizer* r) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](auto& g) { return g.get() == r; });
    if (it == recognizers_.end()) return;
    // Keeps the recognizer alive for the attachTo call after the list has dropped it.
    auto keep = *it;
    recognizers_.erase(it);
    keep->attachTo(nullptr);
}

// --- responder chain ---

Responder* View::nextResponder() const {
    // A controller's root view passes on to the controller first, not straight to the superview.
    if (controller_) return controller_;
    return superview_;
}

}  // namespace platform::ui
