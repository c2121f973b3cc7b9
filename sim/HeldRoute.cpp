/*
 * Parks each matching request on its connection's thread, so a test can count and free them by
 * hand. The route's handler and the public calls work on one State under one mutex and one
 * condition variable. The handler records the target, then sleeps until the route is opened or the
 * generation number moves on. drain() is built on these calls, and checkOrder() judges the
 * arrivals it returns.
 */
#include "sim/HeldRoute.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace sim {

struct HeldRoute::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t held = 0;
    std::size_t peak = 0;
    std::uint64_t generation = 0;  // moves on at each release
    bool open = false;
    std::vector<std::string> arrivals;
    Response answer;
};

HeldRoute::HeldRoute(Server& server, std::string prefix, Response answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    // The handler stays on the server after this object is gone, so it holds only a weak pointer
    // and answers with an empty image once State has died. A parked handler owns a share of State,
    // which keeps the mutex alive until it has woken.
    std::weak_ptr<State> weak = state_;
    server.routePrefix("GET", prefix, [weak](const Request& request) {
        auto state = weak.lock();
        if (!state) return Response::text("", "image/gif");
        std::unique_lock lock(state->mutex);
        state->arrivals.push_back(request.target);
        state->changed.notify_all();
        if (!state->open) {
            ++state->held;
            state->peak = std::max(state->peak, state->held);
            // Taken under the lock, this number ties the request to the next release. One that
            // parks at generation 0 wakes when release() makes it 1; one that comes later
            // remembers 1 and waits for 2.
            const std::uint64_t mine = state->generation;
            state->changed.wait(lock, [&] { return state->open || state->generation != mine; });
            --state->held;
            state->changed.notify_all();
        }
        return state->answer;
    });
}

// Without this, parked connection threads would sleep on with nobody left to wake them.
HeldRoute::~HeldRoute() { open(); }

std::size_t HeldRoute::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

std::size_t HeldRoute::peak() const {
    std::lock_guard lock(state_->mutex);
    return state_->peak;
}

std::vector<std::string> HeldRoute::arrivals() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrivals;
}

std::size_t HeldRoute::arrivalCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrivals.size();
}

bool HeldRoute::waitForHeld(std::size_t count, double seconds) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return state_->held >= count; });
}

bool HeldRoute::waitForArrivals(std::size_t count, double seconds) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return state_->arrivals.size() >= count; });
}

void HeldRoute::release() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->changed.notify_all();
}

void HeldRoute::open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
}

HeldRoute::Drain HeldRoute::drain(std::size_t count, std::size_t bound, const Pump& pump) {
    Drain result;
    std::size_t released = 0;
    bool first = true;
    while (released < count) {
        const std::size_t want = std::min(bound, count - released);
        if (!pump([&] { return arrivalCount() >= released + want; }, 30)) break;
        // A client past its bound sends more meanwhile: give them a moment
        // to come (the first batch longest, when a flood would start).
        pump([] { return false; }, first ? 0.3 : 0.02);
        first = false;
        // Counts what really came rather than adding `want`, because release() also frees requests
        // beyond the bound. With count 10 and bound 4, a well-behaved client gives 4, 8, 10.
        released = arrivalCount();
        release();
    }
    // Leaves time for requests beyond `count` to show up in the arrivals.
    pump([] { return false; }, 0.1);
    result.arrivals = arrivals();
    result.peak = peak();
    result.complete = result.arrivals.size() >= count;
    return result;
}

std::string HeldRoute::checkOrder(const std::vector<std::string>& arrivals, const std::vector<std::string>& expected,
                                  std::size_t bound) {
    if (arrivals.size() != expected.size())
        return std::to_string(arrivals.size()) + " came, " + std::to_string(expected.size()) + " expected";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The window reaches bound - 1 places to either side: for bound 3 and i = 5 it covers
        // places 3 to 7, `to` being exclusive.
        const std::size_t from = i >= bound ? i - bound + 1 : 0;
        const std::size_t to = std::min(arrivals.size(), i + bound);
        if (std::find(arrivals.begin() + from, arrivals.begin() + to, expected[i]) == arrivals.begin() + to)
            return expected[i] + " did not come in its place (" + std::to_string(i) + ")";
    }
    // The window search may match one arrival to two equal expected entries: A, A against A, B
    // with bound 2 passes the loop, and only this comparison rejects it.
    std::vector<std::string> a = arrivals, e = expected;
    std::sort(a.begin(), a.end());
    std::sort(e.begin(), e.end());
    if (a != e) return "some came twice";
    return {};
}

}  // namespace sim
