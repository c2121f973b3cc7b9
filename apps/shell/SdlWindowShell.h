#pragma once
// The desktop window: the phone screen drawn by the UI layer, input turned
// into touches, typing and remote-control events.
//
// The view tree is drawn afresh at the window's own pixel scale (twice the
// phone's size on a large display), so text stays crisp at any window size;
// the phone screen keeps its shape, centred in the window. A frame is drawn
// only when something changed (View::displayGeneration), an animation runs
// or the desktop's window was shown, uncovered or resized, at most 30 a
// second. On X11 a watcher thread wakes the main loop when the display
// connection has input, so an idle window costs nothing between events;
// elsewhere the program polls (pollsForInput()).
//
// Main thread only.
// A mouse press, drag and release is one finger; typing goes to the text
// field being edited; the space bar toggles play and pause, the right arrow
// is the next track, the keyboard's media keys do what they say, and Ctrl+,
// shows the application's settings page.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace platform::ui {
class View;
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
    // Whether pump() must be called often (about 60 times a second): there
    // is no watcher for the display's input. Otherwise the shell pumps
    // itself when input arrives, and for a second after it (input methods
    // answer later), and the program need only call pump() now and then.
    bool pollsForInput() const { return !watcher_.joinable(); }
    // Runs once, on the main thread, when the window is closed.
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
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
    // A pump on a later turn: at once, or when the next frame is allowed.
    void schedulePump(double delay);
    void scheduleFrame();
    void watchInput(int fd);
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
    bool pumpScheduled_ = false;
    double pumpDue_ = 0;
    double lastInput_ = -1e9;
    std::function<void()> closeHandler_;
    // The input watcher and its hand-over: it posts one pump and waits for
    // it to run before it looks at the connection again.
    std::thread watcher_;
    int wakeFd_ = -1;
    struct Watch {
        std::mutex mutex;
        std::condition_variable cv;
        bool pumped = true;
        bool stopping = false;
    };
    std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool pressed_ = false;
    std::weak_ptr<platform::ui::Window> touched_;
    // The web page last clicked into: while it shows, what is typed is meant
    // for the page (a login form), not the player's keys.
    std::weak_ptr<platform::ui::View> typingPage_;
    bool pageHasTheKeys() const;
};

}  // namespace shell
