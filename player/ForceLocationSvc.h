#pragma once
// The location service of the ad targeting: one coarse fix, taken once.
//
// run() starts the platform's location manager (distance filter 3 km,
// accuracy three kilometres) with this service as its delegate. A fix counts
// only when it is at most 5.0 s old, has a valid accuracy, and is strictly
// more accurate than the best one seen so far; one within the desired
// accuracy becomes location(), is reported once per installation (usage
// event 71, remembered in the user default "LocationServicesActiveReported"),
// and stops the updates. A failure stops the updates and keeps what was
// there. Without a fix (location off, denied, no service) location() stays
// empty and nothing waits for it: the ad requests simply go without a
// position.
//
// Threads: run() and the manager's callbacks on the main thread; location()
// from any thread (the support trace asks from a worker).

#include <memory>
#include <mutex>
#include <optional>

#include "platform/location/LocationManager.h"

namespace player {

class ForceLocationSvc : public platform::location::LocationManagerDelegate,
                         public std::enable_shared_from_this<ForceLocationSvc> {
public:
    static constexpr double kDistanceFilter = 3000.0;  // metres
    static constexpr double kMaxFixAge = 5.0;          // seconds
    static constexpr int kEventLocationServicesActive = 71;
    static constexpr const char* kReportedKey = "LocationServicesActiveReported";

    static std::shared_ptr<ForceLocationSvc> Create();
    ~ForceLocationSvc() override;

    // Starts (or starts again) the updates; forgets the best fix so far.
    void run();
    // The accepted fix (latitude and longitude only), if any.
    std::optional<platform::location::Location> location() const;

    void didUpdateToLocation(platform::location::LocationManager& manager,
                             const platform::location::Location& newLocation,
                             const std::optional<platform::location::Location>& oldLocation) override;
    void didFailWithError(platform::location::LocationManager& manager, const platform::Error& error) override;

    // What tests read.
    const std::shared_ptr<platform::location::LocationManager>& mgr() const { return mgr_; }
    const std::optional<platform::location::Location>& bestEffortAtLocation() const { return bestEffortAtLocation_; }

private:
    ForceLocationSvc() = default;

    std::shared_ptr<platform::location::LocationManager> mgr_;          // main thread
    std::optional<platform::location::Location> bestEffortAtLocation_;  // main thread
    mutable std::mutex mutex_;                                          // guards location_
    std::optional<platform::location::Location> location_;              // written on the main thread
};

}  // namespace player
