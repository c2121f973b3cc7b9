#pragma once
// For a test that holds a peer (a collector that never answers, a transfer
// stalled after its head, a gate a worker waits at) while the main thread
// calls something that must not wait for it: a socket read, a stop, a
// dispatch's turn.
//
// Whether the call waited is seen by kind, not by time: every wait the
// program can make on the main thread says so first (a socket call that
// waits, joining a network worker, a synchronous load: AssertOffMainThread).
// While a guarded call runs, such a report lets the peer go at once, from a
// thread of the watch's own, so the wait ends and the test goes on to fail
// saying what waited; the report also reaches the handler it was meant for
// (the test main's, which fails the test). A wait no check names would hang
// the test: a hang guard of two minutes lets the peer go then, and held()
// says so. The guard is a plain failure message, never the thing checked; a
// passing run never comes near it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/testing/HangGuard.h"

namespace platform::testing {

class HeldPeerWatch {
public:
    static constexpr std::chrono::seconds kHangGuard = HangGuard::kDefault;

    // `release` ends what the held peer keeps waiting (stops a server, opens
    // a gate), on the watch's thread: at the first wait reported, and once
    // more should the call still not have come back when the guard runs out.
    explicit HeldPeerWatch(std::function<void()> release, std::chrono::seconds hangGuard = kHangGuard)
        : release_(std::move(release)), hangGuard_(hangGuard) {
        previous_ = SetMainThreadViolationHandler([this](std::string_view what) { seen(what); });
        thread_ = std::thread([this] { watch(); });
    }
    ~HeldPeerWatch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
        SetMainThreadViolationHandler(std::move(previous_));
    }
    HeldPeerWatch(const HeldPeerWatch&) = delete;
    HeldPeerWatch& operator=(const HeldPeerWatch&) = delete;

    // Runs `call` on this (the main) thread under watch and answers its answer.
    template <class Fn>
    decltype(auto) guard(Fn&& call) {
        {
            std::lock_guard lock(mutex_);
            ++guarding_;
            if (guarding_ == 1) guardEnds_ = std::chrono::steady_clock::now() + hangGuard_;
        }
        changed_.notify_all();
        struct End {
            HeldPeerWatch& watch;
            ~End() {
                {
                    std::lock_guard lock(watch.mutex_);
                    --watch.guarding_;
                }
                watch.changed_.notify_all();
            }
        } end{*this};
        return call();
    }

    // A guarded call reached a wait the checks name.
    bool waited() const {
        std::lock_guard lock(mutex_);
        return !waitedFor_.empty();
    }
    // A guarded call was still running when the hang guard ran out.
    bool hung() const {
        std::lock_guard lock(mutex_);
        return hung_;
    }
    bool held() const { return waited() || hung(); }
    // What the first wait was ("a wait on a socket"), or that the guard ran out.
    std::string what() const {
        std::lock_guard lock(mutex_);
        if (!waitedFor_.empty()) return waitedFor_;
        return hung_ ? "a wait no check names: the hang guard ran out" : "nothing";
    }

private:
    void seen(std::string_view what) {
        {
            std::lock_guard lock(mutex_);
            if (guarding_ > 0 && waitedFor_.empty()) waitedFor_ = what;
        }
        changed_.notify_all();
        if (previous_) previous_(what);
    }

    void watch() {
        std::unique_lock lock(mutex_);
        bool releasedForWait = false, releasedForHang = false;
        while (!stop_) {
            bool release = false;
            if (!waitedFor_.empty() && !releasedForWait) {
                releasedForWait = release = true;
            } else if (guarding_ > 0 && !releasedForHang) {
                if (std::chrono::steady_clock::now() >= guardEnds_) {
                    // Also when the peer was let go at a wait and the call
                    // still has not come back (what it waits for came again).
                    hung_ = releasedForHang = release = true;
                } else {
                    changed_.wait_until(lock, guardEnds_);
                }
            } else {
                changed_.wait(lock);
            }
            if (!release) continue;
            lock.unlock();
            release_();
            lock.lock();
        }
    }

    std::function<void()> release_;
    std::chrono::seconds hangGuard_;
    MainThreadViolationHandler previous_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int guarding_ = 0;
    std::chrono::steady_clock::time_point guardEnds_;
    std::string waitedFor_;
    bool hung_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace platform::testing
