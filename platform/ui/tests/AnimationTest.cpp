/*
 * Checks that an animated change takes effect at once while its handlers run later, when the
 * animation would have ended. The fixture puts the clock under manual control, so running the main
 * run loop moves time on without real waiting. Handlers note the time through the fixture's
 * elapsed seconds, which lets the tests compare exact moments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

using namespace platform;
using namespace platform::ui;

namespace {

class AnimationTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Switching comes before start_ is read, so both readings in elapsed() come from the same
        // clock.
        Clock::useManualTime();
        start_ = Clock::monotonic();
    }
    double elapsed() const { return Clock::monotonic() - start_; }
    double start_ = 0;
};

}  // namespace

TEST_F(AnimationTest, EndStateAtOnceCompletionAfterTheDurationInManualTime) {
    auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
    bool finished = false;
    double finishedAt = -1;
    View::animateWithDuration(
        0.75, [&] { v->setAlpha(0.0); v->setCenter(Point{100, 100}); },
        [&](bool done) {
            finished = done;
            finishedAt = elapsed();
        });
    // The properties already hold their end values.
    EXPECT_EQ(v->alpha(), 0.0);
    EXPECT_EQ(v->center(), (Point{100, 100}));
    EXPECT_EQ(View::pendingAnimationCount(), 1);
    // The two runs bracket the end: time reaches 0.5, short of 0.75, then 1.0. The handler still
    // sees 0.75, so the clock must stop at the due moment on its way.
    RunLoop::main().runFor(0.5);
    EXPECT_FALSE(finished);
    RunLoop::main().runFor(0.5);
    EXPECT_TRUE(finished);
    EXPECT_NEAR(finishedAt, 0.75, 1e-6);
    EXPECT_EQ(View::pendingAnimationCount(), 0);
}

TEST_F(AnimationTest, BlockAnimationCallsItsHandlersWithIdAndContext) {
    auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
    std::vector<std::string> events;
    // Passed as an untyped pointer and cast back in the handlers, so it must outlive the run
    // below.
    int context = 42;
    View::beginAnimations("flip", &context);
    View::setAnimationDuration(0.75);
    View::setAnimationDelay(0.25);
    View::setAnimationTransition(AnimationTransition::FlipFromRight, v.get(), true);
    View::setAnimationWillStartHandler([&](const std::string& id, void* ctx) {
        events.push_back("start " + id + " " + std::to_string(*static_cast<int*>(ctx)) + " at " +
                         std::to_string(int(elapsed() * 100)));
    });
    View::setAnimationDidStopHandler([&](const std::string& id, bool finished, void* ctx) {
        // Adding 0.5 rounds to the nearest hundredth. The stop is due at 0.25 + 0.75 = 1.0, and a
        // reading slightly under it would otherwise be cut to 99.
        events.push_back("stop " + id + (finished ? " finished " : " ") + std::to_string(*static_cast<int*>(ctx)) +
                         " at " + std::to_string(int(elapsed() * 100 + 0.5)));
    });
    v->setAlpha(0.5);
    View::commitAnimations();
    auto record = View::lastAnimation();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->transition, AnimationTransition::FlipFromRight);
    EXPECT_EQ(record->transitionView.lock(), v);
    RunLoop::main().runFor(2);
    EXPECT_EQ(events, (std::vector<std::string>{"start flip 42 at 25", "stop flip finished 42 at 100"}));
}

TEST_F(AnimationTest, DisabledAnimationsEndOnTheNextTurn) {
    View::setAnimationsEnabled(false);
    bool finished = false;
    // The five seconds are dropped, not waited for: elapsed() is still zero after the turn that
    // completes it.
    View::animateWithDuration(5, [] {}, [&](bool) { finished = true; });
    EXPECT_FALSE(finished);  // never inside the call itself
    turn();
    EXPECT_TRUE(finished);
    EXPECT_NEAR(elapsed(), 0, 1e-9);
}

TEST_F(AnimationTest, ZeroDurationCompletesOnTheNextTurn) {
    bool finished = false;
    View::animateWithDuration(0, [] {}, [&](bool) { finished = true; });
    EXPECT_FALSE(finished);
    turn();
    EXPECT_TRUE(finished);
}
