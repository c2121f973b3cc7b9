#pragma once
// A window: the root of a view tree, with a level and key status. Visible
// windows are kept by the application; the key window receives keyboard,
// motion and remote-control events first.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class ViewController;
class Window;

// One user's share of a window's hiding, for whoever covers windows it does
// not own (a full-screen ad): the window is off screen while its owner's own
// setHidden(true) stands or any share is alive, and a give-back never shows
// a window its owner hid meanwhile. The share holds its window weakly: a
// window its owner let go (hid and dropped) goes, share or not. Given back
// exactly once, by release() or by the share's end. Main thread.
class WindowHiddenHold {
public:
    WindowHiddenHold() = default;  // holds nothing
    WindowHiddenHold(WindowHiddenHold&& other) noexcept;
    WindowHiddenHold& operator=(WindowHiddenHold&& other) noexcept;
    WindowHiddenHold(const WindowHiddenHold&) = delete;
    WindowHiddenHold& operator=(const WindowHiddenHold&) = delete;
    ~WindowHiddenHold() { release(); }

    bool held() const { return held_; }
    // Gives the share back now; nothing when nothing is held.
    void release();

private:
    friend class Window;
    explicit WindowHiddenHold(std::weak_ptr<Window> window) : window_(std::move(window)), held_(true) {}
    std::weak_ptr<Window> window_;
    bool held_ = false;
};

inline constexpr double kWindowLevelNormal = 0;
inline constexpr double kWindowLevelStatusBar = 1000;
inline constexpr double kWindowLevelAlert = 2000;

inline constexpr const char* kWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
inline constexpr const char* kWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";
inline constexpr const char* kWindowDidBecomeVisibleNotification = "UIWindowDidBecomeVisibleNotification";
inline constexpr const char* kWindowDidBecomeHiddenNotification = "UIWindowDidBecomeHiddenNotification";

class Window : public View {
public:
    // A hidden window covering the main screen.
    Window();
    explicit Window(const Rect& frame);
    ~Window() override;

    std::string className() const override { return "UIWindow"; }

    double windowLevel() const { return level_; }
    void setWindowLevel(double level) { level_ = level; }

    // Whether another attempt's screen may be put in this window (another
    // ad's page, a dialog): yes by default. A window an attempt owns for its
    // own screen (a browser's cover, a video's backdrop, an alert, a settings
    // page) says no: it is hidden or freed at that attempt's end, whoever
    // else's screen sits in it, so nothing else is put there (HostWindow()).
    bool hostsOtherScreens() const { return hostsOtherScreens_; }
    void setHostsOtherScreens(bool hosts) { hostsOtherScreens_ = hosts; }

    // Shows the window and makes it the key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    // Sent when key status arrives or leaves (the defaults post the notices).
    virtual void becomeKeyWindow();
    virtual void resignKeyWindow();

    // The owner's own showing and hiding. Showing a window hands it to the
    // application; hiding it lets it go. isHidden() answers whether it is
    // off screen: hidden by its owner, or by a hold.
    void setHidden(bool hidden) override;
    // Keeps the window off screen until the hold is given back, without
    // touching what its owner set: the window's showing and hiding stay its
    // owner's, and the last give-back leaves it as its owner last set it
    // (shown in its place among the windows, or gone). A window not owned
    // through a shared pointer cannot be held: the hold holds nothing.
    [[nodiscard]] WindowHiddenHold holdHidden();

    // The controller whose view fills the window (below the status bar unless
    // it wants the full screen).
    const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Delivers an event to the views: touches go to the view hit when they
    // began (after that view's and its ancestors' gesture recognizers);
    // motion and remote-control events go to the first responder, else here.
    virtual void sendEvent(const std::shared_ptr<Event>& event);

    // Touch input as the window shell or a test gives it, in window
    // coordinates; it goes through the application's event dispatch.
    void touch(TouchPhase phase, Point location, int identifier = 1, int tapCount = 1);
    void tap(Point location, int tapCount = 1);

    Responder* nextResponder() const override;

    // Visible windows, back to front (by level, then in the order shown);
    // a window held hidden keeps its place in that order for its return.
    static std::vector<std::shared_ptr<Window>> visibleWindows();
    static Window* keyWindow();
    // Hides every window and forgets the key window (tests).
    static void resetAll();

protected:
    bool isWindow() const override { return true; }

private:
    friend class WindowHiddenHold;
    // Puts the window on or off screen as its owner's wish and the holds say.
    void applyHidden();

    double level_ = kWindowLevelNormal;
    bool ownHidden_ = true;      // what the owner last set
    unsigned hiddenHolds_ = 0;   // holds alive
    bool onScreen_ = false;      // told visible (the last notice posted)
    bool hostsOtherScreens_ = true;
    std::shared_ptr<ViewController> rootViewController_;
    std::map<int, std::weak_ptr<View>> touchViews_;
    std::map<int, Point> lastLocations_;
};

}  // namespace platform::ui
