/*
 * Makes the set of ad-network adapters that the mediation layer hands slots to, and turns such a
 * set into text for the log.
 */
#include "apps/shell/AdNetworks.h"

#include <memory>
#include <string>

#include "ads/kestrel/KestrelNetworkAdapter.h"
#include "ads/lumina/LuminaNetworkAdapter.h"
#include "ads/meridian/MeridianNetworkAdapter.h"
#include "ads/vireo/VireoNetwork.h"

namespace shell {

broker::AdNetworks LinkedAdNetworks() {
    broker::AdNetworks networks;
    networks.kestrel = ads::kestrel::CreateKestrelNetwork();
    networks.meridian = std::make_shared<ads::meridian::MeridianNetworkAdapter>();
    networks.vireo = vireo::MakeVireoNetwork();
    networks.lumina = lumina::CreateLuminaNetwork();  // LUMINA
    return networks;
}

std::string NetworkNames(const broker::AdNetworks& networks) {
    std::string names;
    // The separator goes in only once a name is there, so Kestrel and Vireo alone give "kestrel,
    // vireo", and a set with nothing in it ends as "none".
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
