#pragma once
// The Kestrel client as the mediation layer sees it (the contract of
// ads/broker/AdNetworkAdapter.h): banner views and interstitials over
// KADBannerView and KADInterstitial, with their notices forwarded to the
// mediation layer's delegates. A request the client refuses without a
// report (one already running, the application not active) is reported as
// a failure, so that every hand-off ends. The application registers
// CreateKestrelNetwork() with broker::AdNetworkRegistry. Main thread only.

#include <memory>

#include "ads/broker/AdNetworkAdapter.h"
#include "ads/kestrel/KADRequestPrivate.h"

namespace ads::kestrel {

// The request the client sends for what the mediation layer knows.
std::shared_ptr<KADRequestPrivate> RequestFromBroker(const broker::KestrelRequest& request);

std::shared_ptr<broker::KestrelNetwork> CreateKestrelNetwork();

}  // namespace ads::kestrel
