#pragma once
// How the device reaches the internet right now, as one of three network
// statuses, and the names stored with every tracked event and cached ad. One
// shared object over the platform's reachability service, keeping one query
// per host name or address for reuse. Change notices stay off: nothing in the
// system switches them on, so no query is ever scheduled. Main thread only.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net/Reachability.h"
#include "platform/net/ReachabilityMonitor.h"

namespace tracking {

enum MMNetworkStatus : int { NotConnected = 0, CDNConnected = 1, WiFiConnected = 2 };

inline constexpr const char* kNetworkReachabilityChangedNotification = platform::net::kReachabilityChangedNotificationName;

// The statuses, queries and notices are the shared core's; this face keeps the
// shared object, its own status names and a quiet, never-scheduled watch.
class MMReachability : public platform::net::ReachabilityMonitor {
public:
    static MMReachability& sharedReachability() { return Slot::get(); }
    static void resetShared() { Slot::reset(); }  // tests

    // "NotConnected", "CDNConnected", "WiFiConnected"; "InvalidNetworkStatus" else.
    static std::string stringFromNetworkStatus(int status);
    // Exact names only; anything else is 0.
    static int networkStatusFromString(std::string_view name);

    std::size_t queryCount() const { return reachabilityQueries().size(); }

private:
    using Slot = platform::net::SharedReachabilitySlot<MMReachability>;
    friend Slot;
    MMReachability();
};

}  // namespace tracking
