#pragma once
// What a test's manual clock must wait for. A test that moves the clock on in
// steps while it waits for answers (PumpUntil with a clock step) must not move
// it while a request is under way: the client's time-outs run on that clock,
// and a step of a second every millisecond spends a 60 s time-out in 60 ms of
// real time, which the answer of a loaded machine may take. The simulator
// (sim::Server) holds the clock for every request it is still reading or
// answering at its own pace, and, while it runs, for every request of the
// process asked for and not yet connected (whose time-outs count from the
// ask); an endless stream, a stalled answer and an idle connection hold
// nothing. A test's own Clock::advance is never held.
//
// Header only, so that the simulator can hold the clock without linking the
// test main; the registry is one per program all the same.

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace platform::testing {

class ClockHolds {
public:
    // `holding` answers, from the pumping thread, whether the clock must
    // stand still now. Answers an id for remove().
    static int add(std::function<bool()> holding) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        const int id = ++r.lastId;
        r.holds.emplace(id, std::move(holding));
        return id;
    }
    static void remove(int id) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.holds.erase(id);
    }
    // Whether any hold holds the clock now.
    static bool holding() {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [id, hold] : r.holds) {
            if (hold()) return true;
        }
        return false;
    }

private:
    struct Registry {
        std::mutex mutex;
        int lastId = 0;
        std::map<int, std::function<bool()>> holds;
    };
    static Registry& registry() {
        static Registry r;
        return r;
    }
};

}  // namespace platform::testing
