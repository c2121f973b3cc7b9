/*
 * Builds touch, motion and remote-control events stamped with the monotonic clock, and converts
 * touch positions from window coordinates into those of a view. Touches store only window points,
 * so a view's coordinates are worked out at each request.
 */
#include "platform/ui/Event.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/View.h"

namespace platform::ui {

Point Touch::locationInView(const View* view) const {
    // Without a view the window point is returned unchanged.
    if (!view) return locationInWindow;
    return view->convertPointFrom(locationInWindow, nullptr);
}

Point Touch::previousLocationInView(const View* view) const {
    if (!view) return previousLocationInWindow;
    return view->convertPointFrom(previousLocationInWindow, nullptr);
}

std::shared_ptr<Event> Event::touchEvent(std::vector<Touch> touches) {
    auto e = std::make_shared<Event>();
    e->type = EventType::Touches;
    e->timestamp = Clock::monotonic();
    // A timestamp of 0 counts as unset and takes the event's own; touches that already carry a
    // time keep it.
    for (auto& t : touches)
        if (t.timestamp == 0) t.timestamp = e->timestamp;
    e->touches = std::move(touches);
    return e;
}

std::shared_ptr<Event> Event::motionEvent(EventSubtype subtype) {
    auto e = std::make_shared<Event>();
    e->type = EventType::Motion;
    e->subtype = subtype;
    e->timestamp = Clock::monotonic();
    return e;
}

std::shared_ptr<Event> Event::remoteControlEvent(EventSubtype subtype) {
    auto e = std::make_shared<Event>();
    e->type = EventType::RemoteControl;
    e->subtype = subtype;
    e->timestamp = Clock::monotonic();
    return e;
}

std::vector<Touch> Event::touchesInPhase(TouchPhase phase) const {
    // Returns copies in their original order, or an empty list when none match.
    std::vector<Touch> out;
    for (const auto& t : touches)
        if (t.phase == phase) out.push_back(t);
    return out;
}

}  // namespace platform::ui
