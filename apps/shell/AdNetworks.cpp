#include "apps/shell/AdNetworks.h"

#include <memory>
#include <string>

#include "ads/kestrel/KestrelNetworkAdapter.h"
#include "ads/meridian/MeridianNetworkAdapter.h"
#include "ads/vireo/VireoNetwork.h"

namespace shell {

broker::AdNetworks LinkedAdNetworks() {
    broker::AdNetworks networks;
    networks.kestrel = ads::kestrel::CreateKestrelNetwork();
    networks.meridian = std::make_shared<ads::meridian::MeridianNetworkAdapter>();
    networks.vireo = vireo::MakeVireoNetwork();
    // LUMINA: the one place the Lumina adapter joins, once ads/lumina makes
    // one (tavio_lumina is linked already):
    //   networks.lumina = <the Lumina adapter's factory>();
    // Until then the mediation layer treats a Lumina hand-off as one to an
    // unknown network and moves on to the next ad.
    return networks;
}

std::string NetworkNames(const broker::AdNetworks& networks) {
    std::string names;
    const auto add = [&names](bool present, const char* name) {
        if (present) names += (names.empty() ? "" : ", ") + std::string(name);
    };
    add(bool(networks.kestrel), "kestrel");
    add(bool(networks.meridian), "meridian");
    add(bool(networks.vireo), "vireo");
    add(bool(networks.lumina), "lumina");
    return names.empty() ? std::string("none") : names;
}

}  // namespace shell
