#pragma once
// What a stateful simulated service remembers (sessions it issued, messages
// and reports it received), one record per server it is installed on, so a
// test can read what its own server saw.
//
//   auto state = sim::ServiceState<RelayState>::Install(server);   // in the installer
//   auto state = sim::ServiceState<RelayState>::Of(server);        // in a test
//
// Installing again on the same server starts a fresh record. Of() answers
// nothing for a server the service was never installed on.

#include <map>
#include <memory>
#include <mutex>

namespace sim {

class Server;

template <typename T>
class ServiceState {
public:
    static std::shared_ptr<T> Install(const Server& server) {
        auto state = std::make_shared<T>();
        std::lock_guard lock(mutex_);
        states_[&server] = state;
        return state;
    }
    static std::shared_ptr<T> Of(const Server& server) {
        std::lock_guard lock(mutex_);
        auto it = states_.find(&server);
        return it == states_.end() ? nullptr : it->second;
    }

private:
    static inline std::mutex mutex_;
    static inline std::map<const Server*, std::shared_ptr<T>> states_;
};

}  // namespace sim
