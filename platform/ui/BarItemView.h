#pragma once
// Internal to platform/ui: the button a toolbar or navigation bar shows for
// one bar button item (the back button too).

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"

namespace platform::ui {

class BarItemView : public Button {
public:
    // `press` runs on touch-up-inside; `tint` colours the bordered look.
    BarItemView(std::shared_ptr<BarButtonItem> item, std::optional<Color> tint, bool back = false);

    std::string className() const override { return "UINavigationButton"; }
    const std::shared_ptr<BarButtonItem>& item() const { return item_; }
    // Width the item asks for (its own width, else its content plus margins).
    double preferredWidth() const;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    std::shared_ptr<BarButtonItem> item_;
    std::optional<Color> tint_;
    bool back_;
};

}  // namespace platform::ui
