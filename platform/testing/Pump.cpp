#include "platform/testing/Pump.h"

#include <chrono>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace platform::testing {

bool PumpUntil(const std::function<bool()>& done, double realSeconds, double clockStep) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::RunLoop::main().runPending();
        if (done()) break;
        if (clockStep > 0 && platform::Clock::isManual()) platform::Clock::advance(clockStep);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace platform::testing
