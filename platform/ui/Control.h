#pragma once
// The base of buttons, sliders, switches and the other controls: states,
// touch tracking and target-action callbacks.

#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// Control events (bit mask).
enum ControlEvents : unsigned {
    kControlEventTouchDown = 1u << 0,
    kControlEventTouchDownRepeat = 1u << 1,
    kControlEventTouchDragInside = 1u << 2,
    kControlEventTouchDragOutside = 1u << 3,
    kControlEventTouchDragEnter = 1u << 4,
    kControlEventTouchDragExit = 1u << 5,
    kControlEventTouchUpInside = 1u << 6,
    kControlEventTouchUpOutside = 1u << 7,
    kControlEventTouchCancel = 1u << 8,
    kControlEventValueChanged = 1u << 12,
    kControlEventEditingDidBegin = 1u << 16,
    kControlEventEditingChanged = 1u << 17,
    kControlEventEditingDidEnd = 1u << 18,
    kControlEventEditingDidEndOnExit = 1u << 19,
    kControlEventAllTouchEvents = 0x00000FFFu,
    kControlEventAllEditingEvents = 0x000F0000u,
    kControlEventAllEvents = 0xFFFFFFFFu,
};

// Control states (bit mask); Normal is no bit.
enum ControlState : unsigned {
    kControlStateNormal = 0,
    kControlStateHighlighted = 1u << 0,
    kControlStateDisabled = 1u << 1,
    kControlStateSelected = 1u << 2,
};

enum class ContentHorizontalAlignment { Center = 0, Left, Right, Fill };
enum class ContentVerticalAlignment { Center = 0, Top, Bottom, Fill };

class Control : public View {
public:
    using Action = std::function<void(Control& sender, const Event* event)>;

    Control() = default;
    explicit Control(const Rect& frame) : View(frame) {}

    std::string className() const override { return "UIControl"; }

    // `target` identifies the registration for removal (any pointer, may be null).
    void addTarget(const void* target, unsigned events, Action action);
    void addTarget(const void* target, unsigned events, std::function<void()> action);
    // Removes `target`'s registrations for `events`; a null target removes all of them.
    void removeTarget(const void* target, unsigned events = kControlEventAllEvents);
    bool hasTarget(const void* target, unsigned events) const;
    // Runs the actions registered for any of `events`, in the order added.
    void sendActionsForControlEvents(unsigned events, const Event* event = nullptr);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    unsigned state() const;

    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment a) { hAlign_ = a; }
    ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a) { vAlign_ = a; }

    // Touch tracking: highlighted while the finger is inside; touch-down,
    // drag, touch-up-inside/outside and cancel events. Disabled controls
    // swallow touches.
    void touchesBegan(const std::vector<Touch>& touches, const Event& event) override;
    void touchesMoved(const std::vector<Touch>& touches, const Event& event) override;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;
    void touchesCancelled(const std::vector<Touch>& touches, const Event& event) override;

protected:
    // Hooks for controls that follow the finger (sliders); points in bounds coordinates.
    virtual void trackingBegan(Point point) {}
    virtual void trackingMoved(Point point) {}
    virtual void trackingEnded(Point point, bool inside) {}
    // How far outside the bounds a moving finger still counts as inside.
    virtual double touchSlop() const { return 70; }

private:
    struct Registration {
        const void* target;
        unsigned events;
        Action action;
    };
    std::vector<Registration> actions_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
    ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::Center;
    ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::Center;
};

}  // namespace platform::ui
