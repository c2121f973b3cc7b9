/*
 * Chooses the image a view shows, places it by content mode, and cuts pictures down to the pixels
 * a view needs. Measuring and drawing both ask currentImage, so they agree on the image. The
 * static pair works apart from any view's state: decodedForView picks a decoding bound from the
 * mode, then fittedToView removes the pixels that are still too many.
 */
#include "platform/ui/ImageView.h"

#include <cmath>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

ImageView::ImageView() {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

// The base is built before image_ takes the pointer, so size() is read while the argument still
// holds it.
ImageView::ImageView(std::shared_ptr<Image> image)
    : View(image ? Rect(Point{}, image->size()) : Rect()), image_(std::move(image)) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

void ImageView::setImage(std::shared_ptr<Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(std::shared_ptr<Image> image) {
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

std::shared_ptr<Image> ImageView::currentImage() const {
    // The list can be replaced by an empty one after the animation started, and front() needs an
    // element.
    if (animating_ && !animationImages_.empty()) return animationImages_.front();
    if (highlighted_ && highlightedImage_) return highlightedImage_;
    return image_;
}

Size ImageView::sizeThatFits(Size) const {
    auto image = currentImage();
    return image ? image->size() : Size{};
}

std::shared_ptr<Image> ImageView::fittedToView(std::shared_ptr<Image> image, ContentMode mode, Size size) {
    if (!image || !(size.width > 0) || !(size.height > 0)) return image;
    if (image->leftCapWidth() > 0 || image->topCapHeight() > 0) return image;  // drawn by its caps
    const Size drawn = View::rectForContentMode(mode, Rect(0, 0, size.width, size.height), image->size()).size;
    // 3000 x 2000 pixels fitted in 300 x 300 draw as 300 x 200: 60,000 against 6,000,000, so a
    // smaller copy is made. A side that rounds to 0 keeps the picture.
    const double drawnPixels = std::round(drawn.width) * std::round(drawn.height);
    const double pixels = double(image->pixelWidth()) * image->pixelHeight();
    if (!(drawnPixels > 0) || drawnPixels >= pixels) return image;
    auto fitted = image->scaledToSize(drawn);
    return fitted ? fitted : image;
}

std::shared_ptr<Image> ImageView::decodedForView(const Data& data, ContentMode mode, Size size) {
    // A view not laid out yet: it will be drawn at most as large as the screen.
    if (!(size.width > 0) || !(size.height > 0)) return Image::imageWithDataForScreen(data);
    std::shared_ptr<Image> image;
    switch (mode) {
        case ContentMode::ScaleAspectFit:
            image = Image::imageWithData(data, size, Image::DecodeFit::Inside);
            break;
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw:
        case ContentMode::ScaleAspectFill:
            // Stretched or cropped to the view: each direction needs at least
            // the view's pixels.
            image = Image::imageWithData(data, size, Image::DecodeFit::Covering);
            break;
        default:
            image = Image::imageWithData(data);
            break;
    }
    // A 1000 x 500 picture covering 100 x 100 decodes to about 200 x 100; ScaleToFill draws only
    // 10,000 of those 20,000 pixels, so it is scaled once more.
    return fittedToView(std::move(image), mode, size);
}

void ImageView::drawRect(GraphicsContext& ctx, const Rect&) {
    auto image = currentImage();
    if (!image) return;
    ctx.drawImage(rectForContentMode(contentMode(), bounds(), image->size()), *image);
}

}  // namespace platform::ui
