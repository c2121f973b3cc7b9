#pragma once
// The public Kestrel ad objects the mediation layer drives: a banner view
// and an interstitial, each over one private core (KADObjectPrivate) that
// does the work, reporting through KADBannerViewDelegate or
// KADInterstitialDelegate (KADDelegateManager.h). Main thread only.

#include <memory>
#include <string>

#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "ads/kestrel/KADRequest.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ads::kestrel {

class KADInterstitialAppController;

class KADBannerView : public platform::ui::View {
public:
    // Make with std::make_shared, then call commonInitializer() (create() does both).
    explicit KADBannerView(const platform::ui::Rect& frame);
    static std::shared_ptr<KADBannerView> create(const platform::ui::Rect& frame);
    ~KADBannerView() override;
    void commonInitializer();

    const std::string& adUnitID() const { return private_->adUnitID(); }
    void setAdUnitID(std::string id) { private_->setAdUnitID(std::move(id)); }
    std::shared_ptr<platform::ui::ViewController> rootViewController() const { return private_->rootViewController(); }
    void setRootViewController(const std::shared_ptr<platform::ui::ViewController>& vc) {
        private_->setRootViewController(vc);
    }
    void setDelegate(std::weak_ptr<KADBannerViewDelegate> delegate);
    const std::shared_ptr<platform::web::WebView>& webView() const { return private_->webView(); }
    // False when refused without a report (see KADObjectPrivate::loadRequest).
    bool loadRequest(const KADRequest* request);

    KADObjectPrivate& core() const { return *private_; }

private:
    std::shared_ptr<KADObjectPrivate> private_;
};

class KADInterstitial : public std::enable_shared_from_this<KADInterstitial> {
public:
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
    void presentFromRootViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
    // The app-open use: shows `image` in the window while the ad loads.
    void loadAndDisplayRequest(const KADRequest* request, platform::ui::Window& window,
                               std::shared_ptr<platform::ui::Image> initialImage);

    KADObjectPrivate& core() const { return *private_; }

private:
    KADInterstitial();
    void settingsChanged(const platform::Value& userInfo);
    std::shared_ptr<KADObjectPrivate> private_;
    bool presented_ = false;
};

}  // namespace ads::kestrel
