/*
 * Keeps one replaceable set of functions through which callers reach the JavaScript bridge. By
 * default each function forwards to the shared LuminaJSBridge; SetBridgeLink swaps in another set
 * and UseSharedBridge puts the default back.
 */
#include "ads/lumina/MMBridgeLink.h"

#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMModalAdViewController.h"

namespace lumina {

namespace {

// Looked up at each call, so building the link does not itself touch the shared bridge.
LuminaJSBridge& Bridge() { return LuminaJSBridge::sharedInstance(); }

MMBridgeLink SharedBridgeLink() {
    MMBridgeLink link;
    link.processMMBridgeMethod = [](const std::string& method, platform::web::WebView& webView,
                                    const MMBridgeLink::Arguments& args, const std::string& basePath) {
        Bridge().processMMBridgeMethod(method, webView, args, basePath);
    };
    link.alternateURL = [] { return Bridge().alternateURL(); };
    link.clearAlternateURL = [] { Bridge().clearAlternateURL(); };
    link.webViewDidStartLoad = [](platform::web::WebView& webView) { Bridge().webViewDidStartLoad(webView); };
    link.webViewDidFinishLoad = [](platform::web::WebView& webView) { Bridge().webViewDidFinishLoad(webView); };
    link.shouldStartLoadWithRequest = [](platform::web::WebView& webView, const platform::net::URLRequest& request,
                                         unsigned navigationType, LuminaAdView* adView, const std::string& basePath) {
        return Bridge().webViewShouldStartLoadWithRequest(
            webView, request, static_cast<platform::web::WebViewNavigationType>(navigationType), adView, basePath);
    };
    link.getOrientation = [](platform::web::WebView& webView, int angle) { Bridge().getOrientation(webView, angle); };
    link.expansionPhase = [](LuminaAdViewController& controller, ExpansionPhase phase) {
        platform::web::WebView* page = controller.getWebView();
        // A controller without a web view has no page to tell, so the phase is dropped.
        if (!page) return;
        switch (phase) {
            case ExpansionPhase::WillExpand: Bridge().setOnExpandStart(*page); break;
            case ExpansionPhase::DidExpand: Bridge().setOnExpandComplete(*page); break;
            case ExpansionPhase::WillCollapse: Bridge().setOnCollapseStart(*page); break;
            case ExpansionPhase::DidCollapse: Bridge().setOnCollapseComplete(*page); break;
        }
    };
    link.takeDelegate = [](MMModalAdViewController& controller) {
        // The controller must already be owned by a shared_ptr, or shared_from_this() throws.
        Bridge().setDelegate(std::static_pointer_cast<MMModalAdViewController>(controller.shared_from_this()));
    };
    // Notes the delegate at the time of the call and returns a function that sets it again, so
    // call this before takeDelegate. The delegate is held weakly and may be gone by then.
    link.currentDelegateRestorer = [] {
        std::weak_ptr<MM_JSBridgeDelegate> before = Bridge().delegate();
        return std::function<void()>([before] { Bridge().setDelegate(before); });
    };
    return link;
}

// Built on first use. Later changes assign to this same object, so a reference from BridgeLink()
// sees the new functions.
MMBridgeLink& Current() {
    static MMBridgeLink link = SharedBridgeLink();
    return link;
}

}  // namespace

void SetBridgeLink(MMBridgeLink link) { Current() = std::move(link); }
void UseSharedBridge() { Current() = SharedBridgeLink(); }
const MMBridgeLink& BridgeLink() { return Current(); }

}  // namespace lumina
