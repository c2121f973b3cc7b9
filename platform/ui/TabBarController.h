#pragma once
// Several view controllers behind a tab bar; one shows at a time.

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class TabBarController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    // Nothing: not implemented (the tab is selected).
    virtual std::optional<bool> shouldSelectViewController(TabBarController& tabs, ViewController& controller) {
        return std::nullopt;
    }
    virtual void didSelectViewController(TabBarController& tabs, ViewController& controller) {}
};

class TabBarController : public ViewController {
public:
    static constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

    TabBarController() = default;
    ~TabBarController() override;

    std::string className() const override { return "UITabBarController"; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
    // The first becomes selected when nothing (still present) was.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    std::size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(std::size_t index);
    std::shared_ptr<ViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<ViewController>& controller);

    const std::shared_ptr<TabBar>& tabBar();
    const std::weak_ptr<TabBarControllerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> d) { delegate_ = std::move(d); }

    // The user picks tab `index`: the delegate may refuse; picking the
    // selected navigation controller's tab again pops it to its root.
    bool selectTabByUser(std::size_t index);

    const std::shared_ptr<ViewController>& shownViewController() const { return shown_; }
    void loadView() override;

protected:
    std::vector<std::shared_ptr<ViewController>> visibleChildren() const override;
    std::vector<std::shared_ptr<ViewController>> allChildren() const override { return controllers_; }
    void prepareToAppear() override;

private:
    void selectionChanged();
    void showSelected(bool callbacks);

    std::vector<std::shared_ptr<ViewController>> controllers_;
    std::size_t selected_ = kNotFound;
    std::shared_ptr<ViewController> shown_;
    std::shared_ptr<TabBar> tabBar_;
    std::shared_ptr<View> content_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace platform::ui
