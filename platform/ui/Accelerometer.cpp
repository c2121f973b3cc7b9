#include "platform/ui/Accelerometer.h"

#include "platform/foundation/Clock.h"

namespace platform::ui {

Accelerometer& Accelerometer::sharedAccelerometer() {
    static Accelerometer a;
    return a;
}

void Accelerometer::resetShared() {
    Accelerometer& a = sharedAccelerometer();
    a.updateInterval_ = 0.1;
    a.delegate_.reset();
}

void Accelerometer::feed(Acceleration acceleration) {
    if (acceleration.timestamp == 0) acceleration.timestamp = Clock::monotonic();
    if (auto d = delegate_.lock()) d->didAccelerate(*this, acceleration);
}

}  // namespace platform::ui
