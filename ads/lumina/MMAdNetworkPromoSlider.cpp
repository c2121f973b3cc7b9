/*
 * Runs the promo as a chain of callbacks. The ease-out animation in displayPromoAnimated ends in a
 * handler that schedules a delayed call on the main run loop; that call starts the slide back,
 * whose end handler detaches the view and tells the delegate. The later steps hold the slider
 * weakly, so one destroyed midway simply ends the chain. addToView comes before the display, since
 * it puts the button at the position the slide starts from.
 */
#include "ads/lumina/MMAdNetworkPromoSlider.h"

#include <functional>
#include <string>

#include "ads/lumina/MMClippedImageView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GraphicsContext.h"

namespace lumina {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

namespace {

bool gPromoSliderEnabled = false;

// One ease-out view animation.
void EaseOut(double duration, const std::function<void()>& change, std::function<void()> ended) {
    // The curve, duration and end handler belong to the block opened here, so they are set before
    // change() makes the move they govern.
    View::beginAnimations();
    View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
    View::setAnimationDuration(duration);
    View::setAnimationDidStopHandler([ended = std::move(ended)](const std::string&, bool, void*) { ended(); });
    change();
    View::commitAnimations();
}

}  // namespace

bool MMAdNetworkPromoSlider::promoSliderEnabled() { return gPromoSliderEnabled; }

void MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(bool enabled) { gPromoSliderEnabled = enabled; }

MMAdNetworkPromoSlider::MMAdNetworkPromoSlider(const Rect& frame) : View(frame) {
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    promoSlideButton_ = platform::ui::Button::buttonWithType(platform::ui::ButtonType::Custom);
    promoSlideButton_->setOpaque(false);
    addSubview(promoSlideButton_);
}

// The delayed hide is registered under this object's address, so it is cancelled before that
// address can pass to another object.
MMAdNetworkPromoSlider::~MMAdNetworkPromoSlider() { platform::RunLoop::main().cancelPerforms(this); }

Point MMAdNetworkPromoSlider::hiddenOrigin(int clipType) {
    return clipType == kMMClipCircle ? Point{-2, -42} : Point{-19, -42};
}

// For either shape x equals that of hiddenOrigin, so the slide is purely vertical: 41 points for
// the circle (-42 to -1), 38 otherwise (-42 to -4).
Point MMAdNetworkPromoSlider::shownOrigin(int clipType) {
    return clipType == kMMClipCircle ? Point{-2, -1} : Point{-19, -4};
}

void MMAdNetworkPromoSlider::moveButtonTo(Point origin) {
    const Rect current = promoSlideButton_->frame();
    promoSlideButton_->setFrame({origin, current.size});
}

void MMAdNetworkPromoSlider::addToView(View& view, int clipType) {
    if (!promoSliderEnabled()) return;
    setFrame({0, 0, view.bounds().size.width, view.bounds().size.height});
    clipType_ = clipType;
    // The hidden button sits above the slider's top edge at y = -42; without clipping it would
    // show over whatever lies there.
    setClipsToBounds(true);
    moveButtonTo(hiddenOrigin(clipType_));
    // shared_from_this() needs the slider to be owned by a shared_ptr already.
    view.addSubview(shared_from_this());
    view.bringSubviewToFront(this);
}

void MMAdNetworkPromoSlider::displayPromoAnimated(bool) {
    if (!promoSliderEnabled()) {
        tellDelegatePromoDidDisplay();
        return;
    }
    if (auto parent = superview()) parent->bringSubviewToFront(this);
    std::weak_ptr<View> weak = weak_from_this();
    EaseOut(
        scrollDuration_, [this] { moveButtonTo(shownOrigin(clipType_)); },
        [weak] {
            auto self = std::static_pointer_cast<MMAdNetworkPromoSlider>(weak.lock());
            // Written as a negated comparison so that NaN, like zero or a negative time, schedules
            // no hide.
            if (!self || !(self->removeIdleDuration_ > 0)) return;
            MMAdNetworkPromoSlider* raw = self.get();
            platform::RunLoop::main().performAfterDelay(raw, "hidePromoAnimated", {}, self->removeIdleDuration_,
                                                        [weak] {
                                                            auto s = std::static_pointer_cast<MMAdNetworkPromoSlider>(
                                                                weak.lock());
                                                            if (s) s->hidePromoAnimated();
                                                        });
        });
}

void MMAdNetworkPromoSlider::hidePromoAnimated(bool animated) {
    if (!animated || !(scrollDuration_ > 0)) {  // a NaN duration counts as none
        moveButtonTo(hiddenOrigin(clipType_));
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    EaseOut(
        scrollDuration_, [this] { moveButtonTo(hiddenOrigin(clipType_)); },
        [weak] {
            auto self = std::static_pointer_cast<MMAdNetworkPromoSlider>(weak.lock());
            if (!self) return;
            // The superview may hold the last other reference; the local self keeps the slider
            // alive for the report that follows.
            self->removeFromSuperview();
            self->tellDelegatePromoDidDisplay();
        });
}

void MMAdNetworkPromoSlider::tellDelegatePromoDidDisplay() {
    const auto keep = weak_from_this().lock();  // the delegate may let the slider go
    if (const auto delegate = delegate_.lock()) delegate->promoDidDisplay(*this);
}

void MMAdNetworkPromoSlider::drawRect(platform::ui::GraphicsContext& context, const Rect& rect) {
    context.saveGState();
    // The shape clip lasts only until restoreGState, so it cannot affect later drawing in the same
    // context.
    ClipContextForClipType(*this, context, clipType_);
    View::drawRect(context, rect);
    context.restoreGState();
}

}  // namespace lumina
