/*
 * Turns the mediation layer's two requests for a Meridian view into calls of MMAdView's factories,
 * keeping no state and passing on their result, a null interstitial or a thrown
 * std::invalid_argument included.
 */
#include "ads/meridian/MeridianNetworkAdapter.h"

#include "ads/meridian/MMAdView.h"

namespace ads::meridian {

std::shared_ptr<broker::MeridianAdView> MeridianNetworkAdapter::adWithFrame(
    const platform::ui::Rect& frame, broker::MeridianAdType type, const std::string& apid,
    std::weak_ptr<broker::MeridianAdDelegate> delegate, bool loadAd, bool startTimer) {
    // MMAdView takes the type as a plain int, so the enumerators must keep the values its table
    // uses.
    return MMAdView::adWithFrame(frame, static_cast<int>(type), apid, std::move(delegate), loadAd, startTimer);
}

std::shared_ptr<broker::MeridianAdView> MeridianNetworkAdapter::interstitialWithType(
    broker::MeridianAdType type, const std::string& apid, std::weak_ptr<broker::MeridianAdDelegate> delegate,
    bool loadAd) {
    return MMAdView::interstitialWithType(static_cast<int>(type), apid, std::move(delegate), loadAd);
}

}  // namespace ads::meridian
