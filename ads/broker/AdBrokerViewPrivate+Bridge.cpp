// The slot's link routing and the in-page script bridge: every navigation of
// the ad's page decides here whether it loads in place, leaves for the
// browser, another application or the movie player, or is a command of the
// page to its host ("adbrokerjavascript:...").

#include <cstdlib>
#include <exception>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerScriptCommand.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace broker {

namespace {

// Decides the fate of a navigation by a chain of ordered tests in shouldStartLoadWithRequest():
// the first that matches wins, true lets the page load in its web view, and false means the
// address was handled elsewhere or dropped. Addresses with the script prefix go on to
// handleJavascriptCommand(), which answers the page by running script in it. The two share the
// slot's state: "init" marks the web view, which changes how its later navigations are routed,
// while the rotation and toolbar commands store values that displayInterstitial() hands to the
// full-screen browser.
constexpr std::string_view kSDKPrefix = "adbrokersdk://";

// Gives the rotation in degrees as the text that "init" sends to the page; portrait and any value
// not listed become "0".
const char* OrientationText(platform::ui::InterfaceOrientation orientation) {
    switch (orientation) {
        case platform::ui::InterfaceOrientation::LandscapeRight: return "90";
        case platform::ui::InterfaceOrientation::LandscapeLeft: return "-90";
        case platform::ui::InterfaceOrientation::PortraitUpsideDown: return "180";
        default: return "0";
    }
}

}  // namespace

bool AdBrokerViewPrivate::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                     const platform::net::URLRequest& request,
                                                     platform::web::WebViewNavigationType type) {
    try {
        // Only the slot's own pages are routed (its page, an image ad's
        // click page): a page another ad replaced has no say in the slot.
        const bool slotPage = &webView == s_.adBrokerMinimizedWebView.get();
        if (!slotPage && &webView != s_.adBrokerFullScreenWebView.get()) return false;
        const platform::net::URL& url = request.url();
        const std::string& address = url.absoluteString();
        if (address.empty()) return false;
        // Runs ahead of every scheme test below, so an address it takes never reaches them.
        if (AdBrokerUtilities::sharedUtility().handleSpecialURLRequests(std::optional<platform::net::URL>(url))) {
            endClick();  // another application has it: the click is over
            if (auto d = delegate()) d->adBrokerViewWasClicked();
            return false;
        }
        // A file address loads in place unless it comes from a tapped link, which falls through to
        // the click handling further down.
        if (url.scheme() == "file" && type != platform::web::WebViewNavigationType::LinkClicked) return true;
        if (url.scheme() == "adbrokersdk") {
            endClick();
            if (auto d = delegate()) d->handleAdBrokerSDKClick(address.substr(std::min(address.size(), kSDKPrefix.size())));
            return false;
        }
        if (url.scheme() == "adbrokervideo") {
            endClick();
            if (address.size() > kVideoURLPrefix.size())
                playVideo(platform::StringWithFormat("http://%s", address.substr(kVideoURLPrefix.size()).c_str()));
            return false;
        }
        // rfind() from position 0 is a starts-with test. It must precede the video test, or a
        // command carrying a movie's address in its parameters could be played instead of obeyed.
        if (address.rfind(kScriptCommandPrefix, 0) == 0) {
            // Commands act on the slot's page: only that page gives them.
            if (slotPage) handleJavascriptCommand(address.substr(kScriptCommandPrefix.size()));
            return false;
        }
        if (IsVideoFileAddress(address)) {
            endClick();
            playVideo(address);
            return false;
        }
        const auto& ad = s_.currentAd;
        const auto& minimized = s_.adBrokerMinimizedWebView;
        // True for a script ad still in the slot that has not taken charge of itself: "init" sets
        // the web view's script flag and "expandTo" expands it, and either one ends this state.
        const bool scriptAdInPlace =
            ad && ad->isJavascriptAd() && minimized && !minimized->isExpanded() && !minimized->isAdBrokerJavascript();
        // With no display, refresh or full screen under way, such an ad's navigation counts as a
        // tap: the slot goes full screen and the page loads there. The blank page is excluded so
        // that loading it opens nothing.
        if (scriptAdInPlace && !s_.adBeingDisplayed && !s_.javascriptRefreshing && !s_.inFullScreenMode &&
            address != "about:blank") {
            openFullScreenView();
            return true;
        }
        if (s_.adViewClicked) {
            // With the count at 0, the first navigation after a click loads and raises it to 1;
            // the next one finds 1 and goes on to the full-screen handling below.
            if (s_.redirectCount <= 0) {
                ++s_.redirectCount;  // the ad's own click address loads in place once
                return true;
            }
            if (s_.imageViewAdClicked) {
                const auto& browser = s_.adbrokerFullScreenViewController;
                browser->setDisableAnimations(false);
                browser->setFullScreenView(s_.adBrokerFullScreenWebView);
                // The full-screen hold and the notification wait for this to succeed; taken
                // earlier, they would announce a screen that never came up.
                if (!browser->maximize()) {
                    // Nothing to show the page in: the click ends here.
                    platform::Log("AdBroker: the ad's page could not be presented");
                    abandonClick();
                    return false;
                }
                endClick();
                s_.imageViewAdClicked = false;
                s_.inFullScreenMode.take(FullScreenHolds::browser());
                handleFullScreenWebViewActivatedNotification();
                return true;
            }
            endClick();
            openFullScreenViewWithClickURL(address);
            return false;
        }
        // No click is pending here: an ad still being displayed, a script ad in place or a custom
        // ad may load its own content, and any other address opens full screen while the slot
        // keeps its page.
        if (s_.adBeingDisplayed || scriptAdInPlace || (ad && ad->isCustomAd())) return true;
        openFullScreenViewWithClickURL(address);
        return false;
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: routing a navigation of the ad: ") + e.what());
        return true;
    }
}

