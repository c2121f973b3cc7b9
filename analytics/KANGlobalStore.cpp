#include "analytics/KANGlobalStore.h"

#include "platform/foundation/Random.h"

namespace analytics {

KANGlobalStore& KANGlobalStore::sharedGlobalStore() {
    static KANGlobalStore store;
    return store;
}

KANGlobalStore::KANGlobalStore()
    : hitID_(std::to_string(platform::Random::next() & 0x7fffffffu)) {}

}  // namespace analytics
