/*
 * Draws the hit id once, when the store is first asked for, while parameters() reads the shared
 * tracker anew on each call.
 */
#include "analytics/KANGlobalStore.h"

#include "analytics/KANTracker.h"
#include "platform/foundation/Random.h"

namespace analytics {

KANGlobalStore& KANGlobalStore::sharedGlobalStore() {
    static KANGlobalStore store;
    return store;
}

KANGlobalStore::KANGlobalStore()
    : hitID_(std::to_string(platform::Random::next() & 0x7fffffffu)) {}

platform::Value KANGlobalStore::parameters() const {
    auto& tracker = KANTracker::sharedTracker();
    const auto account = tracker.accountID();
    const auto session = tracker.sessionID();
    const auto visitor = tracker.visitorID();
    // All or nothing: a partial identity is never handed out.
    if (!account || !session || !visitor) return platform::Value::dict({});
    return platform::Value::dict({{"ga_hid", hitID_},
                                  {"ga_sid", *session},
                                  {"ga_vid", *visitor},
                                  {"ga_fc", 1},
                                  {"ga_wpids", *account}});
}

}  // namespace analytics
