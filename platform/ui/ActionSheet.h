#pragma once
// A sheet of buttons that rises from the bottom of the screen. Index order:
// the destructive button (when given), the other buttons, then cancel.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class ActionSheet;
class Window;

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void clickedButtonAtIndex(ActionSheet& sheet, int index) {}
    virtual void willPresentActionSheet(ActionSheet& sheet) {}
    virtual void didPresentActionSheet(ActionSheet& sheet) {}
    virtual void willDismissWithButtonIndex(ActionSheet& sheet, int index) {}
    virtual void didDismissWithButtonIndex(ActionSheet& sheet, int index) {}
    // False: not implemented (the cancel button is then pressed).
    virtual bool actionSheetCancel(ActionSheet& sheet) { return false; }
};

enum class ActionSheetStyle { Automatic = -1, Default = 0, BlackTranslucent = 2, BlackOpaque = 1 };

class ActionSheet : public View {
public:
    ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                std::vector<std::string> otherButtonTitles = {});

    std::string className() const override { return "UIActionSheet"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::weak_ptr<ActionSheetDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ActionSheetDelegate> d) { delegate_ = std::move(d); }
    void setClickHandler(std::function<void(ActionSheet& sheet, int index)> h) { clickHandler_ = std::move(h); }
    ActionSheetStyle actionSheetStyle() const { return style_; }
    void setActionSheetStyle(ActionSheetStyle s) { style_ = s; }

    // A button added later comes last, after the cancel button.
    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return int(buttons_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int i) { cancelIndex_ = i; }
    int destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(int i) { destructiveIndex_ = i; }
    int firstOtherButtonIndex() const;

    bool isVisible() const { return visible_; }
    // Shows the sheet over the window of `view` (the key window when null).
    void showInView(View* view);
    void showFromToolbar(View* toolbar) { showInView(toolbar); }
    void showFromTabBar(View* tabBar) { showInView(tabBar); }
    void dismissWithClickedButtonIndex(int index, bool animated);
    bool pressButtonAtIndex(int index);
    bool pressButtonWithTitle(std::string_view title);
    void cancel();

    static std::vector<std::shared_ptr<ActionSheet>> visibleSheets();
    static void dismissAllSilently();

    Rect rectForButtonAtIndex(int index) const;
    void drawRect(GraphicsContext& context, const Rect& rect) override;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;

private:
    void takeDown();
    double titleHeight() const;

    std::string title_;
    std::weak_ptr<ActionSheetDelegate> delegate_;
    std::function<void(ActionSheet&, int)> clickHandler_;
    ActionSheetStyle style_ = ActionSheetStyle::Automatic;
    std::vector<std::string> buttons_;
    int cancelIndex_ = -1;
    int destructiveIndex_ = -1;
    bool visible_ = false;
    std::shared_ptr<View> backdrop_;
};

}  // namespace platform::ui
