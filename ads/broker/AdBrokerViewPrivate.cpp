// Creation, the delegate, the background and the frame of the ad view.

#include "ads/broker/AdBrokerViewPrivate.h"

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace broker {

namespace {

// Asks the delegate afresh on each call, and a null delegate is fine. A frame it gives is used
// whole, origin included.
platform::ui::Rect SlotFrame(const std::shared_ptr<AdBrokerDelegate>& delegate) {
    if (delegate)
        if (auto frame = delegate->adBrokerViewFrame()) return *frame;
    return {0, 0, platform::ui::Screen::mainScreen().bounds().size.width, kDefaultAdHeight};
}

}  // namespace

AdBrokerViewPrivate::AdBrokerViewPrivate(const platform::ui::Rect& frame) : AdBrokerView() { View::setFrame(frame); }

std::shared_ptr<AdBrokerViewPrivate> AdBrokerViewPrivate::createAdBrokerViewWithDelegate(
    std::weak_ptr<AdBrokerDelegate> delegate, bool prefetchAd) {
    // The shared owner must exist before the steps below, which hand the view out as a shared
    // pointer; a constructor could not do that.
    auto view = std::make_shared<AdBrokerViewPrivate>(SlotFrame(delegate.lock()));
    AdBrokerViewState& s = view->s_;
    view->setUserInteractionEnabled(true);
    // Set before the background is chosen, since that step asks the delegate for its colour.
    s.adBrokerDelegate = delegate;
    s.pixelFirer = AdBrokerPixelFirer::create();
    view->updateAdBrokerViewBackgroundColor();
    s.adbrokerFullScreenViewController = AdBrokerFullScreenWebViewController::initWithDelegate(
        delegate, std::static_pointer_cast<AdBrokerFullScreenDelegate>(view));
    s.touchSensorView = std::make_shared<platform::ui::View>();
    // The overlay takes no touches itself, so a tap passes through it to what lies beneath.
    s.touchSensorView->setUserInteractionEnabled(false);
    s.touchSensorView->setBackgroundColor(platform::ui::Color::blackColor());
    s.touchSensorView->setAlpha(0.25);
    // Last, so that a request starts only on a slot that is fully set up.
    if (prefetchAd && !isInOfflineMode()) view->prefetchAd();
    return view;
}

// Needs a living shared owner: shared_from_this throws without one, as it would from the
// destructor. weakSelf comes back empty instead.
std::shared_ptr<AdBrokerViewPrivate> AdBrokerViewPrivate::self() {
    return std::static_pointer_cast<AdBrokerViewPrivate>(shared_from_this());
}

std::weak_ptr<AdBrokerViewPrivate> AdBrokerViewPrivate::weakSelf() {
    return std::static_pointer_cast<AdBrokerViewPrivate>(weak_from_this().lock());
}

// The browser and the web views hold a delegate of their own, so each one that exists is told as
// well.
void AdBrokerViewPrivate::setDelegate(std::weak_ptr<AdBrokerDelegate> delegate) {
    s_.adBrokerDelegate = delegate;
    if (s_.adbrokerFullScreenViewController) s_.adbrokerFullScreenViewController->setAdBrokerDelegate(delegate);
    if (s_.adBrokerMinimizedWebView) s_.adBrokerMinimizedWebView->setAdBrokerDelegate(delegate);
    if (s_.adBrokerFullScreenWebView) s_.adBrokerFullScreenWebView->setAdBrokerDelegate(delegate);
}

void AdBrokerViewPrivate::updateAdBrokerViewBackgroundColor() {
    if (s_.bgColor) {
        setBackgroundColor(*s_.bgColor);
        // Used up here, so the next call falls back to the delegate's colour or clear.
        s_.bgColor.reset();
        return;
    }
    std::optional<platform::ui::Color> color;
    if (auto d = delegate()) color = d->backgroundColor();
    setBackgroundColor(color.value_or(platform::ui::Color::clearColor()));
}

void AdBrokerViewPrivate::setFrame(const platform::ui::Rect& frame) {
    // The image-view ad follows the slot's size, at its origin (web ads size themselves).
    if (s_.activeMinimizedView && s_.activeMinimizedView == s_.imageViewAd)
        s_.activeMinimizedView->setFrame({0, 0, frame.size.width, frame.size.height});
    // Named by its base, since a plain setFrame would call this override again without end.
    View::setFrame(frame);
}

platform::ui::Rect AdBrokerViewPrivate::getMinimizedWebViewFrame() const {
    // Taken from the delegate or the default, not from the view's current frame: {0, 430, 320, 50}
    // gives {0, 0, 320, 50}.
    const platform::ui::Rect frame = SlotFrame(delegate());
    return {0, 0, frame.size.width, frame.size.height};
}

bool AdBrokerViewPrivate::setInFullScreenMode(bool on) {
    // Touches the browser's hold alone, so turning it off leaves the mode on while another screen
    // still holds it.
    if (on) s_.inFullScreenMode.take(FullScreenHolds::browser());
    else s_.inFullScreenMode.release(FullScreenHolds::browser());
    return true;
}

}  // namespace broker
