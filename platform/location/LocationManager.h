#pragma once
// The location manager: a client asks for updates with a desired accuracy
// and a distance filter, and hears fixes and failures through its delegate,
// always on the main run loop.
//
// Each manager takes a fresh source from the process-wide factory when it
// starts updating (SystemLocationSource unless a test installs another) and
// drops it when it stops; reports that arrive after stopUpdatingLocation()
// are dropped. A fix closer than the distance filter to the last reported
// one is not reported. A denial (kLocationErrorDenied) also moves the
// process-wide authorization status to Denied and tells the delegate so;
// the first fix moves it to Authorized.

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/location/Location.h"
#include "platform/location/LocationSource.h"

namespace platform::location {

class LocationManager;

// Every callback comes on the main run loop. The defaults do nothing.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // `oldLocation` is the fix reported before this one, if any.
    virtual void didUpdateToLocation(LocationManager& manager, const Location& newLocation,
                                     const std::optional<Location>& oldLocation) {}
    virtual void didFailWithError(LocationManager& manager, const Error& error) {}
    virtual void didChangeAuthorizationStatus(LocationManager& manager, AuthorizationStatus status) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    using SourceFactory = std::function<std::unique_ptr<LocationSource>()>;

    static std::shared_ptr<LocationManager> create();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // Which source the next start takes; an empty factory restores the system source.
    static void setSourceFactory(SourceFactory factory);
    static AuthorizationStatus authorizationStatus();
    // The system source and NotDetermined again (tests).
    static void resetShared();

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::weak_ptr<LocationManagerDelegate>& delegate() const { return delegate_; }

    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }
    double distanceFilter() const { return distanceFilter_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }

    // On the main thread. Starting while updating does nothing.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return source_ != nullptr; }

    // The last fix reported to the delegate.
    const std::optional<Location>& location() const { return location_; }

private:
    LocationManager() = default;
    void deliverFix(unsigned generation, const Location& fix);
    void deliverFailure(unsigned generation, const Error& error);

    std::weak_ptr<LocationManagerDelegate> delegate_;
    double desiredAccuracy_ = kLocationAccuracyBest;
    double distanceFilter_ = kDistanceFilterNone;
    std::unique_ptr<LocationSource> source_;
    unsigned generation_ = 0;  // which start a report belongs to (main thread)
    std::optional<Location> location_;
};

}  // namespace platform::location
