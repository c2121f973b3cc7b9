#pragma once
// The Meridian progress bar: a self-drawn rounded, two-tone track with an
// outline and, inside it, a rounded, two-tone bar whose end follows
// currentValue. The upper half of each is translucent and the lower half
// opaque, which gives the glossy look. The bezel (MMActionView) shows one.
//
// Main thread only, as every view. Each setter asks for a redraw.

#include <atomic>

#include "platform/ui/Color.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMProgress : public platform::ui::View {
public:
    explicit MMProgress(const platform::ui::Rect& frame);
    std::string className() const override { return "MMProgress"; }

    float minValue() const { return minValue_; }
    float maxValue() const { return maxValue_; }
    float currentValue() const { return currentValue_; }
    void setMinValue(float value);
    void setMaxValue(float value);
    void setCurrentValue(float value);
    const platform::ui::Color& lineColor() const { return lineColor_; }
    const platform::ui::Color& progressColor() const { return progressColor_; }
    const platform::ui::Color& progressRemainingColor() const { return progressRemainingColor_; }
    void setLineColor(const platform::ui::Color& color);
    void setProgressColor(const platform::ui::Color& color);
    void setProgressRemainingColor(const platform::ui::Color& color);
    // Moves the bar and redraws it.
    void setNewRect(const platform::ui::Rect& rect);

    // Where the bar ends for a width: width x current / (max - min). Equal
    // bounds have no span to divide; the bar is then empty (0).
    double barEnd(double width) const;

    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    // Read from any thread by callers that poll a download's progress.
    std::atomic<float> minValue_{0};
    std::atomic<float> maxValue_{1};
    std::atomic<float> currentValue_{0};
    platform::ui::Color lineColor_ = platform::ui::Color::whiteColor();
    platform::ui::Color progressColor_ = platform::ui::Color::darkGrayColor();
    platform::ui::Color progressRemainingColor_ = platform::ui::Color::lightGrayColor();
};

}  // namespace ads::meridian
