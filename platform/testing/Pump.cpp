/*
 * Waits on the calling thread by alternating a turn of the main run loop with a one-millisecond
 * sleep, until a predicate holds or a real-time deadline passes.
 */
#include "platform/testing/Pump.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/ClockHold.h"

namespace platform::testing {

bool PumpUntil(const std::function<bool()>& done, double realSeconds, double clockStep) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::duration<double>(realSeconds);
    const bool stepping = clockStep > 0 && platform::Clock::isManual();
    steady_clock::duration held{};
    while (!done()) {
        // Checked only between turns: done() is asked at least once even when realSeconds is 0,
        // and a long task in runPending() can overrun the deadline.
        if (steady_clock::now() > deadline) {
            if (held > std::chrono::milliseconds(100)) {
                std::fprintf(stderr, "PumpUntil: gave up after %.1f s; the clock stood still for %.1f s of them, "
                                     "while a request was under way\n",
                             realSeconds, std::chrono::duration<double>(held).count());
            }
            return false;
        }
        platform::RunLoop::main().runPending();
        // Asked again right after the tasks ran, so that success costs no further sleep or clock
        // step.
        if (done()) break;
        const auto before = steady_clock::now();
        if (stepping) {
            if (ClockHolds::holding()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Measured, not counted as 1 ms, because a sleep may last longer than asked.
                held += steady_clock::now() - before;
                continue;
            }
            platform::Clock::advance(clockStep);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace platform::testing
