#pragma once
// Events the window shell or a test delivers: touches, motion, remote control.

#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class Window;

enum class TouchPhase { Began = 0, Moved, Stationary, Ended, Cancelled };

struct Touch {
    TouchPhase phase = TouchPhase::Began;
    Point locationInWindow;
    Point previousLocationInWindow;
    int tapCount = 1;
    double timestamp = 0;
    // Set when the touch begins: the window it fell in and the view hit there.
    std::weak_ptr<Window> window;
    std::weak_ptr<View> view;
    // Identifies one finger across the events of a gesture.
    int identifier = 0;

    // The location in `view`'s coordinates (in the window's when `view` is null).
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
};

enum class EventType { Touches = 0, Motion = 1, RemoteControl = 2 };

enum class EventSubtype {
    None = 0,
    MotionShake = 1,
    RemoteControlPlay = 100,
    RemoteControlPause = 101,
    RemoteControlStop = 102,
    RemoteControlTogglePlayPause = 103,
    RemoteControlNextTrack = 104,
    RemoteControlPreviousTrack = 105,
    RemoteControlBeginSeekingBackward = 106,
    RemoteControlEndSeekingBackward = 107,
    RemoteControlBeginSeekingForward = 108,
    RemoteControlEndSeekingForward = 109,
};

struct Event {
    EventType type = EventType::Touches;
    EventSubtype subtype = EventSubtype::None;
    double timestamp = 0;
    std::vector<Touch> touches;

    static std::shared_ptr<Event> touchEvent(std::vector<Touch> touches);
    static std::shared_ptr<Event> motionEvent(EventSubtype subtype);
    static std::shared_ptr<Event> remoteControlEvent(EventSubtype subtype);

    // The touches of this event in `phase`.
    std::vector<Touch> touchesInPhase(TouchPhase phase) const;
};

}  // namespace platform::ui
