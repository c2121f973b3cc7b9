#pragma once
// A test's guard against waiting forever for something that must come (a
// child process's word, a queue emptied by another process): the wait itself
// looks for the event, and the guard only ends a wait that would otherwise
// hang, with a plain failure. It is never the thing checked: its minutes are
// many times what a loaded machine takes, and a passing run never comes near
// them.

#include <chrono>

namespace platform::testing {

class HangGuard {
public:
    static constexpr std::chrono::seconds kDefault{120};

    explicit HangGuard(std::chrono::seconds span = kDefault) : ends_(std::chrono::steady_clock::now() + span) {}
    // Whether the wait has gone on past all reason.
    bool expired() const { return std::chrono::steady_clock::now() >= ends_; }

private:
    std::chrono::steady_clock::time_point ends_;
};

}  // namespace platform::testing
