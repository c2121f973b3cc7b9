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

#include "platform/ui/View.h"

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

class AlertView : public View {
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
    const std::weak_ptr<AlertViewDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }
    // Runs after the delegate hears a click (for code without a delegate).
    void setClickHandler(std::function<void(AlertView& alert, int index)> h) { clickHandler_ = std::move(h); }

    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return int(buttons_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int index) { cancelIndex_ = index; }
    int firstOtherButtonIndex() const;

    bool isVisible() const { return visible_; }
    // Puts the alert on screen; the application keeps it until it is dismissed.
    void show();
    // Takes the alert away without a click (the delegate hears the dismissal).
    void dismissWithClickedButtonIndex(int index, bool animated);
    // The user (or a test) presses a button: click, then dismissal. False
    // when the alert is not on screen or there is no such button.
    bool pressButtonAtIndex(int index);
    bool pressButtonWithTitle(std::string_view title);
    // The system cancels the alert (the application leaves the foreground).
    void cancel();

    // Alerts on screen, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    // Takes every alert away without telling anyone (tests).
    static void dismissAllSilently();

    Rect rectForButtonAtIndex(int index) const;
    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;

private:
    void takeDown();
    double textHeight() const;

    std::string title_, message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::function<void(AlertView&, int)> clickHandler_;
    std::vector<std::string> buttons_;
    int cancelIndex_ = -1;
    bool visible_ = false;
    std::shared_ptr<Window> window_;
    Window* previousKey_ = nullptr;
    std::weak_ptr<Window> previousKeyWeak_;
};

}  // namespace platform::ui
