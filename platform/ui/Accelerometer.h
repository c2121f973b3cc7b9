#pragma once
// The accelerometer, as a stand-in: tests (or the window shell) feed it
// readings, which go to everyone who holds it.
//
// Several ads may listen at once (a banner's shake page under an overlay
// that follows the device's tilt), so nobody owns the accelerometer: each
// listener takes a hold, with the interval it wants, and gives back only its
// own. Every live hold hears the readings, each at its own interval; the
// sensor runs at the shortest interval any live hold asked for, and goes
// back to idle with the last hold.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
    // The interval of a sensor nobody listens to.
    static constexpr double kIdleInterval = 0.1;

    // One listener's use of the accelerometer: its delegate hears readings
    // while the hold lives, until release() or the hold's end, whichever
    // comes first. Move-only; gives back nothing but its own.
    class Hold {
    public:
        Hold() = default;  // holds nothing
        Hold(Hold&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }

        bool held() const { return id_ != 0; }
        void release();

    private:
        friend class Accelerometer;
        explicit Hold(std::uint64_t id) : id_(id) {}
        std::uint64_t id_ = 0;
    };

    static Accelerometer& sharedAccelerometer();
    // No holds, the idle interval (tests). Holds taken before give back nothing.
    static void resetShared();

    // The delegate (held weakly: a hold whose delegate is gone counts for
    // nothing) hears readings at about `seconds` apart (the idle interval
    // when not above 0).
    [[nodiscard]] Hold hold(std::weak_ptr<AccelerometerDelegate> delegate, double seconds);

    // What the sensor runs at now: the shortest interval of the live holds.
    double updateInterval() const;
    // Whether anyone listens.
    bool isHeld() const { return sensorInterval().has_value(); }

    // A reading arrives: every live hold hears it, unless it heard one less
    // than its own interval ago (the sensor runs faster for another hold).
    // A hold's delegate may take or give back holds while it hears it.
    void feed(Acceleration acceleration);

private:
    struct Listener {
        std::uint64_t id;
        std::weak_ptr<AccelerometerDelegate> delegate;
        double interval;
        bool heard = false;  // whether it heard a reading yet
        double due = 0;      // when its next reading is due (monotonic seconds)
    };

    Accelerometer() = default;
    void release(std::uint64_t id);
    // The shortest interval of the holds whose delegate lives; nothing when none does.
    std::optional<double> sensorInterval() const;

    std::vector<Listener> listeners_;  // oldest first
    std::uint64_t nextId_ = 1;         // never reused, across resets too
};

}  // namespace platform::ui
