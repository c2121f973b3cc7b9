#pragma once
// The one way a Vireo view gets a picture from the network: fetched on a
// thread of its own (never on the main thread), then decoded and handed to
// `done` on the main run loop, null when it did not come or is no picture.
// With `savePath`, the bytes of a good answer are written there first (an
// icon cache). The caller holds its views weakly in `done`: a view let go
// meanwhile gets nothing.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace vireo {

void FetchPictureLater(std::string address, std::function<void(std::shared_ptr<platform::ui::Image>)> done,
                       std::string savePath = {});

// A picture kept on disk (the creative cache): read and decoded on a thread
// of its own, never on the main thread (it asserts so), and handed to
// `done` on the main run loop, null when the file is missing, unreadable
// or no picture. The same rule for `done` as above.
// With `fit` (a view's content mode and size), the picture is decoded and
// fitted for the view there too (ImageView::decodedForView), so that neither
// the decoding nor a draw works at the picture's own size; without, it is
// decoded for the screen. Pictures fetched, and ReadPicture's, are decoded
// for the screen (Image::imageWithDataForScreen).
struct PictureFit {
    platform::ui::ContentMode mode = platform::ui::ContentMode::ScaleToFill;
    platform::ui::Size size;  // empty: decoded for the screen
};
void ReadPictureLater(std::string path, std::function<void(std::shared_ptr<platform::ui::Image>)> done,
                      PictureFit fit = {});

// The read itself, for a caller already on a worker.
std::shared_ptr<platform::ui::Image> ReadPicture(const std::string& path);

// Tests: runs on the worker before each ReadPicture (a latch there holds
// the read); empty: none.
void SetPictureReadGateForTesting(std::function<void()> gate);

}  // namespace vireo
