#pragma once
// The ad networks the player links, as the mediation layer finds them: the
// program registers these for as long as it runs, so that a hand-off to
// Kestrel, Meridian, Vireo or Lumina reaches the real client. A network the
// build does not link stays empty (its hand-offs fail over to the next ad).

#include "ads/broker/AdNetworks.h"

namespace shell {

// A fresh adapter of every linked network. Main thread.
broker::AdNetworks LinkedAdNetworks();

// The names of the networks set in `networks`, in the mediation layer's
// order ("kestrel, meridian, vireo, lumina"), for the program's log.
std::string NetworkNames(const broker::AdNetworks& networks);

}  // namespace shell
