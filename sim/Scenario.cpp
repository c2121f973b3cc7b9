/*
 * Keeps one process-wide list of scenarios, sorted by name, behind a mutex. Listing and lookup
 * hand out copies, so a caller runs a scenario without holding the lock.
 */
#include "sim/Scenario.h"

#include <algorithm>
#include <mutex>

namespace sim {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Scenario> scenarios;
};

// Built on first use, because registrations in other source files may run before this file's own
// statics are set up.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void ScenarioRegistry::add(Scenario scenario) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A later scenario replaces an earlier one of the same name.
    std::erase_if(r.scenarios, [&](const Scenario& s) { return s.name == scenario.name; });
    r.scenarios.push_back(std::move(scenario));
    std::sort(r.scenarios.begin(), r.scenarios.end(),
              [](const Scenario& a, const Scenario& b) { return a.name < b.name; });
}

std::vector<Scenario> ScenarioRegistry::all() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.scenarios;
}

std::optional<Scenario> ScenarioRegistry::find(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& s : r.scenarios)
        if (s.name == name) return s;
    return std::nullopt;
}

}  // namespace sim
