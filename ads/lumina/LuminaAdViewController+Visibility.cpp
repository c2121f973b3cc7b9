// The class-level half of the ad view controller: the process-wide visibility
// monitor with its timer, the stored touch event, the touch-tracking registry
// and the replaced event dispatch and hit test that feed them.

#include <map>
#include <set>

#include "ads/lumina/LuminaHold.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace lumina {

using platform::ui::Application;
using platform::ui::Event;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

namespace {

struct TrackedRect {
    std::weak_ptr<View> view;
    std::weak_ptr<MMTouchObserver> object;
    Rect rect;
};

// Process-wide, main thread only.
struct ClassState {
    // Monitored controllers, held weakly: a destroyed one leaves on its own.
    std::map<const LuminaAdViewController*, std::weak_ptr<LuminaAdViewController>> monitored;
    std::shared_ptr<platform::Timer> timer;
    std::shared_ptr<Event> storedEvent;
    // The registry, by registration (in the order made). Each entry is given
    // back by the hold its registrant keeps, never looked up by view or
    // rectangle: two ads that register the same rectangle of one window (two
    // movies, a movie and a video) each take back only their own.
    std::map<std::uint64_t, TrackedRect> registry;
    std::uint64_t nextID = 1;
    bool hooksInstalled = false;
    Application::SendEventFunction previousSendEvent;
    View::HitTestFunction previousHitTest;
};

ClassState& State() {
    // Never destroyed: a registration held by an object that outlives the
    // program's statics is still given back.
    static ClassState* state = new ClassState;
    return *state;
}

// The registrations standing now.
std::set<std::uint64_t> RegisteredIDs() {
    std::set<std::uint64_t> ids;
    for (const auto& [id, entry] : State().registry) ids.insert(id);
    return ids;
}

// After the application has dispatched a touch event: every ended touch is
// told to the objects whose registered view it passed through and whose
// rectangle holds it, when they were registered before the dispatch (a tap
// that puts an ad up is not a touch on it) and still are.
void DeliverTrackedTouches(const Event& event, const std::set<std::uint64_t>& before) {
    struct Delivery {
        std::uint64_t id;
        std::shared_ptr<View> view;
        std::shared_ptr<MMTouchObserver> object;
        platform::ui::Touch touch;
        Rect rect;
    };
    std::vector<Delivery> deliveries;
    for (const auto& touch : event.touchesInPhase(platform::ui::TouchPhase::Ended)) {
        auto hit = touch.view.lock();
        if (!hit || !hit->window()) continue;
        // One touch is one touch to each object, however many of its
        // rectangles hold it.
        std::set<const MMTouchObserver*> told;
        for (const auto& [id, entry] : State().registry) {
            auto view = entry.view.lock();
            auto object = entry.object.lock();
            if (!view || !object || view->window() != hit->window()) continue;
            if (!hit->isDescendantOfView(view.get()) && !view->isDescendantOfView(hit.get())) continue;
            if (!entry.rect.contains(touch.locationInView(view.get()))) continue;
            if (!before.count(id) || !told.insert(object.get()).second) continue;
            deliveries.push_back({id, view, object, touch, entry.rect});
        }
    }
    // One told may give back another's registration (its end ends a
    // showing): only those still standing hear theirs.
    for (const auto& d : deliveries) {
        if (State().registry.count(d.id)) d.object->viewGotTouchInRect(*d.view, d.touch, d.rect);
    }
}

void InstallHooks() {
    ClassState& s = State();
    if (s.hooksInstalled) return;
    s.hooksInstalled = true;
    s.previousSendEvent = Application::replaceSendEvent([](Application& app, const std::shared_ptr<Event>& event) {
        const bool touches = event && event->type == platform::ui::EventType::Touches;
        if (touches && event != State().storedEvent) State().storedEvent = event;
        const bool ignoring = app.isIgnoringInteractionEvents();
        const auto before = touches ? RegisteredIDs() : std::set<std::uint64_t>{};
        // Copied: the dispatch may replace the hooks while it runs.
        const auto previous = State().previousSendEvent;
        if (previous) {
            previous(app, event);
        } else {
            Application::defaultSendEvent(app, event);
        }
        if (touches && !ignoring) DeliverTrackedTouches(*event, before);
    });
    s.previousHitTest = View::replaceHitTest([](View& self, Point point, const Event* event) {
        const auto& previous = State().previousHitTest;
        return previous ? previous(self, point, event) : View::defaultHitTest(self, point, event);
    });
}

}  // namespace

// ------------------------------------------------------------------ monitoring

void LuminaAdViewController::monitorVisibility() {
    if (isViewLoaded()) view()->setUserInteractionEnabled(true);
    monitorAdVisibility(std::static_pointer_cast<LuminaAdViewController>(shared_from_this()));
}

void LuminaAdViewController::stopMonitoringVisibility() { stopMonitoringAdVisibility(this); }

void LuminaAdViewController::monitorAdVisibility(const std::shared_ptr<LuminaAdViewController>& controller) {
    ClassState& s = State();
    s.monitored[controller.get()] = controller;
    // startVisibilityTimer: a new ad is tested at once, not a period later.
    if (!s.timer || !s.timer->isValid()) {
        s.timer = platform::Timer::scheduled(kVisibilityTestInterval, true, [](platform::Timer&) { testAdVisibility(); });
    }
    testAdVisibility();
}

