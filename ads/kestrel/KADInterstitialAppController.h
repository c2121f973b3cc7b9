#pragma once
// Shows an interstitial at launch: while the ad loads, a view of its own
// covers the window with a still image and the status bar is hidden; the ad
// is presented when it arrives, and when it is dismissed, fails or takes too
// long the cover goes. The window's other views are never moved: whatever
// their owners add or take away meanwhile (another ad's page) stays as they
// left it. The controller keeps itself alive until then.

#include <memory>

#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADHolds.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ads::kestrel {

class KADInterstitialAppController : public platform::ui::ViewController, public KADInterstitialDelegate {
public:
    // `timeout` in whole seconds.
    static std::shared_ptr<KADInterstitialAppController> create(platform::ui::Window& window,
                                                                std::shared_ptr<platform::ui::Image> image, int timeout,
                                                                std::shared_ptr<KADInterstitial> interstitial);
    ~KADInterstitialAppController() override;

    void interstitialDidReceiveAd(KADInterstitial& ad) override;
    void interstitialDidFailToReceiveAdWithError(KADInterstitial& ad, const platform::Error& error) override;
    void interstitialWillDismissScreen(KADInterstitial& ad) override;
    void timeout();
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation o) override {
        return o == platform::ui::InterfaceOrientation::Portrait;
    }
    bool isWaiting() const { return keepAlive_ != nullptr; }

private:
    KADInterstitialAppController() = default;
    void stopTimer();
    void removeSelfAsDelegate();
    void restoreWindowAndRelease();

    std::shared_ptr<KADInterstitial> interstitial_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::Timer> timeout_;
    // The status bar hidden while it waits: one hold among every full
    // screen's, so the ad's own screen (or another slot's) closing in
    // whichever order puts it back as it was once the last has gone.
    KADHold statusBar_;
    std::shared_ptr<platform::ui::ViewController> keepAlive_;
};

}  // namespace ads::kestrel
