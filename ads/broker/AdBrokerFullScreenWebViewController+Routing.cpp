// Which navigations of the full-screen browser load: every clicked link is
// issued again by the browser itself, so that each page load passes the
// rules below as a plain navigation; special addresses leave the application
// and close the browser; videos play full screen; the page's
// "adbrokerjavascript:" commands are carried out and (all but "minimize")
// let the navigation go on.

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerScriptCommand.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/ui/Device.h"

namespace broker {

namespace {

constexpr std::string_view kSDKPrefix = "adbrokersdk://";

}  // namespace

// The order of the tests matters. Clicks are reissued first, then special addresses, the blank
// page, the SDK and video schemes are dealt with, and what remains is either an ordinary page or a
// script command. The answer is true when the web view itself should go on with the navigation.
bool AdBrokerFullScreenWebViewController::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                                     const platform::net::URLRequest& request,
                                                                     platform::web::WebViewNavigationType type) {
    const platform::net::URL& url = request.url();
    const std::string& address = url.absoluteString();
    if (address.empty()) return true;
    if (type == platform::web::WebViewNavigationType::LinkClicked) {
        // The click is refused and its request loaded afresh; that load comes back here with a
        // type other than LinkClicked and so reaches the rules below.
        webView.loadRequest(request);
        return false;
    }
    auto fullScreen = adBrokerFullScreenDelegate_.lock();
    // Asks the owner to close the browser, which does not take itself down. While it is still
    // coming up the wish is only noted, and viewDidAppear passes it on once the browser is on
    // screen.
    auto close = [&] {
        if (maximized_) {
            if (fullScreen) fullScreen->closeFullScreenView();
        } else {
            closeAppWhenMaximized_ = true;
        }
    };
    if (AdBrokerUtilities::sharedUtility().handleSpecialURLRequests(std::optional<platform::net::URL>(url))) {
        close();
        return false;
    }
    if (address == "about:blank") return false;
    if (address.rfind(kSDKPrefix, 0) == 0) {
        if (auto d = adBrokerDelegate_.lock()) d->handleAdBrokerSDKClick(address.substr(kSDKPrefix.size()));
        if (fullScreen) fullScreen->closeFullScreenView();
        return false;
    }
    if (url.scheme() == "adbrokervideo") {
        // An address with nothing after the prefix plays nothing, yet the navigation is still
        // refused, because the web view is not meant to load this scheme.
        if (address.size() > kVideoURLPrefix.size())
            playVideo(platform::StringWithFormat("http://%s", address.substr(kVideoURLPrefix.size()).c_str()));
        return false;
    }
    if (address.rfind(kScriptCommandPrefix, 0) != 0) {
        // A video file is taken out of the page only once the browser is on screen, since the
        // player is presented over it. Before that the address loads like any other page.
        if (IsVideoFileAddress(address) && maximized_) {
            playVideo(address);
            return false;
        }
        return true;
    }
    return handleScriptCommand(AdBrokerScriptCommand::parse(address));
}

// Plays one video over the browser, through the full-screen delegate on the older movie path and
// otherwise in a player screen presented from here. In the second case the movie is watched before
// its screen is presented, and both the watch and the end of the screen lead to movieEnded.
void AdBrokerFullScreenWebViewController::playVideo(const std::string& address) {
    auto fullScreen = adBrokerFullScreenDelegate_.lock();
    if (SystemUsesOlderMoviePath()) {
        if (fullScreen) fullScreen->openFullScreenVideo(address);
        return;
    }
    const auto url = platform::net::URL::fromString(address);
    // An address that does not parse as a URL gives a null controller as well, so both failures
    // end in the one log line below.
    auto controller = url ? platform::media::MoviePlayerViewController::create(*url) : nullptr;
    if (!controller) {
        platform::Log("AdBroker: the browser could not play the video " + platform::ClipForLog(address));
        return;
    }
    setupMovieNotifications(controller->moviePlayer());
    // However the player's screen goes (its movie's end, this browser closed
    // under it), its movie ends with it.
    auto ended = [weak = std::weak_ptr<platform::ui::ViewController>(weak_from_this()),
                  player = std::weak_ptr<platform::media::MoviePlayerController>(controller->moviePlayer())] {
        // Both captures are weak, so this callback keeps neither the browser nor the movie alive;
        // if either has gone there is nothing left to end.
        auto self = std::static_pointer_cast<AdBrokerFullScreenWebViewController>(weak.lock());
        auto key = player.lock();
        if (self && key) self->movieEnded(key.get());
    };
    if (const auto result = presentModalViewController(controller, true, {}, std::move(ended)); !result) {
        platform::Log("AdBroker: the browser's video player was refused: " + std::string(result.description()));
        // The player never came on screen, so its end callback cannot be counted on to undo the
        // watch set up above.
        removeMovieNotifications(controller->moviePlayer().get());
    }
}

