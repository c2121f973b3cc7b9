/*
 * Keeps one process-wide list of services behind a mutex. Adding a name again replaces its entry,
 * and lookups hand out copies, so a caller can run an installer without holding the lock.
 */
#include "sim/ServiceRegistry.h"

#include <algorithm>
#include <mutex>

namespace sim {

namespace {

struct ServiceList {
    std::mutex mutex;
    std::vector<ServiceRegistry::Service> services;
};

ServiceList& serviceList() {
    // Built on first use, so registrations running during static initialisation in other source
    // files find it ready, whatever their order.
    static ServiceList r;
    return r;
}

}  // namespace

void ServiceRegistry::add(Service service) {
    auto& r = serviceList();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.services, [&](const Service& s) { return s.name == service.name; });
    r.services.push_back(std::move(service));
    std::sort(r.services.begin(), r.services.end(),
              [](const Service& a, const Service& b) { return a.name < b.name; });
}

std::vector<ServiceRegistry::Service> ServiceRegistry::all() {
    auto& r = serviceList();
    std::lock_guard lock(r.mutex);
    return r.services;
}

std::optional<ServiceRegistry::Service> ServiceRegistry::find(std::string_view name) {
    auto& r = serviceList();
    std::lock_guard lock(r.mutex);
    for (const auto& s : r.services)
        if (s.name == name) return s;
    return std::nullopt;
}

}  // namespace sim
