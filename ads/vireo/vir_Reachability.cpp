#include "ads/vireo/vir_Reachability.h"

#include "platform/foundation/RunLoop.h"

namespace vireo {

namespace net = platform::net;

namespace {

std::unique_ptr<vir_Reachability>& SharedSlot() {
    static std::unique_ptr<vir_Reachability> shared;
    return shared;
}

}  // namespace

vir_Reachability& vir_Reachability::sharedReachability() {
    auto& shared = SharedSlot();
    if (!shared) shared.reset(new vir_Reachability());
    return *shared;
}

void vir_Reachability::resetShared() { SharedSlot().reset(new vir_Reachability()); }

vir_Reachability::~vir_Reachability() { stopListeningForReachabilityChanges(); }

bool vir_Reachability::isReachableWithoutRequiringConnection(Flags flags) {
    if (!(flags & net::kReachabilityReachable)) return false;
    return (flags & net::kReachabilityIsWWAN) || !(flags & net::kReachabilityConnectionRequired);
}

bool vir_Reachability::addressFromString(std::string_view text, std::uint32_t* address) {
    return net::Reachability::parseIPv4(text, address);
}

std::shared_ptr<net::Reachability> vir_Reachability::keep(const std::string& key,
                                                              std::shared_ptr<net::Reachability> ref) {
    auto query = std::make_unique<vir_ReachabilityQuery>(key, ref);
    query->scheduleOnRunLoop(&platform::RunLoop::main());
    reachabilityQueries_[key] = std::move(query);
    return ref;
}

std::shared_ptr<net::Reachability> vir_Reachability::reachabilityRefForHostName(std::string_view hostName) {
    if (hostName.empty()) return nullptr;
    if (auto it = reachabilityQueries_.find(hostName); it != reachabilityQueries_.end())
        return it->second->reachabilityRef();
    auto ref = net::Reachability::withHostName(hostName);
    if (!ref) return nullptr;
    return keep(std::string(hostName), std::move(ref));
}

std::shared_ptr<net::Reachability> vir_Reachability::reachabilityRefForAddress(std::string_view address) {
    if (address.empty()) return nullptr;
    if (auto it = reachabilityQueries_.find(address); it != reachabilityQueries_.end())
        return it->second->reachabilityRef();
    std::uint32_t parsed = 0;
    if (!addressFromString(address, &parsed)) return nullptr;
    auto ref = net::Reachability::withIPv4(parsed);
    if (!ref) return nullptr;
    return keep(std::string(address), std::move(ref));
}

bool vir_Reachability::availableFlags(std::string_view address, Flags* flags) {
    auto it = reachabilityQueries_.find(address);
    if (it == reachabilityQueries_.end()) {
        std::uint32_t parsed = 0;
        net::Reachability::parseIPv4(address, &parsed);
        auto ref = net::Reachability::withIPv4(parsed);
        if (!ref) return false;
        it = reachabilityQueries_
                 .insert_or_assign(std::string(address),
                                   std::make_unique<vir_ReachabilityQuery>(std::string(address), ref))
                 .first;
    }
    it->second->scheduleOnRunLoop(&platform::RunLoop::main());
    Flags read = 0;
    const auto& ref = it->second->reachabilityRef();
    if (!ref || !ref->getFlags(&read)) return false;
    if (flags) *flags = read;
    return isReachableWithoutRequiringConnection(read);
}

bool vir_Reachability::isNetworkAvailableFlags(Flags* flags) { return availableFlags("0.0.0.0", flags); }

bool vir_Reachability::isAdHocWiFiNetworkAvailableFlags(Flags* flags) {
    return availableFlags("169.254.0.0", flags);
}

int vir_Reachability::internetConnectionStatus() {
    Flags flags = 0;
    if (!isNetworkAvailableFlags(&flags)) return NotReachable;
    if (flags & net::kReachabilityIsDirect) return NotReachable;  // an ad-hoc network
    return (flags & net::kReachabilityTransientConnection) ? ReachableViaCarrierDataNetwork : ReachableViaWiFiNetwork;
}

int vir_Reachability::localWiFiConnectionStatus() {
    Flags flags = 0;
    if (isAdHocWiFiNetworkAvailableFlags(&flags) && (flags & net::kReachabilityIsDirect)) return ReachableViaWiFiNetwork;
    return NotReachable;
}

int vir_Reachability::remoteHostStatus() {
    std::shared_ptr<net::Reachability> ref;
    if (hostName_ && !hostName_->empty()) {
        ref = reachabilityRefForHostName(*hostName_);
    } else if (address_ && !address_->empty()) {
        ref = reachabilityRefForAddress(*address_);
    } else {
        return NotReachable;
    }
    Flags flags = 0;
    if (!ref || !ref->getFlags(&flags) || !isReachableWithoutRequiringConnection(flags)) return NotReachable;
    return (flags & net::kReachabilityTransientConnection) ? ReachableViaCarrierDataNetwork : ReachableViaWiFiNetwork;
}

bool vir_Reachability::isHostReachable(std::string_view hostName) {
    if (hostName.empty()) return false;
    const auto ref = net::Reachability::withHostName(hostName);
    Flags flags = 0;
    return ref && ref->getFlags(&flags) && isReachableWithoutRequiringConnection(flags);
}

void vir_Reachability::stopListeningForReachabilityChanges() {
    for (auto& [key, query] : reachabilityQueries_) query->unscheduleFromAll();
}

}  // namespace vireo