// Carries out one command from the page. Commands that need the web view or the full-screen
// delegate do nothing when it has gone, and missing parameters are passed over in the same way.
// Only "minimize" answers false and so stops the navigation.
bool AdBrokerFullScreenWebViewController::handleScriptCommand(const AdBrokerScriptCommand& command) {
    const std::string& word = command.word;
    auto webView = adbrokerWebView_.lock();
    auto fullScreen = adBrokerFullScreenDelegate_.lock();
    auto evaluate = [&](const std::string& script) {
        if (webView) webView->evaluateJavaScript(script);
    };
    if (word == "minimize") {
        if (webView) webView->closeWebView();
        return false;
    }
    if (word == "checkNetworkAvailable") {
        // With callbackFn "onNet" and a connection, the page runs onNet("YES"); and without a
        // connection onNet("NO");.
        if (auto f = command.get("callbackFn"))
            evaluate(*f + "(\"" + (AdBrokerUtilities::networkConnectionAvailable() ? "YES" : "NO") + "\");");
    } else if (word == "detectShake") {
        if (const auto* p = command.all(); p && fullScreen) fullScreen->setupShakeDetection(*p);
    } else if (word == "detectAcceleration") {
        if (const auto* p = command.all(); p && fullScreen) fullScreen->setupAccelerometerDetection(*p);
    } else if (word == "detectDisplay") {
        if (auto f = command.get("callbackFn"); f && webView) {
            // The function is kept on the web view for viewDidAppear to call. If the browser is
            // already on screen that moment has passed, so it is called at once.
            webView->setDisplayedFunction(*f);
            if (maximized_) evaluate(*f + "();");
        }
    } else if (word == "checkOrientation") {
        if (webView) webView->updateWebViewOrientation(static_cast<int>(interfaceOrientation()));
    } else if (word == "disableRotations") {
        const auto lock = command.get("lockedOrientation");
        // The first lock holds: a second one is ignored until enableRotations or the end of a page
        // load clears disableRotations_. Without a lockedOrientation parameter nothing is locked.
        if (lock && !disableRotations_) {
            disableRotations_ = true;
            // A name that maps to 0 still locks rotation, but to the orientation
            // lockedOrientation_ already held.
            if (const int orientation = LockedOrientationFromName(*lock)) lockedOrientation_ = orientation;
        }
    } else if (word == "enableRotations") {
        disableRotations_ = false;
    } else if (word == "disableToolbar") {
        // toolBarStatus_ is 0 for shown, 1 for hidden until a page starts loading, and 2 for
        // hidden until enableToolbar. Coming from 2, this command changes the status to 1, so the
        // next load brings the toolbar back.
        if (toolBarStatus_ != 1) {
            hideToolbar();
            toolBarStatus_ = 1;
        }
    } else if (word == "enableToolbar") {
        if (toolBarStatus_ != 0) {
            showToolbar();
            toolBarStatus_ = 0;
        }
    } else if (word == "disableToolbarUntilEnabled") {
        hideToolbar();
        // Status 2 is passed over by handleToolbarAppearance, so page loads leave the toolbar
        // hidden.
        toolBarStatus_ = 2;
    } else if (word == "disableToolbarUntilClick") {
        hideToolbar();
        // Ends in the same status as disableToolbar: a clicked link is loaded again by the
        // browser, and the start of that load shows the toolbar.
        toolBarStatus_ = 1;
    } else if (word == "firePixel") {
        if (auto pixel = command.get("pixelURL"); pixel && fullScreen) fullScreen->firePixels({*pixel});
    } else if (word == "enableInlineVideo" || word == "disableInlineVideo") {
        if (webView && !SystemPredatesInlineVideo())
            webView->setAllowsInlineMediaPlayback(word == "enableInlineVideo");
    }
    // Every other word (and the slot's own commands) is not a command here.
    return true;
}

}  // namespace broker
