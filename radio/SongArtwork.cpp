#include "radio/SongArtwork.h"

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

std::shared_ptr<platform::ui::Image> DecodeImage(const platform::Data& bytes) {
    if (bytes.empty()) return nullptr;
    return platform::ui::Image::imageWithData(bytes);
}

}  // namespace radio
