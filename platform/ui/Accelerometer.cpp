#include "platform/ui/Accelerometer.h"

#include <algorithm>

#include "platform/foundation/Clock.h"

namespace platform::ui {

Accelerometer::Hold& Accelerometer::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void Accelerometer::Hold::release() {
    if (id_ == 0) return;
    Accelerometer::sharedAccelerometer().release(id_);
    id_ = 0;
}

Accelerometer& Accelerometer::sharedAccelerometer() {
    // Never destroyed: a hold may be given back by an object that outlives
    // the statics (a process-wide bridge, say).
    static Accelerometer* a = new Accelerometer;
    return *a;
}

void Accelerometer::resetShared() {
    Accelerometer& a = sharedAccelerometer();
    a.listeners_.clear();
}

Accelerometer::Hold Accelerometer::hold(std::weak_ptr<AccelerometerDelegate> delegate, double seconds) {
    const std::uint64_t id = nextId_++;
    std::erase_if(listeners_, [](const Listener& l) { return l.delegate.expired(); });
    listeners_.push_back({id, std::move(delegate), seconds > 0 ? seconds : kIdleInterval});
    return Hold(id);
}

void Accelerometer::release(std::uint64_t id) {
    std::erase_if(listeners_, [id](const Listener& l) { return l.id == id || l.delegate.expired(); });
}

std::optional<double> Accelerometer::sensorInterval() const {
    std::optional<double> shortest;
    for (const Listener& l : listeners_) {
        if (!l.delegate.expired()) shortest = std::min(shortest.value_or(l.interval), l.interval);
    }
    return shortest;
}

double Accelerometer::updateInterval() const { return sensorInterval().value_or(kIdleInterval); }

void Accelerometer::feed(Acceleration acceleration) {
    if (acceleration.timestamp == 0) acceleration.timestamp = Clock::monotonic();
    const auto interval = sensorInterval();
    if (!interval) return;
    const double t = acceleration.timestamp;
    const double sensor = *interval;
    // Who hears this reading is settled before anyone hears it: a hold taken
    // meanwhile waits for the next one, a hold given back meanwhile hears
    // nothing more.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<AccelerometerDelegate>>> hearing;
    for (Listener& l : listeners_) {
        auto delegate = l.delegate.lock();
        if (!delegate) continue;
        if (l.interval > sensor) {
            // Slower than the sensor: every reading at or after its due time
            // (a quarter of the sensor's step early still counts, for a
            // sensor's jitter), so that on average it hears one per interval.
            if (l.heard && t < l.due - sensor / 4) continue;
            l.due = l.heard && t - l.due < l.interval ? l.due + l.interval : t + l.interval;
        }
        l.heard = true;
        hearing.emplace_back(l.id, std::move(delegate));
    }
    for (const auto& heard : hearing) {
        const std::uint64_t id = heard.first;
        const bool live = std::any_of(listeners_.begin(), listeners_.end(), [id](const Listener& l) { return l.id == id; });
        if (live) heard.second->didAccelerate(*this, acceleration);
    }
}

}  // namespace platform::ui
