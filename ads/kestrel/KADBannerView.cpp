/*
 * Puts a thin view over a shared core, which does the loading and reporting. Setup has two steps:
 * the object must exist before commonInitializer can hand it to the core. Later calls such as
 * setDelegate and loadRequest use the core unchecked, so they must come after that step.
 */
#include "ads/kestrel/KADBannerView.h"

#include "ads/kestrel/KADConstants.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Color.h"

namespace ads::kestrel {

KADBannerView::KADBannerView(const platform::ui::Rect& frame) : View(frame) {}

std::shared_ptr<KADBannerView> KADBannerView::create(const platform::ui::Rect& frame) {
    auto view = std::make_shared<KADBannerView>(frame);
    view->commonInitializer();
    return view;
}

void KADBannerView::commonInitializer() {
    setBackgroundColor(platform::ui::Color::clearColor());
    private_ = KADObjectPrivate::initWithView(*this);
}

KADBannerView::~KADBannerView() {
    // The core is shared and may outlast the view, so its delayed work is dropped here.
    if (private_) private_->cancelPendingActions();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void KADBannerView::setDelegate(std::weak_ptr<KADBannerViewDelegate> delegate) {
    private_->delegateManager()->setBannerDelegate(std::move(delegate));
    // Held weakly: the manager outlives the banner when a canvas or browser
    // the banner opened is still up.
    private_->delegateManager()->setAdView(
        std::static_pointer_cast<KADBannerView>(weak_from_this().lock()));
}

void KADBannerView::didMoveToWindow() {
    View::didMoveToWindow();
    if (private_) private_->bannerVisibilityChanged();
}

void KADBannerView::setHidden(bool hidden) {
    // The base class goes first, so the core is told after the change. This can run before
    // commonInitializer, hence the null check.
    View::setHidden(hidden);
    if (private_) private_->bannerVisibilityChanged();
}

bool KADBannerView::loadRequest(const KADRequest* request) {
    if (!rootViewController()) {
        platform::Log(std::string(kKADLogPrefix) +
                      "Must set the rootViewController property of KADBannerView before calling loadRequest:");
        auto manager = private_->delegateManager();
        manager->didFailToReceiveAdWithError(KADRequestError::errorWithCode(kKADErrorInvalidRequest, request));
        // True means the outcome was reported, not that a load began: the delegate has just been
        // told of the failure.
        return true;
    }
    return private_->loadRequest(request);
}

}  // namespace ads::kestrel
