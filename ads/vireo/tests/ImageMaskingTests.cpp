// The wipe effect under manual time: each mask's own brush,
// rubbing that clears the picture where the finger went, an end after three
// quarters (not two) or after 14 s, and exactly one wipe-end per view.

#include <gtest/gtest.h>

#include "ads/vireo/ImageMasking.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/Event.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Window.h"

namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::ImageMasking;

// Records what the masks report. One instance serves every mask a test makes, so its numbers add
// up over all of them.
struct Wipes : vireo::ImageMaskingDelegate {
    int began = 0;
    int loaded = 0;
    std::vector<bool> ends;  // byEngine per end
    void imageWipingBegan(ImageMasking&) override { ++began; }
    void imageMaskLoaded(ImageMasking&) override { ++loaded; }
    void imageWipedOut(ImageMasking&, bool byEngine) override { ends.push_back(byEngine); }
};

// The picture is opaque red throughout, so a red value of 255 means the picture is still there and
// an alpha of 0 means it was rubbed away.
std::shared_ptr<ui::Image> RedPicture(double w, double h) {
    auto context = ui::GraphicsContext::makeBitmap({w, h});
    context->setFillColor(ui::Color::colorWithRed(1, 0, 0));
    context->fillRect({0, 0, w, h});
    return context->makeImage();
}

// The window, the mask and the picture all measure 320 by 480, so a touch at a window point lands
// on the pixel with the same coordinates.
class MaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Manual time starts before any mask exists, so the masks' timers follow the clock that
        // advance() moves.
        platform::Clock::useManualTime(1'800'000'000.0);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The idiom and the clock are shared by the whole process; left changed, they would reach
        // into later tests.
        ui::Device::currentDevice().setUserInterfaceIdiom(ui::UserInterfaceIdiom::Phone);
        window->setHidden(true);
        platform::Clock::useRealTime();
    }
    std::shared_ptr<ImageMasking> make(Value maskData = Value::dict({{"effect", "wipe"}})) {
        return ImageMasking::create({0, 0, 320, 480}, maskData, Value::dict({}), RedPicture(320, 480), wipes);
    }
    // Sends each point as a move of its own and then lifts the finger at the last one. At least
    // one point is needed, since back() on an empty vector is undefined.
    void rub(ImageMasking& mask, std::initializer_list<ui::Point> points) {
        std::vector<ui::Touch> moved;
        for (const auto p : points) {
            ui::Touch t;
            t.phase = ui::TouchPhase::Moved;
            t.locationInWindow = p;
            t.window = window;
            mask.touchesMoved({t}, *ui::Event::touchEvent({t}));
            moved.push_back(t);
        }
        moved.back().phase = ui::TouchPhase::Ended;
        mask.touchesEnded({moved.back()}, *ui::Event::touchEvent({moved.back()}));
    }
    void advance(double seconds) {
        platform::Clock::advance(seconds);
        // Several passes, so that work posted during one pass is run by the next.
        for (int i = 0; i < 3; ++i) platform::RunLoop::main().runPending();
    }
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<Wipes> wipes = std::make_shared<Wipes>();
};

