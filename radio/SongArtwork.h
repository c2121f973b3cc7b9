#pragma once
// The artwork the song stores keep: a 57 x 57 pixel JPEG thumbnail at quality 0.5.

#include <memory>
#include <optional>

#include "platform/foundation/Data.h"

namespace platform::ui {
class Image;
}

namespace radio {

inline constexpr double kThumbnailSide = 57.0;
inline constexpr double kThumbnailQuality = 0.5;

// The image drawn into 57 x 57 pixels and encoded as JPEG at quality 0.5.
std::optional<platform::Data> ThumbnailJPEG(const std::shared_ptr<platform::ui::Image>& image);
// The image encoded as JPEG at quality 0.5, at its own size.
std::optional<platform::Data> JPEGAtStoreQuality(const std::shared_ptr<platform::ui::Image>& image);
// Decodes stored bytes; null when they are not an image.
std::shared_ptr<platform::ui::Image> DecodeImage(const platform::Data& bytes);

}  // namespace radio
