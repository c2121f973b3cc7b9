#include "platform/ui/Screen.h"

#include "platform/ui/Application.h"

namespace platform::ui {

Screen& Screen::mainScreen() {
    static Screen screen;
    return screen;
}

void Screen::resetMain() { mainScreen() = Screen(); }

Rect Screen::applicationFrame() const {
    if (Application::sharedApplication().isStatusBarHidden()) return bounds_;
    return Rect(bounds_.origin.x, bounds_.origin.y + kStatusBarHeight, bounds_.size.width,
                bounds_.size.height - kStatusBarHeight);
}

}  // namespace platform::ui
