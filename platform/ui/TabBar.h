#pragma once
// The bar of tabs at the bottom of a tab bar controller.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class TabBarItem;

class TabBar : public View {
public:
    TabBar();
    explicit TabBar(const Rect& frame);
    ~TabBar() override;

    std::string className() const override { return "UITabBar"; }

    const std::vector<std::shared_ptr<TabBarItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<TabBarItem>> items, bool animated = false);
    std::shared_ptr<TabBarItem> selectedItem() const { return selected_.lock(); }
    void setSelectedItem(const std::shared_ptr<TabBarItem>& item);

    // Runs when the user picks an enabled item (the tab bar controller decides).
    void setSelectionHandler(std::function<void(std::size_t index)> handler) { handler_ = std::move(handler); }
    // The user (or a test) picks the item at `index`; false when it cannot be picked.
    bool pressItemAtIndex(std::size_t index);
    // The area of the item at `index`, in the bar's coordinates.
    Rect rectForItemAtIndex(std::size_t index) const;

    Size sizeThatFits(Size size) const override;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    std::vector<std::shared_ptr<TabBarItem>> items_;
    std::weak_ptr<TabBarItem> selected_;
    std::function<void(std::size_t)> handler_;
};

}  // namespace platform::ui
