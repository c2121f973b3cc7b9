/*
 * Keeps one program-wide pointer to the current first responder and hands focus over in a fixed
 * order: the old holder resigns, the pointer moves, then the new holder is told. The event methods
 * do nothing themselves but call the same method on the next responder, so an event climbs until
 * an override handles it or the chain ends.
 */
#include "platform/ui/Responder.h"

namespace platform::ui {

namespace {
Responder* gFirstResponder = nullptr;
}

Responder::~Responder() {
    // Only the pointer is cleared; firstResponderChanged is not called, as the derived part is
    // already destroyed here.
    if (gFirstResponder == this) gFirstResponder = nullptr;
}

Responder* Responder::firstResponder() { return gFirstResponder; }

bool Responder::becomeFirstResponder() {
    if (gFirstResponder == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // A refusal by the old holder leaves it in place, and this responder is not told anything.
    if (gFirstResponder && !gFirstResponder->resignFirstResponder()) return false;
    gFirstResponder = this;
    firstResponderChanged(true);
    return true;
}

bool Responder::resignFirstResponder() {
    if (gFirstResponder != this) return true;
    if (!canResignFirstResponder()) return false;
    // Cleared before the hook runs, so isFirstResponder already answers false inside it.
    gFirstResponder = nullptr;
    firstResponderChanged(false);
    return true;
}

void Responder::touchesBegan(const std::vector<Touch>& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesBegan(t, e);
}
void Responder::touchesMoved(const std::vector<Touch>& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesMoved(t, e);
}
void Responder::touchesEnded(const std::vector<Touch>& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesEnded(t, e);
}
void Responder::touchesCancelled(const std::vector<Touch>& t, const Event& e) {
    if (Responder* next = nextResponder()) next->touchesCancelled(t, e);
}
void Responder::motionBegan(EventSubtype m, const Event& e) {
    if (Responder* next = nextResponder()) next->motionBegan(m, e);
}
void Responder::motionEnded(EventSubtype m, const Event& e) {
    if (Responder* next = nextResponder()) next->motionEnded(m, e);
}
void Responder::motionCancelled(EventSubtype m, const Event& e) {
    if (Responder* next = nextResponder()) next->motionCancelled(m, e);
}
void Responder::remoteControlReceivedWithEvent(const Event& e) {
    if (Responder* next = nextResponder()) next->remoteControlReceivedWithEvent(e);
}

}  // namespace platform::ui
