#pragma once
// A sheet of buttons that rises from the bottom of the screen. Index order:
// the destructive button (when given), the other buttons, then cancel.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/ModalButtonPanel.h"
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

// The buttons, delegate, click handler, presses, cancel and dismissal come
// from ModalButtonPanel. A button added later comes last, after the cancel
// button.
class ActionSheet : public ModalButtonPanel<ActionSheet, ActionSheetDelegate> {
public:
    ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                std::vector<std::string> otherButtonTitles = {});

    std::string className() const override { return "UIActionSheet"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    ActionSheetStyle actionSheetStyle() const { return style_; }
    void setActionSheetStyle(ActionSheetStyle s) { style_ = s; }

    int destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(int i) { destructiveIndex_ = i; }
    int firstOtherButtonIndex() const;

    // Shows the sheet over the window of `view` (the key window when null).
    void showInView(View* view);
    void showFromToolbar(View* toolbar) { showInView(toolbar); }
    void showFromTabBar(View* tabBar) { showInView(tabBar); }

    static std::vector<std::shared_ptr<ActionSheet>> visibleSheets();

    Rect rectForButtonAtIndex(int index) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    bool delegateCancels(ActionSheetDelegate& delegate) override { return delegate.actionSheetCancel(*this); }
    void removePresentation() override;
    double titleHeight() const;

    std::string title_;
    ActionSheetStyle style_ = ActionSheetStyle::Automatic;
    int destructiveIndex_ = -1;
    std::shared_ptr<View> backdrop_;
};

}  // namespace platform::ui
