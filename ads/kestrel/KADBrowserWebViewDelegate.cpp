/*
 * Each callback also runs its KADWebViewDelegate counterpart, and the three load callbacks then
 * refresh the browser's toolbar. Two named timings in the shared statistics form a chain: "plpl"
 * begins at a load start, and a finish ends it and begins "plpd".
 */
#include "ads/kestrel/KADBrowserWebViewDelegate.h"

#include "ads/kestrel/KADBrowserController.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Text.h"

namespace ads::kestrel {

bool KADBrowserWebViewDelegate::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                           const platform::net::URLRequest& request,
                                                           platform::web::WebViewNavigationType navigationType) {
    using T = platform::web::WebViewNavigationType;
    if (navigationType == T::LinkClicked || navigationType == T::FormSubmitted) {
        // Lower-cased so that "HTTPS" matches too; a scheme such as "tel" raises neither count.
        // Counting comes before the inherited decision, so a navigation refused there is still
        // counted.
        const std::string scheme = platform::ToLower(request.url().scheme());
        if (scheme == "http") KADStatistics::sharedStatistics().incrementPageNavigationCount();
        if (scheme == "https") KADStatistics::sharedStatistics().incrementSSLPageNavigationCount();
    }
    return KADWebViewDelegate::shouldStartLoadWithRequest(webView, request, navigationType);
}

void KADBrowserWebViewDelegate::webViewDidStartLoad(platform::web::WebView& webView) {
    auto& stats = KADStatistics::sharedStatistics();
    // A further start that finds "plpl" leaves it running from its earlier beginning.
    if (!stats.timingNamed("plpl")) stats.startTimingNamed("plpl");
    KADWebViewDelegate::webViewDidStartLoad(webView);
    refresh();
}

void KADBrowserWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    auto& stats = KADStatistics::sharedStatistics();
    // Once "plpd" exists, later finishes touch neither timing.
    if (!stats.timingNamed("plpd")) {
        stats.endTimingNamed("plpl");
        stats.startTimingNamed("plpd");
    }
    KADWebViewDelegate::webViewDidFinishLoad(webView);
    refresh();
}

void KADBrowserWebViewDelegate::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    KADWebViewDelegate::didFailLoadWithError(webView, error);
    refresh();
    // Any other failure leaves the page as the web view shows it; an
    // unloaded page shows nothing and runs nothing again: the browser closes.
    auto browser = browser_.lock();
    // The local strong reference keeps the browser alive through pageUnloaded(), and a failure
    // from another web view never closes it.
    if (browser && &webView == browser->webView().get() && KADViewController::isPageUnloadedError(error))
        browser->pageUnloaded();
}

void KADBrowserWebViewDelegate::refresh() {
    if (auto browser = browser_.lock()) browser->refreshToolbar();
}

}  // namespace ads::kestrel
