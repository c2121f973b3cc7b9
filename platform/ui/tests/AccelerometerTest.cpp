// The accelerometer is held, never owned: whoever listens holds it with its
// own interval and gives back only its own hold, however it ends.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Accelerometer.h"

using namespace platform;
using namespace platform::ui;

namespace {

struct Listener : AccelerometerDelegate {
    int heard = 0;
    std::function<void()> onReading;
    void didAccelerate(Accelerometer&, const Acceleration&) override {
        ++heard;
        if (onReading) onReading();
    }
};

class AccelerometerTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Clock::useManualTime();
    }
    Accelerometer& accelerometer = Accelerometer::sharedAccelerometer();
    // `count` readings, one sensor step apart.
    void feedFor(int count) {
        for (int i = 0; i < count; ++i) {
            Clock::advance(accelerometer.updateInterval());
            accelerometer.feed({0.1, 0.2, -1});
        }
    }
};

// Two listeners (the second asking for a faster or a slower sensor); one of
// them ends each way a holder ends. The other still hears every reading,
// at its own interval, and the last end leaves the sensor idle.
TEST_F(AccelerometerTest, OneHoldersEndLeavesTheOtherHearingAtItsOwnInterval) {
    enum class End { Release, HoldDropped, DelegateGone, HoldReplaced };
    struct Case {
        const char* name;
        bool firstEnds;
        End end;
    };
    const Case cases[] = {
        {"the first releases", true, End::Release},
        {"the second releases", false, End::Release},
        {"the first's hold is let go", true, End::HoldDropped},
        {"the second's hold is let go", false, End::HoldDropped},
        {"the first's delegate is let go", true, End::DelegateGone},
        {"the second's delegate is let go", false, End::DelegateGone},
        {"the first takes a new hold over its old", true, End::HoldReplaced},
        {"the second takes a new hold over its old", false, End::HoldReplaced},
    };
    for (const double secondInterval : {1.0 / 60, 0.1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (secondInterval < 1.0 / 30 ? ", the second faster" : ", the second slower"));
            Accelerometer::resetShared();
            EXPECT_FALSE(accelerometer.isHeld());
            struct Holder {
                std::shared_ptr<Listener> listener = std::make_shared<Listener>();
                Accelerometer::Hold hold;
                double interval;
            };
            Holder first{.interval = 1.0 / 30}, second{.interval = secondInterval};
            first.hold = accelerometer.hold(first.listener, first.interval);
            second.hold = accelerometer.hold(second.listener, second.interval);
            EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), std::min(first.interval, second.interval))
                << "the sensor runs for the faster";

            // Both hear, each at its own interval.
            feedFor(int(0.6 / accelerometer.updateInterval()));
            for (Holder* h : {&first, &second}) EXPECT_NEAR(h->listener->heard, 0.6 / h->interval, 1);

            Holder& ending = c.firstEnds ? first : second;
            Holder& staying = c.firstEnds ? second : first;
            switch (c.end) {
            case End::Release: ending.hold.release(); break;
            case End::HoldDropped: ending.hold = {}; break;
            case End::DelegateGone: ending.listener.reset(); break;
            case End::HoldReplaced: {
                auto other = std::make_shared<Listener>();
                ending.hold = accelerometer.hold(other, 0.5);  // its old hold goes; the new one is its own
                ending.hold.release();
                break;
            }
            }
            EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), staying.interval) << "back to the one still listening";
            staying.listener->heard = 0;
            const int endingBefore = ending.listener ? ending.listener->heard : 0;
            feedFor(int(0.6 / staying.interval));
            EXPECT_EQ(staying.listener->heard, int(0.6 / staying.interval)) << "every reading reaches it";
            if (ending.listener) EXPECT_EQ(ending.listener->heard, endingBefore) << "the one that ended hears nothing";

            staying.hold.release();
            EXPECT_FALSE(accelerometer.isHeld());
            EXPECT_DOUBLE_EQ(accelerometer.updateInterval(), Accelerometer::kIdleInterval);
            accelerometer.feed({1, 1, 1});
            EXPECT_EQ(staying.listener->heard, int(0.6 / staying.interval)) << "nobody holds it: nobody hears";
        }
    }
}

// A listener may end holds or take new ones while it hears a reading: one
// given back meanwhile hears nothing more, one taken meanwhile waits for the
// next reading, and a hold given back twice (or after a reset) gives back
// nothing of anyone else's.
TEST_F(AccelerometerTest, HoldsTakenOrGivenBackWhileAReadingIsHeard) {
    auto a = std::make_shared<Listener>(), b = std::make_shared<Listener>(), late = std::make_shared<Listener>();
    Accelerometer::Hold holdA = accelerometer.hold(a, 0.05);
    Accelerometer::Hold holdB = accelerometer.hold(b, 0.05);
    Accelerometer::Hold holdLate;
    a->onReading = [&] {
        holdB.release();
        if (!holdLate.held()) holdLate = accelerometer.hold(late, 0.05);
    };
    accelerometer.feed({1, 0, 0});
    EXPECT_EQ(a->heard, 1);
    EXPECT_EQ(b->heard, 0) << "given back before its turn";
    EXPECT_EQ(late->heard, 0) << "taken after the reading came";
    Clock::advance(0.05);
    accelerometer.feed({1, 0, 0});
    EXPECT_EQ(late->heard, 1);

    holdB.release();  // again: nothing
    Accelerometer::resetShared();
    auto fresh = std::make_shared<Listener>();
    Accelerometer::Hold freshHold = accelerometer.hold(fresh, 0.05);
    holdA.release();  // taken before the reset
    holdLate = {};
    accelerometer.feed({1, 0, 0});
    EXPECT_EQ(fresh->heard, 1) << "an old hold gives back nothing of a newer one";
}

}  // namespace
