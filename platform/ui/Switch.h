#pragma once
// An on/off switch; a tap flips it and sends value-changed.

#include "platform/ui/Control.h"

namespace platform::ui {

class Switch : public Control {
public:
    Switch();
    explicit Switch(const Rect& frame);  // the size is always 94 x 27

    std::string className() const override { return "UISwitch"; }

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    // The user (or a test) flips the switch.
    void toggle();

    void setFrame(const Rect& frame) override;
    Size sizeThatFits(Size size) const override { return Size{94, 27}; }
    void drawRect(GraphicsContext& context, const Rect& rect) override;

protected:
    void trackingEnded(Point point, bool inside) override;

private:
    bool on_ = false;
};

}  // namespace platform::ui
