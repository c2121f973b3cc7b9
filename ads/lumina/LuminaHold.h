#pragma once
// A hold an attempt takes on something the whole program shares: the
// application's touches, the host's full-screen count, the status bar, "a
// movie is showing". The attempt owns it and it is given back exactly once:
// by release(), or when the hold goes, whoever ends the attempt and however
// often an end is told. A hold moved into another gives that one's back
// first. Main thread, like what it holds.

#include <functional>
#include <utility>

namespace lumina {

class LuminaHold {
public:
    LuminaHold() = default;
    explicit LuminaHold(std::function<void()> giveBack) : giveBack_(std::move(giveBack)) {}
    LuminaHold(LuminaHold&& other) noexcept : giveBack_(std::exchange(other.giveBack_, nullptr)) {}
    LuminaHold& operator=(LuminaHold&& other) noexcept {
        if (this != &other) {
            release();
            giveBack_ = std::exchange(other.giveBack_, nullptr);
        }
        return *this;
    }
    LuminaHold(const LuminaHold&) = delete;
    LuminaHold& operator=(const LuminaHold&) = delete;
    ~LuminaHold() { release(); }

    bool held() const { return static_cast<bool>(giveBack_); }
    // Gives it back now; answers whether this call did (false once given back).
    bool release() {
        auto giveBack = std::exchange(giveBack_, nullptr);
        if (!giveBack) return false;
        giveBack();
        return true;
    }

    // The application ignores touches until the hold is given back.
    static LuminaHold ignoringTouches();
    // The status bar hidden while any such hold is held: the first notes
    // whether the application had it hidden, the last given back restores
    // that, whichever of several showings alive at once ends first. The
    // count is the whole ad layer's (broker::HideStatusBar), shared with the
    // mediation layer's and the other networks' full screens: with a count
    // of its own, a Lumina page closing under another network's screen
    // showed the bar over that screen, and the other's end then hid it for
    // good.
    static LuminaHold hidingStatusBar();
    // A mark with nothing to give back but itself (a showing under way).
    static LuminaHold mark() { return LuminaHold([] {}); }

private:
    std::function<void()> giveBack_;
};

}  // namespace lumina
