#pragma once
// Where ads and dialogs put themselves, and the device size they lay out
// for: small lookups over the application's windows and the device.

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Window;

// Whether the current device is a tablet (the pad idiom).
bool IsTablet();
// The application's key window when it is one of its windows, else its first
// window; nothing when there is none.
std::shared_ptr<Window> KeyOrFirstWindow();
// The first window's bounds; a phone screen (0, 0, 320, 480) when there is none.
Rect FirstWindowBounds();

}  // namespace platform::ui
