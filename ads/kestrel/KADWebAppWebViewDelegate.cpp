/*
 * Times the canvas page's loading and tells the page once that it is showing. "onshow" needs both
 * an appearance and a finished first load, in either order: setPendingOnShow() posts it if the
 * load came first, webViewDidFinishLoad() if the appearance did. The canvas is held weakly and
 * locked at each use, since it owns this delegate.
 */
#include "ads/kestrel/KADWebAppWebViewDelegate.h"

#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADRequest.h"
#include "ads/kestrel/KADStatistics.h"
#include "ads/kestrel/KADWebAppViewController.h"

namespace ads::kestrel {

namespace {

void StartLandingPageTiming() {
    auto& stats = KADStatistics::sharedStatistics();
    // A further load start while this timing exists must not restart it.
    if (!stats.timingNamed("plpl")) stats.startTimingNamed("plpl");
}

void LandingPageLoaded() {
    auto& stats = KADStatistics::sharedStatistics();
    // Only the first finish switches timings; "plpd" then runs until
    // KADViewController::viewDidDisappear() ends it.
    if (!stats.timingNamed("plpd")) {
        stats.endTimingNamed("plpl");
        stats.startTimingNamed("plpd");
    }
}
}  // namespace

void KADWebAppWebViewDelegate::setPendingOnShow(bool pending) {
    pendingOnShow_ = pending;
    auto canvas = canvas_.lock();
    // A page asked for starts loading on a later turn: until its first load
    // has finished the page is still to come, and hears "onshow" then.
    if (canvas && canvas->webView_ && canvas->loaded_ && !canvas->webView_->isLoading()) postOnShowEvent();
}

void KADWebAppWebViewDelegate::postOnShowEvent() {
    if (!pendingOnShow_ || calledOnShow_) return;
    auto canvas = canvas_.lock();
    // Returns with the flags untouched, so nothing is marked as sent that was not.
    if (!canvas || !canvas->webView_) return;
    platform::Dictionary info{{"version", KADRequest::sdkVersion()}};
    const std::string& submodel = KADIdentifierUtilities::sharedInstance().deviceSubmodel();
    if (!submodel.empty()) info["device"] = submodel;
    KADNotificationCenter::postJSNotification("onshow", platform::Value(std::move(info)), *canvas->webView_);
    pendingOnShow_ = false;
    calledOnShow_ = true;
}

void KADWebAppWebViewDelegate::webViewDidStartLoad(platform::web::WebView& webView) {
    StartLandingPageTiming();
    KADWebViewDelegate::webViewDidStartLoad(webView);
}

void KADWebAppWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    LandingPageLoaded();
    KADWebViewDelegate::webViewDidFinishLoad(webView);
    // Comes before postOnShowEvent(), so that loaded_ is already set when the page hears "onshow".
    if (auto canvas = canvas_.lock(); canvas && !canvas->loaded_) canvas->firstLoadFinished();
    postOnShowEvent();
}

void KADWebAppWebViewDelegate::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    KADWebViewDelegate::didFailLoadWithError(webView, error);
    auto canvas = canvas_.lock();
    // Only this canvas's own page being unloaded closes the screen; other load errors go no
    // further than the base class.
    if (canvas && &webView == canvas->webView_.get() && KADViewController::isPageUnloadedError(error))
        canvas->pageUnloaded();
}

}  // namespace ads::kestrel
