#include "platform/foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Reads are lock-free so that a waiter may look at the time while holding its
// own locks; writes are serialised by `writeMutex`. Listeners are called with
// `listenerMutex` held (so that removing one waits for a call in progress)
// and with no other clock lock held.
struct ClockState {
    std::atomic<bool> manual{false};
    std::atomic<double> manualTime{0};
    std::atomic<double> wallOffset{0};  // manual time: now() - monotonic()
    std::mutex writeMutex;

    std::mutex listenerMutex;
    std::map<int, std::function<void()>> listeners;
    int nextListener = 1;

    // Manual-time sleepers (Clock::sleepFor).
    std::mutex sleepMutex;
    std::condition_variable sleepCv;
};

ClockState& state() {
    static ClockState* s = new ClockState;  // never destroyed: threads may read the time during exit
    return *s;
}

double realNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double realMonotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void notifyAll() {
    ClockState& s = state();
    {
        std::lock_guard lock(s.sleepMutex);
    }
    s.sleepCv.notify_all();
    std::lock_guard lock(s.listenerMutex);
    for (auto& [id, listener] : s.listeners) {
        if (listener) listener();
    }
}

}  // namespace

double Clock::now() {
    ClockState& s = state();
    return s.manual.load() ? s.manualTime.load() + s.wallOffset.load() : realNow();
}

double Clock::monotonic() {
    ClockState& s = state();
    return s.manual.load() ? s.manualTime.load() : realMonotonic();
}

void Clock::useManualTime(double start) {
    ClockState& s = state();
    {
        std::lock_guard lock(s.writeMutex);
        s.manualTime.store(start);
        s.wallOffset.store(0);
        s.manual.store(true);
    }
    notifyAll();
}

void Clock::useRealTime() {
    ClockState& s = state();
    {
        std::lock_guard lock(s.writeMutex);
        if (!s.manual.load()) return;
        s.manual.store(false);
    }
    notifyAll();
}

bool Clock::isManual() { return state().manual.load(); }

void Clock::advance(double seconds) {
    ClockState& s = state();
    {
        std::lock_guard lock(s.writeMutex);
        if (!s.manual.load() || !(seconds > 0)) return;
        s.manualTime.store(s.manualTime.load() + seconds);
    }
    notifyAll();
}

void Clock::advanceTo(double time) {
    ClockState& s = state();
    {
        std::lock_guard lock(s.writeMutex);
        if (!s.manual.load() || !(time > s.manualTime.load())) return;
        s.manualTime.store(time);
    }
    notifyAll();
}

void Clock::stepWallClock(double seconds) {
    ClockState& s = state();
    std::lock_guard lock(s.writeMutex);
    if (!s.manual.load()) return;
    s.wallOffset.store(s.wallOffset.load() + seconds);
}

void Clock::sleepFor(double seconds) {
    if (!(seconds > 0)) return;
    ClockState& s = state();
    if (!s.manual.load()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    double deadline = s.manualTime.load() + seconds;
    std::unique_lock lock(s.sleepMutex);
    // Returns early if the clock is switched back to real time meanwhile.
    s.sleepCv.wait(lock, [&] { return !s.manual.load() || s.manualTime.load() >= deadline; });
}

int Clock::addAdvanceListener(std::function<void()> listener) {
    ClockState& s = state();
    std::lock_guard lock(s.listenerMutex);
    int id = s.nextListener++;
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void Clock::removeAdvanceListener(int id) {
    ClockState& s = state();
    std::function<void()> removed;
    std::lock_guard lock(s.listenerMutex);
    auto it = s.listeners.find(id);
    if (it == s.listeners.end()) return;
    removed = std::move(it->second);
    s.listeners.erase(it);
}

}  // namespace platform
