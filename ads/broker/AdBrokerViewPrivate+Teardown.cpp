// The end of the ad view: the networks' objects, the ads, the views, the
// pixel firer, the rotation lock an ad held, and the running request, which
// is cancelled so that its answer reaches nobody.

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

namespace broker {

void AdBrokerViewPrivate::takeDownScreensOnRelease() {
    const bool interstitialUp = s_.displayingInterstitial;
    const auto& browser = s_.adbrokerFullScreenViewController;
    // A browser still closing has not told its close yet either.
    const bool fullScreenUp =
        interstitialUp || s_.inFullScreenMode || s_.viewingVideo || (browser && browser->isUp());
    // Each screen's own end would reach a slot that is gone: they go quietly.
    if (s_.adbrokerFullScreenViewController) s_.adbrokerFullScreenViewController->minimize();
    if (auto controller = std::exchange(s_.meridianInterstitialController, nullptr))
        if (auto* presenter = controller->presentingViewController()) presenter->dismissModalViewControllerAnimated(false);
    if (auto player = s_.videoPlayerController.lock(); player && player->isInPresentation())
        if (auto* presenter = player->presentingViewController()) presenter->dismissModalViewControllerAnimated(false);
    if (const auto& custom = s_.adBrokerCustomAdView; custom && custom->isDisplayingInterstitial()) custom->closeInterstitial();
    if (auto movie = std::exchange(s_.adBrokerMovieView, nullptr)) movie->cancel();
    // Kestrel shows its interstitial itself and keeps that screen alive on
    // its own (with its count of screens up, which pauses every Kestrel
    // banner's refresh): detaching it would leave the screen over the
    // application with no slot to hear it close.
    if (s_.kestrelInterstitial) s_.kestrelInterstitial->dismiss();
    // A page expanded over the application leaves it with the slot, and
    // its collapse is told with the closes.
    bool pageCollapsed = false;
    if (const auto& page = s_.adBrokerMinimizedWebView; page && page->isExpanded()) {
        page->removeFromSuperview();
        page->setAdBrokerDelegate({});  // told below, on a later turn
        page->collapseAd();
        pageCollapsed = true;
    }
    if (!fullScreenUp && !pageCollapsed) return;
    if (fullScreenUp) {
        s_.videoHold.release();
        s_.inFullScreenMode.releaseAll();
        s_.displayingInterstitial = false;
    }
    // On a later turn: the application may be letting the slot go from inside a call.
    platform::RunLoop::main().post([delegate = s_.adBrokerDelegate, interstitialUp, fullScreenUp, pageCollapsed] {
        auto d = delegate.lock();
        if (!d) return;
        if (pageCollapsed) d->adDidCollapse();
        if (!fullScreenUp) return;
        if (interstitialUp) d->interstitialClosed();
        d->fullScreenWebViewClosed();
    });
}

AdBrokerViewPrivate::~AdBrokerViewPrivate() {
    takeDownScreensOnRelease();
    // Whatever the attempt under way started stops with the slot.
    if (auto attempt = std::exchange(s_.attempt, nullptr)) attempt->end();
    deallocAdNetworkSDKs();
    s_.currentAd.reset();
    s_.pendingAd.reset();
    s_.responseData = platform::Data();
    cleanupMinimizedWebView();
    cleanupFullScreenWebView();
    s_.imageViewAd.reset();
    releaseCustomAdView();
    releaseMovieView();
    s_.adbrokerFullScreenViewController.reset();
    s_.touchSensorView.reset();
    s_.pixelFirer.reset();
    cleanupPreviousAdState();
    s_.adBrokerDelegate.reset();
    // Every bound and watch stops with the slot (each holds it weakly as well).
    for (auto* timer : {&s_.getInterstitialAdTimeoutTimer, &s_.requestTimer, &s_.displayTimer, &s_.networkScreenWatch,
                        &s_.meridianInterstitialLoadTimer, &s_.handOffTimer, &s_.movieStartTimer})
        if (auto running = std::exchange(*timer, nullptr)) running->invalidate();
    s_.imageLoad.reset();  // stops the picture's transfer
    ++s_.requestNumber;
    if (auto connection = std::exchange(s_.currentConnection, nullptr)) connection->cancel();
}

}  // namespace broker
