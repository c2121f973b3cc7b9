// The slideshow ad in the key window under manual time: pictures advanced by
// time, a touch that stops the show and clicks through, the skip control's
// three seconds, the time-out, and the pan and zoom of one picture.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ads/lumina/MMKBViewAdController.h"
#include "ads/lumina/tests/LuminaViewTestSupport.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace lumina {
namespace {

using platform::ui::Color;
using platform::Value;

Value Picture(double side, const Color& color) {
    return Value(*platform::ui::ImagePNGRepresentation(*testing::SolidImage({side, side}, color)));
}

platform::Dictionary Resources(std::vector<Value> pictures, double timeout = 0) {
    platform::Array images(pictures.begin(), pictures.end());
    return platform::Dictionary{
        {"adID", Value("show-1")},
        {"adType", Value(2)},
        {"clickThroughURLString", Value("http://example.invalid/spring")},
        {"otherResources", Value::dict({{"images", Value(std::move(images))},
                                        {"titleString", Value("Spring sale")},
                                        {"timeoutInterval", Value(timeout)}})},
    };
}

// The zoom `seconds` into a movement.
double Scale(double seconds) {
    return MMKBView::kStartScale + (MMKBView::kEndScale - MMKBView::kStartScale) * seconds / MMKBView::kMoveSeconds;
}

class SlideshowTest : public testing::LuminaViewTest {
protected:
    void SetUp() override {
        LuminaViewTest::SetUp();
        srand48(7);
    }
    std::shared_ptr<MMKBViewAdController> start(const platform::Dictionary& resources) {
        auto resourcesCopy = resources;
        auto controller = MMKBViewAdController::create(&resourcesCopy);
        // The pictures are decoded on a worker.
        EXPECT_TRUE(platform::testing::PumpUntil([&] { return controller->picturesLoaded(); }));
        controller->loadAdViewController();
        return controller;
    }
    // The picture on show, by its index among the slideshow's pictures.
    static int Showing(const MMKBViewAdController& c) {
        const auto& subviews = c.kbView()->subviews();
        if (subviews.size() != 1) return -static_cast<int>(subviews.size()) - 1;
        const auto& all = c.kbView()->imgViews();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == subviews[0]) return int(i);
        }
        return -1;
    }
    void tap(const platform::ui::View& view) {
        const auto centre = view.convertPoint({view.bounds().size.width / 2, view.bounds().size.height / 2}, nullptr);
        window_->tap(centre);
    }
};

// The pictures are decoded on a worker, the largest drawn among them: a show
// begun before they arrive starts with them, and a controller let go
// meanwhile gets nothing.
TEST_F(SlideshowTest, PicturesArriveFromAWorkerWhateverTheShowHasBecome) {
    const Value large(platform::Data::fromString(testing::GreyPNG(8192, 4096)));
    const struct {
        const char* name;
        bool letGo;
    } cases[] = {{"begun before its pictures", false}, {"let go before its pictures", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto resources = Resources({large, Picture(400, Color::redColor())});
        auto controller = MMKBViewAdController::create(&resources);
        EXPECT_FALSE(controller->picturesLoaded());  // nothing decoded here
        controller->loadAdViewController();
        EXPECT_TRUE(controller->animationIsRunning());
        std::weak_ptr<MMKBViewAdController> weak = controller;
        if (c.letGo) {
            controller->unloadAdViewController();
            controller.reset();
            EXPECT_TRUE(weak.expired());
            platform::testing::PumpUntil([] { return false; }, 1);
        } else {
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->picturesLoaded(); }, 60));
            EXPECT_EQ(controller->images().size(), 2u);
            EXPECT_EQ(controller->images()[0]->pixelWidth(), 8192);
            EXPECT_EQ(Showing(*controller), 0);
            controller->unloadAdViewController();
        }
    }
}

