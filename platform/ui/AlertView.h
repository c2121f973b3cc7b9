#pragma once
// A modal alert: a title, a message and buttons, in a window of its own
// above everything. The user (or a test) presses a button by index or by
// title; the delegate hears the click, then the dismissal.

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/ModalButtonPanel.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowLookup.h"

namespace platform::ui {

class AlertView;
class Window;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView& alert, int index) {}
    virtual void willPresentAlertView(AlertView& alert) {}
    virtual void didPresentAlertView(AlertView& alert) {}
    virtual void willDismissWithButtonIndex(AlertView& alert, int index) {}
    virtual void didDismissWithButtonIndex(AlertView& alert, int index) {}
    // Sent when the system cancels the alert; false: not implemented (the
    // cancel button is then pressed).
    virtual bool alertViewCancel(AlertView& alert) { return false; }
};

// The buttons, delegate, click handler, presses, cancel and dismissal come
// from ModalButtonPanel.
class AlertView : public ModalButtonPanel<AlertView, AlertViewDelegate> {
public:
    // The cancel button (when given) has index 0; the others follow in order.
    AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});
    ~AlertView() override;

    std::string className() const override { return "UIAlertView"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string t);
    const std::string& message() const { return message_; }
    void setMessage(std::string m);

    int firstOtherButtonIndex() const;

    // Puts the alert on screen; the application keeps it until it is dismissed.
    void show();

    // Alerts on screen, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();

    Rect rectForButtonAtIndex(int index) const override;
    // The font a button's title is drawn in: set smaller (down to 12 points)
    // where the full size would not fit the button, so no title is cut.
    Font titleFontForButtonAtIndex(int index) const;
    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    bool delegateCancels(AlertViewDelegate& delegate) override { return delegate.alertViewCancel(*this); }
    void removePresentation() override;
    void buttonsChanged() override { setNeedsLayout(); }
    double textHeight() const;

    std::string title_, message_;
    std::shared_ptr<Window> window_;
    KeyWindowLoan keyLoan_;
};

}  // namespace platform::ui
