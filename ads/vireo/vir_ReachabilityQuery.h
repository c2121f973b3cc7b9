#pragma once
// One watched target of vir_Reachability: the platform's reachability
// handle for a host name or address, and the run loops it is scheduled on
// for change callbacks (only the main run loop exists here). Main thread.
// The shared query of platform/net, under the Vireo engine's name.

#include "platform/net/ReachabilityMonitor.h"

namespace vireo {

using vir_ReachabilityQuery = platform::net::ReachabilityQuery;

}  // namespace vireo
