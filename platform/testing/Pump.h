#pragma once
// Waiting in tests for work that other threads hand to the main run loop.

#include <functional>

namespace platform::testing {

// Runs whatever the main loop has ready, in short real-time steps, until
// `done` answers true or `realSeconds` have passed; answers done(). In manual
// time each step also moves the clock on by `clockStep` seconds, so that
// timers and audio paced by the clock go on while the test waits for answers
// that arrive in real time.
bool PumpUntil(const std::function<bool()>& done, double realSeconds = 30, double clockStep = 0);

}  // namespace platform::testing
