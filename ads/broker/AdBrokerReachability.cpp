#include "ads/broker/AdBrokerReachability.h"

#include "platform/foundation/Log.h"

namespace broker {

// Failures go to the log; reading the default route schedules its query again,
// so notices switched on later take effect.
AdBrokerReachability::AdBrokerReachability()
    : ReachabilityMonitor({[](const std::string& message) { platform::Log(message); }, /*scheduleOnEveryRead=*/true}) {}

}  // namespace broker
