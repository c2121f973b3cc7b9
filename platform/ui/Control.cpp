/*
 * Keeps a list of target-action registrations and turns raw touches into control events sent to
 * them. A touch runs from began through moved to ended or cancelled, joined by tracking_: without
 * a begin, the later handlers do nothing. Each handler updates its flags first, then the
 * highlight, then calls its tracking hook if it has one, and sends the events last, so actions
 * already see the new state.
 */
#include "platform/ui/Control.h"

#include <algorithm>

namespace platform::ui {

void Control::addTarget(const void* target, unsigned events, Action action) {
    if (!action || events == 0) return;
    actions_.push_back({target, events, std::move(action)});
}

void Control::addTarget(const void* target, unsigned events, std::function<void()> action) {
    // Must be tested before the wrapping: a lambda around an empty function is no longer empty
    // itself and would throw std::bad_function_call when run.
    if (!action) return;
    addTarget(target, events, Action([action = std::move(action)](Control&, const Event*) { action(); }));
}

void Control::removeTarget(const void* target, unsigned events) {
    // Clears bits rather than dropping whole entries: a registration for 0x41 that loses 0x40
    // stays with 0x01. Only entries left with no bits are erased, and the rest keep their order.
    for (auto& r : actions_)
        if (!target || r.target == target) r.events &= ~events;
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [](auto& r) { return r.events == 0; }),
                   actions_.end());
}

bool Control::hasTarget(const void* target, unsigned events) const {
    // Unlike in removeTarget, a null target matches only registrations made with null. One shared
    // event bit is enough.
    return std::any_of(actions_.begin(), actions_.end(),
                       [&](auto& r) { return r.target == target && (r.events & events); });
}

void Control::sendActionsForControlEvents(unsigned events, const Event* event) {
    // Holds the control while the actions run, since one may drop its last owner.
    auto keep = weak_from_this().lock();
    // A copy: an action may add or remove targets.
    auto actions = actions_;
    // A registration runs once per send even when several bits match. One removed during the pass
    // still runs; one added waits for the next send.
    for (auto& r : actions)
        if (r.events & events) r.action(*this, event);
}

void Control::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) highlighted_ = false;
    setNeedsDisplay();
    setNeedsLayout();
}

void Control::setSelected(bool selected) {
    selected_ = selected;
    setNeedsDisplay();
    setNeedsLayout();
}

void Control::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
    setNeedsLayout();
}

unsigned Control::state() const {
    unsigned s = kControlStateNormal;
    if (highlighted_) s |= kControlStateHighlighted;
    if (!enabled_) s |= kControlStateDisabled;
    if (selected_) s |= kControlStateSelected;
    return s;
}

void Control::touchesBegan(const std::vector<Touch>& touches, const Event& event) {
    if (!enabled_ || touches.empty()) return;
    auto keep = weak_from_this().lock();
    Point p = touches.front().locationInView(this);
    tracking_ = true;
    touchInside_ = true;
    setHighlighted(true);
    trackingBegan(p);
    unsigned events = kControlEventTouchDown;
    if (touches.front().tapCount > 1) events |= kControlEventTouchDownRepeat;
    sendActionsForControlEvents(events, &event);
}

void Control::touchesMoved(const std::vector<Touch>& touches, const Event& event) {
    if (!enabled_ || !tracking_ || touches.empty()) return;
    auto keep = weak_from_this().lock();
    Point p = touches.front().locationInView(this);
    // A negative inset grows the rectangle. With the default slop of 70, a control 100 wide counts
    // x from -70 to 170 as inside, so x = 180 sends drag-outside, plus drag-exit on the first move
    // out only.
    bool inside = bounds().insetBy(-touchSlop(), -touchSlop()).contains(p);
    unsigned events = inside ? kControlEventTouchDragInside : kControlEventTouchDragOutside;
    if (inside != touchInside_) events |= inside ? kControlEventTouchDragEnter : kControlEventTouchDragExit;
    touchInside_ = inside;
    setHighlighted(inside);
    trackingMoved(p);
    sendActionsForControlEvents(events, &event);
}

void Control::touchesEnded(const std::vector<Touch>& touches, const Event& event) {
    if (!enabled_ || !tracking_ || touches.empty()) return;
    auto keep = weak_from_this().lock();
    Point p = touches.front().locationInView(this);
    bool inside = bounds().insetBy(-touchSlop(), -touchSlop()).contains(p);
    tracking_ = false;
    touchInside_ = false;
    setHighlighted(false);
    trackingEnded(p, inside);
    sendActionsForControlEvents(inside ? kControlEventTouchUpInside : kControlEventTouchUpOutside, &event);
}

void Control::touchesCancelled(const std::vector<Touch>&, const Event& event) {
    // Enabled is not tested here, so a control disabled in mid-touch still ends its tracking on a
    // cancel.
    if (!tracking_) return;
    auto keep = weak_from_this().lock();
    tracking_ = false;
    touchInside_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(kControlEventTouchCancel, &event);
}

}  // namespace platform::ui
