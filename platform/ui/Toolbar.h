#pragma once
// A bar of button items, laid out left to right; flexible spaces share what is left.

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/View.h"

namespace platform::ui {

class BarButtonItem;

class Toolbar : public View {
public:
    Toolbar();
    explicit Toolbar(const Rect& frame);
    ~Toolbar() override;

    std::string className() const override { return "UIToolbar"; }

    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle style);
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> tint);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool v) { translucent_ = v; }

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    // The view shown for `item` (its custom view or its button), or null.
    std::shared_ptr<View> viewForItem(const BarButtonItem* item);

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    void itemsChanged();
    BarStyle style_ = BarStyle::Default;
    std::optional<Color> tint_;
    bool translucent_ = false;
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> views_;  // one per item (null for spaces)
    bool dirty_ = true;
};

}  // namespace platform::ui
