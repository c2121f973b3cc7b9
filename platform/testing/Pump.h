#pragma once
// Waiting in tests for work that other threads hand to the main run loop.

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform::testing {

// Runs whatever the main loop has ready, in short real-time steps, until
// `done` answers true or `realSeconds` have passed; answers done(). In manual
// time each step also moves the clock on by `clockStep` seconds, so that
// timers and audio paced by the clock go on while the test waits for answers
// that arrive in real time; but not while a hold (ClockHold.h) holds it: a
// running simulator holds it while a request is under way, whose time-outs
// run on that clock and must not run out while a loaded machine answers.
// A test that wants a request's time-out to pass moves the clock itself.
bool PumpUntil(const std::function<bool()>& done, double realSeconds = 30, double clockStep = 0);

// Paces what a waiting test does as the shell does at each frame (draw a
// window): due() answers true at most once a sixtieth of a second of real
// time, however often it is asked. PumpUntil checks its `done` every
// millisecond; a check that drew each time spent the test's main thread on
// drawing, and on a busy machine that CPU came out of the page thread's
// share, so that a page ending in a second of its own CPU was not done in
// ten.
class FramePacer {
public:
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::microseconds(16667)) return false;
        drawn_ = true;
        last_ = now;
        return true;
    }

private:
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Runs `fn` on a thread of its own and waits for its answer: for a test that,
// as a client of the simulator, calls what must not run on the main thread
// (a synchronous URL load, see platform/foundation/MainThreadCheck.h).
template <class Fn>
auto OnWorker(Fn&& fn) -> std::invoke_result_t<Fn&> {
    using Result = std::invoke_result_t<Fn&>;
    if constexpr (std::is_void_v<Result>) {
        std::thread([&] { fn(); }).join();
    } else {
        std::optional<Result> result;
        std::thread([&] { result.emplace(fn()); }).join();
        return std::move(*result);
    }
}

}  // namespace platform::testing
