/*
 * Keeps a list of child controllers and an index into it, and shows the selected child's view
 * above the bar. A tap travels from the bar's handler to selectTabByUser, past the delegate, to
 * setSelectedIndex and selectionChanged, which marks the tab at once but leaves the swap of views
 * to the run loop. selected_ is the wish and shown_ is what is on screen; showSelected brings the
 * second in line with the first, and does nothing until the view is loaded.
 */
#include "platform/ui/TabBarController.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarItem.h"

namespace platform::ui {

namespace {
constexpr double kTabBarHeight = 49;
}

TabBarController::~TabBarController() {
    // Children are shared and may live on, so those that still name this controller as parent are
    // released from it.
    for (auto& c : controllers_)
        if (c->parentViewController() == this) c->setParentViewController(nullptr);
    if (tabBar_) tabBar_->setSelectionHandler(nullptr);
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
    // Taken before the list changes, since the index may then mean another child: with B selected,
    // going from A, B, C to B, D turns index 1 into 0.
    auto previous = selectedViewController();
    std::vector<std::shared_ptr<ViewController>> next;
    for (auto& c : controllers) {
        // Nulls and repeats are skipped, and so is a child that belongs to another parent; the
        // first of several equal entries sets the position.
        if (!c || std::find(next.begin(), next.end(), c) != next.end()) continue;
        if (c->parentViewController() && c->parentViewController() != this) continue;
        next.push_back(c);
    }
    for (auto& c : controllers_)
        if (std::find(next.begin(), next.end(), c) == next.end() && c->parentViewController() == this)
            c->setParentViewController(nullptr);
    for (auto& c : next) c->setParentViewController(this);
    controllers_ = std::move(next);
    auto it = std::find(controllers_.begin(), controllers_.end(), previous);
    if (previous && it != controllers_.end()) selected_ = std::size_t(it - controllers_.begin());
    else selected_ = controllers_.empty() ? kNotFound : 0;
    if (tabBar_) {
        std::vector<std::shared_ptr<TabBarItem>> items;
        for (auto& c : controllers_) items.push_back(c->tabBarItem());
        // The bar gets its items before selectionChanged runs, because it ignores a selected item
        // it does not hold.
        tabBar_->setItems(items);
    }
    selectionChanged();
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    return selected_ < controllers_.size() ? controllers_[selected_] : nullptr;
}

void TabBarController::setSelectedIndex(std::size_t index) {
    if (index >= controllers_.size() || index == selected_) return;
    selected_ = index;
    selectionChanged();
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& controller) {
    auto it = std::find(controllers_.begin(), controllers_.end(), controller);
    if (it != controllers_.end()) setSelectedIndex(std::size_t(it - controllers_.begin()));
}

bool TabBarController::selectTabByUser(std::size_t index) {
    if (index >= controllers_.size()) return false;
    // The delegate may drop this controller or change the list during its calls, so both the
    // controller and the child are held until the end.
    auto keep = weak_from_this().lock();
    auto controller = controllers_[index];
    if (auto d = delegate_.lock())
        if (d->shouldSelectViewController(*this, *controller) == false) return false;
    if (index == selected_) {
        if (auto* nav = dynamic_cast<NavigationController*>(controller.get())) nav->popToRootViewControllerAnimated(true);
    } else {
        setSelectedIndex(index);
    }
    if (auto d = delegate_.lock()) d->didSelectViewController(*this, *controller);
    return true;
}

void TabBarController::selectionChanged() {
    if (tabBar_) {
        auto c = selectedViewController();
        tabBar_->setSelectedItem(c ? c->tabBarItem() : nullptr);
    }
    if (!RunLoop::isMainThread()) return;
    // The delayed call holds a weak reference, so it does not keep the controller alive and does
    // nothing once it is gone.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Replaces a swap still waiting: going from tab 0 to 1 and on to 2 in one pass shows 2 without
    // loading 1.
    RunLoop::main().cancelPerforms(this, "showSelected", Value());
    RunLoop::main().performAfterDelay(this, "showSelected", Value(), 0, [weak] {
        if (auto self = std::static_pointer_cast<TabBarController>(weak.lock())) self->showSelected(true);
    });
}

// Swaps at once, without callbacks, so the right child is in place before the view appears. A swap
// still waiting then finds next equal to shown_ and returns.
void TabBarController::prepareToAppear() { showSelected(false); }

std::vector<std::shared_ptr<ViewController>> TabBarController::visibleChildren() const {
    if (shown_) return {shown_};
    return {};
}

void TabBarController::showSelected(bool callbacks) {
    if (!isViewLoaded()) return;
    auto keep = weak_from_this().lock();
    auto next = selectedViewController();
    if (next == shown_) return;
    auto old = shown_;
    // Decided once, so the will and did callbacks stay paired around the swap even if one of them
    // changes the visibility.
    bool visible = callbacks && isVisible();
    if (visible) {
        if (old) old->dispatchWillDisappear(false);
        if (next) next->dispatchWillAppear(false);
    }
    // The old view is removed only while it still sits in content_; it may have been moved
    // elsewhere.
    if (old && old->isViewLoaded() && old->view()->superviewPointer() == content_.get()) old->view()->removeFromSuperview();
    shown_ = next;
    if (next) {
        const auto& v = next->view();
        v->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        v->setFrame(content_->bounds());
        content_->addSubview(v);
    }
    if (visible) {
        if (old) old->dispatchDidDisappear(false);
        if (next) next->dispatchDidAppear(false);
    }
}

const std::shared_ptr<TabBar>& TabBarController::tabBar() {
    if (!tabBar_) {
        tabBar_ = std::make_shared<TabBar>(Rect(0, 0, Screen::mainScreen().bounds().width(), kTabBarHeight));
        // The controller owns the bar and the bar owns this handler, so a strong reference here
        // would form a cycle that keeps both alive.
        std::weak_ptr<ViewController> weak = weak_from_this();
        tabBar_->setSelectionHandler([weak](std::size_t index) {
            if (auto self = std::static_pointer_cast<TabBarController>(weak.lock())) self->selectTabByUser(index);
        });
        // Children set before the bar existed had no bar to go to, so their items and the
        // selection are copied now.
        std::vector<std::shared_ptr<TabBarItem>> items;
        for (auto& c : controllers_) items.push_back(c->tabBarItem());
        tabBar_->setItems(items);
        auto c = selectedViewController();
        tabBar_->setSelectedItem(c ? c->tabBarItem() : nullptr);
    }
    return tabBar_;
}

void TabBarController::loadView() {
    auto container = std::make_shared<View>(Screen::mainScreen().applicationFrame());
    Rect b = container->bounds();
    // A container 460 high leaves 411 for the content, with the bar at 411 below it.
    content_ = std::make_shared<View>(Rect(0, 0, b.width(), b.height() - kTabBarHeight));
    content_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    container->addSubview(content_);
    const auto& bar = tabBar();
    bar->setFrame(Rect(0, b.height() - kTabBarHeight, b.width(), kTabBarHeight));
    bar->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleTopMargin);
    container->addSubview(bar);
    // Has to come before showSelected, which returns early while no view is loaded.
    setView(container);
    showSelected(false);
}

}  // namespace platform::ui