void AdBrokerViewPrivate::handleJavascriptCommand(const std::string& text) {
    // The caller cut the prefix off, and parse() is given the address with it, so it is put back.
    const AdBrokerScriptCommand command = AdBrokerScriptCommand::parse(std::string(kScriptCommandPrefix) + text);
    const std::string& word = command.word;
    const auto& webView = s_.adBrokerMinimizedWebView;
    auto d = delegate();
    auto controller = d ? d->applicationUIViewController() : nullptr;
    // Does nothing without a web view, so the commands that only answer the page need no check of
    // their own.
    auto evaluate = [&](const std::string& script) {
        if (webView) webView->evaluateJavaScript(script);
    };

    if (word == "maximize") {
        if (!s_.viewingVideo) openFullScreenView();
    } else if (word == "init") {
        const auto callback = command.get("callbackFn");
        if (!callback || !webView) return;
        // Treats an empty value like a missing one, so that "init" with a blank callback name
        // leaves the function set earlier alone.
        auto named = [&](const char* key) -> std::optional<std::string> {
            auto v = command.get(key);
            return v && !v->empty() ? v : std::nullopt;
        };
        if (auto f = named("displayCallbackFn")) webView->setDisplayedFunction(*f);
        if (auto f = named("hiddenCallbackFn")) webView->setHiddenFunction(*f);
        if (auto f = named("detectShakeCallbackFn")) setupShakeDetection({{"callbackFn", *f}});
        if (auto f = named("detectAccelerationCallbackFn")) setupAccelerometerDetection({{"callbackFn", *f}});
        // With a controller the page gets its place in that controller's view, the same view
        // "expandTo" positions it in; without one the frame is sent unconverted.
        const platform::ui::Rect frame =
            controller ? convertRect(webView->frame(), controller->view().get()) : webView->frame();
        const platform::ui::Rect app = platform::ui::Screen::mainScreen().applicationFrame();
        const std::string uuid = platform::ui::Device::currentDevice().uniqueIdentifier();
        const auto orientation =
            controller ? controller->interfaceOrientation() : platform::ui::InterfaceOrientation::Portrait;
        // The callback receives one double-quoted string, hence the single quotes inside it.
        // Numbers carry six decimals: a width of 320 arrives as 320.000000.
        evaluate(platform::StringWithFormat(
            "adBrokerClickCount=1;%s(\"{'x':%f,'y':%f,'width':%f,'height':%f,'appX':%f,'appY':%f,'appWidth':%f,"
            "'appHeight':%f,'uuid':'%s','network':'%s','orientation':'%s'}\");",
            callback->c_str(), frame.origin.x, frame.origin.y, frame.size.width, frame.size.height, app.origin.x,
            app.origin.y, app.size.width, app.size.height, uuid.c_str(),
            AdBrokerUtilities::networkConnectionAvailable() ? "YES" : "NO", OrientationText(orientation)));
        webView->setAdBrokerJavascript(true);
    } else if (word == "checkNetworkAvailable") {
        if (auto f = command.get("callbackFn"))
            evaluate(*f + "(\"" + (AdBrokerUtilities::networkConnectionAvailable() ? "YES" : "NO") + "\");");
    } else if (word == "expandTo") {
        const auto x = command.get("x"), y = command.get("y"), w = command.get("width"), h = command.get("height"),
                   collapse = command.get("collapseFn");
        if (!x || !y || !w || !h || !collapse || !webView || !controller) return;
        webView->setCollapseFunction(*collapse);
        // The move comes before the new frame because x and y are meant in the controller's view,
        // not in the slot. A value that is not a number reads as 0.
        controller->view()->addSubview(webView);
        webView->setFrame({std::strtod(x->c_str(), nullptr), std::strtod(y->c_str(), nullptr),
                           std::strtod(w->c_str(), nullptr), std::strtod(h->c_str(), nullptr)});
        webView->expandAd();
    } else if (word == "collapse") {
        if (!webView) return;
        // Undoes "expandTo" in the same order: back into the slot first, then the frame, which is
        // measured in the slot.
        addSubview(webView);
        webView->setFrame(getMinimizedWebViewFrame());
        webView->collapseAd();
    } else if (word == "detectShake") {
        if (const auto* p = command.all()) setupShakeDetection(*p);
    } else if (word == "detectAcceleration") {
        if (const auto* p = command.all()) setupAccelerometerDetection(*p);
    } else if (word == "detectDisplay") {
        if (auto f = command.get("callbackFn"); f && webView) webView->setDisplayedFunction(*f);
    } else if (word == "detectHidden") {
        if (auto f = command.get("callbackFn"); f && webView) webView->setHiddenFunction(*f);
    } else if (word == "checkOrientation") {
        if (webView && controller) webView->updateWebViewOrientation(static_cast<int>(controller->interfaceOrientation()));
    } else if (word == "disableRotations") {
        const auto lock = command.get("lockedOrientation");
        // A second lock before "enableRotations" is ignored whole, its orientation included.
        if (!lock || s_.adDisabledRotations) return;
        s_.adDisabledRotations = true;
        // Only a banner asks the application to stop rotating. For an interstitial the flag and
        // orientation are just stored, and displayInterstitial() passes them to the browser.
        if (!s_.displayingInterstitial && !s_.fetchingInterstitial && !s_.interstitialReady && d) {
            d->disableRotations();
            // Pairs the request with its undoing: releasing the hold calls enableRotations() on
            // the very delegate that was told, if it still lives. The weak pointer keeps the hold
            // from prolonging its life.
            s_.rotationLock = AdBrokerHold([told = std::weak_ptr<AdBrokerDelegate>(d)] {
                if (auto delegate = told.lock()) delegate->enableRotations();
            });
        }
        // A result of 0 keeps the orientation stored before.
        if (const int orientation = LockedOrientationFromName(*lock)) s_.lockedOrientation = orientation;
    } else if (word == "enableRotations") {
        if (!s_.adDisabledRotations) return;
        s_.adDisabledRotations = false;
        s_.rotationLock.release();
    } else if (word == "disableToolbar" || word == "disableToolbarUntilClick") {
        // Only stored here; displayInterstitial() hands the value to the browser, after setting it
        // to 1 itself if the ad's markup contains the minimize command.
        s_.toolBarStatus = 1;
    } else if (word == "enableToolbar") {
        s_.toolBarStatus = 0;
    } else if (word == "disableToolbarUntilEnabled") {
        s_.toolBarStatus = 2;
    } else if (word == "firePixel") {
        if (auto pixel = command.get("pixelURL")) firePixels({*pixel});
    } else if (word == "enableInlineVideo" || word == "disableInlineVideo") {
        if (webView && !SystemPredatesInlineVideo())
            webView->setAllowsInlineMediaPlayback(word == "enableInlineVideo");
    } else if (word == "setBackgroundColor") {
        const auto* p = command.all();
        if (!p) return;
        // A missing component takes its fallback, so a command naming only red as 0.5 gives red
        // 0.5, green 0, blue 0 and alpha 1.
        auto component = [&](const char* key, double fallback) {
            auto it = p->find(key);
            return it == p->end() ? fallback : std::strtod(it->second.c_str(), nullptr);
        };
        const auto color = platform::ui::Color::colorWithRed(component("red", 0), component("green", 0),
                                                             component("blue", 0), component("alpha", 1.0));
        if (color.red > 1.0 || color.green > 1.0 || color.blue > 1.0 || color.alpha > 1.0) return;
        // While an ad is being displayed the colour is set aside in bgColor; otherwise it is
        // applied at once.
        if (s_.adBeingDisplayed) s_.bgColor = color;
        else setBackgroundColor(color);
    }
    // Any other word is not a command of the slot.
}

}  // namespace broker
