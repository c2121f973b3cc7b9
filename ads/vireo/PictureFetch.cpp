/*
 * Loads pictures from the network or from disk and keeps the blocking work off the main thread.
 * The two "Later" functions each start a thread per request, which reads and decodes, then posts
 * the result to the main loop, null on failure. The disk readers share one helper and differ in
 * how they decode; ReadPicture runs it on its caller's thread and returns the picture directly.
 */
#include "ads/vireo/PictureFetch.h"


#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/ImageView.h"

namespace vireo {

// `done` is called whether or not a picture came, so it must not be empty. Separate calls run on
// separate threads and may finish in any order.
void FetchPictureLater(std::string address, std::function<void(std::shared_ptr<platform::ui::Image>)> done,
                       std::string savePath) {
    platform::Thread::detachNew(
        "vireo-picture", [address = std::move(address), done = std::move(done),
                          savePath = std::move(savePath)](platform::Thread&) mutable {
            namespace net = platform::net;
            net::URLRequest request(address, net::URLCachePolicy::UseProtocolCachePolicy, 10.0);
            net::URLResponse response;
            platform::Error error;
            auto bytes = net::URLConnection::sendSynchronousRequest(request, &response, &error);
            std::shared_ptr<platform::ui::Image> picture;
            // Integer division keeps 200 to 299; a 304 gives 3 and counts as a failure.
            if (bytes && response.statusCode() / 100 == 2) {
                picture = platform::ui::Image::imageWithDataForScreen(*bytes);
                // Saved only once the bytes have decoded, so an answer that is no picture is not
                // written to the file. A failed write is ignored and the picture still delivered.
                if (picture && !savePath.empty())
                    (void)platform::FileManager::defaultManager().writeAtomically(savePath, *bytes);
            } else {
                vireoLogger(1, (error.description.empty() ? "status " + std::to_string(response.statusCode())
                                                          : error.description) + " " + address);
            }
            // Moved: `done` and the picture are let go on the main loop, not here.
            platform::RunLoop::main().post([done = std::move(done), picture = std::move(picture)] { done(picture); });
        });
}

namespace {

// Passed by both disk readers, since each goes through ReadPictureWith.
platform::TestGate gReadGate;

}  // namespace

void SetPictureReadGateForTesting(std::function<void()> gate) {
    gReadGate.set(std::move(gate));
}

namespace {

// The file at `path`, decoded by `decode`.
std::shared_ptr<platform::ui::Image> ReadPictureWith(
    const std::string& path, const std::function<std::shared_ptr<platform::ui::Image>(const platform::Data&)>& decode) {
    platform::AssertOffMainThread("reading a cached picture");
    gReadGate.pass();
    auto bytes = platform::FileManager::defaultManager().contentsAtPath(path);
    // A missing file is not logged here, unlike one that will not decode.
    if (!bytes) return nullptr;
    auto picture = decode(*bytes);
    if (!picture) vireoLogger(1, "No picture in " + path);
    return picture;
}

}  // namespace

std::shared_ptr<platform::ui::Image> ReadPicture(const std::string& path) {
    return ReadPictureWith(path, platform::ui::Image::imageWithDataForScreen);
}

void ReadPictureLater(std::string path, std::function<void(std::shared_ptr<platform::ui::Image>)> done,
                      PictureFit fit) {
    platform::Thread::detachNew("vireo-picture-file", [path = std::move(path), done = std::move(done),
                                                       fit](platform::Thread&) mutable {
        // Decoded at no more pixels than the view draws it with.
        auto picture = ReadPictureWith(path, [&fit](const platform::Data& bytes) {
            // `fit` is captured by reference, which holds because the decoder runs before the
            // enclosing closure ends.
            return platform::ui::ImageView::decodedForView(bytes, fit.mode, fit.size);
        });
        platform::RunLoop::main().post([done = std::move(done), picture = std::move(picture)] { done(picture); });
    });
}

}  // namespace vireo
