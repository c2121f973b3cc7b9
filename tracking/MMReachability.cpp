#include "tracking/MMReachability.h"

#include "tracking/LuminaAnalyticsManager.h"

namespace tracking {

// Failures are reported as assertions naming this source file: a line
// in the log, and the caller goes on with a "not connected" answer. Reading
// the default route never schedules a kept query again: only its creation
// would, and notices are off on every path.
MMReachability::MMReachability()
    : ReachabilityMonitor({[](const std::string& message) {
                               LuminaAnalyticsManager::sharedInstance().log("%s (MMTracking/MMReachability)",
                                                                            message.c_str());
                           },
                           /*scheduleOnEveryRead=*/false}) {}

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

}  // namespace tracking
