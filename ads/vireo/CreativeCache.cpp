#include "ads/vireo/CreativeCache.h"

#include <algorithm>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "platform/foundation/RunLoop.h"

namespace vireo {

CreativeCache& CreativeCache::shared() {
    static CreativeCache* cache = new CreativeCache;  // never destroyed: workers may outlive static teardown
    return *cache;
}

bool CreativeCache::enter() {
    bool expected = false;
    return running_.compare_exchange_strong(expected, true);
}

void CreativeCache::leave() { running_ = false; }

void CreativeCache::enlist(const std::shared_ptr<AnalyticsNVIRAds>& engine) {
    if (!engine) return;
    std::lock_guard engines(enginesLock_);
    std::erase_if(engines_, [&](const std::weak_ptr<AnalyticsNVIRAds>& e) {
        auto live = e.lock();
        return !live || live == engine;
    });
    engines_.push_back(engine);
}

void CreativeCache::withdraw(const AnalyticsNVIRAds* engine) {
    std::lock_guard engines(enginesLock_);
    std::erase_if(engines_, [&](const std::weak_ptr<AnalyticsNVIRAds>& e) {
        auto live = e.lock();
        return !live || live.get() == engine;
    });
}

void CreativeCache::handOver(const AnalyticsNVIRAds* /*from*/) {
    std::vector<std::weak_ptr<AnalyticsNVIRAds>> candidates;
    {
        std::lock_guard engines(enginesLock_);
        candidates = engines_;
    }
    // On the main loop: an engine is started and let go there, never on
    // the stopping engine's worker.
    platform::RunLoop::main().post([candidates = std::move(candidates)] {
        if (!CreativeCache::shared().asked()) return;
        for (const auto& weak : candidates) {
            auto engine = weak.lock();
            // The stopping engine itself qualifies only once started again.
            if (!engine || engine->isExiting()) continue;
            engine->runCachingThread();
            return;
        }
    });
}

}  // namespace vireo
