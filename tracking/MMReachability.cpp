#include "tracking/MMReachability.h"

#include "platform/foundation/NotificationCenter.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace tracking {

namespace net = platform::net;

namespace {

std::unique_ptr<MMReachability>& SharedSlot() {
    static std::unique_ptr<MMReachability> shared;
    return shared;
}

// The failures the original reports as assertions of this source file: a
// line in the log, and the caller goes on with a "not connected" answer.
void Assertion(const std::string& message) {
    LuminaAnalyticsManager::sharedInstance().log("%s (MMTracking/MMReachability)", message.c_str());
}

}  // namespace

MMReachability& MMReachability::sharedReachability() {
    auto& shared = SharedSlot();
    if (!shared) shared.reset(new MMReachability());
    return *shared;
}

void MMReachability::resetShared() {
    if (SharedSlot()) SharedSlot()->stopListeningForReachabilityChanges();
    SharedSlot().reset(new MMReachability());
}

std::string MMReachability::stringFromNetworkStatus(int status) {
    switch (status) {
    case NotConnected: return "NotConnected";
    case CDNConnected: return "CDNConnected";
    case WiFiConnected: return "WiFiConnected";
    default: return "InvalidNetworkStatus";
    }
}

int MMReachability::networkStatusFromString(std::string_view name) {
    if (name == "CDNConnected") return CDNConnected;
    if (name == "WiFiConnected") return WiFiConnected;
    return NotConnected;
}

bool MMReachability::isReachableWithoutRequiringConnection(Flags flags) {
    const bool reachable = flags & net::kReachabilityReachable;
    const bool noConnectionRequired = !(flags & net::kReachabilityConnectionRequired);
    return reachable && ((flags & net::kReachabilityIsWWAN) || noConnectionRequired);
}

std::shared_ptr<net::Reachability> MMReachability::store(const std::string& key,
                                                         std::shared_ptr<net::Reachability> ref) {
    Query query{ref};
    if (notificationsEnabled_ && ref) {
        // Never reached today: notices are off on every path.
        ref->setCallback([](net::Reachability&, Flags) {
            platform::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification);
        });
        query.scheduled = ref->scheduleWithMainRunLoop();
    }
    queries_[key] = std::move(query);
    return ref;
}

std::shared_ptr<net::Reachability> MMReachability::reachabilityRefForHostName(std::string_view hostName) {
    if (hostName.empty()) return nullptr;
    if (auto it = queries_.find(hostName); it != queries_.end()) return it->second.ref;
    auto ref = net::Reachability::withHostName(hostName);
    if (!ref) {
        Assertion("Failed to create SCNetworkReachabilityRef for host: " + std::string(hostName));
        return nullptr;
    }
    return store(std::string(hostName), std::move(ref));
}

std::shared_ptr<net::Reachability> MMReachability::reachabilityRefForAddress(std::string_view address) {
    if (address.empty()) return nullptr;
    if (auto it = queries_.find(address); it != queries_.end()) return it->second.ref;
    std::uint32_t parsed = 0;
    if (!net::Reachability::parseIPv4(address, &parsed)) {
        Assertion("Failed to convert an IP address string to a sockaddr_in: " + std::string(address));
        return nullptr;
    }
    auto ref = net::Reachability::withIPv4(parsed);
    if (!ref) {
        Assertion("Failed to create SCNetworkReachabilityRef for address: " + std::string(address));
        return nullptr;
    }
    return store(std::string(address), std::move(ref));
}

bool MMReachability::availableFlags(std::string_view address, Flags* flags) {
    const auto ref = reachabilityRefForAddress(address);
    Flags read = 0;
    if (!ref || !ref->getFlags(&read)) return false;
    if (flags) *flags = read;
    return isReachableWithoutRequiringConnection(read);
}

bool MMReachability::isNetworkAvailableFlags(Flags* flags) { return availableFlags("0.0.0.0", flags); }

bool MMReachability::isAdHocWiFiNetworkAvailableFlags(Flags* flags) { return availableFlags("169.254.0.0", flags); }

int MMReachability::internetConnectionStatus() {
    Flags flags = 0;
    if (!isNetworkAvailableFlags(&flags)) return NotConnected;
    if (flags & net::kReachabilityIsDirect) return NotConnected;
    if (!(flags & net::kReachabilityTransientConnection)) return WiFiConnected;
    return CDNConnected;
}

int MMReachability::localWiFiConnectionStatus() {
    Flags flags = 0;
    if (isAdHocWiFiNetworkAvailableFlags(&flags) && (flags & net::kReachabilityIsDirect)) return WiFiConnected;
    return NotConnected;
}

int MMReachability::remoteHostStatus() {
    std::shared_ptr<net::Reachability> ref;
    if (hostName_ && !hostName_->empty()) {
        ref = reachabilityRefForHostName(*hostName_);
    } else if (address_ && !address_->empty()) {
        ref = reachabilityRefForAddress(*address_);
    } else {
        Assertion("No hostName or address specified. Cannot determine reachability.");
        return NotConnected;
    }
    Flags flags = 0;
    if (!ref || !ref->getFlags(&flags) || !isReachableWithoutRequiringConnection(flags)) return NotConnected;
    return (flags & net::kReachabilityTransientConnection) ? CDNConnected : WiFiConnected;
}

bool MMReachability::isHostReachable(std::string_view hostName) {
    if (hostName.empty()) return false;
    const auto ref = net::Reachability::withHostName(hostName);
    Flags flags = 0;
    return ref && ref->getFlags(&flags) && isReachableWithoutRequiringConnection(flags);
}

void MMReachability::stopListeningForReachabilityChanges() {
    for (auto& [key, query] : queries_) {
        if (query.scheduled && query.ref) query.ref->unscheduleFromMainRunLoop();
        query.scheduled = false;
    }
}

}  // namespace tracking
