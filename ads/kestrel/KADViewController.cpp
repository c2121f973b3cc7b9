#include "ads/kestrel/KADViewController.h"

#include <utility>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Color.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace ads::kestrel {

KADViewController::KADViewController() {
    setModalTransitionStyle(platform::ui::ModalTransitionStyle::CoverVertical);
}

KADViewController::~KADViewController() {
    platform::RunLoop::main().cancelPerforms(this);
    KADNotificationCenter::defaultCenter().removeObserver(this);
}

int KADViewController::orientationFromString(std::string_view text) {
    if (text == "any") return kKADOrientationAny;
    if (text == "portrait") return kKADOrientationPortrait;
    if (text == "landscape") return kKADOrientationLandscape;
    return kKADOrientationNone;
}

const std::shared_ptr<KADDelegateManager>& KADViewController::delegateManager() {
    if (!delegateManager_) delegateManager_ = KADDelegateManager::create();
    return delegateManager_;
}

void KADViewController::viewDidLoad() {
    // The page's "settings" are about this controller's view, so they are
    // heard once there is one; held weakly, as the notice may come late.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    auto& root = *view();
    KADNotificationCenter::defaultCenter().addObserver(this, "settings", &root, [weak](const platform::Notification& n) {
        if (auto self = std::static_pointer_cast<KADViewController>(weak.lock())) self->settingsChanged(n.userInfo);
    });
    root.setAutoresizingMask(kFlexibleWidthAndHeight);
    root.setOpaque(true);
    root.setBackgroundColor(platform::ui::Color::blackColor());
    root.setClipsToBounds(true);
}

void KADViewController::settingsChanged(const platform::Value& userInfo) {
    setSupportedOrientations(orientationFromString(userInfo[kKADSupportedOrientationsKey].asString()));
}

bool KADViewController::shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation) {
    using O = platform::ui::InterfaceOrientation;
    if (supportedOrientations_ == kKADOrientationPortrait)
        return orientation == O::Portrait || orientation == O::PortraitUpsideDown;
    if (supportedOrientations_ == kKADOrientationLandscape)
        return orientation == O::LandscapeRight || orientation == O::LandscapeLeft;
    return true;
}

bool KADViewController::presentFromViewController(const std::shared_ptr<platform::ui::ViewController>& controller,
                                                  std::function<void(bool up)> onScreen) {
    if (!controller) {
        platform::Log(std::string(kKADLogPrefix) + "No UIViewController supplied to the ad.  Cannot continue.");
        return false;
    }
    if (keepAlive_) return true;  // already on screen
    const bool stacked = dynamic_cast<KADViewController*>(controller.get()) != nullptr;
    // From the window's root controller when it is free, so that the ad
    // covers the whole application; else from the given one.
    platform::ui::ViewController* presenter = controller.get();
    bool fromRoot = stacked;
    if (!stacked) {
        if (const auto window = platform::ui::HostWindow()) {
            const auto& root = window->rootViewController();
            if (root && !root->modalViewController()) {
                presenter = root.get();
                fromRoot = true;
            }
        }
    }
    // Tried first: nothing is told, paused or counted for a screen that
    // never went up.
    view()->setUserInteractionEnabled(false);
    std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
    const auto result = presenter->presentModalViewController(
        shared_from_this(), true, [onScreen = std::move(onScreen)](bool up) {
            if (onScreen) onScreen(up);
        },
        // The one end of the screen, whoever took it down: its own close, a
        // dismissal of the screen under it, its window or presenter gone,
        // or lost before it came up.
        [weak] {
            if (auto self = std::static_pointer_cast<KADViewController>(weak.lock())) self->screenEnded();
        });
    if (!result) {
        view()->setUserInteractionEnabled(true);
        platform::Log(std::string(kKADLogPrefix) + "The ad's screen could not be presented: " +
                      result.description() + ".");
        return false;
    }
    keepAlive_ = shared_from_this();
    closing_ = leaving_ = false;
    stacked_ = stacked;
    interactingWithParent_ = !stacked;
    screenHold_ = KADFullScreens::shared().take(this);
    platform::NotificationCenter::defaultCenter().post(KADViewControllerWillPresentFullScreen, this);
    if (stacked) return true;
    delegateManager()->willPresentScreen();
    // Presented full screen (the only style there is here), the bottom
    // controller hides the status bar on every system.
    // One hold among every full screen of the ad layer's: the status bar
    // goes back as it was once the last screen up has gone, in whichever
    // order they go (another slot's screen may lie over this one).
    statusBarHold_ = KADHoldStatusBar();
    if (fromRoot) return true;
    // Presented from a controller outside the window's root, the appearance
    // may never be told: tell it after 0.6 s (a second call does nothing).
    std::weak_ptr<platform::ui::ViewController> weakSelf = keepAlive_;
    platform::RunLoop::main().performAfterDelay(this, "viewDidAppear", {}, 0.6, [weakSelf] {
        if (auto self = weakSelf.lock()) self->viewDidAppear(false);
    });
    return true;
}

