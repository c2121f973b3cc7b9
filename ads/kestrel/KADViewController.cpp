#include "ads/kestrel/KADViewController.h"

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Color.h"
#include "platform/ui/Window.h"

namespace ads::kestrel {

KADViewController::KADViewController() {
    setModalTransitionStyle(platform::ui::ModalTransitionStyle::CoverVertical);
    KADNotificationCenter::defaultCenter().addObserver(this, "settings", nullptr,
                                                       [this](const platform::Notification& n) {
                                                           if (isViewLoaded() && n.object == view().get())
                                                               settingsChanged(n.userInfo);
                                                       });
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
    auto& root = *view();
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

void KADViewController::presentFromViewController(const std::shared_ptr<platform::ui::ViewController>& controller) {
    if (!controller) {
        platform::Log(std::string(kKADLogPrefix) + "No UIViewController supplied to the ad.  Cannot continue.");
        return;
    }
    if (keepAlive_) return;  // already on screen
    view()->setUserInteractionEnabled(false);
    keepAlive_ = shared_from_this();
    platform::NotificationCenter::defaultCenter().post(KADViewControllerWillPresentFullScreen, this);
    if (dynamic_cast<KADViewController*>(controller.get())) {
        stacked_ = true;
        interactingWithParent_ = false;
        (void)controller->presentModalViewController(keepAlive_, true);
        return;
    }
    stacked_ = false;
    interactingWithParent_ = true;
    delegateManager()->willPresentScreen();
    auto& app = platform::ui::Application::sharedApplication();
    statusBarWasHidden_ = app.isStatusBarHidden();
    if (!statusBarWasHidden_) app.setStatusBarHidden(true, false);
    // From the window's root controller when it is free, so that the ad
    // covers the whole application; else from the given one.
    // Presented full screen (the only style there is here), the bottom
    // controller hides the status bar on every system.
    if (auto* window = platform::ui::Window::keyWindow()) {
        const auto& root = window->rootViewController();
        if (root && !root->modalViewController()) {
            (void)root->presentModalViewController(keepAlive_, true);
            return;
        }
    }
    (void)controller->presentModalViewController(keepAlive_, true);
    // Presented from a controller outside the window's root, the appearance
    // may never be told: tell it after 0.6 s (a second call does nothing).
    std::weak_ptr<platform::ui::ViewController> weakSelf = keepAlive_;
    platform::RunLoop::main().performAfterDelay(this, "viewDidAppear", {}, 0.6, [weakSelf] {
        if (auto self = weakSelf.lock()) self->viewDidAppear(false);
    });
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
    if (!keepAlive_) return;
    view()->setUserInteractionEnabled(false);
    const bool first = isFirstKADViewController();
    if (first) {
        interactingWithParent_ = true;
        delegateManager()->willDismissScreen();
        if (!statusBarWasHidden_) platform::ui::Application::sharedApplication().setStatusBarHidden(false, false);
    } else {
        interactingWithParent_ = false;
    }
    if (auto* presenter = presentingViewController()) presenter->dismissModalViewControllerAnimated(true);
    platform::NotificationCenter::defaultCenter().post(KADViewControllerDidRelinquishFullScreen, this);
    // Let go on the next turn, after the caller (often this controller's own
    // button or page) has returned; the bottom controller's dismissal is then
    // complete.
    auto kept = std::move(keepAlive_);
    auto manager = first ? delegateManager() : nullptr;
    platform::RunLoop::main().post([kept, manager]() mutable {
        if (manager) manager->didDismissScreen();
        kept.reset();
    });
}

}  // namespace ads::kestrel
