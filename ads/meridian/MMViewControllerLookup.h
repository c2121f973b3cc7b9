#pragma once
// Two process-wide extensions of views and view controllers.
//
// Which view controller owns a view: the first one met walking the responder
// chain up from the view. Something that is neither a view nor a view
// controller ends the walk with nothing.
//
// The orientation patch: once installed, every view controller of the
// process (the platform's and other modules' included) answers
// interfaceOrientation() with the device's orientation, a face-up or unknown
// device included (those are no interface orientation; callers get the raw
// value, 0 for unknown). The ad mediation layer and the Kestrel client read
// it so. Every Meridian ad view installs it; installing again is harmless.

namespace platform::ui {
class View;
class ViewController;
}  // namespace platform::ui

namespace ads::meridian {

void MMInstallOrientationPatch();

platform::ui::ViewController* MMTraverseResponderChainForUIViewController(const platform::ui::View& view);
// The same walk, by its other name.
inline platform::ui::ViewController* MMFirstAvailableUIViewController(const platform::ui::View& view) {
    return MMTraverseResponderChainForUIViewController(view);
}

}  // namespace ads::meridian
