#pragma once
// Gesture recognizers: tap, pan and swipe. A recognizer attached to a view
// sees the touches of that view and its subviews before the view does; when
// it recognizes its gesture it runs its actions and, with
// cancelsTouchesInView, the view's touch ends as cancelled.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class GestureRecognizer;

enum class GestureRecognizerState { Possible = 0, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer& recognizer) { return std::nullopt; }
    virtual std::optional<bool> shouldRecognizeSimultaneously(GestureRecognizer& recognizer, GestureRecognizer& other) {
        return std::nullopt;
    }
    virtual std::optional<bool> shouldReceiveTouch(GestureRecognizer& recognizer, const Touch& touch) {
        return std::nullopt;
    }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer& recognizer)>;

    GestureRecognizer() = default;
    GestureRecognizer(const void* target, Action action);
    virtual ~GestureRecognizer() = default;

    void addTarget(const void* target, Action action);
    void removeTarget(const void* target);  // null: every target

    GestureRecognizerState state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool v) { cancelsTouchesInView_ = v; }
    const std::weak_ptr<GestureRecognizerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }

    // Where the gesture is (the first touch's location) in `view` (window when null).
    Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // --- internal ---
    void attachTo(View* view) { view_ = view; }
    // Feeds touches of the attached view's tree; answers whether the gesture
    // is (being) recognized.
    bool handleTouches(TouchPhase phase, const std::vector<Touch>& touches, const Event& event);

protected:
    virtual void touchesBegan(const std::vector<Touch>& touches) {}
    virtual void touchesMoved(const std::vector<Touch>& touches) {}
    virtual void touchesEnded(const std::vector<Touch>& touches) {}
    virtual void touchesCancelled(const std::vector<Touch>& touches) { setState(GestureRecognizerState::Cancelled); }
    virtual void reset() {}
    // Moving to Began, Changed or Ended runs the actions (Began only when the
    // delegate lets the gesture begin).
    void setState(GestureRecognizerState state);
    const std::vector<Touch>& currentTouches() const { return touches_; }

private:
    struct Target {
        const void* target;
        Action action;
    };
    std::vector<Target> targets_;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    View* view_ = nullptr;  // cleared by the view
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<Touch> touches_;
};

// Recognized when the touches end close to where they began, after the
// required number of taps.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int n) { taps_ = n > 0 ? n : 1; }

protected:
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;

private:
    int taps_ = 1;
    Point start_;
};

// Begins once the finger has moved 10 points; reports the translation.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);

protected:
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void reset() override;

private:
    Point start_;
    Point current_;
};

enum SwipeDirection : unsigned {
    kSwipeDirectionRight = 1u << 0,
    kSwipeDirectionLeft = 1u << 1,
    kSwipeDirectionUp = 1u << 2,
    kSwipeDirectionDown = 1u << 3,
};

// Recognized when the finger travels 50 points in an allowed direction while
// straying less than half as far across it.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    unsigned direction() const { return direction_; }
    void setDirection(unsigned direction) { direction_ = direction; }

protected:
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;

private:
    unsigned direction_ = kSwipeDirectionRight;
    Point start_;
};

}  // namespace platform::ui
