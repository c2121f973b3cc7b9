#pragma once
// A step a test can hold. A worker passes the gate just before its slow step
// (a store's open, a file read); a test that set the gate holds the worker
// there, to see what the rest of the program does meanwhile (the main loop
// must keep turning, and what is asked in the meantime must still get its
// answer). Unset, passing costs a lock. Set and passed from any thread.

#include <functional>
#include <mutex>
#include <utility>

namespace platform {

class TestGate {
public:
    void set(std::function<void()> gate) {
        std::lock_guard lock(mutex_);
        gate_ = std::move(gate);
    }

    // Runs the gate, if one is set, on the calling thread and outside the
    // lock, so that a held gate never holds up another thread setting it.
    void pass() const {
        std::function<void()> gate;
        {
            std::lock_guard lock(mutex_);
            gate = gate_;
        }
        if (gate) gate();
    }

private:
    mutable std::mutex mutex_;
    std::function<void()> gate_;
};

}  // namespace platform
