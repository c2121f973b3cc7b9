#pragma once
// What the embedded browser and the expanded-ad controller ask of the
// JavaScript bridge, as one set of calls. By default every call goes to the
// shared LuminaJSBridge; a test may put calls of its own in their place
// (SetBridgeLink) to watch what a page would hear, and UseSharedBridge puts
// the shared bridge back. An empty call does what the bridge does with
// nothing to say: a bridge link is not run, no fallback URL is known, a page
// hears no replies.
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "ads/lumina/LuminaJSBridge.h"

namespace platform::net {
class URLRequest;
}
namespace platform::web {
class WebView;
}

namespace lumina {

class LuminaAdView;
class LuminaAdViewController;
class MMModalAdViewController;

// The moments of an expansion the page hears of.
enum class ExpansionPhase { WillExpand, DidExpand, WillCollapse, DidCollapse };

struct MMBridgeLink {
    using Arguments = std::optional<LuminaJSBridgeArguments>;

    // Runs one bridge command for the page in `webView`.
    std::function<void(const std::string& method, platform::web::WebView& webView, const Arguments& args,
                       const std::string& basePath)>
        processMMBridgeMethod;
    // The fallback URL the command "launchApp" remembered, and its clearing.
    std::function<std::optional<std::string>()> alternateURL;
    std::function<void()> clearAlternateURL;

    // Web-view callbacks forwarded by the active page's owner.
    std::function<void(platform::web::WebView& webView)> webViewDidStartLoad;
    std::function<void(platform::web::WebView& webView)> webViewDidFinishLoad;
    // The bridge's link decision for a page of the ad (answer: load it).
    std::function<bool(platform::web::WebView& webView, const platform::net::URLRequest& request,
                       unsigned navigationType, LuminaAdView* adView, const std::string& basePath)>
        shouldStartLoadWithRequest;
    std::function<void(platform::web::WebView& webView, int angle)> getOrientation;
    // Tells the page of the expanded ad's controller the moment
    // (onExpandStart ...); a format without a page of its own hears nothing.
    std::function<void(LuminaAdViewController& controller, ExpansionPhase phase)> expansionPhase;

    // The bridge's delegate: `takeDelegate` makes the expanded-ad controller
    // the delegate; `currentDelegateRestorer` answers a call that puts the
    // delegate of now back.
    std::function<void(MMModalAdViewController& controller)> takeDelegate;
    std::function<std::function<void()>()> currentDelegateRestorer;
};

void SetBridgeLink(MMBridgeLink link);
// Every call to the shared LuminaJSBridge again.
void UseSharedBridge();
const MMBridgeLink& BridgeLink();

}  // namespace lumina
