#pragma once
// The delegate of the hidden web view in which a core runs the core script
// to build its ad address: the ad-page message bridge (KADWebViewDelegate),
// plus a look at the page once it has loaded, since a core script that did
// not run (cut short, or not a script at all) has defined no
// "KADS_buildAdURL" and will never answer, and the end of a page the web
// view unloaded for using too much of the main thread (nothing of it runs
// again, so it will never answer either). Holds its core weakly: the core
// owns it, and the web view may still tell it something while the core goes.
// Main thread only.

#include <memory>

#include "ads/kestrel/KADWebViewDelegate.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

class KADObjectPrivate;

class KADBuildAdWebViewDelegate : public KADWebViewDelegate {
public:
    explicit KADBuildAdWebViewDelegate(std::weak_ptr<KADObjectPrivate> core) : core_(std::move(core)) {}
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

private:
    std::weak_ptr<KADObjectPrivate> core_;
};

}  // namespace ads::kestrel
