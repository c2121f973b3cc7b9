// The promo slider: off, it only reports back at once and touches no view;
// switched on (tests only), its button slides in, stays and slides out under
// manual time, and the slider reports back when it has gone.

#include <gtest/gtest.h>

#include "ads/lumina/MMAdNetworkPromoSlider.h"
#include "ads/lumina/MMClippedImageView.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"

namespace lumina {
namespace {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

// Counts the reports and keeps the sender's address for comparison only; it does not keep the
// slider alive.
class PromoCountingDelegate : public MMAdNetworkPromoSliderDelegate {
public:
    bool promoDidDisplay(MMAdNetworkPromoSlider& slider) override {
        ++reports;
        last = &slider;
        return true;
    }
    int reports = 0;
    MMAdNetworkPromoSlider* last = nullptr;
};

class PromoSliderTest : public testing::LuminaViewTest {
protected:
    // The switch is static and would carry over into later tests, so it is turned off here, where
    // it also happens after a failed assertion.
    void TearDown() override {
        MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(false);
        LuminaViewTest::TearDown();
    }
    static void Run(double seconds) { platform::RunLoop::main().runFor(seconds); }
};

TEST_F(PromoSliderTest, OffItReportsAtOnceAndLeavesTheViewAlone) {
    EXPECT_FALSE(MMAdNetworkPromoSlider::promoSliderEnabled());
    auto ad = std::make_shared<View>(Rect{0, 0, 320, 480});
    auto child = std::make_shared<View>(Rect{0, 0, 10, 10});
    ad->addSubview(child);
    auto slider = std::make_shared<MMAdNetworkPromoSlider>(Rect{0, 0, 50, 50});
    // The float 0.2f widened to double is slightly more than 0.2, so an exact comparison needs the
    // same conversion.
    EXPECT_EQ(slider->scrollDuration(), double(0.2f));
    EXPECT_EQ(slider->removeIdleDuration(), 0.5);
    slider->addToView(*ad, kMMClipCircle);
    EXPECT_EQ(ad->subviews(), (std::vector<std::shared_ptr<View>>{child}));
    // The circle passed to addToView is not even remembered while the slider is off.
    EXPECT_EQ(slider->clipType(), 0);

    // No delegate, then one that does not answer: nothing happens.
    slider->displayPromoAnimated(true);
    // The base delegate can be made as it stands, and its own answer has no effect on the slider.
    const auto silentOwner = std::make_shared<MMAdNetworkPromoSliderDelegate>();
    slider->setDelegate(silentOwner);
    slider->displayPromoAnimated(true);

    const auto delegateOwner = std::make_shared<PromoCountingDelegate>();
    auto& delegate = *delegateOwner;
    slider->setDelegate(delegateOwner);
    slider->displayPromoAnimated(true);
    EXPECT_EQ(delegate.reports, 1);
    EXPECT_EQ(delegate.last, slider.get());
    // With no animation pending, the single report came from within the call itself and not from a
    // later completion.
    EXPECT_EQ(View::pendingAnimationCount(), 0);
}

TEST_F(PromoSliderTest, OnTheButtonSlidesInStaysAndSlidesOutThenReports) {
    MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(true);
    struct Case {
        const char* name;
        int clipType;
        Point hidden;
        Point shown;
    };
    // Only y differs between hidden and shown: the circle travels 41 points, from -42 to -1, and
    // the other two 38, from -42 to -4. No shape is placed like the rounded rectangle.
    const Case cases[] = {
        {"circle", kMMClipCircle, {-2, -42}, {-2, -1}},
        {"rounded rectangle", kMMClipRoundedRect, {-19, -42}, {-19, -4}},
        {"no shape", 0, {-19, -42}, {-19, -4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = std::make_shared<View>(Rect{0, 0, 320, 480});
        window_->addSubview(ad);
        // A view already in the ad makes the check on the last subview meaningful: the slider has
        // to go on top of it.
        ad->addSubview(std::make_shared<View>(Rect{0, 0, 10, 10}));
        auto slider = std::make_shared<MMAdNetworkPromoSlider>(Rect{5, 5, 50, 50});
        const auto delegateOwner = std::make_shared<PromoCountingDelegate>();
        auto& delegate = *delegateOwner;
        slider->setDelegate(delegateOwner);
        slider->addToView(*ad, c.clipType);
        // The frame given at construction is replaced by one that covers the ad.
        EXPECT_EQ(slider->frame(), Rect(0, 0, 320, 480));
        EXPECT_EQ(slider->clipType(), c.clipType);
        EXPECT_TRUE(slider->clipsToBounds());
        EXPECT_EQ(ad->subviews().back(), slider);
        EXPECT_EQ(slider->promoSlideButton()->frame().origin, c.hidden);

        slider->displayPromoAnimated(true);
        const auto slideIn = View::lastAnimation();
        ASSERT_TRUE(slideIn);
        EXPECT_EQ(slideIn->curve, platform::ui::AnimationCurve::EaseOut);
        EXPECT_EQ(slideIn->duration, double(0.2f));
        // The frame holds its final value as soon as the animation is set up, so it can be checked
        // before time moves.
        EXPECT_EQ(slider->promoSlideButton()->frame().origin, c.shown);

        // In, then waiting half a second: still there, no report.
        Run(0.25);
        // Now at 0.65 s. The slide ended at 0.2 and the half second of waiting counts from there,
        // so the button leaves at 0.7.
        Run(0.4);
        EXPECT_EQ(slider->superview(), ad);
        EXPECT_EQ(slider->promoSlideButton()->frame().origin, c.shown);
        EXPECT_EQ(delegate.reports, 0);
        // Out: hidden, gone from the ad, reported once.
        Run(0.2);
        // At 0.85 s the slide out has begun and the frame already holds its hidden position,
        // though the animation lasts until 0.9.
        EXPECT_EQ(slider->promoSlideButton()->frame().origin, c.hidden);
        Run(0.3);
        EXPECT_FALSE(slider->superview());
        EXPECT_EQ(delegate.reports, 1);
        // A further second shows that no timer is left to report again.
        Run(1);
        EXPECT_EQ(delegate.reports, 1);
        // Takes the ad out of the shared window before the next case adds its own.
        ad->removeFromSuperview();
    }
}

TEST_F(PromoSliderTest, AnUnanimatedHideOnlyMovesTheButton) {
    MMAdNetworkPromoSlider::setPromoSliderEnabledForTesting(true);
    auto ad = std::make_shared<View>(Rect{0, 0, 320, 50});
    auto slider = std::make_shared<MMAdNetworkPromoSlider>(Rect{0, 0, 1, 1});
    const auto delegateOwner = std::make_shared<PromoCountingDelegate>();
    auto& delegate = *delegateOwner;
    slider->setDelegate(delegateOwner);
    slider->addToView(*ad, kMMClipCircle);
    slider->setRemoveIdleDuration(0);  // stays in once shown
    slider->displayPromoAnimated(true);
    // Well past 0.7 s, when the default waiting time would have sent the button away.
    Run(1);
    EXPECT_EQ(slider->promoSlideButton()->frame().origin, (Point{-2, -1}));
    slider->hidePromoAnimated(false);
    EXPECT_EQ(slider->promoSlideButton()->frame().origin, (Point{-2, -42}));
    // A zero duration makes an animated hide act like an unanimated one: the slider stays in the
    // ad and sends no report.
    slider->setScrollDuration(0);
    slider->hidePromoAnimated(true);
    Run(1);
    EXPECT_EQ(slider->superview(), ad);
    EXPECT_EQ(delegate.reports, 0);
}

}  // namespace
}  // namespace lumina
