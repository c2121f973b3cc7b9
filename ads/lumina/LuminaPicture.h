#pragma once
// An ad's pictures come from its package: a small file may stand for the
// largest picture drawn, which takes seconds to decode. They are read and
// decoded on a worker, and the main loop only applies the result.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class Image;
}

namespace lumina {

// Where a picture comes from: a file, or bytes already read; drawn at
// `size` when one is given (scaled there too, off the main loop).
struct PictureSource {
    std::optional<std::string> path;
    std::optional<platform::Data> data;
    std::optional<platform::ui::Size> size;
};

using PictureDecoded = std::function<void(std::shared_ptr<platform::ui::Image> image)>;
using PicturesDecoded = std::function<void(std::vector<std::shared_ptr<platform::ui::Image>> images)>;

// Reads and decodes the file on a worker and tells `decoded` on the main
// loop, with nothing when there is no path or the file is not a picture
// drawn. Answers at once; whoever asks keeps only a weak hold on itself in
// `decoded`, so that one let go meanwhile hears nothing.
void DecodePicture(const std::optional<std::string>& path, PictureDecoded decoded);
// The same for several pictures, in their order, told once.
void DecodePictures(std::vector<PictureSource> sources, PicturesDecoded decoded);

}  // namespace lumina
