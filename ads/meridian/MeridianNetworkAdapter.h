#pragma once
// The Meridian network as the mediation layer sees it: the application
// registers one of these (broker::AdNetworkRegistry) and the mediation layer
// makes its Meridian views through it.

#include <memory>

#include "ads/broker/AdNetworkAdapter.h"

namespace ads::meridian {

class MeridianNetworkAdapter : public broker::MeridianNetwork {
public:
    std::shared_ptr<broker::MeridianAdView> adWithFrame(const platform::ui::Rect& frame, broker::MeridianAdType type,
                                                        const std::string& apid,
                                                        std::weak_ptr<broker::MeridianAdDelegate> delegate, bool loadAd,
                                                        bool startTimer) override;
    std::shared_ptr<broker::MeridianAdView> interstitialWithType(broker::MeridianAdType type, const std::string& apid,
                                                                 std::weak_ptr<broker::MeridianAdDelegate> delegate,
                                                                 bool loadAd) override;
};

}  // namespace ads::meridian
