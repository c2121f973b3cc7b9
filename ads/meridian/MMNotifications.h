#pragma once
// The names of the notices the Meridian client posts and observes among its
// own views; each is posted without an object.

namespace ads::meridian {

// A video ad started / stopped caching its files; a banner holds back its
// refresh in between.
inline constexpr const char* kMMCachingBeganNotification = "MMCachingBeganNotification";
inline constexpr const char* kMMCachingEndedNotification = "MMCachingEndedNotification";
// Any video overlay button was tapped; the overlay controls stay on screen.
inline constexpr const char* kMMVideoOverlayButtonWasTappedNotification = "MMVideoOverlayButtonWasTapped";
// The overlays: a page asks every live one to close; one is about to close;
// the bottom bar is to be shown or enabled (userInfo: a boolean).
inline constexpr const char* kMMCloseOverlayNotification = "CloseMMOverlay";
inline constexpr const char* kMMOverlayWillCloseNotification = "MMOverlayWillClose";
inline constexpr const char* kMMBottomBarToBeShownNotification = "MMBottomBarToBeShown";
inline constexpr const char* kMMBottomBarToBeEnabledNotification = "MMBottomBarToBeEnabled";
// An HTML ad asks its banner to take a new height (userInfo: the height).
inline constexpr const char* kMMResizeAdToHeightNotification = "MMResizeAdToHeight";
// The status bar: whether it was hidden (userInfo: a boolean), and the asks to
// show it again when it was.
inline constexpr const char* kMMUpdateStatusBarVisibilityNotification = "MMUpdateStatusBarVisibility";
inline constexpr const char* kMMShowStatusBarIfNeededNotification = "MMShowStatusBarIfNeeded";
inline constexpr const char* kMMShowStatusBarIfNeededFromVideoOverlayNotification =
    "MMShowStatusBarIfNeededFromVideoOverlay";

}  // namespace ads::meridian
