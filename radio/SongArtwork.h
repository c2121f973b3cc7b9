#pragma once
// The artwork the song stores keep: a 57 x 57 pixel JPEG thumbnail at quality 0.5.
//
// Scaling, encoding and decoding pictures wait on the processor for as long
// as the picture is large: each of these asserts it runs off the main loop.
// A fetched picture becomes an ArtworkSet on the worker that fetched it (the
// picture fitted, the thumbnail the stores keep, as bytes and decoded); the
// main loop only gives it to the song (ApplyArtworkSet), and the stores write
// the bytes made there.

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
// The longest side, in pixels, an album picture is kept at: more than the
// player's artwork view shows at any screen scale.
inline constexpr int kArtworkSide = 512;

// The picture scaled down (its proportions kept) so that neither side is over
// `side` pixels; the same picture when it fits. A server chooses the size of
// what it sends (up to the decoder's 32 megapixels), and the main loop draws
// the artwork, its reflection and the stores' thumbnails from it: called on
// the worker that decoded it, so that none of that grows with the server's size.
std::shared_ptr<platform::ui::Image> FitArtwork(const std::shared_ptr<platform::ui::Image>& image,
                                                int side = kArtworkSide);
// Decodes stored bytes; null when they are not an image.
std::shared_ptr<platform::ui::Image> DecodeImage(const platform::Data& bytes);

class CSong;

// A song's artwork, made off the main loop.
struct ArtworkSet {
    std::shared_ptr<platform::ui::Image> image;      // fitted (FitArtwork)
    std::optional<platform::Data> thumbnailJPEG;     // what the stores keep
    std::shared_ptr<platform::ui::Image> thumbnail;  // those bytes decoded
};
// Off the main loop: the set of a decoded picture (empty without one).
ArtworkSet MakeArtworkSet(const std::shared_ptr<platform::ui::Image>& image);
// Main loop: the song takes the set's picture, thumbnail and thumbnail bytes.
void ApplyArtworkSet(CSong& song, const ArtworkSet& set);

}  // namespace radio
