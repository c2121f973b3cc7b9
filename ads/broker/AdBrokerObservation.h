#pragma once
// A registration with the default notification centre that ends with its
// holder: the observation removes itself when it is destroyed, so an object
// holding one as a member cannot be called after it is gone. Main thread.
//
//   observation_ = AdBrokerObservation::make(kSomeNotification, nullptr,
//       [weak = weak_from_this()](const platform::Notification& n) { ... });

#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace broker {

class AdBrokerObservation {
public:
    // Observes `name` from `sender` (null: any sender).
    [[nodiscard]] static std::unique_ptr<AdBrokerObservation> make(std::string name, const void* sender,
                                                                   platform::NotificationCenter::Callback callback) {
        std::unique_ptr<AdBrokerObservation> observation(new AdBrokerObservation());
        platform::NotificationCenter::defaultCenter().addObserver(observation.get(), std::move(name), sender,
                                                                  std::move(callback));
        return observation;
    }
    ~AdBrokerObservation() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    AdBrokerObservation(const AdBrokerObservation&) = delete;
    AdBrokerObservation& operator=(const AdBrokerObservation&) = delete;

private:
    AdBrokerObservation() = default;
};

}  // namespace broker
