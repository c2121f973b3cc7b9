#pragma once
// An ad's page is a file of its package whose macros are filled before it
// is shown: the file is read on a worker, the page's writer asked on the
// main loop for the fill (it reads the ad view's state, LuminaURLMacros),
// the page filled and written beside it on a worker, and the writer told on
// the main loop, which then loads it. Pages come from packages and may be
// large: the main loop neither reads, fills nor writes them.

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace lumina {

// Fills the page's text, on a worker.
using AdPageFill = std::function<std::string(std::string text)>;
// On the main loop: the fill for the page as things stand now; nothing gives
// the page up (its controller is gone), and `written` is then never told.
using AdPageFiller = std::function<std::optional<AdPageFill>()>;
// On the main loop: nothing when the page was written, else why not.
using AdPageWritten = std::function<void(const std::optional<platform::Error>& failure)>;

// `source` read (unreadable: `unreadable` decides, see below), filled, and
// written to `destination` as UTF-8 in place of whatever stood there.
// With `unreadable` false an unreadable source is filled and written as an
// empty page; with true it is not written and `written` hears the failure.
// Answers at once.
void PrepareAdPage(const std::string& source, const std::string& destination, AdPageFiller fill,
                   AdPageWritten written, bool failWhenUnreadable = false);

}  // namespace lumina
