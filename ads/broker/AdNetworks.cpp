/*
 * Keeps the networks in force in one function-local static; a registration swaps its own in and
 * later puts back what it displaced, so registrations must end in reverse order.
 */
#include "ads/broker/AdNetworks.h"

#include <utility>

namespace broker {

namespace {

AdNetworks& Current() {
    static AdNetworks networks;
    return networks;
}

}  // namespace

const AdNetworks& AdNetworkRegistry::current() { return Current(); }

AdNetworkRegistry::Registration::Registration(AdNetworks networks)
    : previous_(std::exchange(Current(), std::move(networks))) {}

AdNetworkRegistry::Registration::~Registration() { Current() = std::move(previous_); }

}  // namespace broker
