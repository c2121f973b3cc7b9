#pragma once
// Where positions come from. A LocationManager owns one source while it
// updates; the source reports fixes and failures through its sink from any
// thread, and the manager carries them to the main run loop.
//
// Sources:
// - SystemLocationSource: what the player uses. With the environment
//   variable TAVIO_LOCATION set, that value decides (below); otherwise the
//   desktop's GeoClue2 service, read on a worker thread with its own GLib
//   main context; when that service cannot be reached (or does not answer
//   within 10 s), the "TAVIO_LOCATION" setting (user defaults, then
//   Info.plist); without one, access is denied. A refusal by the service is
//   a denial.
// - FixedLocationSource: one fix, from a text "LAT,LON" or "denied".
// - ScriptedLocationSource: tests script fixes and errors at times on the
//   platform clock (manual time), or push them at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/location/Location.h"

namespace platform {
class Timer;
}

namespace platform::location {

struct LocationSink {
    std::function<void(const Location&)> fix;
    std::function<void(const Error&)> failure;
};

class LocationSource {
public:
    virtual ~LocationSource() = default;
    // On the main thread. `desiredAccuracy` in metres (see Location.h).
    // Reports go to `sink` until stop(); they may come from any thread.
    virtual void start(double desiredAccuracy, LocationSink sink) = 0;
    // On the main thread. Reports made after stop() returns are dropped by the manager.
    virtual void stop() = 0;
};

// The error of a refused access.
Error DeniedError();

// "LAT,LON" (degrees, blanks allowed) gives a fix; "denied" gives the
// denial; anything else nothing.
struct FixedPosition {
    std::optional<Location> location;  // empty: denied
};
std::optional<FixedPosition> ParseFixedPosition(std::string_view text);

class FixedLocationSource : public LocationSource {
public:
    // Metres of uncertainty of a configured position.
    static constexpr double kAccuracy = 100.0;
    explicit FixedLocationSource(FixedPosition position) : position_(position) {}
    void start(double desiredAccuracy, LocationSink sink) override;
    void stop() override {}

private:
    FixedPosition position_;
};

class SystemLocationSource : public LocationSource {
public:
    SystemLocationSource();
    ~SystemLocationSource() override;
    void start(double desiredAccuracy, LocationSink sink) override;
    void stop() override;

    struct GeoClue;

private:
    std::shared_ptr<GeoClue> geoclue_;
};

// Scripted positions for tests. Steps run in order at their offsets from
// start() (platform clock seconds, on main-loop timers); stop() cancels the
// steps not yet run, and a later start() runs the script again from its
// beginning. Copies share one script and one state, so a test keeps one copy
// and hands others to the manager through the source factory.
class ScriptedLocationSource : public LocationSource {
public:
    struct Step {
        double after = 0;                 // seconds after start()
        std::optional<Location> fix;      // a fix (its timestamp 0 means "now")
        std::optional<Error> failure;     // or a failure
    };

    explicit ScriptedLocationSource(std::vector<Step> steps = {});
    ~ScriptedLocationSource() override;

    void start(double desiredAccuracy, LocationSink sink) override;
    void stop() override;

    // Reports at once (while started), from any thread.
    void pushFix(Location fix);
    void pushFailure(const Error& error);

    bool isStarted() const;
    int startCount() const;
    double lastDesiredAccuracy() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::location