// The brush is each mask's own: one without a "radius" gets 220 whatever an
// earlier ad's mask named, and a tablet's doubling is of that mask's value.
TEST_F(MaskTest, EachMaskHasItsOwnBrush) {
    struct Case {
        const char* name;
        Value earlier;  // the mask data of an ad shown before (null: none)
        Value maskData;
        ui::UserInterfaceIdiom idiom;
        float brush;
    };
    const Value none = Value::dict({{"effect", "wipe"}});
    const Value hundred = Value::dict({{"effect", "wipe"}, {"radius", 100}});
    // A tablet doubles whichever value applies: 220 becomes 440 and 100 becomes 200. A radius that
    // is no number counts as missing and gives 220.
    const std::vector<Case> cases = {
        {"no radius", Value(), none, ui::UserInterfaceIdiom::Phone, 220.0f},
        {"its radius", Value(), hundred, ui::UserInterfaceIdiom::Phone, 100.0f},
        {"no radius after an ad that named one", hundred, none, ui::UserInterfaceIdiom::Phone, 220.0f},
        {"its radius after another", Value::dict({{"radius", 40}}), hundred, ui::UserInterfaceIdiom::Phone, 100.0f},
        {"a radius that is not a number", hundred, Value::dict({{"radius", "wide"}}), ui::UserInterfaceIdiom::Phone,
         220.0f},
        {"a tablet, no radius", Value(), none, ui::UserInterfaceIdiom::Pad, 440.0f},
        {"a tablet, no radius after a tablet's", hundred, none, ui::UserInterfaceIdiom::Pad, 440.0f},
        {"a tablet, its radius", none, hundred, ui::UserInterfaceIdiom::Pad, 200.0f},
    };
    int loads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before either mask is made, so in the tablet cases the earlier mask is a tablet's as
        // well.
        ui::Device::currentDevice().setUserInterfaceIdiom(c.idiom);
        std::shared_ptr<ImageMasking> earlier;
        if (!c.earlier.isNull()) {
            earlier = make(c.earlier);
            ++loads;
        }
        auto mask = make(c.maskData);
        ++loads;
        EXPECT_FLOAT_EQ(mask->brush(), c.brush);
        if (earlier) {
            // Checks the other direction: a brush shared between masks would change here once the
            // next mask is made with no radius.
            const float before = earlier->brush();
            (void)make(none);
            ++loads;
            EXPECT_FLOAT_EQ(earlier->brush(), before) << "a later mask leaves an earlier one's brush alone";
        }
    }
    // Creating a mask reports it as loaded exactly once, before create returns, as the run loop is
    // never run here.
    EXPECT_EQ(wipes->loaded, loads);
}

// The quarters meet at (160, 240): (60, 60) lies top left, (260, 60) top right and (60, 400)
// bottom left. Quarters stay counted after the finger lifts, so two rubs together reach three.
TEST_F(MaskTest, RubbingClearsThePictureAndThreeQuartersEndTheWipe) {
    auto mask = make(Value::dict({{"radius", 40}}));
    mask->showTransparentMask(window);
    EXPECT_EQ(mask->topImageView()->image()->pixelAt(60, 60).r, 255) << "the picture covers the screen";

    rub(*mask, {{60, 60}, {260, 60}});  // two quarters
    EXPECT_EQ(wipes->began, 1);
    EXPECT_EQ(mask->topImageView()->image()->pixelAt(60, 60).a, 0) << "rubbed away under the finger";
    // This point is 240 below the rubbed line, far outside a brush of 40.
    EXPECT_EQ(mask->topImageView()->image()->pixelAt(160, 300).r, 255) << "untouched elsewhere";
    // A full second is ten times the wait that lets the real end arrive below, so an end that was
    // merely late would show up here.
    advance(1);
    EXPECT_TRUE(wipes->ends.empty()) << "two quarters do not end the wipe";
    EXPECT_EQ(mask->superview(), window);

    rub(*mask, {{60, 400}});  // a third quarter
    EXPECT_TRUE(wipes->ends.empty()) << "the end comes a moment after the finger lifts";
    advance(0.1);
    // The value false says that the user's rubbing, not the engine, ended the wipe.
    ASSERT_EQ(wipes->ends, (std::vector<bool>{false}));
    EXPECT_EQ(mask->superview(), nullptr);
    EXPECT_EQ(wipes->began, 1);
    // Moves past the moment the show timer would have fired; a timer still running would add a
    // second end.
    advance(ImageMasking::kShowSeconds);
    EXPECT_EQ(wipes->ends.size(), 1u) << "the timer was stopped with the wipe";
}

TEST_F(MaskTest, AnUntouchedMaskEndsAfterFourteenSecondsOnce) {
    auto mask = make();
    mask->showTransparentMask(window);
    mask->showTransparentMask(window);  // once only
    // Stops half a second short of the limit; the next step goes half a second beyond it, which
    // pins the end between 13.5 and 14.5 s.
    advance(ImageMasking::kShowSeconds - 0.5);
    EXPECT_TRUE(wipes->ends.empty());
    advance(1);
    ASSERT_EQ(wipes->ends.size(), 1u);
    mask->showRodiVaDe(true);  // the engine ending it again changes nothing
    EXPECT_EQ(wipes->ends.size(), 1u);
    EXPECT_FALSE(mask->shown());
    mask->showTransparentMask(window);  // the video's next tick
    EXPECT_EQ(mask->superview(), nullptr) << "an ended wipe is not shown again";
}

}  // namespace
