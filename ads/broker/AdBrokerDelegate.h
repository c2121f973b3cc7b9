#pragma once
// What the application gives the ad layer and hears from it: the controller
// that presents full-screen views, the site and partner ids of each request,
// the presentation choices of the slot and the in-app browser, and notices
// of what the ads do. Implemented by the application (its delegate for the
// interstitial, the now-playing screen for the banner); the ad layer never
// owns it.
//
// The three required methods are pure. Every optional notice answers whether
// it is implemented (the default false: not implemented, nothing done); every
// optional value answers nothing when it is not implemented. Called on the
// main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/location/Location.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class ViewController;
}

namespace broker {

class AdBrokerDelegate {
public:
    virtual ~AdBrokerDelegate() = default;

    // --- required ---
    virtual std::shared_ptr<platform::ui::ViewController> applicationUIViewController() = 0;
    // "site_id" and "partner_id" of each request, read anew every time.
    virtual std::string siteId() = 0;
    virtual std::string partnerId() = 0;

    // --- optional notices ---
    // The user left or is leaving the application through the ad.
    virtual bool adBrokerViewWasClicked() { return false; }
    // An ad releases / locks the application's rotation.
    virtual bool enableRotations() { return false; }
    virtual bool disableRotations() { return false; }
    virtual bool interstitialClosed() { return false; }
    virtual bool interstitialActivated() { return false; }
    // An interstitial that displayInterstitial announced but could not put on
    // screen yet (it answered false after the activation: the network shows
    // it once loaded) is now on screen. Not sent for one it answered true for.
    virtual bool interstitialPresented() { return false; }
    virtual bool getInterstitialAdFailed() { return false; }
    virtual bool getInterstitialAdSucceeded() { return false; }
    virtual bool adDidCollapse() { return false; }
    virtual bool adDidExpand() { return false; }
    // An ad asks the application to handle a click itself.
    virtual bool handleAdBrokerSDKClick(const std::string& text) { return false; }
    virtual bool getAdFailed() { return false; }
    virtual bool getAdSucceeded() { return false; }
    virtual bool fullScreenWebViewClosed() { return false; }
    virtual bool fullScreenWebViewActivated() { return false; }

    // Never sent as a notice: only whether it is implemented (true) counts. It
    // makes the requests' unique id a hash that changes every two days.
    virtual bool adBrokerObfuscateUDID() { return false; }

    // --- optional values ---
    // The listener's position for targeting, used only while
    // locationServicesEnabled answers true.
    virtual std::optional<platform::location::Location> currentLocation() { return std::nullopt; }
    virtual std::optional<bool> locationServicesEnabled() { return std::nullopt; }
    // The bar style (platform::ui::BarStyle's values) and tint of the in-app browser's toolbar.
    virtual std::optional<int> fullScreenToolBarStyle() { return std::nullopt; }
    virtual std::optional<platform::ui::Color> fullScreenToolBarColor() { return std::nullopt; }
    virtual std::optional<platform::ui::Color> textAdBorderColor() { return std::nullopt; }
    virtual std::optional<platform::ui::Color> textAdBackgroundColor() { return std::nullopt; }
    virtual std::optional<platform::ui::Color> textAdFontColor() { return std::nullopt; }
    virtual std::optional<platform::ui::Color> backgroundColor() { return std::nullopt; }
    virtual std::optional<bool> animationsEnabled() { return std::nullopt; }
    virtual std::optional<bool> testingEnabled() { return std::nullopt; }
    // The ad view's frame; its size is the ad size.
    virtual std::optional<platform::ui::Rect> adBrokerViewFrame() { return std::nullopt; }
    virtual std::optional<std::map<std::string, std::string>> targetingParameters() { return std::nullopt; }
};

}  // namespace broker
