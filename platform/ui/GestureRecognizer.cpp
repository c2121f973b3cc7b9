/*
 * Turns streams of touches into tap, pan and swipe gestures. handleTouches filters and tracks the
 * touches, then passes them to the subclass hooks, which judge the movement and report through
 * setState. setState asks the delegate where needed and runs the actions. When the last tracked
 * finger lifts, handleTouches puts the state back to Possible and calls reset, so actions run
 * before the gesture's data is cleared. Movement is judged in window coordinates.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/View.h"

namespace platform::ui {

GestureRecognizer::GestureRecognizer(const void* target, Action action) { addTarget(target, std::move(action)); }

void GestureRecognizer::addTarget(const void* target, Action action) {
    if (action) targets_.push_back({target, std::move(action)});
}

void GestureRecognizer::removeTarget(const void* target) {
    // Targets are compared by address, and every action registered for the target goes.
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                  [target](auto& t) { return !target || t.target == target; }),
                   targets_.end());
}

void GestureRecognizer::setEnabled(bool enabled) {
    enabled_ = enabled;
    // A gesture in progress ends as Cancelled, which runs no actions.
    if (!enabled && (state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed))
        setState(GestureRecognizerState::Cancelled);
}

Point GestureRecognizer::locationInView(const View* view) const {
    if (touches_.empty()) return {};
    return touches_.front().locationInView(view);
}

void GestureRecognizer::setState(GestureRecognizerState state) {
    // The delegate is asked once per gesture: at Began for a continuous one, or at Ended when it
    // comes straight from Possible, as with tap and swipe. Only an explicit false refuses; nullopt
    // lets the gesture go on.
    if (state == GestureRecognizerState::Began || (state == GestureRecognizerState::Ended &&
                                                   state_ == GestureRecognizerState::Possible)) {
        if (auto d = delegate_.lock()) {
            if (d->gestureRecognizerShouldBegin(*this) == false) {
                state_ = GestureRecognizerState::Failed;
                return;
            }
        }
    }
    state_ = state;
    if (state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed ||
        state == GestureRecognizerState::Ended) {
        // An action may drop the last outside reference to this recognizer or change its targets,
        // so both the object and a copy of the list are held during the loop.
        auto keep = weak_from_this().lock();
        auto targets = targets_;
        for (auto& t : targets) t.action(*this);
    }
}

bool GestureRecognizer::handleTouches(TouchPhase phase, const std::vector<Touch>& touches, const Event&) {
    if (!enabled_) return false;
    std::vector<Touch> accepted;
    auto d = delegate_.lock();
    for (const Touch& t : touches)
        if (!d || d->shouldReceiveTouch(*this, t) != false) accepted.push_back(t);
    if (accepted.empty()) return false;
    for (const Touch& t : accepted) {
        auto it = std::find_if(touches_.begin(), touches_.end(),
                               [&](const Touch& o) { return o.identifier == t.identifier; });
        if (it != touches_.end()) *it = t;
        else touches_.push_back(t);
    }
    // A finished recognizer still tracks its fingers but gets no more touches until all of them
    // have lifted.
    bool finished = state_ == GestureRecognizerState::Ended || state_ == GestureRecognizerState::Failed ||
                    state_ == GestureRecognizerState::Cancelled;
    if (!finished) {
        switch (phase) {
            case TouchPhase::Began: touchesBegan(accepted); break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary: touchesMoved(accepted); break;
            case TouchPhase::Ended: touchesEnded(accepted); break;
            case TouchPhase::Cancelled: touchesCancelled(accepted); break;
        }
    }
    // Taken before the cleanup below, which returns the state to Possible: a tap that ends here
    // must still answer true.
    bool recognized = state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed ||
                      state_ == GestureRecognizerState::Ended;
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        for (const Touch& t : accepted)
            touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                          [&](const Touch& o) { return o.identifier == t.identifier; }),
                           touches_.end());
        if (touches_.empty()) {
            // The sequence is over: ready for the next gesture.
            if (state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed)
                setState(GestureRecognizerState::Cancelled);
            state_ = GestureRecognizerState::Possible;
            reset();
        }
    }
    return recognized;
}

// --- tap ---

void TapGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) { start_ = touches.front().locationInWindow; }

void TapGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    Point p = touches.front().locationInWindow;
    // Exactly 10 points is still a tap: a move by (6, 8) passes, one by (7, 8) fails.
    if (std::hypot(p.x - start_.x, p.y - start_.y) > 10) setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    const Touch& t = touches.front();
    Point p = t.locationInWindow;
    // Checked again because the finger may lift at a place no move reported. With too few taps the
    // state stays Possible and no action runs; when two are required, a touch with tapCount 2
    // succeeds.
    if (std::hypot(p.x - start_.x, p.y - start_.y) > 10) {
        setState(GestureRecognizerState::Failed);
    } else if (t.tapCount >= taps_) {
        setState(GestureRecognizerState::Ended);
    }
}

// --- pan ---

void PanGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    start_ = current_ = touches.front().locationInWindow;
}

void PanGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    current_ = touches.front().locationInWindow;
    if (state() == GestureRecognizerState::Possible) {
        // start_ stays where the finger landed, so the first report already holds the distance
        // covered: from (100, 100) to (106, 108) begins with a translation of (6, 8).
        if (std::hypot(current_.x - start_.x, current_.y - start_.y) >= 10) setState(GestureRecognizerState::Began);
    } else {
        setState(GestureRecognizerState::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    current_ = touches.front().locationInWindow;
    if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed)
        setState(GestureRecognizerState::Ended);
    else
        setState(GestureRecognizerState::Failed);
}

void PanGestureRecognizer::reset() { start_ = current_ = {}; }

Point PanGestureRecognizer::translationInView(const View* view) const {
    if (!view) return current_ - start_;
    // Both ends are converted before subtracting, so a fixed offset between view and window
    // cancels out.
    Point a = view->convertPointFrom(start_, nullptr), b = view->convertPointFrom(current_, nullptr);
    return b - a;
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    Point t = translation;
    if (view) {
        // A translation is a vector, so the converted zero point is taken away to leave out the
        // view's position.
        Point origin = view->convertPoint(Point{}, nullptr), moved = view->convertPoint(translation, nullptr);
        t = moved - origin;
    }
    // Moves the start, not the finger. With the finger at (130, 100), setting zero puts the start
    // there, and a move to (135, 100) then reports (5, 0).
    start_ = current_ - t;
}

// --- swipe ---

void SwipeGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    start_ = touches.front().locationInWindow;
}

void SwipeGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    Point p = touches.front().locationInWindow;
    double dx = p.x - start_.x, dy = p.y - start_.y;
    unsigned dir = 0;
    // A travel of (60, 20) is a swipe to the right, as 20 is less than 30; (60, 40) matches
    // neither test and leaves `dir` at 0. The two tests cannot both hold.
    if (std::fabs(dx) >= 50 && std::fabs(dy) < std::fabs(dx) / 2) dir = dx > 0 ? kSwipeDirectionRight : kSwipeDirectionLeft;
    if (std::fabs(dy) >= 50 && std::fabs(dx) < std::fabs(dy) / 2) dir = dy > 0 ? kSwipeDirectionDown : kSwipeDirectionUp;
    // direction_ is a mask and may allow several directions; a `dir` of 0 matches none and fails.
    setState((dir & direction_) ? GestureRecognizerState::Ended : GestureRecognizerState::Failed);
}

}  // namespace platform::ui
