// The view transitions under manual time: what each one plays, that a new
// one replaces the running one, and that each ends after its duration.

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "player/Animation.h"

namespace player {
namespace {

using Transition = Animation::Transition;

// Each test runs on a clock that moves only when Advance is called. The clock mode and the main
// run loop are shared by the whole process, so both are put back afterwards; otherwise one test's
// time or queued work could reach the next.
class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime();
        platform::RunLoop::main().reset();
    }
    void TearDown() override {
        platform::RunLoop::main().reset();
        platform::Clock::useRealTime();
    }
    // Moves the clock first and runs the loop second, so that work falling due within this step
    // runs before the caller looks at the result.
    static void Advance(double seconds) {
        platform::Clock::advance(seconds);
        platform::RunLoop::main().runPending();
    }
};

TEST_F(AnimationTest, EachMethodPlaysItsTransitionUnderItsKeyAndEndsAfterItsDuration) {
    using Type = Animation::Type;
    using Subtype = Animation::Subtype;
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*play)(platform::ui::View&);
        Transition expected;
        const char* logLine;
    };
    // The second row passes 1.5 to show that a caller's duration replaces fade's default of 0.25.
    // The subtype cannot be read off the method's name: topDown goes with FromBottom and bottomUp
    // with FromTop.
    const Case cases[] = {
        {"fade", [](platform::ui::View& v) { Animation::fade(v); }, {"fade", Type::Fade, Subtype::None, 0.25},
         "ANIMATE:fade"},
        {"fade for a time", [](platform::ui::View& v) { Animation::fade(v, 1.5); },
         {"fade", Type::Fade, Subtype::None, 1.5}, "ANIMATE:fade"},
        {"topDown", [](platform::ui::View& v) { Animation::topDown(v); },
         {"topDown", Type::MoveIn, Subtype::FromBottom, 0.25}, "ANIMATE:topDown"},
        {"bottomUp", [](platform::ui::View& v) { Animation::bottomUp(v); },
         {"bottomUp", Type::MoveIn, Subtype::FromTop, 0.5}, "ANIMATE:bottomUp"},
        {"reveal", [](platform::ui::View& v) { Animation::reveal(v); },
         {"reveal", Type::Reveal, Subtype::None, 0.25}, "ANIMATE:reveal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 10, 10});
        // Starts after the view is built and before the play, and the whole list is compared, so a
        // second line logged by the play would fail the case too.
        platform::LogCapture log;
        c.play(*view);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
        EXPECT_EQ(Animation::transitionOn(*view), c.expected);
        // The record belongs to the View class, not to this view, so it is read before anything
        // else can animate.
        const auto record = platform::ui::View::lastAnimation();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->animationID, c.expected.key);
        EXPECT_EQ(record->curve, platform::ui::AnimationCurve::EaseInOut);
        // Looks just before and just after the end rather than exactly on it, where rounding could
        // decide: a duration of 0.25 is checked at 0.24 and at 0.26.
        Advance(c.expected.duration - 0.01);
        EXPECT_TRUE(Animation::transitionOn(*view)) << "still running";
        Advance(0.02);
        EXPECT_EQ(Animation::transitionOn(*view), std::nullopt) << "ended";
    }
}

TEST_F(AnimationTest, ANewTransitionReplacesTheRunningOneWhoseEndNoLongerCounts) {
    auto view = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 10, 10});
    auto other = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 10, 10});
    Animation::fade(*view, 0.4);
    Animation::reveal(*other);
    // At 0.2 both transitions still run: the fade would end at 0.4 and the reveal on the other
    // view at 0.25.
    Advance(0.2);
    Animation::bottomUp(*view);  // until 0.7
    Advance(0.3);                // the fade's end passes: the move goes on
    ASSERT_TRUE(Animation::transitionOn(*view));
    EXPECT_EQ(Animation::transitionOn(*view)->key, "bottomUp");
    EXPECT_EQ(Animation::transitionOn(*other), std::nullopt) << "each view has its own";
    // Brings the time to 0.75, past the move's own end at 0.2 + 0.5 = 0.7.
    Advance(0.25);
    EXPECT_EQ(Animation::transitionOn(*view), std::nullopt);

    // The clock does not move here, so it is the removal and not the duration that ends this fade.
    Animation::fade(*view);
    Animation::removeAllAnimations(*view);
    EXPECT_EQ(Animation::transitionOn(*view), std::nullopt);
}

TEST_F(AnimationTest, AViewGoneBeforeItsTransitionEndsLeavesNothingBehind) {
    auto view = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 10, 10});
    Animation::fade(*view);
    // Drops the test's reference while the fade is running. The next view may be given the same
    // memory, so a transition remembered by address alone would show up on it.
    view.reset();
    auto next = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 10, 10});
    EXPECT_EQ(Animation::transitionOn(*next), std::nullopt) << "even at the same address";
    // Goes past the fade's 0.25, so an end still queued for the destroyed view would run here.
    Advance(1);
}

}  // namespace
}  // namespace player
