/*
 * Carries an ad's page from its package to a filled file in four hops: a worker reads it, the main
 * loop asks for the fill, a second worker fills and writes it, and the main loop hears the result.
 * Each hop moves its data into the next, so no two threads share the text. An AdPageCopy travels
 * along the same chain, which keeps its file from being removed before the write has ended.
 */
#include "ads/lumina/LuminaAdPage.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace lumina {

namespace {

void WritePage(std::string destination, std::string text, AdPageFill fill, AdPageWritten written,
               std::shared_ptr<AdPageCopy> copy) {
    platform::Thread::detachNew(
        "lumina-page-write",
        [destination = std::move(destination), text = std::move(text), fill = std::move(fill),
         written = std::move(written), copy = std::move(copy)](platform::Thread&) mutable {
            platform::AssertOffMainThread("filling and writing an ad's page");
            // An empty fill leaves the text as it was read.
            if (fill) text = fill(std::move(text));
            platform::Error error;
            const bool ok =
                platform::FileManager::defaultManager().writeAtomically(destination, platform::Data::fromString(text), &error);
            // The error is passed on only when the write failed, since an empty optional is how
            // the writer learns of success.
            std::optional<platform::Error> failure;
            if (!ok) failure = std::move(error);
            copy.reset();  // written: an opener that let it go meanwhile removes it now
            platform::RunLoop::main().post([written = std::move(written), failure = std::move(failure)] {
                if (written) written(failure);
            });
        });
}

void Prepare(const std::string& source, const std::string& destination, std::shared_ptr<AdPageCopy> copy,
             AdPageFiller fill, AdPageWritten written, bool failWhenUnreadable) {
    platform::Thread::detachNew(
        "lumina-page-read", [source, destination, copy = std::move(copy), fill = std::move(fill),
                             written = std::move(written), failWhenUnreadable](platform::Thread&) mutable {
            platform::AssertOffMainThread("reading an ad's page");
            auto data = platform::FileManager::defaultManager().contentsAtPath(source);
            platform::RunLoop::main().post([destination, copy = std::move(copy), data = std::move(data),
                                            fill = std::move(fill), written = std::move(written),
                                            failWhenUnreadable]() mutable {
                // This check comes before the filler is asked, so an unreadable page that must
                // fail never touches the view's state.
                if (!data && failWhenUnreadable) {
                    if (written) written(platform::Error(platform::kCocoaErrorDomain, 260, "the page cannot be read"));
                    return;
                }
                // Two kinds of nothing: without a filler the page gets an empty fill and is
                // written unchanged, while a filler that answers nothing ends the chain here,
                // unwritten and unreported.
                std::optional<AdPageFill> fillPage = fill ? fill() : std::optional<AdPageFill>(AdPageFill());
                if (!fillPage) return;
                WritePage(destination, data ? data->toString() : std::string(), std::move(*fillPage),
                          std::move(written), std::move(copy));
            });
        });
}

}  // namespace

void PrepareAdPage(const std::string& source, const std::string& destination, AdPageFiller fill,
                   AdPageWritten written, bool failWhenUnreadable) {
    Prepare(source, destination, nullptr, std::move(fill), std::move(written), failWhenUnreadable);
}

void PrepareAdPage(const std::string& source, std::shared_ptr<AdPageCopy> destination, AdPageFiller fill,
                   AdPageWritten written, bool failWhenUnreadable) {
    // The path is copied out first because the pointer is moved away in the call below.
    const std::string path = destination->path();
    Prepare(source, path, std::move(destination), std::move(fill), std::move(written), failWhenUnreadable);
}

// For "index.html" in process 4211, the first opening gives "index.temp.4211-1.html" and the
// second "index.temp.4211-2.html", both in the page's folder.
std::shared_ptr<AdPageCopy> AdPageCopy::of(const std::string& source) {
    static std::atomic<std::uint64_t> openings{0};
    std::string name = platform::Paths::lastComponent(source);
    const std::string extension = platform::Paths::extension(name);
    // Takes off the extension and its dot: "index.html" has 10 characters, less 4 and 1 leaves
    // "index".
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    return std::make_shared<AdPageCopy>(platform::Paths::join(
        platform::Paths::deletingLastComponent(source),
        platform::StringWithFormat("%s.temp.%ld-%llu.html", name.c_str(), static_cast<long>(getpid()),
                                   static_cast<unsigned long long>(++openings))));
}

AdPageCopy::~AdPageCopy() {
    // The worker gets its own copy of the path, as this object is gone by the time it runs.
    platform::Thread::detachNew("lumina-page-remove", [path = path_](platform::Thread&) {
        platform::AssertOffMainThread("removing an ad's filled page");
        platform::FileManager::defaultManager().removeItem(path);
    });
}

}  // namespace lumina
