/*
 * Narrows a stream of position updates down to one published position. Each fix is tested for age
 * and validity, then against the best so far, then against the desired accuracy; the first to pass
 * all three is stored and ends the updates. Only the stored position is shared between threads, so
 * it alone is guarded by the mutex.
 */
#include "player/ForceLocationSvc.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "radio/Analytics.h"

namespace player {

using platform::location::Location;
using platform::location::LocationManager;

std::shared_ptr<ForceLocationSvc> ForceLocationSvc::Create() {
    // The constructor is private, which rules out make_shared. A shared_ptr owner is required
    // because run() hands out weak_from_this().
    return std::shared_ptr<ForceLocationSvc>(new ForceLocationSvc());
}

ForceLocationSvc::~ForceLocationSvc() {
    if (mgr_) {
        mgr_->setDelegate({});
        mgr_->stopUpdatingLocation();
    }
}

void ForceLocationSvc::run() {
    bestEffortAtLocation_.reset();
    if (mgr_) {
        // The old manager loses its delegate before it is stopped, so a late callback can't mix
        // into the new run. A position accepted earlier stays available meanwhile.
        mgr_->setDelegate({});
        mgr_->stopUpdatingLocation();
    }
    mgr_ = LocationManager::create();
    mgr_->setDelegate(weak_from_this());
    mgr_->setDistanceFilter(kDistanceFilter);
    mgr_->setDesiredAccuracy(platform::location::kLocationAccuracyThreeKilometers);
    mgr_->startUpdatingLocation();
}

std::optional<Location> ForceLocationSvc::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

void ForceLocationSvc::didUpdateToLocation(LocationManager& manager, const Location& fix,
                                           const std::optional<Location>&) {
    if (platform::Clock::now() - fix.timestamp > kMaxFixAge || fix.horizontalAccuracy < 0) return;
    // With 3000 m desired, fixes of 5000, 6000 and 2000 m go like this: the first becomes the best
    // but is too coarse, the second is dropped here, the third is accepted. An equally accurate
    // fix is dropped too.
    if (bestEffortAtLocation_ && !(fix.horizontalAccuracy < bestEffortAtLocation_->horizontalAccuracy)) return;
    bestEffortAtLocation_ = fix;
    if (fix.horizontalAccuracy > manager.desiredAccuracy()) return;

    Location accepted;
    accepted.latitude = fix.latitude;
    accepted.longitude = fix.longitude;
    {
        // The lock covers only the assignment, so readers never wait for the defaults or the usage
        // report below.
        std::lock_guard lock(mutex_);
        location_ = accepted;
    }
    auto& defaults = platform::UserDefaults::standard();
    if (!defaults.boolForKey(kReportedKey)) {
        radio::Analytics::shared().event(kEventLocationServicesActive);
        defaults.setBool(kReportedKey, true);
    }
    manager.stopUpdatingLocation();
}

void ForceLocationSvc::didFailWithError(LocationManager& manager, const platform::Error& error) {
    platform::Log("ForceLocationSvc: no position: " + error.localizedDescription());
    manager.stopUpdatingLocation();
}

}  // namespace player
