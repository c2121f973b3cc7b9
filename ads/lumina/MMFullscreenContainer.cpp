/*
 * Keeps views in a front-first list and mirrors them as subviews of one root view; the list going
 * from empty to one view, or back to empty, is what enters and leaves full screen. A modal
 * controller is wrapped in a navigation host whose view takes the same push and pop path. Work put
 * off to the run loop (retaking key status, removing a host after its animated dismissal) looks
 * the shared container up again when it fires, since it may have been reset or emptied meanwhile.
 * Orientation is independent of the list: it alters the root view's bounds and transform, and
 * reads the unrotated size from the window.
 */
#include "ads/lumina/MMFullscreenContainer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace lumina {

using platform::ui::Rect;
using platform::ui::View;
using platform::ui::Window;

namespace {

// How long the status bar takes to turn a quarter.
constexpr double kStatusBarRotationDuration = 0.3;
// How long after an animated modal dismissal its host leaves.
constexpr double kModalDismissalDelay = 2.0;
constexpr double kRetakeKeyDelay = 0.1;
constexpr const char* kRetakeKeyAction = "makeKeyWindow";
constexpr const char* kPopHostAction = "popView:";

// The slot itself, possibly empty. Delayed blocks read it here rather than through
// sharedContainer(), which would create a new container just to find nothing to do.
std::unique_ptr<MMFullscreenContainer>& SharedContainer() {
    static std::unique_ptr<MMFullscreenContainer> shared;
    return shared;
}

Rect KeyWindowFrame() {
    if (const Window* key = Window::keyWindow()) return key->frame();
    return platform::ui::Screen::mainScreen().bounds();
}

// True for a half turn (1 to 2, or 3 to 4, either way), which setOrientation gives twice the time
// of a quarter turn.
bool Opposite(int a, int b) {
    return (a == 1 && b == 2) || (a == 2 && b == 1) || (a == 3 && b == 4) || (a == 4 && b == 3);
}

double RotationFor(int orientation) {
    switch (orientation) {
        case 2: return std::numbers::pi;
        case 3: return std::numbers::pi / 2;
        case 4: return -std::numbers::pi / 2;
        default: return 0;
    }
}

}  // namespace

void MMFullscreenWindow::resignKeyWindow() { MMFullscreenContainer::sharedContainer().windowDidResignKeyWindow(*this); }

MMFullscreenContainer& MMFullscreenContainer::sharedContainer() {
    auto& shared = SharedContainer();
    if (!shared) shared.reset(new MMFullscreenContainer());
    return *shared;
}

void MMFullscreenContainer::resetShared() { SharedContainer().reset(); }

// A key window at the status bar's level gives the next float above it. A normal one gives a value
// far under the status bar's level, so the last step replaces it with the float just below 9.0. A
// result at or over the alert level is first pulled to the float just below that level.
double MMFullscreenContainer::windowLevelAbove(double keyLevel) {
    // Levels are single-precision on the platform: the steps are float steps.
    const float key = float(keyLevel);
    float level = std::nextafter(key, key + 1.0f);
    if (level >= float(platform::ui::kWindowLevelAlert)) {
        level = std::nextafter(float(platform::ui::kWindowLevelAlert), float(platform::ui::kWindowLevelNormal));
    }
    if (level < float(platform::ui::kWindowLevelStatusBar)) {
        level = std::nextafter(9.0f, float(platform::ui::kWindowLevelNormal));
    }
    return level;
}

// Frame and level are taken from the key window of this moment and are not recomputed at later
// pushes. The root view joins the window in enterFullscreen.
MMFullscreenContainer::MMFullscreenContainer() {
    const Rect frame = KeyWindowFrame();
    window_ = std::make_shared<MMFullscreenWindow>(frame);
    // windowDidResignKeyWindow reads this flag on whichever window is key.
    window_->setHostsOtherScreens(false);
    const Window* key = Window::keyWindow();
    window_->setWindowLevel(windowLevelAbove(key ? key->windowLevel() : platform::ui::kWindowLevelNormal));
    rootView_ = std::make_shared<View>(Rect{{0, 0}, frame.size});
    rootView_->setClipsToBounds(true);
}

