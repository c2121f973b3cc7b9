#pragma once
// The bar at the top of a navigation stack: the top item's title and
// buttons, and a back button leading to the item below.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/BarView.h"
#include "platform/ui/View.h"

namespace platform::ui {

class NavigationItem;

// The style, tint and translucency come from BarView.
class NavigationBar : public BarView {
public:
    NavigationBar();
    explicit NavigationBar(const Rect& frame);
    ~NavigationBar() override;

    std::string className() const override { return "UINavigationBar"; }

    const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool animated = false);
    void pushNavigationItem(std::shared_ptr<NavigationItem> item, bool animated = false);
    std::shared_ptr<NavigationItem> popNavigationItemAnimated(bool animated = false);
    std::shared_ptr<NavigationItem> topItem() const;
    std::shared_ptr<NavigationItem> backItem() const;

    // When set, the back button runs this instead of popping the bar's own
    // item (a navigation controller pops its stack).
    void setBackHandler(std::function<void()> handler) { backHandler_ = std::move(handler); }
    // The user (or a test) presses the back button; false when none is shown.
    bool pressBackButton();
    // The views shown for the top item's left and right items and the back button.
    std::shared_ptr<View> leftView() const { return left_; }
    std::shared_ptr<View> rightView() const { return right_; }

    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    void rebuild();

    std::vector<std::shared_ptr<NavigationItem>> items_;
    std::function<void()> backHandler_;
    bool backShown_ = false;
    std::shared_ptr<View> left_, right_, title_;
};

}  // namespace platform::ui
