#pragma once
// The delegate of a banner's or interstitial's ad web view: the ad-page
// message bridge (KADWebViewDelegate), plus the end of the load cycle (the
// page has loaded, or failed), the loss of a shown page (the web view
// unloads a page whose scripts use too much of the main thread: it shows
// nothing from then on) and the taps on a shown ad, which it hands to its
// core (KADObjectPrivate). Holds its core weakly: the core owns it, and the
// web view may still tell it something while the core goes. Main thread
// only.

#include <memory>
#include <optional>

#include "ads/kestrel/KADWebViewDelegate.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

class KADObjectPrivate;

class KADBannerWebViewDelegate : public KADWebViewDelegate {
public:
    explicit KADBannerWebViewDelegate(std::weak_ptr<KADObjectPrivate> core) : core_(std::move(core)) {}
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

private:
    // The shown ad's page is gone: the ad is no longer shown, counted or
    // ready, and a banner asks for the next one.
    void shownPageUnloaded(KADObjectPrivate& core);

    std::weak_ptr<KADObjectPrivate> core_;
    // When a lost page last made the banner ask again at once: a server
    // whose every ad is unloaded is asked no more often than a refresh.
    std::optional<double> lastAskedAgain_;
};

}  // namespace ads::kestrel
