#pragma once
// What the screen shows, read from the visible windows' view trees: the
// picture (every visible window drawn back to front, as the phone's display
// would show it) and the texts on it with where they are, so a script can
// tap a row or a tab by its text. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {
class Image;
class View;
class Window;
}

namespace shell {

// The screen at `scale` pixels per point, opaque (black where no window draws).
std::shared_ptr<platform::ui::Image> RenderScreen(double scale);
// Only `area` of it (screen points, whole ones), each pixel as the whole
// screen's picture has it (a smoothed edge's rounded a level apart at
// most): a look at a few pixels costs a picture of those
// pixels, not of the screen (a whole one, made and copied each time the
// script looked, held the main loop for tens of ms).
std::shared_ptr<platform::ui::Image> RenderScreenArea(const platform::ui::Rect& area, double scale);

struct ShownText {
    std::string text;
    std::shared_ptr<platform::ui::Window> window;
    platform::ui::Point center;  // in the window's coordinates
    // A tap at `center` reaches the view that shows the text (nothing is
    // laid over it, such as an alert or an action sheet).
    bool reachable = true;
};

// Texts of labels, button titles, tab-bar items, and the titles, messages
// and buttons of alerts and action sheets that are on screen (not hidden,
// not transparent, not scrolled or clipped away), back to front.
std::vector<ShownText> ShownTexts();

// The front-most text equal to `text`, reachable or not, or null.
std::unique_ptr<ShownText> FindShownText(const std::string& text);
// The front-most text equal to `text` that a tap would reach, or null.
std::unique_ptr<ShownText> FindTappableText(const std::string& text);

// The front-most visible window under `point` (screen coordinates), or null.
std::shared_ptr<platform::ui::Window> WindowAt(platform::ui::Point point);

}  // namespace shell
