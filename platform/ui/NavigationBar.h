#pragma once
// The bar at the top of a navigation stack: the top item's title and
// buttons, and a back button leading to the item below.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class NavigationItem;

enum class BarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };

class NavigationBar : public View {
public:
    NavigationBar();
    explicit NavigationBar(const Rect& frame);
    ~NavigationBar() override;

    std::string className() const override { return "UINavigationBar"; }

    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle style);
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> tint);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool v) { translucent_ = v; }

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

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    void itemsChanged();
    void rebuild();

    BarStyle style_ = BarStyle::Default;
    std::optional<Color> tint_;
    bool translucent_ = false;
    std::vector<std::shared_ptr<NavigationItem>> items_;
    std::function<void()> backHandler_;
    bool dirty_ = true;
    bool backShown_ = false;
    std::shared_ptr<View> left_, right_, title_;
};

}  // namespace platform::ui
