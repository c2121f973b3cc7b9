#pragma once
// Shows an image, placed by the content mode. Not interactive by default.

#include <memory>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {


class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    // Sized to the image.
    explicit ImageView(std::shared_ptr<Image> image);

    std::string className() const override { return "UIImageView"; }

    const std::shared_ptr<Image>& image() const { return image_; }
    virtual void setImage(std::shared_ptr<Image> image);
    const std::shared_ptr<Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    // Frame animation: the images shown in turn over `duration` seconds.
    const std::vector<std::shared_ptr<Image>>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<std::shared_ptr<Image>> images) { animationImages_ = std::move(images); }
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    void startAnimating() { animating_ = !animationImages_.empty(); }
    void stopAnimating() { animating_ = false; }
    bool isAnimating() const { return animating_; }

    // `image` as a view of `size` (points) with `mode` shows it: scaled down
    // once to the size it is drawn at when that holds fewer pixels, so that
    // each draw reads about the view's pixels and not the picture's (a
    // server's picture may be thousands of pixels a side for a banner of
    // 320 x 50). Scaling reads the whole picture: call it where the picture
    // is decoded, on a worker. The image itself when it is no larger.
    static std::shared_ptr<Image> fittedToView(std::shared_ptr<Image> image, ContentMode mode, Size size);

    // `data` decoded for a view of `size` (points) with `mode`: fittedToView
    // of the picture, but decoded at no more pixels than the view draws it
    // with (Image::imageWithData with a bound), so that neither the decoding
    // nor the scaling reads or holds the picture at the size it declares. A
    // mode that draws the picture at its own size decodes it whole, as
    // fittedToView keeps it; a view without a size yet, for the screen
    // (Image::imageWithDataForScreen). Call it on a worker.
    static std::shared_ptr<Image> decodedForView(const Data& data, ContentMode mode, Size size);

    // The image drawn now (highlighted, else the plain one).
    std::shared_ptr<Image> currentImage() const;

    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    std::shared_ptr<Image> image_;
    std::shared_ptr<Image> highlightedImage_;
    bool highlighted_ = false;
    std::vector<std::shared_ptr<Image>> animationImages_;
    double animationDuration_ = 0;
    bool animating_ = false;
};

}  // namespace platform::ui
