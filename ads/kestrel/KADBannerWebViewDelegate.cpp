#include "ads/kestrel/KADBannerWebViewDelegate.h"

#include "ads/kestrel/KADObjectPrivate.h"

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
    if (auto core = core_.lock()) core->adWebViewDidFail(error);
}

}  // namespace ads::kestrel
