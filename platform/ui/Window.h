#pragma once
// A window: the root of a view tree, with a level and key status. Visible
// windows are kept by the application; the key window receives keyboard,
// motion and remote-control events first.

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class ViewController;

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

    // Shows the window and makes it the key window.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    // Sent when key status arrives or leaves (the defaults post the notices).
    virtual void becomeKeyWindow();
    virtual void resignKeyWindow();

    // Showing a window hands it to the application; hiding it lets it go.
    void setHidden(bool hidden) override;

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

    // Visible windows, back to front (by level, then in the order shown).
    static std::vector<std::shared_ptr<Window>> visibleWindows();
    static Window* keyWindow();
    // Hides every window and forgets the key window (tests).
    static void resetAll();

protected:
    bool isWindow() const override { return true; }

private:
    double level_ = kWindowLevelNormal;
    std::shared_ptr<ViewController> rootViewController_;
    std::map<int, std::weak_ptr<View>> touchViews_;
    std::map<int, Point> lastLocations_;
};

}  // namespace platform::ui
