/*
 * Makes the web view for one ad and keeps its look, frame and page in step with the full-screen
 * flag and the interface orientation. The factory stores the flag and the delegates before it
 * sizes the view, because the frame depends on them, and subscribes to status-bar turns last. A
 * turn travels from the observation to a script run in the page; it does not resize the view, so a
 * new frame takes another setupFrame call. Both delegates are weak and locked at each use, and an
 * expired one simply hears nothing.
 */
#include "ads/broker/AdBrokerWebView.h"

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerObservation.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

namespace broker {

namespace ui = platform::ui;

AdBrokerWebView::AdBrokerWebView() = default;

AdBrokerWebView::~AdBrokerWebView() = default;

std::shared_ptr<AdBrokerWebView> AdBrokerWebView::createAdBrokerWebViewWithDelegate(
    std::weak_ptr<AdBrokerDelegate> delegate, bool fullScreen, std::weak_ptr<AdBrokerFullScreenDelegate> closeHandler) {
    auto view = std::make_shared<AdBrokerWebView>();
    view->viewingVideo_ = false;
    view->isFullScreen_ = fullScreen;
    view->adBrokerDelegate_ = std::move(delegate);
    view->closeHandlerObject_ = std::move(closeHandler);
    view->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view->setBackgroundColor(ui::Color::whiteColor());
    view->setOpaque(true);
    // Reads isFullScreen_ and adBrokerDelegate_, so it must follow their assignment. For a banner
    // it replaces the white, opaque look set just above with a clear one.
    view->setupFrame();
    view->setupNotifications();
    if (!SystemPredatesInlineVideo()) {
        view->setMediaPlaybackRequiresUserAction(true);
        view->setAllowsInlineMediaPlayback(true);
    }
    return view;
}

void AdBrokerWebView::expandAd() {
    if (isExpanded_) return;
    // The flag changes before the delegate is told, so a nested expandAd from adDidExpand returns
    // at the guard; collapseAd keeps the same order.
    isExpanded_ = true;
    if (auto delegate = adBrokerDelegate_.lock()) delegate->adDidExpand();
}

void AdBrokerWebView::collapseAd() {
    if (!isExpanded_) return;
    isExpanded_ = false;
    if (auto delegate = adBrokerDelegate_.lock()) delegate->adDidCollapse();
}

void AdBrokerWebView::closeWebView() {
    if (auto handler = closeHandlerObject_.lock()) handler->closeFullScreenView();
}

void AdBrokerWebView::setupFrame() { setupFrameWithToolbar(true); }

void AdBrokerWebView::setupFrame(int orientation) { setupFrameWithToolbar(true, orientation); }

void AdBrokerWebView::setupFrameWithToolbar(bool toolbar) {
    setupFrameWithToolbar(toolbar, static_cast<int>(ui::Application::sharedApplication().statusBarOrientation()));
}

// minimize and maximize only flip isFullScreen_; look and frame follow at the next call here. The
// banner branch ignores both arguments.
void AdBrokerWebView::setupFrameWithToolbar(bool toolbar, int orientation) {
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    setContentMode(ui::ContentMode::Top);
    setTransform(ui::AffineTransform());
    if (isFullScreen_) {
        setBackgroundColor(ui::Color::whiteColor());
        setOpaque(true);
        setUserInteractionEnabled(true);
        setMultipleTouchEnabled(true);
        setScalesPageToFit(true);
        const double w = screen.size.width, h = screen.size.height;
        const double t = toolbar ? 40 : 0;
        const double s = ui::Application::sharedApplication().isStatusBarHidden() ? 0 : 20;
        // Orientations 3 and 4 swap the sides: a 320 by 480 screen with toolbar and visible status
        // bar gives 480 by 320 - 20 - 40 = 260. Other values give 320 by 480 - 40 = 440.
        if (orientation == 3 || orientation == 4) setFrame(ui::Rect(0, 0, h, w - s - t));
        else setFrame(ui::Rect(0, 0, w, h - t));
    } else {
        setBackgroundColor(ui::Color::clearColor());
        setOpaque(false);
        setUserInteractionEnabled(false);
        setMultipleTouchEnabled(false);
        setScalesPageToFit(false);
        ui::Rect frame(0, 0, screen.size.width, 50);
        // Only the size of the delegate's frame is used, its origin being dropped. With no
        // delegate or no answer the banner stays screen-wide and 50 high.
        if (auto delegate = adBrokerDelegate_.lock()) {
            if (auto wanted = delegate->adBrokerViewFrame())
                frame = ui::Rect(0, 0, wanted->size.width, wanted->size.height);
        }
        setFrame(frame);
    }
}

void AdBrokerWebView::updateWebViewOrientation(int orientation) {
    int degrees = 0;
    switch (orientation) {
    case 1: degrees = 0; break;
    case 2: degrees = 180; break;
    case 3: degrees = 90; break;
    case 4: degrees = -90; break;
    default: return;
    }
    // The getter goes in ahead of the handler call so that the handler reads the new value: for
    // orientation 4, window.orientation already answers -90 when onorientationchange runs.
    const std::string getter =
        "window.__defineGetter__('orientation',function(){return " + std::to_string(degrees) + ";});";
    // A page that does not handle turns still learns its orientation, and is
    // not made to call a handler it lacks. One call, answered by nobody: the
    // page checks for its handler itself.
    evaluateJavaScript(getter + "if (typeof window.onorientationchange === 'function') window.onorientationchange();");
}

void AdBrokerWebView::handleDidChangeStatusBarOrientation() {
    updateWebViewOrientation(static_cast<int>(ui::Application::sharedApplication().statusBarOrientation()));
}

void AdBrokerWebView::setupNotifications() {
    // Empty until a shared_ptr owns the view, so this cannot move into the constructor. The view
    // owns the observation, and a strong capture would keep the view alive through its own
    // callback.
    std::weak_ptr<View> weak = weak_from_this();
    // Heard from the application alone, the notice's one sender.
    orientationObservation_ = AdBrokerObservation::make(
        ui::kApplicationDidChangeStatusBarOrientationNotification, &ui::Application::sharedApplication(),
        [weak](const platform::Notification&) {
            // The lock holds the view for the length of the call; the cast is needed because
            // weak_from_this is typed to the base View.
            if (auto self = std::static_pointer_cast<AdBrokerWebView>(weak.lock()))
                self->handleDidChangeStatusBarOrientation();
        });
}

void AdBrokerWebView::removeNotifications() { orientationObservation_.reset(); }

}  // namespace broker
