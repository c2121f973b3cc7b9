/*
 * Prepares album pictures for display and storage. A decoded picture is first fitted, then a
 * thumbnail is made from the fitted copy, encoded and decoded again; the resulting set is handed
 * to a song in one step. The functions that scale, encode or decode assert that they are off the
 * main thread, while ApplyArtworkSet merely passes finished values on.
 */
#include "radio/SongArtwork.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/ui/Image.h"
#include "radio/CSong.h"

namespace radio {

std::optional<platform::Data> ThumbnailJPEG(const std::shared_ptr<platform::ui::Image>& image) {
    platform::AssertOffMainThread("making an artwork thumbnail");
    if (!image) return std::nullopt;
    auto scaled = image->scaledToSize(platform::ui::Size{kThumbnailSide, kThumbnailSide});
    if (!scaled) return std::nullopt;
    return platform::ui::ImageJPEGRepresentation(*scaled, kThumbnailQuality);
}

std::optional<platform::Data> JPEGAtStoreQuality(const std::shared_ptr<platform::ui::Image>& image) {
    platform::AssertOffMainThread("encoding artwork");
    if (!image) return std::nullopt;
    return platform::ui::ImageJPEGRepresentation(*image, kThumbnailQuality);
}

std::shared_ptr<platform::ui::Image> FitArtwork(const std::shared_ptr<platform::ui::Image>& image, int side) {
    platform::AssertOffMainThread("fitting artwork");
    if (!image || side < 1) return image;
    const double w = image->pixelWidth(), h = image->pixelHeight();
    // Pictures are never enlarged.
    if (w <= side && h <= side) return image;
    // The longer side sets the scale: 2048 x 1024 at side 512 gives 0.25, so 512 x 256. The lower
    // limit of 1 below keeps a very thin picture from rounding to zero: 5000 x 2 becomes 512 x 1.
    const double ratio = side / std::max(w, h);
    auto fitted = image->scaledToSize(
        platform::ui::Size{std::max(1.0, std::round(w * ratio)), std::max(1.0, std::round(h * ratio))});
    // When scaling fails, the picture is kept at its own size rather than lost.
    return fitted ? fitted : image;
}

std::shared_ptr<platform::ui::Image> DecodeImage(const platform::Data& bytes) {
    platform::AssertOffMainThread("decoding artwork");
    if (bytes.empty()) return nullptr;
    return platform::ui::Image::imageWithData(bytes);
}

ArtworkSet MakeArtworkSet(const std::shared_ptr<platform::ui::Image>& image) {
    ArtworkSet set;
    set.image = FitArtwork(image);
    set.thumbnailJPEG = ThumbnailJPEG(set.image);
    // Decoded from the encoded bytes, so the song shows the same thumbnail now as after a reload
    // from the store.
    if (set.thumbnailJPEG) set.thumbnail = DecodeImage(*set.thumbnailJPEG);
    return set;
}

void ApplyArtworkSet(CSong& song, const ArtworkSet& set) {
    song.setAlbumImage(set.image);
    song.setAlbumImageCompress(set.thumbnail);
    song.setAlbumImageJPEG(set.thumbnailJPEG);
}

}  // namespace radio
