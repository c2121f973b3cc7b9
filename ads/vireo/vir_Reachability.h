#pragma once
// Whether the device can reach the internet, and over which kind of link,
// for the Vireo engine: the network type sent with each playlist request, the
// Wi-Fi targeting clause and the streaming of creatives that are not cached
// (over Wi-Fi only). One shared object over
// the platform's reachability service, keeping one query per host name or
// address for the process.
//
// It can watch its targets and post kNetworkReachabilityChangedNotification
// (no object) when they change, but only while networkStatusNotificationsEnabled
// is on, which nothing in the system switches on. Main thread only.

#include "ads/vireo/vir_ReachabilityQuery.h"
#include "platform/net/Reachability.h"
#include "platform/net/ReachabilityMonitor.h"

namespace vireo {

// Network statuses.
enum VireoNetworkStatus : int { NotReachable = 0, ReachableViaCarrierDataNetwork = 1, ReachableViaWiFiNetwork = 2 };

inline constexpr const char* kNetworkReachabilityChangedNotification = platform::net::kReachabilityChangedNotificationName;

// The statuses, queries and notices are the shared core's; this face keeps
// the shared object and its name.
class vir_Reachability : public platform::net::ReachabilityMonitor {
public:
    static vir_Reachability& sharedReachability() { return Slot::get(); }
    static void resetShared() { Slot::reset(); }  // tests

private:
    using Slot = platform::net::SharedReachabilitySlot<vir_Reachability>;
    friend Slot;
    vir_Reachability();
};

}  // namespace vireo
