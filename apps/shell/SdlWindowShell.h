#pragma once
// The desktop window: the phone screen drawn by the UI layer, input turned
// into touches, typing and remote-control events.
//
// The view tree is drawn afresh at the window's own pixel scale (twice the
// phone's size on a large display), so text stays crisp at any window size;
// the phone screen keeps its shape, centred in the window. A frame is drawn
// only when something changed (View::displayGeneration), an animation runs
// or the desktop's window was shown, uncovered or resized, at most 30 a
// second.
// A mouse press, drag and release is one finger; typing goes to the text
// field being edited; the space bar toggles play and pause, the right arrow
// is the next track, and the keyboard's media keys do what they say.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace platform::ui {
class Window;
}

namespace shell {

class SdlWindowShell {
public:
    // Whether a window can be shown (a display, or an SDL driver chosen).
    static bool HasDisplay();
    // The window, or null with `error` set (no display, SDL failed).
    static std::unique_ptr<SdlWindowShell> Open(std::string& error);
    ~SdlWindowShell();
    SdlWindowShell(const SdlWindowShell&) = delete;
    SdlWindowShell& operator=(const SdlWindowShell&) = delete;

    // Takes the waiting input and draws a frame when one is due; answers
    // false once the window has been closed.
    bool pump();
    // Frames drawn so far.
    unsigned framesDrawn() const { return framesDrawn_; }

    // How many phone points fit the window's pixels, and where the phone
    // screen lies in them (letterboxed, centred).
    struct Layout {
        double scale = 1;
        int x = 0, y = 0, width = 0, height = 0;
    };
    static Layout Fit(int pixelWidth, int pixelHeight, platform::ui::Size screen);

private:
    SdlWindowShell() = default;
    void handle(const SDL_Event& event);
    void draw();
    bool frameDue() const;
    // A mouse position (window coordinates) in the phone screen's points.
    platform::ui::Point toScreen(int x, int y) const;
    void touch(int phase, int x, int y);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0, textureHeight_ = 0;
    Layout layout_;
    double lastDraw_ = 0;
    std::uint64_t drawnGeneration_ = 0;
    bool windowChanged_ = true;
    unsigned framesDrawn_ = 0;
    bool closed_ = false;
    bool pressed_ = false;
    std::weak_ptr<platform::ui::Window> touched_;
};

}  // namespace shell
