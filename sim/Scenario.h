#pragma once
// Scenarios: a named arrangement of the simulator's services for one story a
// person wants to watch (tavio-sim --scenario NAME), as tests arrange them
// case by case. A scenario is applied to a started server with every service
// installed: it scripts the services' answers, may add routes and start
// helpers of its own (a collector on its own port), and says on the
// simulator's output what to point the player at and what to watch.
//
// Each scenario registers itself from its own source file, as services do:
//
//   static sim::ScenarioRegistration registration{
//       "ads", "every ad network in turn ...",
//       [](sim::Server& server, const sim::Scenario::Say& say) { ...; return keepAlive; }};

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Server;

struct Scenario {
    // One line of the simulator's output (any thread; the scenario's helpers
    // may tell what they record as it arrives).
    using Say = std::function<void(const std::string& line)>;
    // Arranges the started `server`; what it answers is kept alive for as
    // long as the scenario runs (its helpers), and dropped before the server stops.
    using Apply = std::function<std::shared_ptr<void>(Server& server, const Say& say)>;

    std::string name;
    std::string description;
    Apply apply;
};

class ScenarioRegistry {
public:
    static void add(Scenario scenario);
    // Every registered scenario, sorted by name.
    static std::vector<Scenario> all();
    static std::optional<Scenario> find(std::string_view name);
};

struct ScenarioRegistration {
    ScenarioRegistration(std::string name, std::string description, Scenario::Apply apply) {
        ScenarioRegistry::add({std::move(name), std::move(description), std::move(apply)});
    }
};

}  // namespace sim
