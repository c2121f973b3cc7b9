/*
 * Runs a location source for a client and hands its reports to the delegate on the main run loop.
 * The source's callbacks only post tasks; each task then checks that the manager still lives and
 * that its run has not been stopped. The source factory and the authorization status are shared by
 * all managers under one mutex, and the status is learned from the reports themselves: a delivered
 * fix means authorized, a denial error means denied.
 */
#include "platform/location/LocationManager.h"

#include <mutex>

#include "platform/foundation/RunLoop.h"

namespace platform::location {

namespace {

struct Shared {
    std::mutex mutex;
    LocationManager::SourceFactory factory;
    AuthorizationStatus status = AuthorizationStatus::NotDetermined;
};

Shared& shared() {
    static Shared s;
    return s;
}

void SetStatus(AuthorizationStatus status) {
    std::lock_guard lock(shared().mutex);
    shared().status = status;
}

}  // namespace

std::shared_ptr<LocationManager> LocationManager::create() {
    return std::shared_ptr<LocationManager>(new LocationManager());
}

LocationManager::~LocationManager() {
    if (source_) source_->stop();
}

void LocationManager::setSourceFactory(SourceFactory factory) {
    std::lock_guard lock(shared().mutex);
    shared().factory = std::move(factory);
}

AuthorizationStatus LocationManager::authorizationStatus() {
    std::lock_guard lock(shared().mutex);
    return shared().status;
}

void LocationManager::resetShared() {
    std::lock_guard lock(shared().mutex);
    shared().factory = nullptr;
    shared().status = AuthorizationStatus::NotDetermined;
}

void LocationManager::startUpdatingLocation() {
    if (source_) return;
    SourceFactory factory;
    {
        std::lock_guard lock(shared().mutex);
        // Copied so that the factory runs outside the lock; one that asked for
        // authorizationStatus() would otherwise deadlock on the mutex.
        factory = shared().factory;
    }
    source_ = factory ? factory() : nullptr;
    if (!source_) source_ = std::make_unique<SystemLocationSource>();
    // Marks this run: after a stop and a new start, tasks posted by the earlier source carry an
    // older number and are dropped.
    const unsigned generation = ++generation_;
    std::weak_ptr<LocationManager> weak = weak_from_this();
    LocationSink sink;
    sink.fix = [weak, generation](const Location& fix) {
        RunLoop::main().post([weak, generation, fix] {
            if (auto self = weak.lock()) self->deliverFix(generation, fix);
        });
    };
    sink.failure = [weak, generation](const Error& error) {
        RunLoop::main().post([weak, generation, error] {
            if (auto self = weak.lock()) self->deliverFailure(generation, error);
        });
    };
    source_->start(desiredAccuracy_, std::move(sink));
}

void LocationManager::stopUpdatingLocation() {
    if (!source_) return;
    // source_ is empty before stop() runs, so a nested call returns at once.
    auto source = std::move(source_);
    ++generation_;  // reports already posted are dropped
    source->stop();
}

void LocationManager::deliverFix(unsigned generation, const Location& fix) {
    if (!source_ || generation != generation_) return;
    // Measured from the last accepted fix, not the last received: with a filter of 10, fixes at 0,
    // 6 and 12 m deliver the first and third. A stop keeps location_, so the filter also spans
    // restarts.
    if (location_ && distanceFilter_ > 0 && fix.distanceFrom(*location_) < distanceFilter_) return;
    const bool firstAuthorization = authorizationStatus() != AuthorizationStatus::Authorized;
    SetStatus(AuthorizationStatus::Authorized);
    auto old = location_;
    location_ = fix;
    auto self = shared_from_this();  // the delegate may drop the manager
    if (auto delegate = delegate_.lock()) {
        if (firstAuthorization) delegate->didChangeAuthorizationStatus(*this, AuthorizationStatus::Authorized);
        // The delegate may have stopped updates in the call above.
        if (generation == generation_ && source_) delegate->didUpdateToLocation(*this, fix, old);
    }
}

void LocationManager::deliverFailure(unsigned generation, const Error& error) {
    if (!source_ || generation != generation_) return;
    auto self = shared_from_this();
    const bool denied = error.domain == kLocationErrorDomain && error.code == kLocationErrorDenied;
    // Read before SetStatus below, or the change would never be seen; repeated denials report only
    // the error.
    const bool changed = denied && authorizationStatus() != AuthorizationStatus::Denied;
    if (denied) SetStatus(AuthorizationStatus::Denied);
    if (auto delegate = delegate_.lock()) {
        if (changed) delegate->didChangeAuthorizationStatus(*this, AuthorizationStatus::Denied);
        if (generation == generation_ && source_) delegate->didFailWithError(*this, error);
    }
}

}  // namespace platform::location
