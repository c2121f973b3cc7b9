#pragma once
// The Vireo adapter the application registers with the mediation layer
// (broker::AdNetworkRegistry): each hand-off gets a new facade (VIRAds)
// whose notices go to the slot's delegate while it is attached.

#include <memory>

#include "ads/broker/AdNetworkAdapter.h"

namespace vireo {

std::shared_ptr<broker::VireoNetwork> MakeVireoNetwork();

}  // namespace vireo
