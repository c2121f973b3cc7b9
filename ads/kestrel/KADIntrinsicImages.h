#pragma once
// The client's three built-in button pictures: the web-app canvas's close
// button and the browser's back and forward items. Each is a PNG drawn at
// twice its size in points, kept in the program as base64 text, decoded on
// first use and kept for the life of the process. Main thread only.

#include <memory>
#include <string_view>

#include "platform/ui/Image.h"

namespace ads::kestrel {

class KADIntrinsicImages {
public:
    KADIntrinsicImages() = delete;

    // 25 x 25 points (50 x 50 pixels).
    static std::shared_ptr<platform::ui::Image> closeButton();
    // 27 x 27 points (54 x 54 pixels) each.
    static std::shared_ptr<platform::ui::Image> browserBackButton();
    static std::shared_ptr<platform::ui::Image> browserForwardButton();

    // The picture of base64 PNG text at half its pixel size; null when the
    // text or the bytes do not decode.
    static std::shared_ptr<platform::ui::Image> createImageFromEncoding(std::string_view base64);
};

}  // namespace ads::kestrel
