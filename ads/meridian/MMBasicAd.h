#pragma once
// What every Meridian ad answers about how it wants to be shown (overlay
// title and transition, bars, modal size and border, the address to open),
// with the defaults of an ad that says nothing. The HTML ad asks its page
// (MMHTMLAd); the JSON ad reads its fields.
//
// Main thread only.

#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace ads::meridian {

class MMBasicAd {
public:
    virtual ~MMBasicAd() = default;

    // A transition name to the view-transition number the overlay uses:
    // "CurlUp" 3, "CurlDown" 4, "FlipRight" 2, "FlipLeft" 1, any other 0
    // (the slides included: the overlay moves its frame for those).
    static int transitionFromHeader(const std::string& name);

    // An overlay was opened for this ad: the ad hears its closing from it
    // alone (nothing here).
    virtual void watchOverlay(const void* overlay) {}

    virtual std::string overlayTitle() { return "Advertisement."; }
    virtual bool shouldShowModal() { return false; }
    virtual bool shouldMakeOverlayTransparent() { return false; }
    virtual bool shouldAccelerate() { return false; }
    virtual bool showTitlebar() { return true; }
    virtual bool showBottomBar() { return true; }
    virtual bool isBottomBarEnabled() { return true; }
    virtual platform::ui::Size modalSize() { return {}; }
    virtual platform::ui::Point modalLocation() { return {}; }
    virtual std::optional<platform::ui::Color> modalBorderColor() { return std::nullopt; }
    virtual std::optional<platform::ui::Color> titlebarColor() { return std::nullopt; }
    virtual std::optional<std::string> overlayTransition() { return std::nullopt; }
    virtual std::optional<std::string> openURL() { return std::nullopt; }
    virtual double alphaForModalBorder() { return 0.0; }
    virtual double transitionDuration() { return 0.0; }
    virtual int orientationLock() { return 0; }

    // The page-polling timers an overlay asks the ad to run.
    virtual void startBottomBarTimer() {}
    virtual void stopShowBottomBarTimer() {}
    virtual void startEnableBottomBarTimer() {}
    virtual void stopEnableBottomBarTimer() {}
    virtual void startCloseOverlayTimer() {}
    virtual void stopCloseOverlayTimer() {}
};

}  // namespace ads::meridian
