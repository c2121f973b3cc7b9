#pragma once
// A bar of button items, laid out left to right; flexible spaces share what is left.

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/BarView.h"
#include "platform/ui/View.h"

namespace platform::ui {

class BarButtonItem;

// The style, tint and translucency come from BarView.
class Toolbar : public BarView {
public:
    Toolbar();
    explicit Toolbar(const Rect& frame);
    ~Toolbar() override;

    std::string className() const override { return "UIToolbar"; }

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    // The view shown for `item` (its custom view or its button), or null.
    std::shared_ptr<View> viewForItem(const BarButtonItem* item);

    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> views_;  // one per item (null for spaces)
};

}  // namespace platform::ui
