#pragma once
// What the modal button panels (alerts and action sheets) have in common: a
// list of button titles with an optional cancel button, the press sequence
// (the delegate hears the click, then the click handler runs, then the panel
// is dismissed), the system's cancel, and the list of panels on screen.
//
// `Panel` is the concrete panel (it derives from this class) and `Delegate`
// its delegate, which declares clickedButtonAtIndex, willDismissWithButtonIndex
// and didDismissWithButtonIndex taking a `Panel&`.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Event.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A dimmed view that covers what lies below a modal panel and swallows the
// touches meant for it.
std::shared_ptr<View> makeModalBackdrop(const Rect& frame);

template <class Panel, class Delegate>
class ModalButtonPanel : public View {
public:
    const std::weak_ptr<Delegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<Delegate> d) { delegate_ = std::move(d); }
    // Runs after the delegate hears a click (for code without a delegate).
    void setClickHandler(std::function<void(Panel& panel, int index)> h) { clickHandler_ = std::move(h); }

    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return int(buttons_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int index) { cancelIndex_ = index; }

    bool isVisible() const { return visible_; }
    // Takes the panel away without a click (the delegate hears the dismissal).
    void dismissWithClickedButtonIndex(int index, bool animated);
    // The user (or a test) presses a button: click, then dismissal. False
    // when the panel is not on screen or there is no such button.
    bool pressButtonAtIndex(int index);
    bool pressButtonWithTitle(std::string_view title);
    // The system cancels the panel (the application leaves the foreground):
    // the delegate may take it; otherwise the cancel button is pressed, or,
    // without one, the panel is dismissed with index -1.
    void cancel();

    // Takes every panel of this kind away without telling anyone (tests).
    static void dismissAllSilently();

    // Where button `index` is drawn (and touched), in the panel's
    // coordinates; the null rectangle for no such button.
    virtual Rect rectForButtonAtIndex(int index) const = 0;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;

protected:
    ModalButtonPanel(const Rect& frame, std::weak_ptr<Delegate> delegate) : View(frame), delegate_(std::move(delegate)) {
        setOpaque(false);
    }

    // Panels of this kind on screen, oldest first.
    static std::vector<std::shared_ptr<Panel>>& shown() {
        static std::vector<std::shared_ptr<Panel>> panels;
        return panels;
    }
    // The panel itself, or null when it is already on screen or not owned
    // by a shared pointer (it cannot be shown then).
    std::shared_ptr<Panel> panelToShow() {
        if (visible_) return nullptr;
        return std::static_pointer_cast<Panel>(weak_from_this().lock());
    }
    // Marks the panel on screen and lists it.
    void markShown(std::shared_ptr<Panel> self) {
        visible_ = true;
        shown().push_back(std::move(self));
    }
    // The first index that is neither `a` nor `b`, or -1.
    int firstButtonIndexOtherThan(int a, int b = -1) const;

    // Asks the delegate to cancel the panel; false when it does not.
    virtual bool delegateCancels(Delegate& delegate) = 0;
    // Removes what the panel put on screen besides itself.
    virtual void removePresentation() = 0;
    // After a button is added.
    virtual void buttonsChanged() {}

    std::vector<std::string> buttons_;
    int cancelIndex_ = -1;

private:
    void takeDown();
    Panel& panel() { return static_cast<Panel&>(*this); }

    std::weak_ptr<Delegate> delegate_;
    std::function<void(Panel&, int)> clickHandler_;
    bool visible_ = false;
};

template <class Panel, class Delegate>
int ModalButtonPanel<Panel, Delegate>::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    buttonsChanged();
    return int(buttons_.size()) - 1;
}

template <class Panel, class Delegate>
std::string ModalButtonPanel<Panel, Delegate>::buttonTitleAtIndex(int index) const {
    if (index < 0 || index >= int(buttons_.size())) return {};
    return buttons_[std::size_t(index)];
}

template <class Panel, class Delegate>
int ModalButtonPanel<Panel, Delegate>::firstButtonIndexOtherThan(int a, int b) const {
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (i != a && i != b) return i;
    return -1;
}

template <class Panel, class Delegate>
void ModalButtonPanel<Panel, Delegate>::takeDown() {
    // Keeps the panel alive while it leaves the list that owned it.
    auto self = std::static_pointer_cast<Panel>(weak_from_this().lock());
    visible_ = false;
    auto& list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    removeFromSuperview();
    removePresentation();
}

template <class Panel, class Delegate>
void ModalButtonPanel<Panel, Delegate>::dismissWithClickedButtonIndex(int index, bool) {
    if (!visible_) return;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock()) d->willDismissWithButtonIndex(panel(), index);
    takeDown();
    if (auto d = delegate_.lock()) d->didDismissWithButtonIndex(panel(), index);
}

template <class Panel, class Delegate>
bool ModalButtonPanel<Panel, Delegate>::pressButtonAtIndex(int index) {
    if (!visible_ || index < 0 || index >= int(buttons_.size())) return false;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock()) d->clickedButtonAtIndex(panel(), index);
    if (clickHandler_) {
        // A copy: the handler may replace itself.
        auto handler = clickHandler_;
        handler(panel(), index);
    }
    dismissWithClickedButtonIndex(index, true);
    return true;
}

template <class Panel, class Delegate>
bool ModalButtonPanel<Panel, Delegate>::pressButtonWithTitle(std::string_view title) {
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (buttons_[std::size_t(i)] == title) return pressButtonAtIndex(i);
    return false;
}

template <class Panel, class Delegate>
void ModalButtonPanel<Panel, Delegate>::cancel() {
    if (!visible_) return;
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock())
        if (delegateCancels(*d)) {
            takeDown();
            return;
        }
    if (cancelIndex_ >= 0) pressButtonAtIndex(cancelIndex_);
    else dismissWithClickedButtonIndex(-1, false);
}

template <class Panel, class Delegate>
void ModalButtonPanel<Panel, Delegate>::dismissAllSilently() {
    auto all = shown();
    for (auto& p : all) p->takeDown();
    shown().clear();
}

template <class Panel, class Delegate>
void ModalButtonPanel<Panel, Delegate>::touchesEnded(const std::vector<Touch>& touches, const Event&) {
    if (touches.empty()) return;
    Point p = touches.front().locationInView(this);
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (rectForButtonAtIndex(i).contains(p)) {
            pressButtonAtIndex(i);
            return;
        }
}

}  // namespace platform::ui