void KADViewController::viewDidAppear(bool animated) {
    if (view()->isUserInteractionEnabled()) return;
    view()->setUserInteractionEnabled(true);
    if (!stacked_ && interactingWithParent_) interactingWithParent_ = false;
}

void KADViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    auto& stats = KADStatistics::sharedStatistics();
    stats.endTimingNamed("plpd");
    stats.endTimingNamed("pcl");
    if (!stacked_ && interactingWithParent_) interactingWithParent_ = false;
}

void KADViewController::relinquishScreen() {
    if (!keepAlive_ || closing_) return;
    closing_ = true;
    view()->setUserInteractionEnabled(false);
    leaving();
    // The end (the dismissal told, the screen let go) comes from the
    // presentation's end, as for any other way the screen goes.
    if (auto* presenter = presentingViewController()) presenter->dismissModalViewControllerAnimated(true);
}

void KADViewController::takeDown() {
    if (!keepAlive_) return;
    closing_ = true;
    view()->setUserInteractionEnabled(false);
    // The platform tells the presentation's end on a later turn; the screen
    // ends here first, and that later end finds it over.
    if (auto* presenter = presentingViewController()) presenter->dismissModalViewControllerAnimated(false);
    screenEnded();
}

void KADViewController::pageUnloaded() {
    if (!keepAlive_) return;
    platform::Log(std::string(kKADLogPrefix) + "The ad's page used too much of the main thread and was unloaded.");
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    platform::RunLoop::main().post([weak] {
        if (auto self = std::static_pointer_cast<KADViewController>(weak.lock())) self->relinquishScreen();
    });
}

bool KADViewController::isPageUnloadedError(const platform::Error& error) {
    return error.domain == platform::web::kWebKitErrorDomain &&
           error.code == platform::web::kWebKitErrorPageScriptsTooBusy;
}

void KADViewController::leaving() {
    if (std::exchange(leaving_, true)) return;
    if (isFirstKADViewController()) {
        interactingWithParent_ = true;
        delegateManager()->willDismissScreen();
        statusBarHold_.release();
    } else {
        interactingWithParent_ = false;
    }
}

void KADViewController::screenEnded() {
    if (!keepAlive_) return;
    // Taken down from outside (not by its own close): it leaves as the
    // close does, so that what heard "will present" hears the end too.
    leaving();
    screenHold_.release();
    platform::NotificationCenter::defaultCenter().post(KADViewControllerDidRelinquishFullScreen, this);
    auto kept = std::move(keepAlive_);
    closing_ = false;
    if (isFirstKADViewController()) delegateManager()->didDismissScreen();
    // Let go on the next turn: the platform is still telling this controller.
    platform::RunLoop::main().post([kept]() mutable { kept.reset(); });
}

}  // namespace ads::kestrel
