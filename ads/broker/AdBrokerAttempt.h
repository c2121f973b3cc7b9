#pragma once
// One attempt of an ad slot: from the ask (getAd, prefetchAd,
// getInterstitialAd; a network's retry stays in the attempt that handed off)
// to its one outcome. Every asynchronous piece started for it is held here:
// the page or picture of the ad being put on screen, a custom ad's pictures,
// its bounds (platform clock). Its end stops every piece still held and
// makes every guarded callback a no-op, so that a piece finishing late, after
// its attempt ended at its bound, reaches nothing, above all not the next
// attempt (which has its own object).
//
// A piece is held under its identity (the page, the view, the load): the
// engine asks `holds` before acting on a piece's news, and lets the piece go
// (`release`) once it has finished, so that the end leaves it alone.
//
// Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/foundation/RunLoop.h"

namespace broker {

class AdBrokerAttempt : public std::enable_shared_from_this<AdBrokerAttempt> {
public:
    static std::shared_ptr<AdBrokerAttempt> begin() { return std::shared_ptr<AdBrokerAttempt>(new AdBrokerAttempt()); }
    ~AdBrokerAttempt() { end(); }
    AdBrokerAttempt(const AdBrokerAttempt&) = delete;
    AdBrokerAttempt& operator=(const AdBrokerAttempt&) = delete;

    bool isLive() const { return live_; }

    // Holds the piece `identity`; `stop` runs if the attempt ends before the
    // piece is let go. A piece held again replaces its earlier stop.
    void hold(const void* identity, std::function<void()> stop) {
        if (!live_ || !identity) return;
        pieces_[identity] = std::move(stop);
    }
    bool holds(const void* identity) const { return live_ && identity && pieces_.count(identity) != 0; }
    // The piece has finished: the end leaves it alone.
    void release(const void* identity) { pieces_.erase(identity); }

    // `fn` wrapped to run only while this attempt is live.
    template <typename F>
    auto guard(F fn) {
        return [weak = weak_from_this(), fn = std::move(fn)](auto&&... args) {
            const auto attempt = weak.lock();
            if (attempt && attempt->live_) fn(std::forward<decltype(args)>(args)...);
        };
    }

    // A bound of this attempt on the platform clock: `fire` runs only while
    // the attempt is live, and the timer stops with the attempt.
    std::shared_ptr<platform::Timer> bound(double seconds, std::function<void()> fire) {
        auto timer = platform::Timer::scheduled(seconds, false, guard([fire = std::move(fire)](platform::Timer&) { fire(); }));
        std::weak_ptr<platform::Timer> weak = timer;
        hold(timer.get(), [weak] {
            if (auto t = weak.lock()) t->invalidate();
        });
        return timer;
    }

    // Ends the attempt (once): every piece still held is stopped.
    void end() {
        if (!std::exchange(live_, false)) return;
        auto pieces = std::exchange(pieces_, {});
        for (auto& [identity, stop] : pieces)
            if (stop) stop();
    }

private:
    AdBrokerAttempt() = default;

    bool live_ = true;
    std::map<const void*, std::function<void()>> pieces_;
};

}  // namespace broker
