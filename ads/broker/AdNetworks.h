#pragma once
// Which ad networks the application links: the one place where the mediation
// layer looks a network up and the application registers it. What a network
// implements is AdNetworkAdapter.h; this header is what callers use.
//
// The application registers the adapters of the networks it links, once, for
// as long as it runs:
//
//   broker::AdNetworkRegistry::Registration networks{{.kestrel = ..., .vireo = ...}};
//
// A network left empty is not linked: the mediation layer treats a hand-off
// to it as one to an unknown network (the hand-off fails and the attempt
// ends, or retries, as for any failed network). Registrations nest: the last
// one made is the one in force, and ending it brings back the one it
// replaced (tests register recording networks for one case).
//
// Main thread: the mediation layer looks the networks up at each hand-off.

#include <memory>

#include "ads/broker/AdNetworkAdapter.h"

namespace broker {

struct AdNetworks {
    std::shared_ptr<KestrelNetwork> kestrel;
    std::shared_ptr<MeridianNetwork> meridian;
    std::shared_ptr<VireoNetwork> vireo;
    std::shared_ptr<LuminaNetwork> lumina;
};

class AdNetworkRegistry {
public:
    // The networks in force (all empty before any registration).
    static const AdNetworks& current();

    class Registration {
    public:
        explicit Registration(AdNetworks networks);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        AdNetworks previous_;
    };
};

}  // namespace broker
