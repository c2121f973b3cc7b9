#pragma once
// The simulated services. Each service lives in its own source file in sim/
// and registers itself with a static ServiceRegistration:
//
//   static sim::ServiceRegistration guideRegistration{
//       "guide", "station guide web services (/GuideWebServices/...)",
//       [](sim::Server& server) { server.route("GET", "/GuideWebServices/...", ...); }};
//
// Each registration has a name of its own, as do the file's other names at
// file scope, since the services are compiled several to a unit
// (cmake/UnityGroups.cmake).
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
