#pragma once
// A stack of view controllers under a navigation bar. The stack changes at
// once; the views and the appearance callbacks follow on a later run-loop
// turn (see ViewController.h).

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class NavigationController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& nav, ViewController& controller, bool animated) {}
    virtual void didShowViewController(NavigationController& nav, ViewController& controller, bool animated) {}
};

class NavigationController : public ViewController {
public:
    NavigationController();
    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController() override;

    std::string className() const override { return "UINavigationController"; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    std::shared_ptr<ViewController> topViewController() const;
    // The top controller, or the controller it presents.
    std::shared_ptr<ViewController> visibleViewController() const;

    // A controller already in a stack (this or another) is not pushed.
    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // Null at the root (the root is never popped).
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
    // Empty when `controller` is not in the stack.
    std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* controller,
                                                                     bool animated);

    const std::shared_ptr<NavigationBar>& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    const std::shared_ptr<Toolbar>& toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);

    const std::weak_ptr<NavigationControllerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }

    // The controller whose view is on screen now (changes on the later turn).
    const std::shared_ptr<ViewController>& shownViewController() const { return shown_; }

    void loadView() override;
    void setEditing(bool editing, bool animated) override;

    // --- internal ---
    void toolbarItemsChanged(ViewController* controller);

protected:
    std::vector<std::shared_ptr<ViewController>> visibleChildren() const override;
    std::vector<std::shared_ptr<ViewController>> allChildren() const override { return stack_; }
    void prepareToAppear() override;

private:
    void stackChanged(bool animated);
    void showTop(bool animated, bool callbacks);
    void layoutContainer();
    void adopt(const std::shared_ptr<ViewController>& c);
    void release(const std::shared_ptr<ViewController>& c);

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<ViewController> shown_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<View> content_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
};

}  // namespace platform::ui
