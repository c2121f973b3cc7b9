#include "ads/vireo/CreativeCache.h"

#include <algorithm>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestGate.h"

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

void CreativeCache::handOver() {
    // Which engine runs it is chosen on the main loop when the offer runs,
    // not now: an engine may start or stop meanwhile.
    platform::RunLoop::main().post([] { CreativeCache::shared().offer(); });
}

void CreativeCache::offer() {
    if (!asked() || running()) return;  // a running thread takes it when it leaves
    std::vector<std::shared_ptr<AnalyticsNVIRAds>> live;
    {
        std::lock_guard engines(enginesLock_);
        for (const auto& weak : engines_)
            if (auto engine = weak.lock()) live.push_back(std::move(engine));
    }
    for (const auto& engine : live)
        if (offerTo(*engine)) return;
    // None may run it now: the pass stays asked for, and the next engine
    // whose store comes in runs it.
}

bool CreativeCache::offerTo(AnalyticsNVIRAds& engine) {
    // An engine whose store is not in yet would run the pass over an empty
    // store and take it for nothing; it is offered the pass when its store
    // comes in.
    if (!asked() || running() || engine.isExiting() || !engine.storeReady()) return false;
    engine.runCachingThread();
    return true;
}

namespace {
platform::TestGate& HandOverGate() {
    static platform::TestGate* gate = new platform::TestGate;  // passed by workers that may outlive static teardown
    return *gate;
}
}  // namespace

void CreativeCache::setHandOverGateForTesting(std::function<void()> gate) { HandOverGate().set(std::move(gate)); }

void CreativeCache::passHandOverGate() { HandOverGate().pass(); }

}  // namespace vireo
