#pragma once
// The Lumina ad runtime as the mediation layer sees it (the contract of
// ads/broker/AdNetworkAdapter.h): one view per slot over a LuminaAdView that
// fills it, with the ad view's reports forwarded to the mediation layer's
// delegate, and the start of the shared manager. The application registers
// CreateLuminaNetwork() with broker::AdNetworkRegistry; making it links the
// ad controllers to the embedded browser and the expanded-ad controller.
// Main thread only.

#include <memory>

#include "ads/broker/AdNetworkAdapter.h"

namespace lumina {

class LuminaAdView;

std::shared_ptr<broker::LuminaNetwork> CreateLuminaNetwork();

// The runtime's ad view inside a view the network made (null for any other view).
std::shared_ptr<LuminaAdView> AdViewOf(const broker::LuminaView& view);

}  // namespace lumina
