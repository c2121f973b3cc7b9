#pragma once
// Internal to platform/ui: bridges between images and the drawing library.
// Only .cpp files of this folder include it; public headers stay free of cairo.

#include <cairo.h>

#include <memory>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

namespace platform::ui::cairo_support {

// A cairo surface over the image's own pixels. Drawing through it would
// change a shared image, so only read from it. The caller destroys it.
cairo_surface_t* surfaceReading(const Image& image);

// A cairo surface over pixels the caller owns and may write.
cairo_surface_t* surfaceWriting(Image::Pixels& pixels);

// An image holding a copy of a flushed image surface's pixels.
std::shared_ptr<Image> imageFromSurface(cairo_surface_t* surface);

// Largest side and pixel count the platform accepts for one bitmap; bigger
// requests (usually corrupt or hostile headers) are refused, not allocated.
inline constexpr int kMaxSide = 16384;
inline constexpr long long kMaxPixels = 32LL * 1024 * 1024;
bool acceptableSize(long long width, long long height);

// Selects the face and size of `font` on `cr`.
void selectFont(cairo_t* cr, const Font& font);

inline void setSourceColor(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

}  // namespace platform::ui::cairo_support
