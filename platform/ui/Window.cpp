/*
 * Keeps one registry of the shown windows and the key window, and routes input events into a
 * window's views. An owner's setHidden() and the counted holds both end in applyHidden(), which
 * works out whether the window is on screen and posts a notice only when that changes. Touches
 * made by touch() pass through the application; sendEvent() finds each touch's view, lets gesture
 * recognizers see it, then calls the view. Registration, holds and key status need a window owned
 * by a shared pointer.
 */
#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

namespace {

struct Registry {
    // The windows their owners show, in the order shown: the application
    // keeps them, held hidden or not.
    std::vector<std::shared_ptr<Window>> shown;
    std::weak_ptr<Window> key;
    // Lets isKeyWindow() and the destructor compare addresses without locking; by the time a
    // destructor runs, `key` has already expired.
    Window* keyRaw = nullptr;  // valid while `key` is alive
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

Window::Window() : Window(Screen::mainScreen().bounds()) {}

// The qualified call sets only the view's flag: no shared pointer exists yet to register, and
// ownHidden_ and onScreen_ already start out as hidden.
Window::Window(const Rect& frame) : View(frame) { View::setHidden(true); }

// Both loops walk copies of the subview list, since the calls they make may change it. No resign
// notice is posted when the key window is destroyed.
Window::~Window() {
    if (registry().keyRaw == this) registry().keyRaw = nullptr;
    // Screens presented in this window go with it.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews()))
        if (ViewController* c = sub->viewController()) c->windowWillGo();
    // Views still in it leave it with it, and hear so as any view taken out
    // of its window does.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews()))
        if (sub->superviewPointer() == this) sub->detachFromSuperview(true);
}

void Window::setHidden(bool hidden) {
    ownHidden_ = hidden;
    auto& shown = registry().shown;
    // Alive to the end of the call, when the application held its last reference.
    auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
    if (self) {
        auto it = std::find(shown.begin(), shown.end(), self);
        // Showing a shown window again keeps its place; hiding and showing it moves it to the end.
        // With A, B shown, hiding and showing A gives B, A, so A is now in front at equal level.
        if (!hidden && it == shown.end()) shown.push_back(self);
        else if (hidden && it != shown.end()) shown.erase(it);
    }
    // Runs after the registry changes, so observers of the notices find visibleWindows() up to
    // date.
    applyHidden();
}

void Window::applyHidden() {
    // With the owner showing and two holds, the first give-back leaves 1 > 0, still hidden; the
    // second leaves 0 and the window returns.
    const bool hidden = ownHidden_ || hiddenHolds_ > 0;
    View::setHidden(hidden);
    auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
    if (!self) return;
    // Root controllers whose views sit in the window follow its visibility.
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews()))
        if (ViewController* c = sub->viewController()) c->updateRootAppearance();
    if (!hidden && !onScreen_) {
        // Set before posting, so an observer that shows or hides the window again does not cause a
        // second notice for the same change.
        onScreen_ = true;
        NotificationCenter::defaultCenter().post(kWindowDidBecomeVisibleNotification, this);
        setNeedsLayout();
    } else if (hidden && onScreen_) {
        onScreen_ = false;
        NotificationCenter::defaultCenter().post(kWindowDidBecomeHiddenNotification, this);
    }
}

WindowHiddenHold Window::holdHidden() {
    auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
    if (!self) return {};
    ++hiddenHolds_;
    applyHidden();
    return WindowHiddenHold(self);
}

// Clearing the source's held_ keeps its destructor from giving the same share back a second time.
WindowHiddenHold::WindowHiddenHold(WindowHiddenHold&& other) noexcept
    : window_(std::move(other.window_)), held_(std::exchange(other.held_, false)) {}

