#pragma once
// Close buttons of a full-screen ad page.
//
// The built-in one is a single image (the built-in "closebtn.png") at the
// page's bottom-right corner, or, on a landscape (slot type 6) page, at its
// bottom-left corner turned by a quarter turn; it closes on touch up inside.
//
// A custom one is described by a close-button package the ad names (its
// closeButtonLibID) and the close-button cache holds: an image button that
// only shows the artwork, and above it a transparent hit button whose
// rectangle may be smaller or larger than the artwork and which alone closes
// the ad, on touch down. Its artwork rectangle is computed from the main
// screen's bounds and the record for the record's corner (0-3) and the
// orientation; a corner outside 0-3 gets a zero rectangle. A name the cache
// does not know counts as a record of empty fields; a missing image leaves
// its state without artwork, and the hit button still closes the ad. The
// artwork is read, decoded and scaled on a worker and set on the main loop.
// The record comes with the ad (MMCachedAd::closeButtonRecord, read on the
// store thread when the ad was handed out), so the button is whole as soon
// as its page shows; an ad that came without it gets its two buttons at
// once and their record from the store thread, applied on the main loop if
// they are still on the page. The main loop never waits for the store.
//
// LuminaAdView places both kinds for its own ad (placeCloseButtonInView,
// placeCustomCloseButtonInView); LuminaCustomCloseButton places the custom
// one for the ad of a controller it is given, closing through that
// controller's ad view.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace lumina {

struct LuminaCachedCloseButton;
class LuminaAdViewController;
class MMCachedAd;

class LuminaCustomCloseButton {
public:
    LuminaCustomCloseButton() = default;

    // The two buttons placed; either is null when nothing was placed.
    struct Placed {
        std::shared_ptr<platform::ui::Button> image;
        std::shared_ptr<platform::ui::Button> hit;
    };

    // The custom button for the ad of `controller` (page, the ad's
    // closeButtonLibID, rotated = status-bar orientation landscape left).
    Placed placeCustomCloseButtonInView(platform::ui::View& page, const std::string& closebuttonName, bool rotated,
                                        LuminaAdViewController& controller);

    // Artwork rectangles for the record's corner; bigHeight and bigWidth are
    // the page's, which the placement does not use.
    static platform::ui::Rect verticalPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& record,
                                                                     float bigHeight, float bigWidth);
    static platform::ui::Rect horizonalRightPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& record,
                                                                           float bigHeight, float bigWidth);
    static platform::ui::Rect horizonalLeftPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& record,
                                                                          float bigHeight, float bigWidth);

    // The one placement both owners share: `dismiss` is what the hit button
    // does; `ad` may be null (no images, no frames).
    static Placed place(platform::ui::View& page, const std::string& closebuttonName, bool rotated,
                        const MMCachedAd* ad, std::function<void()> dismiss);
    // The built-in button for an ad of `slotType`.
    static std::shared_ptr<platform::ui::Button> placeBuiltIn(platform::ui::View& page, int slotType,
                                                              std::function<void()> dismiss);
};

}  // namespace lumina
