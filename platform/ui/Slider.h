#pragma once
// A horizontal slider between a minimum and a maximum value.

#include "platform/ui/Control.h"

namespace platform::ui {

class Slider : public Control {
public:
    Slider();
    explicit Slider(const Rect& frame);

    std::string className() const override { return "UISlider"; }

    float value() const { return value_; }
    // Clamped to the range; sends no event (the user's moves do).
    void setValue(float value, bool animated = false);
    float minimumValue() const { return min_; }
    void setMinimumValue(float v);
    float maximumValue() const { return max_; }
    void setMaximumValue(float v);
    // Continuous: value-changed while the finger moves; otherwise once at the end.
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool v) { continuous_ = v; }

    // The user (or a test) drags the thumb to `value`: the value changes and
    // value-changed is sent.
    void slideTo(float value);

    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

protected:
    void trackingBegan(Point point) override;
    void trackingMoved(Point point) override;
    void trackingEnded(Point point, bool inside) override;

private:
    float valueAt(Point point) const;
    float value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    bool changedWhileTracking_ = false;
};

}  // namespace platform::ui
