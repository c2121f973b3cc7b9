#include "ads/kestrel/KADBannerWebViewDelegate.h"

#include <string>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace ads::kestrel {

bool KADBannerWebViewDelegate::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                          const platform::net::URLRequest& request,
                                                          platform::web::WebViewNavigationType navigationType) {
    auto core = core_.lock();
    if (!core) return false;
    return core->adWebViewShouldStartLoad(webView, request, navigationType);
}

void KADBannerWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    KADWebViewDelegate::webViewDidFinishLoad(webView);
    if (auto core = core_.lock()) core->adWebViewDidFinishLoad();
}

void KADBannerWebViewDelegate::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    KADWebViewDelegate::didFailLoadWithError(webView, error);
    auto core = core_.lock();
    if (!core) return;
    // While loading, the unload is the end of the load, a failure like any
    // other; after the finish it comes on its own.
    if (core->state() == KADObjectPrivate::kStateShown && &webView == core->webView_.get() &&
        error.domain == platform::web::kWebKitErrorDomain &&
        error.code == platform::web::kWebKitErrorPageScriptsTooBusy) {
        shownPageUnloaded(*core);
        return;
    }
    core->adWebViewDidFail(error);
}

void KADBannerWebViewDelegate::shownPageUnloaded(KADObjectPrivate& core) {
    platform::Log(std::string(kKADLogPrefix) + "The shown ad used too much of the main thread and was unloaded.");
    // Its attempt was reported already; what is left is a blank view: not
    // shown (an interstitial is no longer ready), and an impression still
    // waiting for the banner to be seen is not counted.
    core.changeState(KADObjectPrivate::kStateFailed);
    core.impressionDue_ = false;
    core.webView_->setHidden(true);
    if (core.isInterstitial()) return;
    // A banner asks for its next ad now rather than stay blank until its
    // refresh, unless a lost page made it ask within a refresh interval.
    // An interval: on the clock that never goes back, so that a wall clock
    // set back does not hold the banner blank for the time it went back.
    const double now = platform::Clock::monotonic();
    if (lastAskedAgain_ && now - *lastAskedAgain_ < KADObjectPrivate::kMinimumRefreshSeconds) {
        core.scheduleReloadTimer(KADObjectPrivate::kMinimumRefreshSeconds);
        return;
    }
    lastAskedAgain_ = now;
    core.resetReloadTimer();
    // On a later turn: the web view is still telling its delegate. Aimed at
    // the core, so that cancelPendingActions drops it.
    std::weak_ptr<KADObjectPrivate> weakCore = core.weak_from_this();
    platform::RunLoop::main().performAfterDelay(&core, "askAgainForLostAd", {}, 0, [weakCore] {
        auto self = weakCore.lock();
        if (!self || self->state() != KADObjectPrivate::kStateFailed || self->hasReloadTimer()) return;
        self->reloadCurrentRequest();
    });
}

}  // namespace ads::kestrel
