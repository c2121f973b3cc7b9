#pragma once
// The accelerometer, as a stand-in: tests (or the window shell) feed it
// readings, which go to its delegate.

#include <memory>

namespace platform::ui {

class Accelerometer;

struct Acceleration {
    double x = 0, y = 0, z = 0;  // in g
    double timestamp = 0;        // platform::Clock::monotonic() seconds; set on delivery when 0
};

class AccelerometerDelegate {
public:
    virtual ~AccelerometerDelegate() = default;
    virtual void didAccelerate(Accelerometer& accelerometer, const Acceleration& acceleration) = 0;
};

class Accelerometer {
public:
    static Accelerometer& sharedAccelerometer();
    // No delegate, the default interval (tests).
    static void resetShared();

    double updateInterval() const { return updateInterval_; }
    void setUpdateInterval(double seconds) { updateInterval_ = seconds > 0 ? seconds : updateInterval_; }
    const std::weak_ptr<AccelerometerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<AccelerometerDelegate> d) { delegate_ = std::move(d); }

    // A reading arrives: the delegate gets it (nothing happens without one).
    void feed(Acceleration acceleration);

private:
    Accelerometer() = default;
    double updateInterval_ = 0.1;
    std::weak_ptr<AccelerometerDelegate> delegate_;
};

}  // namespace platform::ui