MMFullscreenContainer::~MMFullscreenContainer() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (tracksDeviceOrientation_) platform::ui::Device::currentDevice().endGeneratingDeviceOrientationNotifications();
    // Delayed performs have two targets: host removals are scheduled on the container, key retakes
    // on the window, so each is cancelled separately.
    platform::RunLoop::main().cancelPerforms(this);
    if (window_) {
        platform::RunLoop::main().cancelPerforms(window_.get());
        window_->setHidden(true);
        // Let go while a view is shown: key status goes back as at its last pop.
        if (!views_.empty()) keyLoan_.giveBack(*window_);
    }
}

void MMFullscreenContainer::pushView(const std::shared_ptr<View>& view) {
    if (!view) return;
    if (!views_.empty() && views_.front() == view) return;
    const auto held = view;  // alive while it moves
    // A view already lower in the stack is moved, not added twice, so one popView removes it for
    // good. The argument may refer to an element of views_ itself, which this erase would
    // overwrite; the copy is used from here on.
    views_.erase(std::remove(views_.begin(), views_.end(), held), views_.end());
    views_.insert(views_.begin(), held);

    held->removeFromSuperview();
    held->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleHeight);
    held->setFrame({{0, 0}, rootView_->bounds().size});
    rootView_->addSubview(held);

    // One view here means the stack was empty before: pushing a sole view again has already
    // returned above.
    if (views_.size() == 1) enterFullscreen();
}

void MMFullscreenContainer::enterFullscreen() {
    window_->addSubview(rootView_);
    rootView_->setAutoresizesSubviews(true);
    // Noted before the window takes key status, while the previous key window still has it.
    keyLoan_.remember(window_.get());
    window_->makeKeyAndVisible();
    platform::NotificationCenter::defaultCenter().post(MMFullscreenContainerDidEnterFullscreen, this);
}

void MMFullscreenContainer::popView(const View* view) {
    const auto it = std::find_if(views_.begin(), views_.end(), [view](const auto& v) { return v.get() == view; });
    // A view not in the stack is ignored, so a late or repeated pop does nothing.
    if (it == views_.end()) return;
    const bool top = it == views_.begin();
    const auto held = *it;
    held->removeFromSuperview();
    views_.erase(it);
    if (top && views_.empty()) leaveFullscreen();
}

void MMFullscreenContainer::leaveFullscreen() {
    rootView_->removeFromSuperview();
    // A retake still waiting would otherwise outlive this full screen. Giving key status back
    // starts no new one, because views_ is already empty when the window reports its loss.
    platform::RunLoop::main().cancelPerforms(window_.get());
    window_->setHidden(true);
    keyLoan_.giveBack(*window_);
    platform::NotificationCenter::defaultCenter().post(MMFullscreenContainerDidExitFullscreen, this);
}

void MMFullscreenContainer::popTopView() {
    if (!views_.empty()) popView(views_.front().get());
}

void MMFullscreenContainer::windowDidResignKeyWindow(Window& window) {
    if (views_.empty()) return;
    std::weak_ptr<View> weak = window.weak_from_this();
    // Scheduled on the window, so that leaveFullscreen can cancel it by that target. The weak
    // reference keeps the block from prolonging the window's life.
    platform::RunLoop::main().performAfterDelay(&window, kRetakeKeyAction, {}, kRetakeKeyDelay, [weak] {
        auto w = std::static_pointer_cast<Window>(weak.lock());
        auto& shared = SharedContainer();
        if (!w || !shared || shared->window_ != w || shared->views_.empty() || w->isHidden()) return;
        // A hidden window (held hidden under a video's backdrop) takes no
        // keys; an attempt's own window (an alert, a backdrop) keeps what it
        // took, and gives it back here at its end.
        const Window* key = Window::keyWindow();
        // If this window has become key again, its own flag is false and nothing happens. With no
        // key window at all, it takes key status.
        if (key && !key->isHidden() && !key->hostsOtherScreens()) return;
        w->makeKeyWindow();
    });
}

