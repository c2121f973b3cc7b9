#pragma once
// A hold on something the slot shares with the application: "a movie is
// showing" (which refuses every ask), the slot's touches blocked while an ad
// comes on screen, the status bar hidden by a full screen. The hold is a
// token: whoever takes it owns it (an attempt, a screen), and it is given
// back exactly once, by release() or by the token's end, whichever comes
// first, however its owner ends. A flag that mirrors a hold is written only
// by the hold's take and its give-back, never by hand.
//
// Main thread (the give-back runs where the token ends).

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace broker {

class AdBrokerHold {
public:
    AdBrokerHold() = default;
    explicit AdBrokerHold(std::function<void()> giveBack) : giveBack_(std::move(giveBack)) {}
    ~AdBrokerHold() { release(); }
    AdBrokerHold(AdBrokerHold&& other) noexcept : giveBack_(std::exchange(other.giveBack_, nullptr)) {}
    AdBrokerHold& operator=(AdBrokerHold&& other) noexcept {
        if (this != &other) {
            release();
            giveBack_ = std::exchange(other.giveBack_, nullptr);
        }
        return *this;
    }
    AdBrokerHold(const AdBrokerHold&) = delete;
    AdBrokerHold& operator=(const AdBrokerHold&) = delete;

    bool held() const { return static_cast<bool>(giveBack_); }
    // Gives the hold back (once; later calls do nothing).
    void release() {
        if (auto giveBack = std::exchange(giveBack_, nullptr)) giveBack();
    }

private:
    std::function<void()> giveBack_;
};

// A mark several owners can hold at once (a network's "banners paused",
// "touches blocked", "an action on screen"): up while any of its holds is
// held. take() answers a hold its taker owns, given back once like any
// AdBrokerHold; one owner's give-back never takes the mark down under
// another's, and there is no way to clear it but to give back every hold.
// The count lives with its lock (holds may be taken, given back and read on
// any thread); a hold that outlives its mark gives back nothing.
class HoldMark {
public:
    HoldMark() = default;
    HoldMark(const HoldMark&) = delete;
    HoldMark& operator=(const HoldMark&) = delete;

    [[nodiscard]] AdBrokerHold take() {
        {
            std::lock_guard guard(state_->lock);
            ++state_->count;
        }
        return AdBrokerHold([weak = std::weak_ptr<State>(state_)] {
            if (auto state = weak.lock()) {
                std::lock_guard guard(state->lock);
                --state->count;
            }
        });
    }
    bool up() const { return holds() > 0; }
    int holds() const {
        std::lock_guard guard(state_->lock);
        return state_->count;
    }

private:
    struct State {
        mutable std::mutex lock;
        int count = 0;  // guarded by lock
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The slot's full-screen mode: up while any of its screens is up. Each
// screen holds it under its own owner (the slot's browser, a network's
// interstitial, each network object's own page), and its end gives back
// that hold alone: one screen closing never takes the mode down under
// another still up. Reads as a flag ("is any screen up").
class FullScreenHolds {
public:
    // The owners of the slot's own screens (a network's page is held under
    // the network object that opened it).
    static const void* browser() { return &kBrowser; }
    static const void* interstitial() { return &kInterstitial; }

    // Takes `owner`'s hold; false when it held it already.
    bool take(const void* owner) { return owners_.insert(owner).second; }
    // Gives `owner`'s hold back; false when it held none.
    bool release(const void* owner) { return owners_.erase(owner) > 0; }
    bool holds(const void* owner) const { return owners_.count(owner) > 0; }
    void releaseAll() { owners_.clear(); }
    explicit operator bool() const { return !owners_.empty(); }

private:
    static inline const char kBrowser = 'b';
    static inline const char kInterstitial = 'i';
    std::set<const void*> owners_;
};

}  // namespace broker
