#include "ads/lumina/LuminaNetworkAdapter.h"

#include "ads/lumina/LuminaAdManager.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "platform/foundation/RunLoop.h"

namespace lumina {

namespace {

// Keeps `object` alive until the next run-loop turn: the mediation layer may
// drop the view from inside a report, while the ad view's stack still runs in it.
void HoldUntilNextTurn(std::shared_ptr<platform::ui::View> object) {
    platform::RunLoop::main().post([object]() mutable { object.reset(); });
}

class NetworkView : public broker::LuminaView, public LuminaAdViewDelegate {
public:
    NetworkView() : adView_(std::make_shared<LuminaAdView>()) {
        adView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                     platform::ui::kAutoresizingFlexibleHeight);
    }
    ~NetworkView() override { adView_->setAdVC(nullptr); }
    std::string className() const override { return "LuminaNetworkView"; }

    // Called once the view is owned: the ad view joins it and hears this
    // view weakly (the ad view may outlive it, held by a page or a timer).
    void start() {
        adView_->setDelegate(std::static_pointer_cast<NetworkView>(shared_from_this()));
        addSubview(adView_);
        // A full-screen ad picked on the store thread is ready once it is
        // loaded (as one picked at once is when its prepare answers); a
        // banner tells its rendering itself, once its picture or page is up.
        std::weak_ptr<platform::ui::View> weak = weak_from_this();
        adView_->setPendingLoadAnswered([weak] {
            auto self = std::static_pointer_cast<NetworkView>(weak.lock());
            if (!self) return;
            const auto controller = self->adView_->adVC();
            const auto ad = controller ? controller->ad() : nullptr;
            if (ad && (ad->adSlotType == 5 || ad->adSlotType == 6 || ad->adSlotType == LuminaMovie480x320 ||
                       LuminaAdServer::isFullScreen(*ad))) {
                self->send(&broker::LuminaViewDelegate::adViewDidFinishRendering);
            }
        });
    }

    const std::shared_ptr<LuminaAdView>& adView() const { return adView_; }

    void setFrame(const platform::ui::Rect& frame) override {
        broker::LuminaView::setFrame(frame);
        adView_->setFrame({{0, 0}, frame.size});
    }

    void setDelegate(std::weak_ptr<broker::LuminaViewDelegate> delegate) override { delegate_ = std::move(delegate); }

    bool prepareWithSlotType(broker::LuminaSlotType type, const std::string& slotName,
                             const std::optional<std::vector<std::string>>& keywords,
                             const std::optional<std::vector<std::string>>& blockedKeywords, bool loadNow) override {
        return adView_->prepareWithSlotType(static_cast<int>(type), slotName, keywords.value_or(std::vector<std::string>{}),
                                            blockedKeywords.value_or(std::vector<std::string>{}), std::nullopt, loadNow);
    }
    bool prepareWithAdID(const std::string& slotName, const std::string& adID) override {
        return adView_->prepareWithadID(slotName, adID);
    }
    bool loadPending() const override { return adView_->loadPending(); }
    void setAdVC(std::shared_ptr<platform::ui::ViewController> controller) override {
        adView_->setAdVC(std::dynamic_pointer_cast<LuminaAdViewController>(controller));
    }
    void startUp() override { adView_->startUp(); }
    void shutDown() override { adView_->shutDown(); }
    void expandAd() override { adView_->expandAd(); }
    void dismissAd() override {
        const bool hadController = adView_->adVC() != nullptr;
        adView_->dismissAd();
        // Without a controller the ad view leaves; its holder goes with it.
        if (!hadController) {
            HoldUntilNextTurn(shared_from_this());
            removeFromSuperview();
        }
    }
    void displayInterstitial() override { adView_->displayInterstitial(); }

    // --- the ad view's reports, passed on ---
    bool adViewDidFinishRendering(LuminaAdView&) override { return send(&broker::LuminaViewDelegate::adViewDidFinishRendering); }
    bool adViewWillExpand(LuminaAdView&) override { return send(&broker::LuminaViewDelegate::adViewWillExpand); }
    bool adViewDidExpand(LuminaAdView&) override { return send(&broker::LuminaViewDelegate::adViewDidExpand); }
    bool adViewWillCollapse(LuminaAdView&) override { return send(&broker::LuminaViewDelegate::adViewWillCollapse); }
    bool adViewDidCollapse(LuminaAdView&) override { return send(&broker::LuminaViewDelegate::adViewDidCollapse); }
    bool adViewWillStartFullScreen(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewWillStartFullScreen);
    }
    bool adViewDidStartFullScreen(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewDidStartFullScreen);
    }
    bool adViewWillEndFullScreen(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewWillEndFullScreen);
    }
    bool adViewDidEndFullScreen(LuminaAdView&) override { return send(&broker::LuminaViewDelegate::adViewDidEndFullScreen); }
    bool adViewWillDisplayInterstitial(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewWillDisplayInterstitial);
    }
    bool adViewDidDisplayInterstitial(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewDidDisplayInterstitial);
    }
    bool adViewWillDismissInterstitial(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewWillDismissInterstitial);
    }
    bool adViewDidDismissInterstitial(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewDidDismissInterstitial);
    }
    bool adViewWillDisplayEmbeddedBrowser(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewWillDisplayEmbeddedBrowser);
    }
    bool adViewDidDisplayEmbeddedBrowser(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewDidDisplayEmbeddedBrowser);
    }
    bool adViewWillDismissEmbeddedBrowser(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewWillDismissEmbeddedBrowser);
    }
    bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewDidDismissEmbeddedBrowser);
    }
    bool adViewDidBecomeAvailable(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewDidBecomeAvailable);
    }
    bool adViewDetectedGestureEvent(LuminaAdView&, int gestureType) override {
        auto target = delegate_.lock();
        if (!target) return false;
        HoldUntilNextTurn(shared_from_this());
        // The answer (whether the gesture is ignored) is the host's own.
        return target->adViewDetectedGestureEvent(*this, gestureType).has_value();
    }
    bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) override {
        return send(&broker::LuminaViewDelegate::adViewNo3rdPartyAdForDisplay);
    }

private:
    bool send(bool (broker::LuminaViewDelegate::*notice)(broker::LuminaView&)) {
        auto target = delegate_.lock();
        if (!target) return false;
        HoldUntilNextTurn(shared_from_this());
        return ((*target).*notice)(*this);
    }

    std::shared_ptr<LuminaAdView> adView_;
    std::weak_ptr<broker::LuminaViewDelegate> delegate_;
};

class Network : public broker::LuminaNetwork {
public:
    void initializeWithAppID(const std::string& appID, const std::string& appVersion, bool locationTracking) override {
        LuminaAdManager::sharedInstance().initializeWithAppID(appID, appVersion, nullptr, locationTracking);
    }
    std::shared_ptr<broker::LuminaView> adView() override {
        auto view = std::make_shared<NetworkView>();
        view->start();
        return view;
    }
};

}  // namespace

std::shared_ptr<broker::LuminaNetwork> CreateLuminaNetwork() {
    // Click-throughs open in the embedded browser, expandable ads expand.
    MMModalAdViewController::installLinks();
    // The store thread reads the copy of the qualified ads now, so that the
    // first request (which starts the ad server, and may show an
    // interstitial at once) has it without waiting.
    LuminaAdServer::refreshPickSnapshot();
    return std::make_shared<Network>();
}

std::shared_ptr<LuminaAdView> AdViewOf(const broker::LuminaView& view) {
    if (const auto* ours = dynamic_cast<const NetworkView*>(&view)) return ours->adView();
    return nullptr;
}

}  // namespace lumina
