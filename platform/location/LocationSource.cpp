/*
 * Parses a configured position from text and implements two location sources. The fixed source
 * reports its one position, or a denial, from inside start(). The scripted source replays timed
 * steps on timers and lets tests push reports, and its copies share one state block. A mutex
 * guards the sink and the started flag in that block. Reports copy the sink under the lock and
 * call it after letting go, so a sink may call stop() without deadlock.
 */
#include "platform/location/LocationSource.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

namespace platform::location {

Error DeniedError() {
    return Error(kLocationErrorDomain, kLocationErrorDenied, "Access to the location service was denied.");
}

namespace {

// The end pointer must reach the end of the trimmed text, so "41.8x" gives nothing. NaN, which
// strtod accepts, fails both comparisons and is refused too. The limits are inclusive: 90 passes
// for a latitude, 91 does not.
std::optional<double> ParseDegrees(std::string_view text, double limit) {
    const std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !(v >= -limit && v <= limit)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<FixedPosition> ParseFixedPosition(std::string_view text) {
    const std::string t = Trim(text);
    // An engaged result with an empty location means denial, while nullopt means unreadable text;
    // callers depend on telling the two apart.
    if (t == "denied") return FixedPosition{};
    const auto comma = t.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto lat = ParseDegrees(std::string_view(t).substr(0, comma), 90);
    const auto lon = ParseDegrees(std::string_view(t).substr(comma + 1), 180);
    if (!lat || !lon) return std::nullopt;
    Location fix;
    fix.latitude = *lat;
    fix.longitude = *lon;
    fix.horizontalAccuracy = FixedLocationSource::kAccuracy;
    return FixedPosition{fix};
}

void FixedLocationSource::start(double, LocationSink sink) {
    if (!position_.location) {
        if (sink.failure) sink.failure(DeniedError());
        return;
    }
    // The stored position is copied so that each start stamps its own time.
    Location fix = *position_.location;
    fix.timestamp = Clock::now();
    if (sink.fix) sink.fix(fix);
}

// --- scripted ---

struct ScriptedLocationSource::State {
    mutable std::mutex mutex;
    std::vector<Step> steps;
    LocationSink sink;
    bool started = false;
    int startCount = 0;
    double desiredAccuracy = 0;
    std::vector<std::shared_ptr<Timer>> timers;  // main thread
};

ScriptedLocationSource::ScriptedLocationSource(std::vector<Step> steps) : state_(std::make_shared<State>()) {
    state_->steps = std::move(steps);
}

// Copies share state_, so destroying one of them stops the script for the others as well.
ScriptedLocationSource::~ScriptedLocationSource() { stop(); }

void ScriptedLocationSource::start(double desiredAccuracy, LocationSink sink) {
    std::vector<Step> steps;
    {
        std::lock_guard lock(state_->mutex);
        state_->sink = std::move(sink);
        state_->started = true;
        ++state_->startCount;
        state_->desiredAccuracy = desiredAccuracy;
        steps = state_->steps;
    }
    // The state owns the timers, so their callbacks hold it weakly; a strong reference would form
    // a cycle.
    std::weak_ptr<State> weak = state_;
    for (const Step& step : steps) {
        state_->timers.push_back(Timer::scheduled(step.after, false, [weak, step](Timer&) {
            auto state = weak.lock();
            if (!state) return;
            LocationSink sink;
            {
                std::lock_guard lock(state->mutex);
                // An earlier step due at the same moment may have stopped the source from inside
                // its sink, so the flag is read again when the step runs.
                if (!state->started) return;
                sink = state->sink;
            }
            if (step.fix) {
                Location fix = *step.fix;
                if (fix.timestamp == 0) fix.timestamp = Clock::now();
                if (sink.fix) sink.fix(fix);
            } else if (step.failure && sink.failure) {
                sink.failure(*step.failure);
            }
        }));
    }
}

void ScriptedLocationSource::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->started = false;
        state_->sink = {};
    }
    // The timers are left out of the lock because they belong to the main thread.
    for (auto& timer : state_->timers) timer->invalidate();
    state_->timers.clear();
}

void ScriptedLocationSource::pushFix(Location fix) {
    LocationSink sink;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->started) return;
        sink = state_->sink;
    }
    if (fix.timestamp == 0) fix.timestamp = Clock::now();
    if (sink.fix) sink.fix(fix);
}

void ScriptedLocationSource::pushFailure(const Error& error) {
    LocationSink sink;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->started) return;
        sink = state_->sink;
    }
    if (sink.failure) sink.failure(error);
}

bool ScriptedLocationSource::isStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

int ScriptedLocationSource::startCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->startCount;
}

double ScriptedLocationSource::lastDesiredAccuracy() const {
    std::lock_guard lock(state_->mutex);
    return state_->desiredAccuracy;
}

}  // namespace platform::location
