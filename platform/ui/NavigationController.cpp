/*
 * Keeps a stack of child view controllers and shows the top one's view between a navigation bar
 * and a toolbar. A stack change updates stack_ and whichever bars exist at once through
 * stackChanged, which then queues showTop on the main run loop to swap the views and send the
 * appearance callbacks. Until that runs, shown_ can differ from the top of stack_, so code here
 * must choose which of the two it means. The bars are made on first use, at the latest by
 * loadView, and layoutContainer relies on both.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {
constexpr double kBarHeight = 44;
}

NavigationController::NavigationController() = default;

// A root that already has a parent is left out and the stack starts empty. stackChanged is not
// needed: there is no bar or view yet, and weak_from_this is still empty during construction.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root && !root->parentViewController()) {
        adopt(root);
        stack_.push_back(root);
    }
}

// The children and the bar are handed out as shared pointers and can outlive the controller, so
// their links back to it are cut here.
NavigationController::~NavigationController() {
    for (auto& c : stack_)
        if (c->parentViewController() == this) c->setParentViewController(nullptr);
    if (bar_) bar_->setBackHandler(nullptr);
}

void NavigationController::adopt(const std::shared_ptr<ViewController>& c) { c->setParentViewController(this); }

// A child that has meanwhile been given another parent keeps it.
void NavigationController::release(const std::shared_ptr<ViewController>& c) {
    if (c->parentViewController() == this) c->setParentViewController(nullptr);
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

// A controller presented by the navigation controller itself wins over one presented by the top of
// the stack.
std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    if (modalViewController()) return modalViewController();
    auto top = topViewController();
    if (top && top->modalViewController()) return top->modalViewController();
    return top;
}

// Drops nulls, repeats and controllers that belong to another parent, so [A, null, A, B] becomes
// [A, B]. The ones that leave are released while the old stack_ still holds them.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    std::vector<std::shared_ptr<ViewController>> next;
    for (auto& c : controllers) {
        if (!c || std::find(next.begin(), next.end(), c) != next.end()) continue;
        if (c->parentViewController() && c->parentViewController() != this) continue;
        next.push_back(c);
    }
    for (auto& c : stack_)
        if (std::find(next.begin(), next.end(), c) == next.end()) release(c);
    for (auto& c : next) adopt(c);
    stack_ = std::move(next);
    stackChanged(animated);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    if (!controller || controller.get() == this || controller->parentViewController() ||
        controller->presentingViewController() || std::find(stack_.begin(), stack_.end(), controller) != stack_.end())
        return;
    adopt(controller);
    stack_.push_back(controller);
    stackChanged(animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    auto top = stack_.back();
    stack_.pop_back();
    release(top);
    stackChanged(animated);
    return top;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

// With [A, B, C, D], popping to B returns [C, D] in stack order and leaves [A, B]. Popping to the
// current top returns an empty list and queues no update.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController* controller,
                                                                                       bool animated) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& c) { return c.get() == controller; });
    if (it == stack_.end()) return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    if (popped.empty()) return {};
    stack_.erase(it + 1, stack_.end());
    for (auto& c : popped) release(c);
    stackChanged(animated);
    return popped;
}

void NavigationController::stackChanged(bool animated) {
    if (bar_) {
        std::vector<std::shared_ptr<NavigationItem>> items;
        for (auto& c : stack_) items.push_back(c->navigationItem());
        bar_->setItems(items, animated);
    }
    if (toolbar_) {
        auto top = topViewController();
        toolbar_->setItems(top ? top->toolbarItems() : std::vector<std::shared_ptr<BarButtonItem>>{});
    }
    if (!RunLoop::isMainThread()) return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // A queued showTop is replaced, so several changes in one turn lead to one view swap, using
    // the last change's animated flag. The weak pointer turns the task into a no-op if the
    // controller is gone by then.
    RunLoop::main().cancelPerforms(this, "showTop", Value());
    RunLoop::main().performAfterDelay(this, "showTop", Value(), 0, [weak, animated] {
        if (auto self = std::static_pointer_cast<NavigationController>(weak.lock())) self->showTop(animated, true);
    });
}

void NavigationController::prepareToAppear() { showTop(false, false); }

// Brings the displayed view in line with the top of the stack. The will callbacks go out before
// the views are swapped and the did callbacks after layout. Appearance callbacks need a visible
// controller, but the delegate is told of a change of top even when nothing is on screen.
void NavigationController::showTop(bool animated, bool callbacks) {
    if (!isViewLoaded()) return;
    // The callbacks below may drop the last outside reference to this controller, so one is held
    // until the method returns.
    auto keep = weak_from_this().lock();
    auto top = topViewController();
    if (top == shown_) {
        layoutContainer();
        return;
    }
    auto old = shown_;
    bool visible = callbacks && isVisible();
    auto d = delegate_.lock();
    if (d && top) d->willShowViewController(*this, *top, animated);
    if (visible) {
        if (old) old->dispatchWillDisappear(animated);
        if (top) top->dispatchWillAppear(animated);
    }
    // A view that has since moved to a different superview is left where it is.
    if (old && old->isViewLoaded() && old->view()->superviewPointer() == content_.get()) old->view()->removeFromSuperview();
    shown_ = top;
    if (top) {
        const auto& v = top->view();
        v->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        content_->addSubview(v);
    }
    layoutContainer();
    if (visible) {
        if (old) old->dispatchDidDisappear(animated);
        if (top) top->dispatchDidAppear(animated);
    }
    if (d && top) d->didShowViewController(*this, *top, animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::visibleChildren() const {
    if (shown_) return {shown_};
    return {};
}

// stackChanged skips a bar that does not exist yet, so a new one is filled from the current stack.
// The back handler holds a weak reference because a strong one would form a cycle through bar_.
const std::shared_ptr<NavigationBar>& NavigationController::navigationBar() {
    if (!bar_) {
        bar_ = std::make_shared<NavigationBar>(Rect(0, 0, Screen::mainScreen().bounds().width(), kBarHeight));
        bar_->setAutoresizingMask(kAutoresizingFlexibleWidth);
        std::weak_ptr<ViewController> weak = weak_from_this();
        bar_->setBackHandler([weak] {
            if (auto self = std::static_pointer_cast<NavigationController>(weak.lock()))
                self->popViewControllerAnimated(true);
        });
        std::vector<std::shared_ptr<NavigationItem>> items;
        for (auto& c : stack_) items.push_back(c->navigationItem());
        bar_->setItems(items);
    }
    return bar_;
}

const std::shared_ptr<Toolbar>& NavigationController::toolbar() {
    if (!toolbar_) {
        toolbar_ = std::make_shared<Toolbar>(Rect(0, 0, Screen::mainScreen().bounds().width(), kBarHeight));
        toolbar_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleTopMargin);
        auto top = topViewController();
        if (top) toolbar_->setItems(top->toolbarItems());
    }
    return toolbar_;
}

// Before the view is loaded this just records the flag, which the layout in loadView then applies.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    layoutContainer();
}

void NavigationController::setToolbarHidden(bool hidden, bool) {
    toolbarHidden_ = hidden;
    layoutContainer();
}

void NavigationController::toolbarItemsChanged(ViewController* controller) {
    if (toolbar_ && topViewController().get() == controller) toolbar_->setItems(controller->toolbarItems());
}

void NavigationController::loadView() {
    auto container = std::make_shared<View>(Screen::mainScreen().applicationFrame());
    container->setBackgroundColor(Color::whiteColor());
    content_ = std::make_shared<View>(container->bounds());
    content_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // The content goes in first so that the bars lie above it. setView has to precede showTop,
    // which returns early while no view is loaded.
    container->addSubview(content_);
    container->addSubview(navigationBar());
    container->addSubview(toolbar());
    setView(container);
    showTop(false, false);
    layoutContainer();
}

void NavigationController::layoutContainer() {
    if (!isViewLoaded() || !content_) return;
    Rect b = view()->bounds();
    double top = barHidden_ ? 0 : kBarHeight, bottom = toolbarHidden_ ? 0 : kBarHeight;
    bar_->setHidden(barHidden_);
    bar_->setFrame(Rect(b.minX(), b.minY(), b.width(), kBarHeight));
    toolbar_->setHidden(toolbarHidden_);
    toolbar_->setFrame(Rect(b.minX(), b.maxY() - kBarHeight, b.width(), kBarHeight));
    // In a 320 by 460 container with the bar shown and the toolbar hidden, the content starts at y
    // 44 and is 416 high; with both shown it is 372 high. The max keeps the height from going
    // negative in a container shorter than its bars.
    content_->setFrame(Rect(b.minX(), b.minY() + top, b.width(), std::max(0.0, b.height() - top - bottom)));
    if (shown_ && shown_->isViewLoaded()) shown_->view()->setFrame(content_->bounds());
}

void NavigationController::setEditing(bool editing, bool animated) {
    ViewController::setEditing(editing, animated);
    if (auto top = topViewController()) top->setEditing(editing, animated);
}

}  // namespace platform::ui
