#pragma once
// Tells once that a view has left its window, however it went: taken out of
// its superview by anyone, a view above it taken out, or the window freed.
// A full screen that is a plain view in a window (not a presented screen)
// hears no presentation end; it puts this watch in as an empty, hidden child
// and ends from that one signal as from its own close.
//
// The first departure after the view was in a window is told on a later turn
// of the main run loop, never from inside the move; stop() (the view's own
// close, before it takes itself down) tells nothing. Main thread.

#include <functional>
#include <memory>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

class WindowLeaveWatch final : public View {
public:
    // Watches `container` (in its window now or put in one later); `left`
    // holds what it ends weakly.
    static std::shared_ptr<WindowLeaveWatch> watch(View& container, std::function<void()> left) {
        auto watch = std::make_shared<WindowLeaveWatch>();
        watch->left_ = std::move(left);
        watch->setHidden(true);
        watch->setUserInteractionEnabled(false);
        container.addSubview(watch);
        return watch;
    }

    WindowLeaveWatch() : View(Rect{0, 0, 0, 0}) {}

    // Nothing more is told; the watch leaves its container.
    void stop() {
        left_ = nullptr;
        removeFromSuperview();
    }

    void didMoveToWindow() override {
        if (window()) {
            inWindow_ = true;
            return;
        }
        if (!inWindow_ || !left_) return;
        inWindow_ = false;
        auto told = std::exchange(left_, nullptr);
        RunLoop::main().post(std::move(told));
    }

private:
    std::function<void()> left_;
    bool inWindow_ = false;
};

}  // namespace platform::ui
