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
#include "platform/ui/Device.h"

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
    // Observes the device's turns (from the device alone) and keeps the
    // device telling them while observed: the observation begins its own
    // count of orientation notices and ends it once, when it ends, so
    // another holder's end never silences it and its end never silences
    // another.
    [[nodiscard]] static std::unique_ptr<AdBrokerObservation> makeDeviceOrientation(
        platform::NotificationCenter::Callback callback) {
        auto& device = platform::ui::Device::currentDevice();
        auto observation = make(platform::ui::kDeviceOrientationDidChangeNotification, &device, std::move(callback));
        device.beginGeneratingDeviceOrientationNotifications();
        observation->countsOrientationNotices_ = true;
        return observation;
    }
    ~AdBrokerObservation() {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        if (countsOrientationNotices_)
            platform::ui::Device::currentDevice().endGeneratingDeviceOrientationNotifications();
    }
    AdBrokerObservation(const AdBrokerObservation&) = delete;
    AdBrokerObservation& operator=(const AdBrokerObservation&) = delete;

private:
    AdBrokerObservation() = default;
    bool countsOrientationNotices_ = false;  // began a count of orientation notices, ended with this
};

}  // namespace broker
