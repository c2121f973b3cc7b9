#pragma once
// The in-app browser's web-view delegate: the message bridge
// (KADWebViewDelegate), the landing page's navigation counts and timings,
// and the browser's toolbar kept in step with each load. Holds the browser
// weakly (the browser owns it). Main thread only.

#include <memory>

#include "ads/kestrel/KADWebViewDelegate.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

class KADBrowserController;

class KADBrowserWebViewDelegate : public KADWebViewDelegate {
public:
    explicit KADBrowserWebViewDelegate(std::weak_ptr<KADBrowserController> browser) : browser_(std::move(browser)) {}
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

private:
    void refresh();
    std::weak_ptr<KADBrowserController> browser_;
};

}  // namespace ads::kestrel
