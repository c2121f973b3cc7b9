#pragma once
// Clip shapes of ads and the image view that draws inside one.
//
// An ad may be drawn inside a shape chosen by its clipType: 0 none (the whole
// rectangle), 1 the largest circle that fits, 2 a rectangle with corners of
// radius 10; any other value is no shape. The path functions are shared by
// everything that draws an ad in its shape. MMClippedImageView draws its
// image in the shape, takes touches only inside it and sends its target the
// action when tapped once.
//
// Main thread only.

#include <functional>
#include <memory>

#include "platform/ui/ImageView.h"

namespace platform::ui {
class GraphicsContext;
}

namespace lumina {

enum MMClipType : int { kMMClipNone = 0, kMMClipCircle = 1, kMMClipRoundedRect = 2 };
inline constexpr int kMMClipCornerRadius = 10;

// A closed rounded rectangle; every coordinate is first cut to a whole number.
void CGContextAddRoundedRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect, int radius);
// The largest circle in a rectangle of that size, from (0, 0): the origin is not used.
void CGContextAddMaxCircle(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect);
// Clips `context` to the shape over `view`'s bounds; nothing for no shape.
void ClipContextForClipType(const platform::ui::View& view, platform::ui::GraphicsContext& context, int clipType);

class MMClippedImageView : public platform::ui::ImageView {
public:
    explicit MMClippedImageView(const platform::ui::Rect& frame);
    // On a 10 x 10 frame.
    explicit MMClippedImageView(std::shared_ptr<platform::ui::Image> image);
    std::string className() const override { return "MMClippedImageView"; }

    int clipType() const { return clipType_; }
    void setClipType(int clipType);
    void setImage(std::shared_ptr<platform::ui::Image> image) override;

    // The action runs with this view once per single tap inside the view;
    // a null action makes the view deaf to taps.
    using Action = std::function<void(MMClippedImageView& sender)>;
    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }

    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;
    // Whether `point` lies inside the shape (the zero point never does for a shape).
    bool clipPointInside(platform::ui::Point point, const platform::ui::Event* event) const;
    // Touches outside the shape pass through to the views below.
    bool pointInside(platform::ui::Point point, const platform::ui::Event* event) const override {
        return clipPointInside(point, event);
    }
    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

private:
    void commonInit();

    Action action_;
    int clipType_ = kMMClipNone;
};

}  // namespace lumina
