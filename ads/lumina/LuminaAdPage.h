#pragma once
// An ad's page is a file of its package whose macros are filled before it
// is shown: the file is read on a worker, the page's writer asked on the
// main loop for the fill (it reads the ad view's state, LuminaURLMacros),
// the page filled and written beside it on a worker, and the writer told on
// the main loop, which then loads it. Pages come from packages and may be
// large: the main loop neither reads, fills nor writes them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <utility>

#include "platform/foundation/Error.h"

namespace lumina {

// Fills the page's text, on a worker.
using AdPageFill = std::function<std::string(std::string text)>;
// On the main loop: the fill for the page as things stand now; nothing gives
// the page up (its controller is gone), and `written` is then never told.
using AdPageFiller = std::function<std::optional<AdPageFill>()>;
// On the main loop: nothing when the page was written, else why not.
using AdPageWritten = std::function<void(const std::optional<platform::Error>& failure)>;

// The filled page of one opening of an ad's page, beside the page under a
// name of its own: "<name>.temp.<process>-<opening>.html". Each opening
// fills the page with its own view's macros (its slot's name, ...), so two
// openings of one page at once (two views of one ad, two players on one
// home) each load their own fill, never the other's. Once shown, the web
// view that shows it keeps it as long as it lives (its history can load it
// again, LuminaPageWebView); the file is removed, on a worker, when the last
// holder lets it go, and never before a write under way has ended (the
// write holds it too).
class AdPageCopy {
public:
    // The copy of the page at `source`.
    static std::shared_ptr<AdPageCopy> of(const std::string& source);
    explicit AdPageCopy(std::string path) : path_(std::move(path)) {}
    ~AdPageCopy();
    AdPageCopy(const AdPageCopy&) = delete;
    AdPageCopy& operator=(const AdPageCopy&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// `source` read (unreadable: `unreadable` decides, see below), filled, and
// written to `destination` as UTF-8 in place of whatever stood there.
// With `unreadable` false an unreadable source is filled and written as an
// empty page; with true it is not written and `written` hears the failure.
// Answers at once.
void PrepareAdPage(const std::string& source, const std::string& destination, AdPageFiller fill,
                   AdPageWritten written, bool failWhenUnreadable = false);
// The same into a copy of its own, held until its write has ended.
void PrepareAdPage(const std::string& source, std::shared_ptr<AdPageCopy> destination, AdPageFiller fill,
                   AdPageWritten written, bool failWhenUnreadable = false);

}  // namespace lumina
