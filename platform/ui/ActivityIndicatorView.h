/*
 * Declares a view that shows itself when started and, if hidesWhenStopped_ is set, hides itself
 * when stopped.
 */
#pragma once
// The spinning "busy" wheel. Hidden while stopped unless told otherwise.

#include "platform/ui/View.h"

namespace platform::ui {

enum class ActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::White);
    // The style is White here, and the wheel is drawn to fit the frame's shorter side.
    explicit ActivityIndicatorView(const Rect& frame);

    std::string className() const override { return "UIActivityIndicatorView"; }

    ActivityIndicatorViewStyle style() const { return style_; }
    void setStyle(ActivityIndicatorViewStyle style);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool v);

    // Ignores the size offered: 37 square for WhiteLarge, 20 square otherwise.
    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    ActivityIndicatorViewStyle style_;
    bool animating_ = false;
    // The constructors hide the view to match this default, so the two change together.
    bool hidesWhenStopped_ = true;
};

}  // namespace platform::ui
