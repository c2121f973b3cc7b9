// Image decoding (PNG, JPEG, GIF, told apart by their first bytes); an image
// that decodes is scaled once, as artwork is.

#include "fuzz/FuzzInput.h"
#include "platform/ui/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = platform::ui::Image::imageWithData(fuzz::bytes(data, size));
    if (image) {
        if (image->pixelWidth() <= 0 || image->pixelHeight() <= 0) fuzz::violated("an image without pixels");
        image->scaledToSize({8, 8});
    }
    return 0;
}
