// The sliding icon tray: icon sizing and slots, the three alignments drawn
// into an image, swipes that slide by one slot or only nudge, swipes ignored
// while a slide runs, and taps reported with the tray's id. Manual time
// drives the animations.

#include <gtest/gtest.h>

#include "ads/vireo/SlidingOverlay.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace {

namespace ui = platform::ui;
using vireo::SlidingOverlay;

// Records what a tray tells its delegate. interactions counts swipes the tray acted on, nudges
// included, and each tap is kept as the pair of icon index and tray id, in order of arrival.
struct Taps : vireo::SlidingOverlayDelegate {
    int interactions = 0;
    std::vector<std::pair<int, int>> taps;
    void interactionDetected() override { ++interactions; }
    void handleTapAction(int index, int trayId) override { taps.emplace_back(index, trayId); }
};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime(1'800'000'000.0);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
    }
    // The manual clock is static state, so real time has to be put back here or the tests that run
    // next would inherit a stopped clock.
    void TearDown() override {
        window->setHidden(true);
        platform::Clock::useRealTime();
    }
    static std::vector<std::shared_ptr<ui::Button>> icons(int n, double side) {
        std::vector<std::shared_ptr<ui::Button>> list;
        for (int i = 0; i < n; ++i) {
            auto b = ui::Button::buttonWithType(ui::ButtonType::Custom);
            b->setFrame({0, 0, side, side});
            // White gives the icons a red value of 255, which the drawing test tells apart from
            // the tray's fill, whose red is 0.
            b->setBackgroundColor(ui::Color::whiteColor());
            list.push_back(b);
        }
        return list;
    }
    // Every tray gets id 2, height 80 and the fixture's one delegate, so calls from several trays
    // in a test add up in the same Taps.
    std::shared_ptr<SlidingOverlay> tray(int n, double side = 60, int align = 1, double width = 300) {
        auto t = SlidingOverlay::create({10, 10, width, 80}, 2, icons(n, side), std::vector<std::string>(n, "go"),
                                        false, false, align);
        t->setDelegate(taps);
        window->addSubview(t);
        return t;
    }
    // Lets every running animation end (manual time).
    void settle() {
        // Five steps of 0.5 make 2.5 seconds. The loop runs after each one, so that work begun in
        // one step gets time to finish in the next.
        for (int i = 0; i < 5; ++i) {
            platform::Clock::advance(0.5);
            platform::RunLoop::main().runPending();
        }
    }
    // fromX and toX are in the tray's own coordinates and are converted to the window's. A toX
    // below fromX is a swipe to the left, towards later icons. The touch goes straight to the tray
    // without hit testing, so overlapping trays don't matter.
    void swipe(SlidingOverlay& t, double fromX, double toX) {
        ui::Touch touch;
        touch.phase = ui::TouchPhase::Moved;
        touch.previousLocationInWindow = t.convertPoint({fromX, 40}, nullptr);
        touch.locationInWindow = t.convertPoint({toX, 40}, nullptr);
        touch.window = window;
        t.touchesMoved({touch}, *ui::Event::touchEvent({touch}));
    }
    static double stripX(const SlidingOverlay& t) { return t.insideView()->transform().tx; }
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<Taps> taps = std::make_shared<Taps>();
};

