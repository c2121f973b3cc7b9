#pragma once
// An overlay that can slide the ad network's promotional button into the
// top-left corner of an ad for a moment before the ad view goes on with a
// dismissal or a click-through. The ad view routes both through it: it makes
// a slider, adds it over the ad, asks it to display, and continues when the
// slider reports back with promoDidDisplay.
//
// The class switch promoSliderEnabled is off: the slider is then never added
// to a view and reports back at once, from displayPromoAnimated. With it on
// (tests only), the button slides in over scrollDuration, stays for
// removeIdleDuration and slides out, and the slider leaves its superview and
// reports back when the slide out ends. Time runs on the platform clock.
//
// Main thread only.

#include <memory>
#include <optional>

#include "platform/foundation/Value.h"
#include "platform/ui/Button.h"
#include "platform/ui/View.h"

namespace lumina {

class MMAdNetworkPromoSlider;

class MMAdNetworkPromoSliderDelegate {
public:
    virtual ~MMAdNetworkPromoSliderDelegate() = default;
    // True when implemented (the default: not implemented).
    virtual bool promoDidDisplay(MMAdNetworkPromoSlider&) { return false; }
};

class MMAdNetworkPromoSlider : public platform::ui::View {
public:
    explicit MMAdNetworkPromoSlider(const platform::ui::Rect& frame);
    ~MMAdNetworkPromoSlider() override;
    std::string className() const override { return "MMAdNetworkPromoSlider"; }

    // Off: the slider only reports back.
    static bool promoSliderEnabled();
    // Tests switch it on to watch the slide; nothing else does.
    static void setPromoSliderEnabledForTesting(bool enabled);

    const std::shared_ptr<platform::ui::Button>& promoSlideButton() const { return promoSlideButton_; }
    int clipType() const { return clipType_; }
    void setClipType(int clipType) { clipType_ = clipType; }
    double scrollDuration() const { return scrollDuration_; }
    void setScrollDuration(double seconds) { scrollDuration_ = seconds; }
    double removeIdleDuration() const { return removeIdleDuration_; }
    void setRemoveIdleDuration(double seconds) { removeIdleDuration_ = seconds; }
    // Held weakly: the slider stays on its page after its ad view has gone.
    std::shared_ptr<MMAdNetworkPromoSliderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MMAdNetworkPromoSliderDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::optional<platform::Dictionary>& userInfo() const { return userInfo_; }
    void setUserInfo(std::optional<platform::Dictionary> info) { userInfo_ = std::move(info); }

    // Switch on: covers `view` from its origin, takes the clip type, puts the
    // button at its hidden place and goes to the front of `view`.
    void addToView(platform::ui::View& view, int clipType);
    void displayPromoAnimated(bool animated);
    void hidePromoAnimated() { hidePromoAnimated(true); }
    void hidePromoAnimated(bool animated);
    void tellDelegatePromoDidDisplay();

    // The button's places for a clip type.
    static platform::ui::Point hiddenOrigin(int clipType);
    static platform::ui::Point shownOrigin(int clipType);

    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

private:
    void moveButtonTo(platform::ui::Point origin);

    std::shared_ptr<platform::ui::Button> promoSlideButton_;
    int clipType_ = 0;
    double scrollDuration_ = double(0.2f);
    double removeIdleDuration_ = 0.5;
    std::weak_ptr<MMAdNetworkPromoSliderDelegate> delegate_;
    std::optional<platform::Dictionary> userInfo_;
};

}  // namespace lumina
