#pragma once
// The public Kestrel interstitial the mediation layer drives: loaded ahead,
// then presented once over the whole screen in a web-app canvas. One
// private core (KADObjectPrivate) does the work, reporting through
// KADInterstitialDelegate (KADDelegateManager.h). Main thread only.

#include <memory>
#include <string>

#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "ads/kestrel/KADRequest.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ads::kestrel {

class KADViewController;

class KADInterstitial : public std::enable_shared_from_this<KADInterstitial> {
public:
    // The longest an app-open interstitial holds the window (seconds),
    // whatever the ad server set.
    static constexpr float kMaximumApplicationTimeout = 60;
    static std::shared_ptr<KADInterstitial> create();
    ~KADInterstitial();
    KADInterstitial(const KADInterstitial&) = delete;
    KADInterstitial& operator=(const KADInterstitial&) = delete;

    const std::string& adUnitID() const { return private_->adUnitID(); }
    void setAdUnitID(std::string id) { private_->setAdUnitID(std::move(id)); }
    void setDelegate(std::weak_ptr<KADInterstitialDelegate> delegate);
    bool loadRequest(const KADRequest* request);
    // Loaded and not yet presented: an interstitial shows once.
    bool isReady() const;
    // True when the presentation was taken: then, and only then, the
    // delegates hear "will present", and the impression counts once the
    // screen is up. Not ready, no controller, or a presenter that refused
    // (it shows a screen already) leaves the ad ready and tells nothing.
    bool presentFromRootViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
    // Takes its screen down at once when one is up or coming up (whoever
    // showed it is going): the screen ends as any other way it goes, its
    // place among the screens up given back now. Nothing up: nothing.
    void dismissScreen();
    // The app-open use: shows `image` in the window while the ad loads.
    void loadAndDisplayRequest(const KADRequest* request, platform::ui::Window& window,
                               std::shared_ptr<platform::ui::Image> initialImage);

    KADObjectPrivate& core() const { return *private_; }

private:
    KADInterstitial();
    void settingsChanged(const platform::Value& userInfo);
    std::shared_ptr<KADObjectPrivate> private_;
    bool presented_ = false;
    // The screen it presented (it keeps itself alive while it is up).
    std::weak_ptr<KADViewController> screen_;
};

}  // namespace ads::kestrel
