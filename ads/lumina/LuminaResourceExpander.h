#pragma once
// The ad library's built-in interface images (browser toolbar buttons, close
// buttons, backgrounds, logos), served by file name as decoded bytes. They
// live in the program as Base64 text (LuminaResourceExpanderImages.cpp,
// generated from images/ by images/embed.py), so the library needs no files
// in the host's bundle. Each image is decoded at most once per expander;
// callers make an expander for each use. One thread at a time.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/ui/Image.h"

namespace lumina {

class LuminaResourceExpander {
public:
    LuminaResourceExpander();

    // The image's bytes, or nothing for a name that is not built in.
    std::optional<platform::Data> dataForKey(std::string_view name);
    // The image itself, decoded on the calling thread, the main loop too:
    // these are the program's own pictures, whose size is ours, never a
    // server's. Null for a name that is not built in.
    std::shared_ptr<platform::ui::Image> imageForKey(std::string_view name);

    // The 21 images: file name and Base64 text.
    static const std::vector<std::pair<const char*, const char*>>& builtInImages();

private:
    std::map<std::string, std::string_view, std::less<>> resourceStrings_;
    std::map<std::string, platform::Data, std::less<>> resourceData_;
};

}  // namespace lumina
