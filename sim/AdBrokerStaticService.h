#pragma once
// The ad-mediation layer's static-content host and its tracking pixels.
//
// Routes (service "adbroker-static"):
//   GET /adbroker/static/btn_bg_trns.png   the text ads' button background (PNG)
//   GET /adbroker/static/<other>           404
//   GET /adbroker/pixel/...                a 1 x 1 GIF; every hit is counted
//   GET /adbroker/pixel/fail/...           404, counted: a pixel that fails
//   GET /adbroker/pixel/stall/...          counted on arrival, answered only
//                                          when the test releases stalls
//   GET /adbroker/pixels                   the counts, one "<count> <target>" a line
// Counts are kept per request target as sent (path and query, escapes as
// they arrived), in AdBrokerPixelState.

#include <map>
#include <mutex>
#include <string>

namespace sim {

struct AdBrokerPixelState {
    mutable std::mutex mutex;
    std::map<std::string, int> hits;  // by target; guarded by mutex

    int count(const std::string& target) const {
        std::lock_guard lock(mutex);
        const auto it = hits.find(target);
        return it == hits.end() ? 0 : it->second;
    }
    int total() const {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& [target, count] : hits) n += count;
        return n;
    }
};

}  // namespace sim
