#include "ads/kestrel/KADBannerWebViewDelegate.h"

#include "ads/kestrel/KADObjectPrivate.h"

namespace ads::kestrel {

bool KADBannerWebViewDelegate::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                          const platform::net::URLRequest& request,
                                                          platform::web::WebViewNavigationType navigationType) {
    return core_.adWebViewShouldStartLoad(webView, request, navigationType);
}

void KADBannerWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    KADWebViewDelegate::webViewDidFinishLoad(webView);
    core_.adWebViewDidFinishLoad();
}

void KADBannerWebViewDelegate::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    KADWebViewDelegate::didFailLoadWithError(webView, error);
    core_.adWebViewDidFail(error);
}

}  // namespace ads::kestrel