TEST_F(SlideshowTest, PicturesFollowEachOtherEveryMovementAndFadeAndWrapAround) {
    auto controller = start(Resources({Picture(400, Color::redColor()), Picture(400, Color::blueColor())}));
    ASSERT_TRUE(controller->loaded());
    EXPECT_EQ(controller->images().size(), 2u);
    EXPECT_EQ(controller->titleLabel()->text(), "Spring sale");
    EXPECT_TRUE(controller->animationIsRunning());
    EXPECT_EQ(notices_->count(AdVCAnimationDidStart), 1);
    EXPECT_EQ(Showing(*controller), 0);
    const double cycle = MMKBView::kMoveSeconds + MMKBView::kFadeSeconds;
    struct Step {
        double at;
        int showing;
    } steps[] = {{cycle - 0.2, 0}, {cycle + 0.1, 1}, {2 * cycle + 0.1, 0}, {3 * cycle + 0.1, 1}};
    // The index moves on when a movement ends; its picture shows after the fade.
    double now = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        platform::RunLoop::main().runFor(step.at - now);
        now = step.at;
        EXPECT_EQ(Showing(*controller), step.showing);
        if (step.at < cycle) {
            // Fading out, it keeps the end of its movement.
            EXPECT_DOUBLE_EQ(controller->kbView()->subviews()[0]->transform().a, MMKBView::kEndScale);
        }
    }
    // 0.1 s into its movement the picture has grown from 0.8 towards 3.0
    // (drawn frame by frame), placed within its reach.
    const auto& transform = controller->kbView()->subviews()[0]->transform();
    EXPECT_NEAR(transform.a, Scale(0.1), Scale(0.1 + 1 / MMKBView::kFramesPerSecond) - Scale(0.1));
    EXPECT_LE(transform.tx, 0);
    EXPECT_GE(transform.tx, -(400 - 280) * MMKBView::kEndScale);
}

TEST_F(SlideshowTest, OnePictureMovesAgainAfterEachFadeAndOneAsLargeAsTheShowOnlyZooms) {
    auto controller = start(Resources({Picture(280, Color::greenColor())}));
    const double cycle = MMKBView::kMoveSeconds + MMKBView::kFadeSeconds;
    platform::RunLoop::main().runFor(cycle * 2 + 0.1);
    EXPECT_EQ(Showing(*controller), 0);
    const auto& transform = controller->kbView()->subviews()[0]->transform();
    // 280 wide in a 280-wide show: no sideways movement; 303 high: it moves down only.
    EXPECT_DOUBLE_EQ(transform.tx, 0);
    EXPECT_GE(transform.ty, 0);
    EXPECT_NEAR(transform.d, Scale(0.1), Scale(0.1 + 1 / MMKBView::kFramesPerSecond) - Scale(0.1));
}

TEST_F(SlideshowTest, ATouchOnThePicturesStopsTheShowAndClicksThrough) {
    auto controller = start(Resources({Picture(400, Color::redColor()), Picture(400, Color::blueColor())}));
    platform::RunLoop::main().runFor(1);
    notices_->clear();
    tap(*controller->kbView());
    EXPECT_EQ(notices_->names(),
              (std::vector<std::string>{AdVCWasTouched, AdVCAnimationDidEnd, AdVCAdClickedNotification}));
    EXPECT_EQ(notices_->last(AdVCAdClickedNotification)->event->strings().at(tracking::MMAdUrlStringKey),
              "http://example.invalid/spring");
    EXPECT_TRUE(controller->kbView()->stopFlag());
    // The picture finishes its movement and fades; no next one follows.
    platform::RunLoop::main().runFor(MMKBView::kMoveSeconds + MMKBView::kFadeSeconds);
    EXPECT_TRUE(controller->kbView()->subviews().empty());
    // The title is tracked too: once per touch, though after the click-through
    // the whole controller view is tracked as well.
    notices_->clear();
    platform::RunLoop::main().runFor(2.1);  // touches rest after a click-through
    tap(*controller->titleLabel());
    EXPECT_EQ(notices_->count(AdVCWasTouched), 1);
    EXPECT_EQ(controller->kbView()->currentImageIndex(), 1u);
}

TEST_F(SlideshowTest, TheSkipControlWorksOnlyAfterThreeSeconds) {
    auto controller = start(Resources({Picture(400, Color::redColor())}));
    EXPECT_FALSE(controller->cancelButton()->isEnabled());
    platform::RunLoop::main().runFor(2.5);
    tap(*controller->cancelButton());
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 0);
    platform::RunLoop::main().runFor(0.6);
    EXPECT_TRUE(controller->cancelButton()->isEnabled());
    tap(*controller->cancelButton());
    EXPECT_FALSE(controller->loaded());
    EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 1);
    EXPECT_EQ(notices_->count(AdVCWasTouched), 0);  // the skip control is no touch on the ad
    EXPECT_EQ(controller->view()->superview(), nullptr);
}

TEST_F(SlideshowTest, ATimeOutEndsTheShowAfterItsInterval) {
    auto controller = start(Resources({Picture(400, Color::redColor())}, 12));
    EXPECT_DOUBLE_EQ(controller->timeoutInterval(), 12);
    platform::RunLoop::main().runFor(11.9);
    EXPECT_TRUE(controller->loaded());
    platform::RunLoop::main().runFor(0.2);
    EXPECT_FALSE(controller->loaded());
    EXPECT_EQ(notices_->names().back(), AdVCDidUnload);
    EXPECT_EQ(notices_->count(AdVCDidTimeout), 1);
    EXPECT_EQ(notices_->count(AdVCAdViewedNotification), 1);
}

}  // namespace
}  // namespace lumina
