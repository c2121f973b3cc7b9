#pragma once
// What the item bars (navigation bar, toolbar) have in common: their style,
// tint and translucency, the standard bar height, and the items they watch:
// a change to any item, or to the bar's look, rebuilds the bar's subviews at
// its next layout.

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class BarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };

class BarView : public View {
public:
    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle style);
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> tint);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool v) { translucent_ = v; }

    Size sizeThatFits(Size size) const override;

protected:
    explicit BarView(const Rect& frame) : View(frame) {}

    // The bar must be rebuilt at its next layout and drawn again.
    void itemsChanged();
    // True once after each change: the subviews are to be rebuilt now.
    bool takeRebuild();
    // The tint of the bar's buttons: the bar's tint, else a dark grey on a
    // black bar, else none.
    std::optional<Color> itemTint() const;
    // The colour the bar is drawn in: its tint, else that of its style.
    Color barColor() const;

    // Watches `item`: a change to it rebuilds the bar.
    template <class Item>
    void watchItem(const std::shared_ptr<Item>& item) {
        item->setChangeHandler([this] { itemsChanged(); });
    }
    template <class Item>
    static void unwatchItems(const std::vector<std::shared_ptr<Item>>& items) {
        for (auto& item : items) item->setChangeHandler(nullptr);
    }
    // Replaces the watched `current` items by the non-null ones of `items`.
    template <class Item>
    void replaceItems(std::vector<std::shared_ptr<Item>>& current, const std::vector<std::shared_ptr<Item>>& items) {
        unwatchItems(current);
        current.clear();
        for (auto& item : items)
            if (item) current.push_back(item);
        for (auto& item : current) watchItem(item);
        itemsChanged();
    }

private:
    BarStyle style_ = BarStyle::Default;
    std::optional<Color> tint_;
    bool translucent_ = false;
    bool dirty_ = true;
};

}  // namespace platform::ui
