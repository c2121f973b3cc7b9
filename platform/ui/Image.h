#pragma once
// An immutable bitmap image: decode, scale, encode.
//
// Images are immutable once made, so one image may be shared between threads
// (artwork is decoded on worker threads and shown on the main thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

// One pixel with straight (not premultiplied) alpha, 0-255 per channel.
struct PixelRGBA {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const PixelRGBA&) const = default;
};

class Image {
public:
    // Decodes PNG, JPEG or GIF bytes (first frame); null when the bytes are not an image.
    static std::shared_ptr<Image> imageWithData(const Data& data);

    // How a picture decoded at a bound keeps its shape as it is made smaller.
    enum class DecodeFit {
        // Until it fits inside the bound: for a picture drawn whole within
        // it (a view that fits its picture; the screen, when the view that
        // will show it is not known yet).
        Inside,
        // Only as far as it still covers the bound in both directions: for a
        // picture stretched to the bound or filling it.
        Covering,
    };
    // Decodes as above, but into no more pixels than drawing the picture at
    // `bound` (pixels) needs: a larger picture is scaled down, keeping its
    // shape, while it is decoded, so the memory and the work that follow
    // depend on the bound and not on the size the picture declares (a few
    // bytes may declare thousands of pixels a side for a banner of 320 x 50).
    // The image keeps the picture's own size in points, so that layout does
    // not change; it carries fewer pixels per point. A picture no larger
    // than the bound comes as imageWithData makes it. Null when the bytes are
    // not an image or a side of the bound is not positive.
    static std::shared_ptr<Image> imageWithData(const Data& data, Size bound, DecodeFit fit = DecodeFit::Inside);
    // For a picture whose view is not known when it is decoded: at no more
    // pixels than the main screen needs to show it however it is drawn there
    // (the screen's pixels, covered: a picture filling or stretched across
    // the screen keeps its sharpness).
    static std::shared_ptr<Image> imageWithDataForScreen(const Data& data);
    static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);
    // A resource of the main bundle, by file name ("album_tavio.png" or "album_tavio").
    // On a screen of scale 2 or more the resource drawn at twice the size,
    // "album_tavio@2x.png", is taken when it is shipped (an image of scale 2:
    // same size in points, twice the pixels). Loaded images are kept, so
    // asking twice gives the same image.
    static std::shared_ptr<Image> imageNamed(std::string_view name);
    // Forgets the images kept by imageNamed (tests that change the resources).
    static void clearNamedCache();

    // Whether `data` decodes as an image (the whole image is decoded, so a
    // truncated or corrupt file is refused, not only a bad header).
    static bool isDecodable(const Data& data);

    // A blank (fully transparent) image of whole pixels; null when a side is
    // not positive or the image would be unreasonably large.
    static std::shared_ptr<Image> blank(int pixelWidth, int pixelHeight);

    // In points: the pixels divided by scale().
    Size size() const;
    // Pixels per point: 2 for a "@2x" resource, less than 1 for a picture
    // decoded smaller than its own size, else 1.
    double scale() const;
    int pixelWidth() const;
    int pixelHeight() const;

    // A new image drawn into `size` (smooth scaling, aspect not kept). Sides are
    // rounded to whole pixels, at least 1; null when a side is not positive.
    std::shared_ptr<Image> scaledToSize(Size size) const;

    // A copy that stretches only its middle when drawn larger: the `leftCap`
    // columns on the left and right and the `topCap` rows at the top and
    // bottom keep their size (0: that direction stretches as a whole; the
    // right and bottom caps are the remaining pixels less one). Caps are in
    // points, as size() is.
    std::shared_ptr<Image> stretchableImage(int leftCap, int topCap) const;
    int leftCapWidth() const { return leftCap_; }
    int topCapHeight() const { return topCap_; }

    // Encodings; nothing when encoding fails. `quality` is 0.0 to 1.0.
    // JPEG has no alpha: transparent parts come out black.
    std::optional<Data> jpegRepresentation(double quality) const;
    std::optional<Data> pngRepresentation() const;

    // Draws into the current graphics context (GraphicsContext::current());
    // nothing when there is none.
    void drawInRect(const Rect& rect) const;
    void drawAtPoint(Point point) const;

    // The pixel at (x, y) in pixels from the top left; transparent outside.
    PixelRGBA pixelAt(int x, int y) const;

    struct Pixels;  // premultiplied ARGB32 rows, owned by the image
    explicit Image(std::unique_ptr<Pixels> pixels);
    ~Image();
    const Pixels& pixels() const { return *pixels_; }

private:
    std::unique_ptr<Pixels> pixels_;
    int leftCap_ = 0;
    int topCap_ = 0;
    double scale_ = 1;
    // A picture decoded at a bound: its own size, in points (else empty, and
    // the size follows the pixels and scale_).
    Size decodedFrom_;
};

// Premultiplied ARGB32 in native byte order, one 32-bit word per pixel; rows
// `stride` bytes apart (the layout the drawing library uses directly).
struct Image::Pixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bytes;

    // A zeroed buffer with the drawing library's row alignment.
    static std::unique_ptr<Pixels> make(int width, int height);
    std::uint32_t* row(int y) { return reinterpret_cast<std::uint32_t*>(bytes.data() + std::size_t(y) * stride); }
    const std::uint32_t* row(int y) const {
        return reinterpret_cast<const std::uint32_t*>(bytes.data() + std::size_t(y) * stride);
    }
};

// The platform's functional forms, for code that reads like its callers.
inline std::optional<Data> ImageJPEGRepresentation(const Image& image, double quality) {
    return image.jpegRepresentation(quality);
}
inline std::optional<Data> ImagePNGRepresentation(const Image& image) {
    return image.pngRepresentation();
}

}  // namespace platform::ui
