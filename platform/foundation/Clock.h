#pragma once
// The one source of time. Real time by default; tests switch to manual time,
// in which time stands still until advanced. Advancing wakes timed waits on
// platform::Condition and lets the main run loop fire due timers.

#include <functional>

namespace platform {

class Clock {
public:
    // Seconds since 1970 (wall clock in real time; the manual value, moved by
    // stepWallClock, otherwise).
    static double now();
    // Seconds on a clock that never goes back (for intervals). In manual time
    // it is the manual value (now() until the wall clock is stepped).
    static double monotonic();

    // Switches to manual time starting at `start` (seconds since 1970).
    // Switch before scheduling timers: due times already set on the real
    // monotonic clock are not carried over to the manual one.
    static void useManualTime(double start = 1'800'000'000.0);
    static void useRealTime();
    static bool isManual();

    // Manual time only: moves time forward and wakes every waiter whose
    // deadline has passed. Ignored in real time.
    static void advance(double seconds);
    static void advanceTo(double time);
    // Manual time only: the wall clock is set by `seconds` (back when
    // negative), as a user or the network may set it; monotonic() and the
    // timers do not move. useManualTime puts it back in step.
    static void stepWallClock(double seconds);

    // Sleeps on the platform clock: real sleep in real time, or in manual time
    // blocks until another thread advances time past the deadline.
    static void sleepFor(double seconds);

    // Waiters registered here are notified on every manual advance.
    // Used by Condition and RunLoop; returns an id for removeAdvanceListener.
    static int addAdvanceListener(std::function<void()> listener);
    static void removeAdvanceListener(int id);
};

}  // namespace platform
