/*
 * Covers the window while an interstitial loads and takes the cover away once the wait or the ad's
 * own screen is over. create() puts up the cover and starts the timer; after that an arrival, a
 * failure or the time-out decides what happens. An ad that is presented leaves the cover in place
 * beneath it until its dismissal is announced. Every ending detaches the controller from the
 * delegate manager first and then calls restoreWindowAndRelease(), which undoes the cover once and
 * lets the controller go.
 */
#include "ads/kestrel/KADInterstitialAppController.h"

#include "ads/kestrel/KADBannerView.h"
#include "ads/kestrel/KADInterstitial.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {

// The caller still has to register the result as the SDK interstitial delegate before loading;
// until then only the timer can end the wait.
std::shared_ptr<KADInterstitialAppController> KADInterstitialAppController::create(
    platform::ui::Window& window, std::shared_ptr<platform::ui::Image> image, int timeout,
    std::shared_ptr<KADInterstitial> interstitial) {
    std::shared_ptr<KADInterstitialAppController> c(new KADInterstitialAppController);
    c->interstitial_ = std::move(interstitial);
    c->statusBar_ = KADHoldStatusBar();
    // The timer gets a weak pointer, so a pending time-out does not by itself keep the controller
    // alive.
    std::weak_ptr<KADInterstitialAppController> weak = c;
    c->timeout_ = platform::Timer::scheduled(timeout, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timeout();
    });
    // The cover: over everything the window holds now, opaque, and taking
    // the touches meant for what lies under it.
    const auto frame = window.frame();
    // The origin is 0, 0 and not the window's own, because a subview is placed in the window's
    // coordinates.
    auto cover = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, frame.size.width, frame.size.height});
    cover->setBackgroundColor(window.backgroundColor().value_or(platform::ui::Color::blackColor()));
    cover->setOpaque(true);
    cover->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleHeight);
    c->setView(std::move(cover));
    window.addSubview(c->view());
    c->imageView_ = std::make_shared<platform::ui::ImageView>(std::move(image));
    c->view()->addSubview(c->imageView_);
    // A deliberate cycle: the controller owns itself, and through interstitial_ the ad as well,
    // until restoreWindowAndRelease() breaks it.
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
    // Stopped before presenting, so the time-out cannot end the controller while the ad is on
    // screen.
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
    // Only a no-fill is counted; other errors go through the same clean-up without touching the
    // statistics.
    if (error.code == kKADErrorNoFill) KADStatistics::sharedStatistics().setAppOpenInterstitialNoFill();
    removeSelfAsDelegate();
    restoreWindowAndRelease();
}

void KADInterstitialAppController::timeout() {
    // The timer does not repeat and has just fired, so it is dropped without being invalidated.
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
    // keepAlive_ doubles as the "still running" mark: a second ending finds it null and does
    // nothing, so the hold and the views are given back once.
    if (!keepAlive_) return;
    statusBar_.release();
    if (imageView_) imageView_->removeFromSuperview();
    if (view()) view()->removeFromSuperview();
    // Let go after the current notice has been delivered.
    auto kept = std::move(keepAlive_);
    // The block carries its own reference, so the members stay valid for callers still on the
    // stack until the run loop comes round.
    platform::RunLoop::main().post([kept]() mutable { kept.reset(); });
}

}  // namespace ads::kestrel
