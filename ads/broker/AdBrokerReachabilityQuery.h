#pragma once
// One watched target of AdBrokerReachability: the platform's reachability
// handle for a host name or address, and the run loops it is scheduled on
// for change callbacks (only the main run loop exists here). Main thread.
// The shared query of platform/net, under the ad layer's name.

#include "platform/net/ReachabilityMonitor.h"

namespace broker {

using AdBrokerReachabilityQuery = platform::net::ReachabilityQuery;

}  // namespace broker
