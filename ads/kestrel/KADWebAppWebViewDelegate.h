#pragma once
// The web-app canvas's web-view delegate: the message bridge
// (KADWebViewDelegate), the landing page's timings, the canvas's first
// load, and the page's "onshow" event, sent once when the canvas has
// appeared and its page has loaded, whichever comes last. Holds the canvas
// weakly (the canvas owns it). Main thread only.

#include <memory>

#include "ads/kestrel/KADWebViewDelegate.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

class KADWebAppViewController;

class KADWebAppWebViewDelegate : public KADWebViewDelegate {
public:
    explicit KADWebAppWebViewDelegate(std::weak_ptr<KADWebAppViewController> canvas) : canvas_(std::move(canvas)) {}
    void setPendingOnShow(bool pending);
    void postOnShowEvent();
    bool calledOnShow() const { return calledOnShow_; }

    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    // The canvas's page unloaded closes the canvas (nothing of it shows again).
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

private:
    std::weak_ptr<KADWebAppViewController> canvas_;
    bool pendingOnShow_ = false;
    bool calledOnShow_ = false;
};

}  // namespace ads::kestrel
