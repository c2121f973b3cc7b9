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

}  // namespace broker
