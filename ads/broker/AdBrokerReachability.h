#pragma once
// Whether the device can reach the internet, and over which kind of link,
// for the ad layer: the connection type sent with each ad request and the
// gate before requests (through AdBrokerUtilities). One shared object over
// the platform's reachability service, keeping one query per host name or
// address for the process.
//
// It can watch its targets and post kNetworkReachabilityChangedNotification
// (no object) when they change, but only while networkStatusNotificationsEnabled
// is on, which nothing in the system switches on. Main thread only.

#include "ads/broker/AdBrokerReachabilityQuery.h"
#include "platform/net/Reachability.h"
#include "platform/net/ReachabilityMonitor.h"

namespace broker {

// Network statuses.
enum AdBrokerNetworkStatus : int { NotReachable = 0, ReachableViaCarrierDataNetwork = 1, ReachableViaWiFiNetwork = 2 };

inline constexpr const char* kNetworkReachabilityChangedNotification = platform::net::kReachabilityChangedNotificationName;

// The statuses, queries and notices are the shared core's; this face keeps
// the shared object and its name.
class AdBrokerReachability : public platform::net::ReachabilityMonitor {
public:
    static AdBrokerReachability& sharedReachability() { return Slot::get(); }
    static void resetShared() { Slot::reset(); }  // tests

private:
    using Slot = platform::net::SharedReachabilitySlot<AdBrokerReachability>;
    friend Slot;
    AdBrokerReachability();
};

}  // namespace broker
