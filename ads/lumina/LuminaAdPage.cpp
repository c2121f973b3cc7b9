#include "ads/lumina/LuminaAdPage.h"

#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace lumina {

namespace {

void WritePage(std::string destination, std::string text, AdPageFill fill, AdPageWritten written) {
    platform::Thread::detachNew(
        "lumina-page-write",
        [destination = std::move(destination), text = std::move(text), fill = std::move(fill),
         written = std::move(written)](platform::Thread&) mutable {
            platform::AssertOffMainThread("filling and writing an ad's page");
            if (fill) text = fill(std::move(text));
            platform::Error error;
            const bool ok =
                platform::FileManager::defaultManager().writeAtomically(destination, platform::Data::fromString(text), &error);
            std::optional<platform::Error> failure;
            if (!ok) failure = std::move(error);
            platform::RunLoop::main().post([written = std::move(written), failure = std::move(failure)] {
                if (written) written(failure);
            });
        });
}

}  // namespace

void PrepareAdPage(const std::string& source, const std::string& destination, AdPageFiller fill,
                   AdPageWritten written, bool failWhenUnreadable) {
    platform::Thread::detachNew(
        "lumina-page-read", [source, destination, fill = std::move(fill), written = std::move(written),
                             failWhenUnreadable](platform::Thread&) mutable {
            platform::AssertOffMainThread("reading an ad's page");
            auto data = platform::FileManager::defaultManager().contentsAtPath(source);
            platform::RunLoop::main().post([destination, data = std::move(data), fill = std::move(fill),
                                            written = std::move(written), failWhenUnreadable]() mutable {
                if (!data && failWhenUnreadable) {
                    if (written) written(platform::Error(platform::kCocoaErrorDomain, 260, "the page cannot be read"));
                    return;
                }
                std::optional<AdPageFill> fillPage = fill ? fill() : std::optional<AdPageFill>(AdPageFill());
                if (!fillPage) return;
                WritePage(destination, data ? data->toString() : std::string(), std::move(*fillPage),
                          std::move(written));
            });
        });
}

}  // namespace lumina
