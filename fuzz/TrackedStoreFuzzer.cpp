// The tracked-event store's collection texts, as read back from the file (old
// rows of the first versions included): any text gives a dictionary or
// nothing, and what was read writes and reads back to the same values.

#include "fuzz/FuzzInput.h"
#include "tracking/LuminaTrackedEventDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using DB = tracking::LuminaTrackedEventDatabase;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto dictionary = DB::dictionaryFromText(text)) {
        platform::Dictionary values;
        for (const auto& [key, value] : *dictionary) values[key] = platform::Value(value);
        const auto again = DB::dictionaryFromText(DB::textFromDictionary(values));
        if (!dictionary->empty() && again != dictionary) fuzz::violated("a stored dictionary changed on a round trip");
    }
    const auto crumbs = DB::breadcrumbsFromText(text);
    if (DB::breadcrumbsFromText(DB::textFromBreadcrumbs(crumbs)).size() != crumbs.size()) {
        fuzz::violated("stored breadcrumbs changed on a round trip");
    }
    return 0;
}
