#include "radio/SongArtwork.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Image.h"

namespace radio {

std::optional<platform::Data> ThumbnailJPEG(const std::shared_ptr<platform::ui::Image>& image) {
    if (!image) return std::nullopt;
    auto scaled = image->scaledToSize(platform::ui::Size{kThumbnailSide, kThumbnailSide});
    if (!scaled) return std::nullopt;
    return platform::ui::ImageJPEGRepresentation(*scaled, kThumbnailQuality);
}

std::optional<platform::Data> JPEGAtStoreQuality(const std::shared_ptr<platform::ui::Image>& image) {
    if (!image) return std::nullopt;
    return platform::ui::ImageJPEGRepresentation(*image, kThumbnailQuality);
}

std::shared_ptr<platform::ui::Image> FitArtwork(const std::shared_ptr<platform::ui::Image>& image, int side) {
    if (!image || side < 1) return image;
    const double w = image->pixelWidth(), h = image->pixelHeight();
    if (w <= side && h <= side) return image;
    const double ratio = side / std::max(w, h);
    auto fitted = image->scaledToSize(
        platform::ui::Size{std::max(1.0, std::round(w * ratio)), std::max(1.0, std::round(h * ratio))});
    return fitted ? fitted : image;
}

std::shared_ptr<platform::ui::Image> DecodeImage(const platform::Data& bytes) {
    if (bytes.empty()) return nullptr;
    return platform::ui::Image::imageWithData(bytes);
}

}  // namespace radio
