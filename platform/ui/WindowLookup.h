#pragma once
// Where ads and dialogs put themselves, and the device size they lay out
// for: small lookups over the application's windows and the device; and
// key status lent to a window for a while and given back.

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Window;

// Whether the current device is a tablet (the pad idiom).
bool IsTablet();
// The window a screen that covers the application goes into: the key window
// when it is on show and hosts other screens, else the front-most window on
// show that does; nothing when none does (no window on show, or only
// attempts' own, such as a video's backdrop over the windows it holds
// hidden: a screen put there would go at that attempt's end). The
// key window of the moment may be another attempt's own (a browser's cover
// that is hidden at that browser's end): a screen put there would end with
// that attempt, or stay out of sight for good, with its holds.
std::shared_ptr<Window> HostWindow();
// The first window's bounds; a phone screen (0, 0, 320, 480) when there is none.
Rect FirstWindowBounds();

// Key status a window takes from the others while it covers them (a
// browser's cover, an alert, a video's backdrop, a settings page), given
// back at its end. The window that had it is held weakly, so its owner may
// hide it or let it go meanwhile; key status then goes to the front-most
// window on show that hosts other screens (else to any on show). It goes back
// only while the window giving it back still has it (or no window on show
// has it): a window that took key status meanwhile (an alert over the
// cover) keeps it. Main thread.
class KeyWindowLoan {
public:
    // Remembers the key window of now, unless it is `borrower` itself; a
    // loan not given back yet is forgotten.
    void remember(const Window* borrower);
    // Gives key status back from `borrower` (hidden or about to go), once:
    // a second call finds nothing remembered and gives back only when no
    // window on show has key status.
    void giveBack(const Window& borrower);
    void forget() { former_.reset(); }

private:
    std::weak_ptr<Window> former_;
};

}  // namespace platform::ui
