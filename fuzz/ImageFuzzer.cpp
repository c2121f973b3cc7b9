// Image decoding (PNG, JPEG, GIF, told apart by their first bytes); an image
// that decodes is scaled once, as artwork is, and is decoded again at a
// banner's bound, as ad pictures are, which must give a picture too, within
// the bound.

#include "fuzz/FuzzInput.h"
#include "platform/ui/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::bytes(data, size);
    auto image = platform::ui::Image::imageWithData(bytes);
    if (image) {
        if (image->pixelWidth() <= 0 || image->pixelHeight() <= 0) fuzz::violated("an image without pixels");
        image->scaledToSize({8, 8});
    }
    auto bounded = platform::ui::Image::imageWithData(bytes, {32, 8}, platform::ui::Image::DecodeFit::Inside);
    if (bool(bounded) != bool(image)) fuzz::violated("a picture that decodes whole but not at a bound, or the other way");
    if (bounded && (bounded->pixelWidth() > 32 || bounded->pixelHeight() > 8 || bounded->pixelWidth() <= 0 ||
                    bounded->pixelHeight() <= 0))
        fuzz::violated("a picture decoded outside its bound");
    return 0;
}