void LuminaAdViewController::stopMonitoringAdVisibility(const LuminaAdViewController* controller) {
    ClassState& s = State();
    if (s.monitored.erase(controller) == 0 || !s.monitored.empty()) return;
    // stopVisibilityTimer
    if (s.timer && s.timer->isValid()) s.timer->invalidate();
    s.timer.reset();
}

bool LuminaAdViewController::visibilityTimerRunning() { return State().timer && State().timer->isValid(); }

std::size_t LuminaAdViewController::monitoredAdCount() { return State().monitored.size(); }

std::shared_ptr<Event> LuminaAdViewController::storedTouchEvent() { return State().storedEvent; }

View* LuminaAdViewController::visibilityTestView() {
    if (loaded_) return view().get();
    // The ad view is held by the visibility test while it looks (testAdVisibility).
    return adView_.lock().get();
}

Point LuminaAdViewController::visibilityTestPoint() {
    if (loaded_) {
        const auto& v = view();
        Point point = v->center();
        if (v->frame().size.height > 100) point.y -= 50;
        return point;
    }
    if (const auto adView = this->adView()) return adView->center();
    return {0, 0};
}

bool LuminaAdViewController::adVisibilityCheckDisabled() {
    const platform::Value stored = platform::UserDefaults::standard().objectForKey(kMMEnablePatch1);
    if (!stored.isNull()) return platform::UserDefaults::standard().boolForKey(kMMEnablePatch1);
    const platform::Value& info = platform::Bundle::main().objectForInfoDictionaryKey(kMMEnablePatch1);
    return info.isNumber() && info.asBool();
}

void LuminaAdViewController::testAdVisibility() {
    std::vector<std::shared_ptr<LuminaAdViewController>> controllers;
    for (const auto& [key, weak] : State().monitored) {
        if (auto c = weak.lock()) controllers.push_back(std::move(c));
    }
    if (adVisibilityCheckDisabled()) {
        for (const auto& c : controllers) c->firstTimeDisplayed();
        return;
    }
    for (const auto& c : controllers) {
        const auto adView = c->adView();  // held while it is tested
        if (adView && adView->isHidden()) continue;
        View* testView = c->visibilityTestView();
        bool hit = false;
        if (testView) {
            const auto windows = Application::sharedApplication().windows();
            const View* last = windows.empty() ? nullptr : windows.back().get();
            try {
                // The test point is in the superview's coordinates, so it is
                // converted from there. (Converting it from the test view's
                // own coordinates, as this once did, tested a point beside
                // any ad view not placed at its superview's origin.)
                const View* from = testView->superviewPointer() ? testView->superviewPointer() : testView;
                const Point point = from->convertPoint(c->visibilityTestPoint(), last);
                std::shared_ptr<View> hitView;
                if (auto* window = testView->window()) hitView = window->hitTest(point, State().storedEvent.get());
                hit = hitView && hitView->isDescendantOfView(testView);
            } catch (...) {
                // A hit test that fails counts the ad as hit.
                hit = true;
            }
        }
        if (hit && !c->visible_) {
            c->visible_ = true;
            c->viewDidAppearInternal(false);
            c->postWithEvent(AdVCDidAppear, true);
        } else if (!hit && c->visible_) {
            c->visible_ = false;
            c->viewDidDisappear(false);
            c->postWithEvent(AdVCDidDisappear, true);
        }
    }
}

// ------------------------------------------------------------------ touch tracking

void LuminaAdViewController::initTouchTracking() { InstallHooks(); }

LuminaHold LuminaAdViewController::tellObjectAboutTouchInRect(const std::shared_ptr<MMTouchObserver>& object,
                                                              const Rect& rect, View& view) {
    ClassState& s = State();
    const std::uint64_t id = s.nextID++;
    s.registry[id] = {view.weak_from_this(), object, rect};
    return LuminaHold([id] { State().registry.erase(id); });
}

std::vector<Rect> LuminaAdViewController::trackedRects(const View& view) {
    std::vector<Rect> rects;
    for (const auto& [id, entry] : State().registry) {
        if (entry.view.lock().get() == &view) rects.push_back(entry.rect);
    }
    return rects;
}

void LuminaAdViewController::enableTouchCapture() {
    touchCapture_ = tellObjectAboutTouchInRect(std::static_pointer_cast<LuminaAdViewController>(shared_from_this()),
                                               view()->bounds(), *view());
}

void LuminaAdViewController::disableTouchCapture() { touchCapture_.release(); }

void LuminaAdViewController::touchCaptureTrackingRectChangedFrom(const Rect& oldBounds) {
    // Only a capture standing follows its view's size: one given back (a
    // click-through under way) is made again when it is enabled.
    if (!isViewLoaded() || !touchCapture_.held()) return;
    if (oldBounds == view()->bounds()) return;
    enableTouchCapture();
}

void LuminaAdViewController::viewGotTouchInRect(View&, const platform::ui::Touch&, const Rect&) {
    postWithEvent(AdVCWasTouched);
    performTouchAction();
}

void LuminaAdViewController::resetClassState() {
    ClassState& s = State();
    if (s.timer) s.timer->invalidate();
    // Our hooks go, so that installing them again cannot chain to themselves.
    if (s.hooksInstalled) {
        Application::replaceSendEvent(s.previousSendEvent);
        View::replaceHitTest(s.previousHitTest);
    }
    s = ClassState{};
}

}  // namespace lumina
