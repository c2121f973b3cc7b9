/*
 * Moves controllers on and off screen: loads views on demand, pairs the appearance callbacks, and
 * puts modal screens up and takes them down. The links between controllers (modal_, presenter_,
 * parent_) change at once, while the views and callbacks follow in steps queued on the main run
 * loop, which look at those links again when they run. The dispatch functions guard appearance_,
 * so the root and modal paths can overlap without repeating a callback. Modal takedowns go through
 * takeDownChain, and endPresentation uses the presentation number to ignore an end that is stale
 * or already told.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The frame a full-screen controller's view takes in `window`.
Rect fullScreenFrame(const ViewController& c, Window* window) {
    Rect screen = c.wantsFullScreenLayout() ? Screen::mainScreen().bounds() : Screen::mainScreen().applicationFrame();
    return window ? window->convertRectFrom(screen, nullptr) : screen;
}

// What presentation steps are scheduled under: a controller's own
// cancelPerforms(this) (as it closes or is freed) must not drop a screen
// half up or half down.
const char kPresentationSteps = 0;

}  // namespace

ViewController::ViewController() : ViewController(std::string()) {}

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) {
    // The observer captures a bare `this`, so the destructor must remove it. The notice arrives
    // after construction, so the virtual call reaches a subclass's override.
    NotificationCenter::defaultCenter().addObserver(this, kApplicationDidReceiveMemoryWarningNotification, nullptr,
                                                    [this](const Notification&) { didReceiveMemoryWarning(); });
}

ViewController::~ViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    // The view is shared and may outlive the controller, so its back pointer has to be cleared
    // here.
    if (view_) view_->setViewController(nullptr);
    // What this controller presented goes with it.
    if (modal_) takeDownChain(nullptr, modal_, false);
}

// --- the view ---

const std::shared_ptr<View>& ViewController::view() {
    // view_ stays null until setView runs, so a loadView override must call setView and not
    // view(), which would call loadView again without end. An override that sets nothing gets the
    // empty default view. By viewDidLoad the view is in place, so view() can be used there.
    if (!view_) {
        loadView();
        if (!view_) setView(std::make_shared<View>(Screen::mainScreen().applicationFrame()));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (view_ == view) return;
    // The old view may already belong to another controller; its back pointer is cleared only
    // while it still names this one.
    if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
    view_ = std::move(view);
    if (view_) view_->setViewController(this);
}

void ViewController::loadView() { setView(std::make_shared<View>(Screen::mainScreen().applicationFrame())); }

// --- appearance ---

void ViewController::dispatchWillAppear(bool animated) {
    if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
    // A callback may drop the last outside reference to this controller; `keep` holds it until the
    // step is done. The same guard stands in the other dispatch functions.
    auto keep = weak_from_this().lock();
    appearance_ = Appearance::Appearing;
    // Forces the load first, so viewDidLoad comes before viewWillAppear and prepareToAppear has a
    // view to work on.
    view();
    prepareToAppear();
    viewWillAppear(animated);
    for (auto& child : visibleChildren()) child->dispatchWillAppear(animated);
}

void ViewController::dispatchDidAppear(bool animated) {
    if (appearance_ == Appearance::Appeared) return;
    auto keep = weak_from_this().lock();
    // Supplies a missed first half: called straight from Disappeared, this runs viewWillAppear and
    // then viewDidAppear. dispatchDidDisappear does the same for its pair.
    if (appearance_ != Appearance::Appearing) dispatchWillAppear(animated);
    appearance_ = Appearance::Appeared;
    viewDidAppear(animated);
    for (auto& child : visibleChildren()) child->dispatchDidAppear(animated);
}

void ViewController::dispatchWillDisappear(bool animated) {
    // A controller that never appeared is still Disappeared and hears nothing, so callers may pass
    // whole chains without checking each member.
    if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
    auto keep = weak_from_this().lock();
    appearance_ = Appearance::Disappearing;
    viewWillDisappear(animated);
    for (auto& child : visibleChildren()) child->dispatchWillDisappear(animated);
}

void ViewController::dispatchDidDisappear(bool animated) {
    if (appearance_ == Appearance::Disappeared) return;
    auto keep = weak_from_this().lock();
    if (appearance_ != Appearance::Disappearing) dispatchWillDisappear(animated);
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(animated);
    for (auto& child : visibleChildren()) child->dispatchDidDisappear(animated);
}

void ViewController::viewDidMoveToWindow(Window* window) {
    // A presented screen whose view was taken out of its window is gone.
    if (!window && presenter_ && presented_ && appearance_ != Appearance::Disappeared && RunLoop::isMainThread())
        if (auto self = weak_from_this().lock()) takeDownChain(presenter_, self, false);
    // Does nothing for a contained or presented controller. After a takedown just above, the links
    // are already cleared, so a root check is queued too, and it finds the view in no window.
    updateRootAppearance();
}

void ViewController::windowWillGo() {
    if (!RunLoop::isMainThread()) return;
    // Unlike viewDidMoveToWindow, this does not ask whether the screen has appeared: a
    // presentation still waiting to come up is taken down as well.
    if (presenter_ && presented_) {
        if (auto self = weak_from_this().lock()) takeDownChain(presenter_, self, false);
    } else if (!beingDismissed_) {
        // A root's view is out of every window once the window has gone.
        updateRootAppearance();
    }
}

bool ViewController::placedOnShow() const {
    Window* w = view_ ? view_->window() : nullptr;
    if (!w || w->isHidden()) return false;
    // A presented screen lies in the window over whatever is under it.
    if (presenter_) return true;
    // A presented controller also has parent_ set, to its presenter, which need not list it among
    // its visible children; that is why presenter_ is tested before this.
    if (parent_) {
        if (!parent_->isVisible()) return false;
        const auto shown = parent_->visibleChildren();
        return std::any_of(shown.begin(), shown.end(), [this](const auto& c) { return c.get() == this; });
    }
    return true;
}

void ViewController::updateRootAppearance() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Containers and presenters look after their own children.
    if (weak.expired() || parent_ || presenter_ || !RunLoop::isMainThread()) return;
    // The decision is made when the step runs, not now: a view taken out of its window and put
    // back within the same turn leaves the root as it was, with no callbacks. The weak pointer
    // lets the controller be freed meanwhile.
    RunLoop::main().performAfterDelay(this, "rootAppearance", {}, 0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        Window* w = self->view_ ? self->view_->window() : nullptr;
        bool onScreen = w && !w->isHidden() && self->view_->superviewPointer() == w && !self->parent_ &&
                        !self->presenter_;
        // What the root presented goes and comes with it: the screen on
        // show is the top of its chain (a screen whose presentation has not
        // yet brought it into the window is not up yet).
        std::vector<std::shared_ptr<ViewController>> chain{self};
        for (auto c = self->modal_; c; c = c->modal_) chain.push_back(c);
        if (onScreen) {
            self->rootManaged_ = true;
            std::shared_ptr<ViewController> top = self;
            // Climbs from the root and stops at the first screen not in this window. With root A,
            // B in the window and C presented by B but not yet loaded, `top` is B.
            for (std::size_t i = 1; i < chain.size() && chain[i]->isViewLoaded() && chain[i]->view_->window() == w; ++i)
                top = chain[i];
            if (!top->isVisible()) {
                top->dispatchWillAppear(false);
                top->dispatchDidAppear(false);
            }
        } else if (self->rootManaged_) {
            // Only a root that this function found on screen earlier is sent away by it, and only
            // once until it is found on screen again.
            self->rootManaged_ = false;
            // (A screen it presented that is still on show in a window, the
            // root's view alone having left, stays up.)
            std::vector<std::shared_ptr<ViewController>> going;
            // Top-most first. With A covered by B, A is already Disappeared, so although both are
            // in `going`, only B hears the callbacks.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                Window* in = (*it)->view_ ? (*it)->view_->window() : nullptr;
                if (*it == self || !in || in->isHidden()) going.push_back(*it);
            }
            for (auto& c : going) c->dispatchWillDisappear(false);
            for (auto& c : going) c->dispatchDidDisappear(false);
        }
    });
}

// --- rotation ---

namespace {

ViewController::InterfaceOrientationFunction& interfaceOrientationFunction() {
    static ViewController::InterfaceOrientationFunction fn;
    return fn;
}

}  // namespace

InterfaceOrientation ViewController::interfaceOrientation() const {
    const InterfaceOrientationFunction& fn = interfaceOrientationFunction();
    return fn ? fn(*this) : defaultInterfaceOrientation(*this);
}

ViewController::InterfaceOrientationFunction ViewController::replaceInterfaceOrientation(
    InterfaceOrientationFunction function) {
    InterfaceOrientationFunction previous = interfaceOrientationFunction();
    // The caller can invoke the returned function without testing it: when nothing was installed
    // it gets the default, never an empty function.
    if (!previous) previous = &ViewController::defaultInterfaceOrientation;
    interfaceOrientationFunction() = std::move(function);
    return previous;
}

void ViewController::rotateToInterfaceOrientation(InterfaceOrientation orientation) {
    if (orientation == orientation_) return;
    auto keep = weak_from_this().lock();
    InterfaceOrientation old = orientation_;
    const double duration = 0.3;
    willRotateToInterfaceOrientation(orientation, duration);
    // Set between the two callbacks: ownInterfaceOrientation() gives the old value in willRotate
    // and the new one in willAnimateRotation. Children and the modal screen finish their own turn
    // before didRotate runs here.
    orientation_ = orientation;
    willAnimateRotationToInterfaceOrientation(orientation, duration);
    for (auto& child : allChildren()) child->rotateToInterfaceOrientation(orientation);
    if (modal_) modal_->rotateToInterfaceOrientation(orientation);
    didRotateFromInterfaceOrientation(old);
}

// --- titles and bar items ---

void ViewController::setTitle(std::string title) {
    title_ = std::move(title);
    navigationItem()->setTitle(title_);
    // A tab bar item not yet made is left alone; tabBarItem() will take title_ when it creates
    // one. The navigation item is created here if needed.
    if (tabBarItem_) tabBarItem_->setTitle(title_);
}

const std::shared_ptr<NavigationItem>& ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
    return navigationItem_;
}

const std::shared_ptr<TabBarItem>& ViewController::tabBarItem() {
    if (!tabBarItem_) tabBarItem_ = std::make_shared<TabBarItem>(title_, nullptr, 0);
    return tabBarItem_;
}

void ViewController::setTabBarItem(std::shared_ptr<TabBarItem> item) { tabBarItem_ = std::move(item); }

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
    toolbarItems_ = std::move(items);
    if (NavigationController* nav = navigationController()) nav->toolbarItemsChanged(this);
}

// --- editing ---

void ViewController::setEditing(bool editing, bool) {
    editing_ = editing;
    if (editButtonItem_) {
        editButtonItem_->setTitle(editing ? "Done" : "Edit");
        editButtonItem_->setStyle(editing ? BarButtonItemStyle::Done : BarButtonItemStyle::Bordered);
    }
}

std::shared_ptr<BarButtonItem> ViewController::editButtonItem() {
    if (!editButtonItem_) {
        // The controller owns the item and the item owns this handler, so a strong reference would
        // keep both alive for good.
        std::weak_ptr<ViewController> weak = weak_from_this();
        editButtonItem_ = std::make_shared<BarButtonItem>(editing_ ? "Done" : "Edit", BarButtonItemStyle::Bordered,
                                                          [weak](BarButtonItem&) {
                                                              if (auto self = weak.lock())
                                                                  self->setEditing(!self->isEditing(), true);
                                                          });
    }
    return editButtonItem_;
}

// --- family ---

NavigationController* ViewController::navigationController() const {
    const ViewController* c = this;
    // Stops at a presented controller, whose parent_ is its presenter and not a container. A
    // screen presented from inside a navigation stack therefore gets null, while a child of a
    // presented navigation controller still finds it.
    while (c && !c->presenter_) {
        ViewController* p = c->parent_;
        if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
        c = p;
    }
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    const ViewController* c = this;
    while (c && !c->presenter_) {
        ViewController* p = c->parent_;
        if (auto* tabs = dynamic_cast<TabBarController*>(p)) return tabs;
        c = p;
    }
    return nullptr;
}

Responder* ViewController::nextResponder() const {
    // Reads view_ directly, so walking the responder chain never loads a view.
    if (view_)
        if (View* super = view_->superviewPointer()) return super;
    return parent_;
}

// --- modal presentation ---

const char* PresentationResult::description() const {
    switch (refusal) {
    case Refusal::None: return "presented";
    case Refusal::NoController: return "nothing to present";
    case Refusal::AlreadyPresenting: return "already presenting";
    case Refusal::ControllerInUse: return "controller in use";
    case Refusal::NoWindow: return "presenter has no window";
    case Refusal::BeingDismissed: return "being dismissed";
    }
    return "refused";
}

namespace {

// Calls the completion once: with true when told, else with false when the
// last holder lets go (the perform dropped, the presentation undone).
class PresentationCompletion {
public:
    explicit PresentationCompletion(std::function<void(bool)> fn) : fn_(std::move(fn)) {}
    ~PresentationCompletion() { call(false); }
    PresentationCompletion(const PresentationCompletion&) = delete;
    PresentationCompletion& operator=(const PresentationCompletion&) = delete;
    void call(bool appeared) {
        // fn_ is emptied before the call, so after call(true) the destructor's call(false) finds
        // nothing to run, and a nested call does nothing.
        if (auto fn = std::exchange(fn_, nullptr)) fn(appeared);
    }

private:
    std::function<void(bool)> fn_;
};

}  // namespace

PresentationResult ViewController::presentModalViewController(std::shared_ptr<ViewController> controller,
                                                               bool animated,
                                                               std::function<void(bool appeared)> completion,
                                                               std::function<void()> ended) {
    using Refusal = PresentationResult::Refusal;
    // A refusal returns before the callbacks are stored or wrapped, so neither `completion` nor
    // `ended` runs for it.
    if (!controller || controller.get() == this) return {Refusal::NoController};
    // Taken down but not yet ended (its dismissal's step is running): a new
    // presentation now would take the place of the one whose end is due.
    auto onItsWayOut = [](const ViewController& c) { return c.beingDismissed_ || (c.presented_ && !c.presenter_); };
    if (onItsWayOut(*this) || onItsWayOut(*controller)) return {Refusal::BeingDismissed};
    if (modal_) return {Refusal::AlreadyPresenting};
    if (controller->presenter_ || controller->parent_) return {Refusal::ControllerInUse};
    if (!view_ || !view_->window()) return {Refusal::NoWindow};
    // The links are set now, though the screen comes up later: a second presentation in the same
    // turn is refused with AlreadyPresenting, and a dismissal in that turn finds something to
    // dismiss.
    modal_ = controller;
    controller->presenter_ = this;
    controller->parent_ = this;
    // Tells this presentation from earlier ones of the same controller, so a late end of number 1
    // cannot end number 2.
    ++controller->presentationNumber_;
    controller->presented_ = true;
    controller->presentationEnded_ = std::move(ended);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    std::weak_ptr<ViewController> weakChild = controller;
    // Only the queued step holds this, so if the step is dropped or returns early, the last
    // release reports false.
    auto done = std::make_shared<PresentationCompletion>(std::move(completion));
    RunLoop::main().performAfterDelay(&kPresentationSteps, "presentModal", {}, 0, [weakSelf, weakChild, animated, done] {
        auto self = weakSelf.lock();
        auto child = weakChild.lock();
        if (!self || !child || self->modal_ != child) return;  // dismissed meanwhile (its end is on its way)
        Window* w = self->view_ ? self->view_->window() : nullptr;
        if (!w) {
            // Nothing to come up in: the presentation ends here.
            takeDownChain(self.get(), child, animated);
            return;
        }
        // Read before any callback changes it. A presenter that is not visible is sent no
        // disappearance, but the new screen still comes up.
        bool shown = self->isVisible();
        if (shown) self->dispatchWillDisappear(animated);
        if (w) child->dispatchWillAppear(animated);
        const auto& view = child->view();
        if (w) {
            view->setFrame(fullScreenFrame(*child, w));
            w->addSubview(view);
        }
        if (shown) self->dispatchDidDisappear(animated);
        if (w) {
            child->dispatchDidAppear(animated);
            // Still the one presented (its did-appear may have dismissed it).
            if (self->modal_ == child) done->call(true);
        }
    });
    return {};
}

void ViewController::dismissModalViewControllerAnimated(bool animated) {
    // With A presenting B and B presenting C: called on C, it removes C; called on B, it also
    // removes only C; called on A, it removes both.
    ViewController* target = modal_ ? this : presenter_;
    if (!target || !target->modal_) return;
    takeDownChain(target, target->modal_, animated);
}

void ViewController::takeDownChain(ViewController* target, const std::shared_ptr<ViewController>& first,
                                   bool animated) {
    // The dismissed controller and any it presented in turn go together.
    std::vector<std::pair<std::shared_ptr<ViewController>, unsigned long>> chain;
    // Copied before anything is cleared: `first` may be a reference to target->modal_ itself,
    // which the reset below empties. The copies also keep the controllers alive until the queued
    // step is finished.
    for (auto c = first; c; c = c->modal_) chain.emplace_back(c, c->presentationNumber_);
    if (target && target->modal_ == first) target->modal_.reset();
    for (auto& [c, number] : chain) {
        // Cleared at once, so taking the views out later does not make viewDidMoveToWindow start a
        // second takedown. presented_ stays true until the end is told, which keeps new
        // presentations refused.
        c->presenter_ = nullptr;
        c->parent_ = nullptr;
        c->modal_.reset();
        c->beingDismissed_ = true;
    }
    std::weak_ptr<ViewController> weakTarget;
    if (target) weakTarget = target->weak_from_this();
    // The controllers are out of the way once this step has run, or once it
    // is dropped (its target freed, the loop reset): either way the flag
    // goes and each presentation ends, the top-most first.
    std::shared_ptr<void> leaving(nullptr, [chain](void*) {
        // A shared_ptr runs its deleter even when it holds null, so this happens when the last
        // copy of the queued step goes. After a normal run the ends were already told, and
        // endPresentation ignores the repeat.
        for (auto& [c, number] : chain) c->beingDismissed_ = false;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) it->first->endPresentation(it->second);
    });
    RunLoop::main().performAfterDelay(&kPresentationSteps, "dismissModal", {}, 0, [weakTarget, chain, animated, leaving] {
        auto target = weakTarget.lock();
        for (auto& [c, number] : chain) c->beingDismissed_ = false;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) it->first->dispatchWillDisappear(animated);
        // The screen uncovered appears again, whatever it is (a root, a
        // container's child, itself presented) and whoever took the chain
        // off it: once, unless something else covers it meanwhile.
        bool reappear = target && !target->modal_ && target->placedOnShow();
        // `reappear` is decided once and used again for did-appear below, so the uncovered screen
        // gets both halves or neither, whatever the callbacks in between change.
        if (reappear) target->dispatchWillAppear(animated);
        // The isViewLoaded test avoids loading a view only to remove it, as when a screen is
        // dismissed before it came up.
        for (auto& [c, number] : chain)
            if (c->isViewLoaded()) c->view()->removeFromSuperview();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) it->first->dispatchDidDisappear(animated);
        // Ends are told once the views are gone and each did-disappear has run, but before the
        // uncovered screen's viewDidAppear.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) it->first->endPresentation(it->second);
        if (reappear) target->dispatchDidAppear(animated);
    });
}

void ViewController::endPresentation(unsigned long number) {
    if (!presented_ || number != presentationNumber_) return;
    // Cleared before the callbacks, so either of them may present this controller again. The old
    // `ended` is taken out first for the same reason: a new presentation started in
    // presentationDidEnd stores its own without losing this one.
    presented_ = false;
    auto keep = weak_from_this().lock();
    auto ended = std::exchange(presentationEnded_, nullptr);
    presentationDidEnd();
    if (ended) ended();
}

}  // namespace platform::ui
