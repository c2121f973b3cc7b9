#include "platform/testing/MainTaskBound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainLoopTasks.h"
#include "platform/foundation/Sanitizers.h"

namespace platform::testing {

namespace {

// The bound the developer set, in seconds; 0 when none (or not a number).
double explicitBoundSeconds() {
    const char* text = std::getenv("TAVIO_MAIN_TASK_BOUND_MS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    return end && *end == '\0' && ms > 0 ? ms / 1000 : 0;
}

// A place's name is the program's own "file:line"; clipped all the same, so
// that the line stays one short line whatever it holds.
constexpr std::size_t kPlaceBytes = 200;
// Places logged in one test program at most: a task that is long everywhere
// (a machine far busier than usual) says so a few times, not once per place.
constexpr std::size_t kPlacesLogged = 16;

}  // namespace

void InstallTestMainTaskBound() {
    const double chosen = explicitBoundSeconds();
    if (chosen > 0) {
        platform::SetMainLoopTaskBound(chosen);
        platform::SetLongMainLoopTaskHandler([](const platform::MainLoopTask& task) {
            ADD_FAILURE() << "Main loop: one task from "
                          << (task.where.empty() ? "(unknown)" : ClipForLog(task.where, kPlaceBytes)) << " used "
                          << task.cpuSeconds * 1000 << " ms of CPU; TAVIO_MAIN_TASK_BOUND_MS is "
                          << platform::MainLoopTaskBound() * 1000;
        });
        return;
    }
    platform::SetMainLoopTaskBound(TAVIO_ADDRESS_SANITIZER ? 2.0 : 1.0);
    platform::SetLongMainLoopTaskHandler([](const platform::MainLoopTask& task) {
        static std::mutex mutex;
        static std::set<std::string, std::less<>> logged;
        {
            std::lock_guard lock(mutex);
            if (logged.size() >= kPlacesLogged || !logged.insert(task.where).second) return;
        }
        platform::Logf("Main loop: a task from %s used %.0f ms of CPU (a figure for the log)",
                       task.where.empty() ? "(unknown)" : ClipForLog(task.where, kPlaceBytes).c_str(),
                       task.cpuSeconds * 1000);
    });
}

}  // namespace platform::testing
