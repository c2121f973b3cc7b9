/*
 * Holds the main screen's bounds and scale, plus a separate copy of its size in pixels guarded by
 * a mutex. The setters refresh that copy, so mainPixelSize can be read on another thread without
 * touching the unguarded members.
 */
#include "platform/ui/Screen.h"

#include <mutex>

#include "platform/ui/Application.h"

namespace platform::ui {

namespace {

std::mutex& pixelSizeMutex() {
    static std::mutex mutex;
    return mutex;
}

Size& mainPixels() {
    static Size pixels{320, 480};
    return pixels;
}

}  // namespace

Screen& Screen::mainScreen() {
    static Screen screen;
    return screen;
}

void Screen::resetMain() {
    mainScreen() = Screen();
    // The assignment above bypasses the setters; this call is what brings the shared pixel size
    // back to 320 x 480.
    mainScreen().setScale(1);
}

void Screen::setBounds(const Rect& bounds) {
    bounds_ = bounds;
    if (this != &mainScreen()) return;
    std::lock_guard lock(pixelSizeMutex());
    mainPixels() = Size{bounds_.size.width * scale_, bounds_.size.height * scale_};
}

void Screen::setScale(double scale) {
    scale_ = scale > 0 ? scale : 1;
    if (this != &mainScreen()) return;
    std::lock_guard lock(pixelSizeMutex());
    // Points times scale: 320 x 480 at scale 2 is stored as 640 x 960.
    mainPixels() = Size{bounds_.size.width * scale_, bounds_.size.height * scale_};
}

Size Screen::mainPixelSize() {
    std::lock_guard lock(pixelSizeMutex());
    return mainPixels();
}

Rect Screen::applicationFrame() const {
    if (Application::sharedApplication().isStatusBarHidden()) return bounds_;
    return Rect(bounds_.origin.x, bounds_.origin.y + kStatusBarHeight, bounds_.size.width,
                bounds_.size.height - kStatusBarHeight);
}

}  // namespace platform::ui
