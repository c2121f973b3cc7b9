#pragma once
// The view a movie player shows its movie in: the latest frame, placed in
// the bounds by the player's scaling mode over the background colour (black
// at first). Frames come from the player on the main thread; drawing the
// view (into a window or an image) shows the movie as it stands.

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {
class Image;
}

namespace platform::media {

enum class MovieScalingMode;

class MoviePlayerView : public ui::View {
public:
    MoviePlayerView();

    // The newest frame (null: none yet; the background alone shows).
    void setFrameImage(std::shared_ptr<ui::Image> image);
    const std::shared_ptr<ui::Image>& frameImage() const { return frame_; }
    void setScalingMode(MovieScalingMode mode);

    void drawRect(ui::GraphicsContext& context, const ui::Rect& rect) override;

private:
    std::shared_ptr<ui::Image> frame_;
    ui::ContentMode placement_ = ui::ContentMode::ScaleAspectFit;
};

}  // namespace platform::media
