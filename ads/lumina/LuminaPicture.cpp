/*
 * Turns picture sources into images on a detached worker thread and hands the whole list back in
 * one call on the main loop. DecodePicture is the form for one picture: it wraps its path in a
 * list of at most one source and unwraps the answer, so both share one course. The callback moves
 * from the caller into the worker, then into the posted task that runs it.
 */
#include "ads/lumina/LuminaPicture.h"

#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Image.h"

namespace lumina {

void DecodePictures(std::vector<PictureSource> sources, PicturesDecoded decoded) {
    platform::Thread::detachNew(
        "lumina-picture", [sources = std::move(sources), decoded = std::move(decoded)](platform::Thread&) mutable {
            platform::AssertOffMainThread("decoding an ad's picture");
            std::vector<std::shared_ptr<platform::ui::Image>> images;
            images.reserve(sources.size());
            for (const auto& source : sources) {
                std::optional<platform::Data> read;
                // Bytes already given win over the path, which is then not read at all.
                if (!source.data && source.path) read = platform::FileManager::defaultManager().contentsAtPath(*source.path);
                const platform::Data* bytes = source.data ? &*source.data : read ? &*read : nullptr;
                // Both sides must be above zero: 0 by 50 counts as no size.
                const bool sized = source.size && source.size->width > 0 && source.size->height > 0;
                // Stretched over its size: decoded at no more pixels than
                // that. Without one it is drawn at its own size (a slideshow
                // zooms into it), so it is decoded whole.
                std::shared_ptr<platform::ui::Image> image;
                if (bytes && sized) {
                    image = platform::ui::Image::imageWithData(*bytes, *source.size,
                                                               platform::ui::Image::DecodeFit::Covering);
                } else if (bytes) {
                    image = platform::ui::Image::imageWithData(*bytes);
                }
                if (image && sized && image->size() != *source.size) image = image->scaledToSize(*source.size);
                // A picture that failed is pushed as null, so that images[i] still belongs to
                // sources[i].
                images.push_back(std::move(image));
            }
            platform::RunLoop::main().post([decoded = std::move(decoded), images = std::move(images)]() mutable {
                if (decoded) decoded(std::move(images));
            });
        });
}

void DecodePicture(const std::optional<std::string>& path, PictureDecoded decoded) {
    std::vector<PictureSource> sources;
    // Without a path the list stays empty, yet the answer still comes later through the main loop,
    // as null.
    if (path) sources.push_back({path, std::nullopt, std::nullopt});
    DecodePictures(std::move(sources), [decoded = std::move(decoded)](auto images) {
        if (decoded) decoded(images.empty() ? nullptr : std::move(images.front()));
    });
}

}  // namespace lumina
