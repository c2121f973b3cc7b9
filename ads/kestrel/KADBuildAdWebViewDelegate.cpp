#include "ads/kestrel/KADBuildAdWebViewDelegate.h"

#include <string>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADObjectPrivate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace ads::kestrel {

void KADBuildAdWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    KADWebViewDelegate::webViewDidFinishLoad(webView);
    if (auto core = core_.lock()) core->buildAdWebViewDidFinishLoad();
}

void KADBuildAdWebViewDelegate::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    KADWebViewDelegate::didFailLoadWithError(webView, error);
    // Only the unload ends the build here: a refused navigation (the
    // script's own "kmsg" answer) also reaches this delegate as a failure.
    if (error.domain != platform::web::kWebKitErrorDomain ||
        error.code != platform::web::kWebKitErrorPageScriptsTooBusy)
        return;
    auto core = core_.lock();
    if (!core || core->buildAdWebView_.get() != &webView) return;
    // Acted on one turn later: the build web view is still telling its
    // delegate. Aimed at the core, so that cancelPendingActions drops it.
    std::weak_ptr<KADObjectPrivate> weakCore = core;
    std::weak_ptr<platform::web::WebView> weakView = core->buildAdWebView_;
    platform::RunLoop::main().performAfterDelay(core.get(), "buildPageUnloaded", {}, 0, [weakCore, weakView] {
        auto self = weakCore.lock();
        auto view = weakView.lock();
        if (!self || !view || self->buildAdWebView_ != view) return;
        if (self->state_ != KADObjectPrivate::kStateBuildingAdURL) return;
        platform::Log(std::string(kKADLogPrefix) +
                      "The core script used too much of the main thread and was stopped; it will be fetched again.");
        self->resetBuildAdWebView();
        // A script that spins would do so at every request until it expires.
        self->forgetCoreScript();
        self->changeState(KADObjectPrivate::kStateFailed);
        self->reportError(kKADErrorNetworkError);
    });
}

}  // namespace ads::kestrel
