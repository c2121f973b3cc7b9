#pragma once
// The delegate of a banner's or interstitial's ad web view: the ad-page
// message bridge (KADWebViewDelegate), plus the end of the load cycle (the
// page has loaded, or failed) and the taps on a shown ad, which it hands to
// its core (KADObjectPrivate). Main thread only.

#include "ads/kestrel/KADWebViewDelegate.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

class KADObjectPrivate;

class KADBannerWebViewDelegate : public KADWebViewDelegate {
public:
    explicit KADBannerWebViewDelegate(KADObjectPrivate& core) : core_(core) {}
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

private:
    KADObjectPrivate& core_;
};

}  // namespace ads::kestrel
