/*
 * Declares a display-only bar that holds a style and a progress and redraws itself from the two
 * whenever either is set.
 */
#pragma once
// A bar filled to a progress between 0 and 1.

#include "platform/ui/View.h"

namespace platform::ui {

enum class ProgressViewStyle { Default = 0, Bar };

class ProgressView : public View {
public:
    explicit ProgressView(ProgressViewStyle style = ProgressViewStyle::Default);

    std::string className() const override { return "UIProgressView"; }

    ProgressViewStyle progressViewStyle() const { return style_; }
    void setProgressViewStyle(ProgressViewStyle style);
    float progress() const { return progress_; }
    void setProgress(float progress);  // clamped to 0..1

    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    ProgressViewStyle style_;
    // Stays within 0 to 1 and is never NaN, since setProgress is its one writer; drawRect
    // multiplies the width by it unchecked.
    float progress_ = 0;
};

}  // namespace platform::ui