TEST_F(TrayTest, IconsAreSizedToTheTrayAndGivenSlots) {
    struct Case {
        const char* name;
        int count;
        double side;
        double slot;
    };
    const Case cases[] = {
        {"five 60-point icons: a third of the tray each", 5, 60, 100},
        {"120-point icons are scaled to 60", 5, 120, 100},
        {"two icons: half the tray each", 2, 60, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = tray(c.count, c.side);
        EXPECT_DOUBLE_EQ(t->iconHeight(), 60);
        EXPECT_DOUBLE_EQ(t->iconWidth(), 60);
        EXPECT_DOUBLE_EQ(t->allocatedWidth(), c.slot);
        for (const auto& icon : t->icons()) EXPECT_EQ(icon->frame().size, (ui::Size{60, 60}));
        // Five slots of 100 make a strip of 500, which is 200 wider than the tray; two slots of
        // 150 fill its 300 exactly.
        EXPECT_DOUBLE_EQ(t->insideView()->frame().size.width, c.count * c.slot);
    }
}

TEST_F(TrayTest, TheAlignmentsAreDrawnWhereTheyBelong) {
    struct Case {
        const char* name;
        int align;
        double firstX;  // the first icon's x
        double lastX;   // the last icon's x
    };
    // Three icons in a 300-point tray: slots of 100, gap 8 (half 4) when packed.
    const Case cases[] = {
        {"left", 0, 0, 128},
        {"centred in slots", 1, 20, 220},
        {"right: the last icon at the right edge", 2, 112, 240},
    };
    // Packed icons start 64 apart (60 plus the half gap of 4): from the left 0 + 2 * 64 = 128,
    // from the right 300 - 60 = 240 and 240 - 2 * 64 = 112. Centred ones sit (100 - 60) / 2 = 20
    // into their slot, the last at 200 + 20.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = tray(3, 60, c.align);
        EXPECT_DOUBLE_EQ(t->icons().front()->frame().origin.x, c.firstX);
        EXPECT_DOUBLE_EQ(t->icons().back()->frame().origin.x, c.lastX);
        auto image = t->renderToImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelAt(static_cast<int>(c.firstX) + 30, 30).r, 255) << "the first icon is drawn";
        EXPECT_EQ(image->pixelAt(static_cast<int>(c.lastX) + 30, 30).r, 255) << "the last icon is drawn";
        // Offset 62 falls between the icon's end at 60 and the next packed icon at 64, so a wider
        // icon or a smaller gap would show here.
        EXPECT_EQ(image->pixelAt(static_cast<int>(c.firstX) + 62, 30).r, 0) << "the tray's own fill between two icons";
    }
}

// The strip of 500 in a tray of 300 has room for two slides of 100, so index 2 is the last one.
TEST_F(TrayTest, SwipesSlideOneSlotUntilTheEndThenOnlyNudge) {
    auto t = tray(5);
    swipe(*t, 200, 150);
    EXPECT_FALSE(t->animationComplete());
    swipe(*t, 200, 150);  // ignored: the slide is still running
    EXPECT_EQ(t->currentIndex(), 1);
    settle();
    EXPECT_TRUE(t->animationComplete());
    // Still one slot after settling, so the ignored swipe was not kept and played later.
    EXPECT_DOUBLE_EQ(stripX(*t), -100);
    swipe(*t, 200, 150);
    settle();
    EXPECT_EQ(t->currentIndex(), 2);
    EXPECT_DOUBLE_EQ(stripX(*t), -200);
    swipe(*t, 200, 150);  // no room: a nudge that ends where it began
    settle();
    EXPECT_EQ(t->currentIndex(), 2);
    EXPECT_DOUBLE_EQ(stripX(*t), -200);
    EXPECT_TRUE(t->animationComplete()) << "a settled nudge accepts the next swipe";
    // Four swipes were made; the one during the slide is not counted, the nudge is.
    EXPECT_EQ(taps->interactions, 3);

    auto fresh = tray(5);
    swipe(*fresh, 150, 200);  // right at the start: a nudge only
    settle();
    EXPECT_EQ(fresh->currentIndex(), 0);
    EXPECT_DOUBLE_EQ(stripX(*fresh), 0);
}

TEST_F(TrayTest, ATapReportsTheIconAndTheTray) {
    // The 2 here is the right alignment; the tray id expected below is the 2 fixed in tray().
    auto t = tray(3, 60, 2);
    t->icons()[1]->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    ASSERT_EQ(taps->taps.size(), 1u);
    EXPECT_EQ(taps->taps[0], (std::pair<int, int>{1, 2}));
}

// The icons are the caller's: one kept past its tray and tapped reaches
// nothing freed and tells nobody.
TEST_F(TrayTest, AnIconKeptPastItsTrayReachesNothing) {
    auto t = tray(3, 60, 2);
    auto icon = t->icons()[1];
    // The window and t both hold the tray, so both must let go before the tap; the copied pointer
    // keeps the icon alive.
    t->removeFromSuperview();
    t.reset();
    icon->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_TRUE(taps->taps.empty());
}

}  // namespace
