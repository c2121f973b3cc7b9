#include "ads/vireo/vir_Reachability.h"

namespace vireo {

// Failures are answered quietly; reading the default route schedules its
// query again, so notices switched on later take effect.
vir_Reachability::vir_Reachability() : ReachabilityMonitor({{}, /*scheduleOnEveryRead=*/true}) {}

}  // namespace vireo
