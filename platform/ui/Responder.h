#pragma once
// The base of everything that handles events: views, view controllers, the
// application. Unhandled events travel up the responder chain.

#include <vector>

#include "platform/ui/Event.h"

namespace platform::ui {

class Responder {
public:
    Responder() = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    virtual ~Responder();

    // The next link of the chain: a view's controller (for its root view) or
    // superview, a controller's view's superview, a window's application.
    virtual Responder* nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Answers whether this responder is now the first responder.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder() == this; }
    static Responder* firstResponder();

    // Each default passes the call to the next responder.
    virtual void touchesBegan(const std::vector<Touch>& touches, const Event& event);
    virtual void touchesMoved(const std::vector<Touch>& touches, const Event& event);
    virtual void touchesEnded(const std::vector<Touch>& touches, const Event& event);
    virtual void touchesCancelled(const std::vector<Touch>& touches, const Event& event);
    virtual void motionBegan(EventSubtype motion, const Event& event);
    virtual void motionEnded(EventSubtype motion, const Event& event);
    virtual void motionCancelled(EventSubtype motion, const Event& event);
    virtual void remoteControlReceivedWithEvent(const Event& event);

protected:
    // Called on the old and new first responder when it changes.
    virtual void firstResponderChanged(bool isFirst) {}
};

}  // namespace platform::ui
