/*
 * Paints one stored frame over a black background. The setters only store state and request a
 * redraw; drawRect later combines the frame, its size and the placement, so frame and mode may
 * arrive in either order.
 */
#include "platform/media/MoviePlayerView.h"

#include "platform/media/MoviePlayerController.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"

namespace platform::media {

MoviePlayerView::MoviePlayerView() {
    setBackgroundColor(ui::Color::blackColor());
    // Center with a large frame, or ScaleAspectFill, can give a rectangle beyond the bounds;
    // clipping keeps the picture inside the view.
    setClipsToBounds(true);
}

void MoviePlayerView::setFrameImage(std::shared_ptr<ui::Image> image) {
    frame_ = std::move(image);
    setNeedsDisplay();
}

void MoviePlayerView::setScalingMode(MovieScalingMode mode) {
    switch (mode) {
        case MovieScalingMode::None: placement_ = ui::ContentMode::Center; break;
        case MovieScalingMode::AspectFit: placement_ = ui::ContentMode::ScaleAspectFit; break;
        case MovieScalingMode::AspectFill: placement_ = ui::ContentMode::ScaleAspectFill; break;
        case MovieScalingMode::Fill: placement_ = ui::ContentMode::ScaleToFill; break;
    }
    setNeedsDisplay();
}

void MoviePlayerView::drawRect(ui::GraphicsContext& context, const ui::Rect&) {
    if (!frame_) return;
    context.drawImage(rectForContentMode(placement_, bounds(), frame_->size()), *frame_);
}

}  // namespace platform::media
