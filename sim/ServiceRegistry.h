#pragma once
// The simulated services. Each service lives in its own source file in sim/
// and registers itself with a static ServiceRegistration:
//
//   static sim::ServiceRegistration registration{
//       "guide", "station guide web services (/GuideWebServices/...)",
//       [](sim::Server& server) { server.route("GET", "/GuideWebServices/...", ...); }};
//
// No central list is edited; the library is linked whole so every file's
// registration runs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Server;

class ServiceRegistry {
public:
    using Installer = std::function<void(Server&)>;
    struct Service {
        std::string name;
        std::string description;
        Installer install;
    };

    static void add(Service service);
    // Every registered service, sorted by name.
    static std::vector<Service> all();
    static std::optional<Service> find(std::string_view name);
};

struct ServiceRegistration {
    ServiceRegistration(std::string name, std::string description, ServiceRegistry::Installer install) {
        ServiceRegistry::add({std::move(name), std::move(description), std::move(install)});
    }
};

}  // namespace sim
