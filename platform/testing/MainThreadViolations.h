#pragma once
// For a test of a check itself: while it lives, what the main thread does
// that must run on a worker (platform::AssertOffMainThread) is recorded here
// instead of failing the test; the handler before it comes back at its end.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/MainThreadCheck.h"

namespace platform::testing {

class MainThreadViolations {
public:
    MainThreadViolations()
        : previous_(SetMainThreadViolationHandler([this](std::string_view what) {
              std::lock_guard lock(mutex_);
              seen_.emplace_back(what);
          })) {}
    ~MainThreadViolations() { SetMainThreadViolationHandler(std::move(previous_)); }
    MainThreadViolations(const MainThreadViolations&) = delete;
    MainThreadViolations& operator=(const MainThreadViolations&) = delete;

    // What was seen since the last call, in order.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
    MainThreadViolationHandler previous_;
};

}  // namespace platform::testing
