/*
 * Puts the Vireo facade behind the mediation layer's interfaces. Each ads() call builds a new Ads,
 * which owns one VIRAds and one DelegateBridge. Calls from the layer go straight down to the
 * facade; notices come back up through the bridge to the layer's delegate, and the delegate's bool
 * answer returns the same way.
 */
#include "ads/vireo/VireoNetwork.h"

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/VIRAds.h"

namespace vireo {

namespace {

// The facade's delegate: passes each notice to the mediation layer's
// delegate and answers whether it is implemented there, so the fall-backs
// to noVIRAd and playedVIRAd follow the layer's own choice.
class DelegateBridge : public VIRAdsDelegate {
public:
    void setTarget(std::weak_ptr<broker::VireoAdsDelegate> target) { target_ = std::move(target); }

    bool noPreApp() override { return send(&broker::VireoAdsDelegate::noPreApp); }
    bool noInApp() override { return send(&broker::VireoAdsDelegate::noInApp); }
    bool playedPreApp() override { return send(&broker::VireoAdsDelegate::playedPreApp); }
    bool playedInApp() override { return send(&broker::VireoAdsDelegate::playedInApp); }
    bool bannerTapEnded() override { return send(&broker::VireoAdsDelegate::bannerTapEnded); }
    bool bannerTapStarted() override { return send(&broker::VireoAdsDelegate::bannerTapStarted); }
    bool noBanner() override { return send(&broker::VireoAdsDelegate::noBanner); }
    bool displayedBanner() override { return send(&broker::VireoAdsDelegate::displayedBanner); }
    bool noVIRAd() override { return send(&broker::VireoAdsDelegate::noVIRAd); }
    bool playedVIRAd() override { return send(&broker::VireoAdsDelegate::playedVIRAd); }

private:
    // Holds the target for the length of the call, so it cannot be freed in the middle of its own
    // notice. With no target left the answer is false, the same as a notice the layer does not
    // take.
    bool send(bool (broker::VireoAdsDelegate::*notice)()) {
        auto target = target_.lock();
        return target && ((*target).*notice)();
    }
    std::weak_ptr<broker::VireoAdsDelegate> target_;
};

class Ads : public broker::VireoAds {
public:
    Ads() : bridge_(std::make_shared<DelegateBridge>()) {}

    // An empty or expired delegate takes the bridge off the facade altogether. The test is made
    // once, here: a delegate freed later leaves the bridge attached, and send then answers false.
    void setDelegate(std::weak_ptr<broker::VireoAdsDelegate> delegate) override {
        bridge_->setTarget(delegate);
        if (delegate.expired()) {
            ads_.setDelegate({});
        } else {
            ads_.setDelegate(bridge_);
        }
    }
    void openWithAppKey(const std::string& appKey, bool useLocation, const platform::ui::Rect& frame,
                        bool startWithBanners, bool startWithPreApp) override {
        ads_.openWithAppKey(appKey, useLocation, frame, startWithBanners, startWithPreApp);
    }
    std::shared_ptr<platform::ui::View> adObject() override { return ads_.adObject(); }
    bool isPreAppAvailable() override { return ads_.isPreAppAvailable(); }
    bool isInAppAvailable() override { return ads_.isInAppAvailable(); }
    void rotateBanner() override { ads_.rotateBanner(); }
    void playPreApp() override { ads_.playPreApp(); }
    void playInApp() override { ads_.playInApp(); }
    void close() override { ads_.close(); }

private:
    // Declared before ads_, so it is destroyed after it. A new delegate changes the bridge's
    // target, not the bridge.
    std::shared_ptr<DelegateBridge> bridge_;
    VIRAds ads_;
};

class Network : public broker::VireoNetwork {
public:
    std::shared_ptr<broker::VireoAds> ads() override { return std::make_shared<Ads>(); }
};

}  // namespace

std::shared_ptr<broker::VireoNetwork> MakeVireoNetwork() { return std::make_shared<Network>(); }

}  // namespace vireo