platform::ui::PresentationResult MMFullscreenContainer::presentModalViewController(
    const std::shared_ptr<platform::ui::ViewController>& controller, bool animated,
    std::function<void(bool appeared)> completion) {
    using Refusal = platform::ui::PresentationResult::Refusal;
    if (!controller) return {Refusal::NoController};
    auto root = std::make_shared<platform::ui::ViewController>();
    auto host = std::make_shared<platform::ui::NavigationController>(root);
    host->setNavigationBarHidden(true);
    // The host is pushed before it presents, so its view is already in the visible window. On an
    // empty stack, a refusal therefore posts both the enter and the exit notification.
    pushView(host->view());
    const auto result = host->presentModalViewController(controller, animated, std::move(completion));
    if (!result) {
        // Refused: no screen comes up, so nothing stays to be taken down.
        popView(host->view().get());
        return result;
    }
    // The raw pointer serves as a lookup key and is not dereferenced; the map owns the host, not
    // the controller.
    navigationControllers_[controller.get()] = host;
    return result;
}

void MMFullscreenContainer::dismissModalViewController(const platform::ui::ViewController* controller,
                                                       bool animated) {
    const auto it = navigationControllers_.find(controller);
    if (it == navigationControllers_.end()) return;
    const auto host = it->second;
    // Forgotten at once, even if the animation has yet to play: hostOf returns null from here and
    // a second dismissal does nothing. The local copy keeps the host alive.
    navigationControllers_.erase(it);
    host->dismissModalViewControllerAnimated(animated);
    if (!animated) {
        popView(host->view().get());
        return;
    }
    // The host stays until the dismissal has played.
    platform::RunLoop::main().performAfterDelay(this, kPopHostAction, {}, kModalDismissalDelay, [host] {
        // The block owns the host until it runs, so full screen lasts up to 2 s beyond the call.
        // In a container made since, the view is not found and the pop does nothing.
        if (auto& shared = SharedContainer()) shared->popView(host->view().get());
    });
}

std::shared_ptr<platform::ui::NavigationController> MMFullscreenContainer::hostOf(
    const platform::ui::ViewController* controller) const {
    const auto it = navigationControllers_.find(controller);
    return it == navigationControllers_.end() ? nullptr : it->second;
}

void MMFullscreenContainer::setTracksDeviceOrientation(bool tracks) {
    // Repeated calls with the same value stop here, which keeps the device's begin and end calls
    // paired.
    if (tracks == tracksDeviceOrientation_) return;
    tracksDeviceOrientation_ = tracks;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto& device = platform::ui::Device::currentDevice();
    // While it tracks, it holds one of the device's counts of orientation
    // notices: it hears the turns whatever other screens begin and end.
    if (tracks) {
        device.beginGeneratingDeviceOrientationNotifications();
        center.addObserver(this, platform::ui::kDeviceOrientationDidChangeNotification, &device,
                           [this](const platform::Notification&) { deviceOrientationDidChange(); });
        // Takes up the current orientation without waiting for the next turn.
        setOrientation(int(platform::ui::Application::sharedApplication().statusBarOrientation()));
    } else {
        center.removeObserver(this, platform::ui::kDeviceOrientationDidChangeNotification, nullptr);
        device.endGeneratingDeviceOrientationNotifications();
        setOrientation(1);
    }
}

void MMFullscreenContainer::deviceOrientationDidChange() {
    const int o = int(platform::ui::Device::currentDevice().orientation());
    // Other values the device may report leave the last orientation in place.
    if (o >= 1 && o <= 4) setOrientation(o, true);
}

void MMFullscreenContainer::setOrientation(int o, bool animated) {
    if (o == orientation_ || o < 1 || o > 4) return;
    platform::ui::Size size = window_->bounds().size;
    // The size comes from the window, which is not rotated, so successive turns do not swap it
    // back and forth. A 320 by 480 window at orientation 3 gives bounds of 480 by 320, which cover
    // the window once turned by a quarter.
    if (o == 3 || o == 4) std::swap(size.width, size.height);
    const bool animate = animated && !views_.empty();
    if (animate) {
        View::beginAnimations();
        View::setAnimationBeginsFromCurrentState(true);
        // Needs the old orientation_, so it comes before the assignment: 1 to 3 takes 0.3 s, 1 to
        // 2 takes 0.6 s.
        View::setAnimationDuration(kStatusBarRotationDuration * (Opposite(orientation_, o) ? 2 : 1));
    }
    orientation_ = o;
    rootView_->setBounds({{0, 0}, size});
    rootView_->setTransform(platform::ui::AffineTransform::makeRotation(RotationFor(o)));
    if (animate) View::commitAnimations();
}

}  // namespace lumina
