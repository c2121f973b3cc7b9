#include "ads/kestrel/KADNetworkChecker.h"

#include "ads/kestrel/KADConstants.h"

namespace ads::kestrel {

namespace {
// Never destroyed at exit: its reachability target belongs to a registry
// that may already be gone by then. Tests drop it with resetSharedChecker().
std::unique_ptr<KADNetworkChecker>& SharedChecker() {
    static auto* checker = new std::unique_ptr<KADNetworkChecker>();
    return *checker;
}
}  // namespace

KADNetworkChecker& KADNetworkChecker::sharedChecker() {
    auto& shared = SharedChecker();
    if (!shared) shared.reset(new KADNetworkChecker());
    return *shared;
}

void KADNetworkChecker::resetSharedChecker() { SharedChecker().reset(); }

KADNetworkChecker::KADNetworkChecker() { setEnabled(true); }

KADNetworkChecker::~KADNetworkChecker() { setEnabled(false); }

void KADNetworkChecker::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    if (enabled) {
        networkRef_ = platform::net::Reachability::withHostName(kKADMainWebHost);
        if (!networkRef_) return;
        // The checker outlives its target: the target is unscheduled and
        // released before the checker goes.
        networkRef_->setCallback(
            [this](platform::net::Reachability&, platform::net::ReachabilityFlags flags) { changed(flags); });
        networkRef_->scheduleWithMainRunLoop();
    } else {
        networkRef_->unscheduleFromMainRunLoop();
        networkRef_->setCallback({});
        networkRef_.reset();
        networkType_ = Unknown;
    }
}

void KADNetworkChecker::changed(platform::net::ReachabilityFlags flags) {
    ++changeCount_;
    if (!(flags & platform::net::kReachabilityReachable))
        networkType_ = NotReachable;
    else
        networkType_ = (flags & platform::net::kReachabilityIsWWAN) ? Cellular : WiFi;
}

std::optional<std::string> KADNetworkChecker::networkTypeString() const {
    switch (networkType_) {
        case WiFi: return "wi";
        case Cellular: return "ed";
        default: return std::nullopt;
    }
}

}  // namespace ads::kestrel
