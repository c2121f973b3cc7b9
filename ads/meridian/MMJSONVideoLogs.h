#pragma once
// The timed tracking URLs of a JSON video ad ("log": entries of a "time",
// the playback second as decimal text such as "5", and "urls"), as the video
// view fires them while its movie plays.
//
// Each entry fires once per load, on the first tick whose playback time has
// reached its second, in the order of their times (entries of one second in
// the order given). A tick that skips seconds fires every entry it passed;
// ticks within one second, or a paused player ticking on, fire nothing
// again. A "time" that is not such text never fires.
//
// Main thread only.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace ads::meridian {

class MMJSONVideoLogs {
public:
    // The entries and the addresses filed, the first in the list: it is filed
    // on the main loop as the video loads, its length is the server's, and
    // the pixel queue sends far fewer for one ad. The rest are dropped.
    static constexpr std::size_t kMaximumEntries = 1000;
    static constexpr std::size_t kMaximumURLs = 1000;

    MMJSONVideoLogs() = default;
    // From the ad's "log" array (anything else: no entries).
    explicit MMJSONVideoLogs(const platform::Value& entries);

    // The URLs that fall due at playback time `seconds`, marked as fired.
    std::vector<std::string> urlsDueAt(double seconds);
    std::size_t pending() const { return entries_.size() - next_; }

private:
    struct Entry {
        double time;
        std::vector<std::string> urls;
    };
    std::vector<Entry> entries_;  // by time
    std::size_t next_ = 0;
};

}  // namespace ads::meridian
