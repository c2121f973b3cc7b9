#pragma once
// The public Kestrel banner the mediation layer drives: a view over one
// private core (KADObjectPrivate) that does the work, reporting through
// KADBannerViewDelegate (KADDelegateManager.h). The interstitial is
// KADInterstitial.h. Main thread only.

#include <memory>
#include <string>

#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "ads/kestrel/KADRequest.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace ads::kestrel {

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

    // Tell the core when the banner comes on or goes off screen.
    void didMoveToWindow() override;
    void setHidden(bool hidden) override;

private:
    std::shared_ptr<KADObjectPrivate> private_;
};

}  // namespace ads::kestrel
