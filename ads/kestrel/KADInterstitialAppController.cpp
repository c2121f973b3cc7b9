#include "ads/kestrel/KADInterstitialAppController.h"

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {

std::shared_ptr<KADInterstitialAppController> KADInterstitialAppController::create(
    platform::ui::Window& window, std::shared_ptr<platform::ui::Image> image, int timeout,
    std::shared_ptr<KADInterstitial> interstitial) {
    std::shared_ptr<KADInterstitialAppController> c(new KADInterstitialAppController);
    c->interstitial_ = std::move(interstitial);
    c->window_ = window.weak_from_this();
    c->storedUserViews_ = window.subviews();
    for (const auto& v : c->storedUserViews_) v->removeFromSuperview();
    c->statusBar_ = KADHoldStatusBar();
    std::weak_ptr<KADInterstitialAppController> weak = c;
    c->timeout_ = platform::Timer::scheduled(timeout, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timeout();
    });
    const auto frame = window.frame();
    c->setView(std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, frame.size.width, frame.size.height}));
    window.addSubview(c->view());
    c->imageView_ = std::make_shared<platform::ui::ImageView>(std::move(image));
    c->view()->addSubview(c->imageView_);
    c->keepAlive_ = c;
    return c;
}

KADInterstitialAppController::~KADInterstitialAppController() {
    stopTimer();
    if (imageView_) imageView_->removeFromSuperview();
}

void KADInterstitialAppController::stopTimer() {
    if (timeout_) timeout_->invalidate();
    timeout_.reset();
}

void KADInterstitialAppController::interstitialDidReceiveAd(KADInterstitial& ad) {
    stopTimer();
    if (ad.presentFromRootViewController(shared_from_this())) return;
    // Not on screen: the window gets its views back now, as no dismissal
    // will ever come to give them.
    removeSelfAsDelegate();
    restoreWindowAndRelease();
}

void KADInterstitialAppController::interstitialDidFailToReceiveAdWithError(KADInterstitial&,
                                                                           const platform::Error& error) {
    stopTimer();
    if (error.code == kKADErrorNoFill) KADStatistics::sharedStatistics().setAppOpenInterstitialNoFill();
    removeSelfAsDelegate();
    restoreWindowAndRelease();
}

void KADInterstitialAppController::timeout() {
    timeout_.reset();
    KADStatistics::sharedStatistics().setAppOpenInterstitialTimeOut();
    platform::Log(std::string(kKADLogPrefix) + "Interstitial request timed out.");
    removeSelfAsDelegate();
    restoreWindowAndRelease();
}

void KADInterstitialAppController::interstitialWillDismissScreen(KADInterstitial&) {
    removeSelfAsDelegate();
    restoreWindowAndRelease();
}

void KADInterstitialAppController::removeSelfAsDelegate() {
    if (interstitial_) interstitial_->core().delegateManager()->setSdkInterstitialDelegate({});
}

void KADInterstitialAppController::restoreWindowAndRelease() {
    if (!keepAlive_) return;
    statusBar_.release();
    if (imageView_) imageView_->removeFromSuperview();
    if (view()) view()->removeFromSuperview();
    if (auto window = window_.lock()) {
        for (const auto& v : storedUserViews_) window->addSubview(v);
    }
    storedUserViews_.clear();
    // Let go after the current notice has been delivered.
    auto kept = std::move(keepAlive_);
    platform::RunLoop::main().post([kept]() mutable { kept.reset(); });
}

}  // namespace ads::kestrel
