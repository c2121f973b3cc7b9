#pragma once
// Shows views of the ad runtime above the whole application, in a window of
// its own (the embedded browser's page is pushed here while it is open).
// The container keeps a stack of views, top first; the first push enters
// full screen (its window becomes key and visible, key status is lent to it)
// and the pop of the last view leaves it (key status goes back, to a window
// on show). Each transition posts its notification once, with the container
// as object. While a view is shown and the window is on show, it takes key
// status back 0.1 s after a window that hosts other screens took it; one an
// attempt owns (an alert over the browser, a video's backdrop) keeps it.
// The window is the browser's own: it hosts no other attempt's screen, which
// would end or stay hidden with it at the browser's close. The root view can
// follow the device's orientation, and modal controllers are hosted in
// navigation controllers pushed as views.
//
// One shared container for the process. Main thread only.

#include <map>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace platform {
struct Notification;
}
namespace platform::ui {
class NavigationController;
class ViewController;
}

namespace lumina {

inline constexpr const char* MMFullscreenContainerDidEnterFullscreen = "MMFullscreenContainerDidEnterFullscreen";
inline constexpr const char* MMFullscreenContainerDidExitFullscreen = "MMFullscreenContainerDidExitFullscreen";

// The container's window: losing key status is only reported to the container.
class MMFullscreenWindow : public platform::ui::Window {
public:
    explicit MMFullscreenWindow(const platform::ui::Rect& frame) : Window(frame) {}
    std::string className() const override { return "MMFullscreenWindow"; }
    void resignKeyWindow() override;
};

class MMFullscreenContainer {
public:
    static MMFullscreenContainer& sharedContainer();
    // Forgets the shared container (tests); the next use makes a new one.
    static void resetShared();
    ~MMFullscreenContainer();
    MMFullscreenContainer(const MMFullscreenContainer&) = delete;
    MMFullscreenContainer& operator=(const MMFullscreenContainer&) = delete;

    const std::shared_ptr<MMFullscreenWindow>& window() const { return window_; }
    const std::shared_ptr<platform::ui::View>& rootView() const { return rootView_; }
    // Top view first.
    const std::vector<std::shared_ptr<platform::ui::View>>& views() const { return views_; }
    bool isFullscreen() const { return !views_.empty(); }
    int orientation() const { return orientation_; }
    bool tracksDeviceOrientation() const { return tracksDeviceOrientation_; }

    void pushView(const std::shared_ptr<platform::ui::View>& view);
    void popView(const platform::ui::View* view);
    void popTopView();

    // Covers the container with `controller` in a navigation host of its own.
    // Refused (the result says why), nothing of it stays; taken, `completion`
    // says once whether the screen came up: a presentation counts from there.
    platform::ui::PresentationResult presentModalViewController(
        const std::shared_ptr<platform::ui::ViewController>& controller, bool animated,
        std::function<void(bool appeared)> completion = {});
    void dismissModalViewController(const platform::ui::ViewController* controller, bool animated);
    // The navigation controller hosting `controller`, or null.
    std::shared_ptr<platform::ui::NavigationController> hostOf(const platform::ui::ViewController* controller) const;

    void setOrientation(int orientation) { setOrientation(orientation, true); }
    void setOrientation(int orientation, bool animated);
    void setTracksDeviceOrientation(bool tracks);

    void windowDidResignKeyWindow(platform::ui::Window& window);
    void deviceOrientationDidChange();

    // The window level above `keyLevel` that stays below alerts and the
    // status bar's neighbourhood (just below 9.0 for a normal key window).
    static double windowLevelAbove(double keyLevel);

private:
    MMFullscreenContainer();
    void enterFullscreen();
    void leaveFullscreen();

    std::shared_ptr<MMFullscreenWindow> window_;
    std::shared_ptr<platform::ui::View> rootView_;
    platform::ui::KeyWindowLoan keyLoan_;
    std::vector<std::shared_ptr<platform::ui::View>> views_;
    std::map<const platform::ui::ViewController*, std::shared_ptr<platform::ui::NavigationController>>
        navigationControllers_;
    int orientation_ = 1;
    bool tracksDeviceOrientation_ = false;
};

}  // namespace lumina
