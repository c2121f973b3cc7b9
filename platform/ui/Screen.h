#pragma once
// The display: its size in points and the part left by the status bar.

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Screen {
public:
    static Screen& mainScreen();
    // Back to a 320 x 480 phone screen at scale 1 (tests).
    static void resetMain();

    const Rect& bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);  // tests and the window shell
    // The bounds less the status bar when it is shown.
    Rect applicationFrame() const;
    double scale() const { return scale_; }
    void setScale(double scale);
    // The main screen's size in pixels, for any thread: a worker that
    // decodes a picture for the screen reads it while the main loop may set
    // the bounds or the scale.
    static Size mainPixelSize();

    static constexpr double kStatusBarHeight = 20;

private:
    Rect bounds_{0, 0, 320, 480};
    double scale_ = 1;
};

}  // namespace platform::ui