WindowHiddenHold& WindowHiddenHold::operator=(WindowHiddenHold&& other) noexcept {
    if (this != &other) {
        // The share held until now must be returned first, or its window's count would never come
        // down.
        release();
        window_ = std::move(other.window_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

void WindowHiddenHold::release() {
    // Cleared before anything else, so a repeated call, or one made from a notice posted below,
    // gives back nothing.
    if (!std::exchange(held_, false)) return;
    auto window = std::exchange(window_, {}).lock();
    // The zero test keeps the unsigned count from wrapping round to a huge value, which would hold
    // the window hidden.
    if (!window || window->hiddenHolds_ == 0) return;
    --window->hiddenHolds_;
    window->applyHidden();
}

void Window::makeKeyAndVisible() {
    // Key status comes first, so the key notices are posted before the visible one.
    makeKeyWindow();
    setHidden(false);
}

void Window::makeKeyWindow() {
    Registry& r = registry();
    if (isKeyWindow()) return;
    auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
    if (!self) return;
    auto old = r.key.lock();
    // The registry switches before either notice, so handlers of both already see this window as
    // key; `old` keeps the former one alive through its resign call.
    r.key = self;
    r.keyRaw = this;
    if (old) old->resignKeyWindow();
    becomeKeyWindow();
}

bool Window::isKeyWindow() const { return registry().keyRaw == this && !registry().key.expired(); }

void Window::becomeKeyWindow() { NotificationCenter::defaultCenter().post(kWindowDidBecomeKeyNotification, this); }
void Window::resignKeyWindow() { NotificationCenter::defaultCenter().post(kWindowDidResignKeyNotification, this); }

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == rootViewController_) return;
    auto old = rootViewController_;
    rootViewController_ = controller;
    // The old view is taken out only if it still sits directly in this window; one moved elsewhere
    // since is left there.
    if (old && old->isViewLoaded() && old->view()->superviewPointer() == this) old->view()->removeFromSuperview();
    if (controller) {
        auto view = controller->view();
        Rect frame = controller->wantsFullScreenLayout() ? bounds() : Screen::mainScreen().applicationFrame();
        view->setFrame(convertRectFrom(frame, nullptr));
        addSubview(view);
    }
}

std::vector<std::shared_ptr<Window>> Window::visibleWindows() {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& w : registry().shown)
        if (w->hiddenHolds_ == 0) out.push_back(w);
    // Stability keeps the order shown within a level: A at 0, B at 1000, C at 0 become A, C, B,
    // with B front-most.
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

Window* Window::keyWindow() {
    Registry& r = registry();
    return r.key.expired() ? nullptr : r.keyRaw;
}

void Window::resetAll() {
    Registry& r = registry();
    // The local list keeps the windows alive through the loop. Flags are set directly, so no
    // notices go out; hiddenHolds_ is left alone, and a hold released later finds ownHidden_ true
    // and shows nothing.
    auto windows = std::move(r.shown);
    r.shown.clear();
    r.key.reset();
    r.keyRaw = nullptr;
    for (auto& w : windows) {
        w->ownHidden_ = true;
        w->onScreen_ = false;
        w->View::setHidden(true);
    }
}

Responder* Window::nextResponder() const { return &Application::sharedApplication(); }

void Window::sendEvent(const std::shared_ptr<Event>& event) {
    if (!event) return;
    // Keeps the window alive should a handler drop its last other reference.
    auto keep = weak_from_this().lock();
    if (event->type == EventType::Motion || event->type == EventType::RemoteControl) {
        Responder* target = Responder::firstResponder();
        if (!target) target = this;
        if (event->type == EventType::RemoteControl) target->remoteControlReceivedWithEvent(*event);
        else target->motionEnded(event->subtype, *event);
        return;
    }
    // Hit testing reads view frames, so pending layout has to be done first.
    layoutIfNeeded();
    // Find (or recall) the view of each touch.
    for (Touch& t : event->touches) {
        if (t.window.expired()) t.window = std::static_pointer_cast<Window>(keep);
        if (t.phase == TouchPhase::Began) {
            auto hit = hitTest(t.locationInWindow, event.get());
            // Later phases find their view by identifier, wherever the finger is by then. A touch
            // that hit nothing stores an empty entry and stays undelivered to its end.
            touchViews_[t.identifier] = hit;
            t.view = hit;
        } else if (t.view.expired()) {
            auto it = touchViews_.find(t.identifier);
            if (it != touchViews_.end()) t.view = it->second;
        }
    }
    // Deliver per view and phase, in the order the touches came.
    std::vector<std::pair<std::shared_ptr<View>, TouchPhase>> targets;
    for (const Touch& t : event->touches) {
        auto v = t.view.lock();
        if (!v) continue;
        std::pair<std::shared_ptr<View>, TouchPhase> key{v, t.phase};
        // Two touches moving on view A and one ending there make two targets, (A, Moved) and (A,
        // Ended), so A gets one call for each phase. The shared pointers keep the views alive
        // during delivery.
        if (std::find(targets.begin(), targets.end(), key) == targets.end()) targets.push_back(key);
    }
    for (auto& [view, phase] : targets) {
        std::vector<Touch> touches;
        for (const Touch& t : event->touches)
            if (t.view.lock() == view && t.phase == phase) touches.push_back(t);
        bool cancelled = false;
        // Recognizers of the view come first, then those of each ancestor; one that cancels does
        // not stop the rest from hearing the touches.
        for (View* v = view.get(); v; v = v->superviewPointer()) {
            for (auto& g : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers())) {
                if (g->handleTouches(phase, touches, *event) && g->cancelsTouchesInView()) cancelled = true;
            }
        }
        switch (phase) {
            case TouchPhase::Began: view->touchesBegan(touches, *event); break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary: view->touchesMoved(touches, *event); break;
            case TouchPhase::Ended:
                // A recognizer's cancelling changes only this last call; began and moved touches
                // still reach the view.
                if (cancelled) view->touchesCancelled(touches, *event);
                else view->touchesEnded(touches, *event);
                break;
            case TouchPhase::Cancelled: view->touchesCancelled(touches, *event); break;
        }
    }
    // Forgotten only after delivery, which leaves the identifier free for a new touch.
    for (const Touch& t : event->touches)
        if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled) touchViews_.erase(t.identifier);
}

void Window::touch(TouchPhase phase, Point location, int identifier, int tapCount) {
    Touch t;
    t.phase = phase;
    t.locationInWindow = location;
    auto last = lastLocations_.find(identifier);
    // Began at (10, 10) then Moved to (15, 10) reports (10, 10) as previous; a Began reports its
    // own location, ignoring any left over.
    t.previousLocationInWindow = last != lastLocations_.end() && phase != TouchPhase::Began ? last->second : location;
    t.tapCount = tapCount;
    t.identifier = identifier;
    t.window = std::static_pointer_cast<Window>(weak_from_this().lock());
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) lastLocations_.erase(identifier);
    else lastLocations_[identifier] = location;
    Application::sharedApplication().sendEvent(Event::touchEvent({t}));
}

void Window::tap(Point location, int tapCount) {
    touch(TouchPhase::Began, location, 1, tapCount);
    touch(TouchPhase::Ended, location, 1, tapCount);
}

}  // namespace platform::ui
