#pragma once
// The application object: life cycle and its notices, URL opening, the status
// bar, event dispatch, interaction blocking, remote control and background tasks.
//
// The window shell (or a test) drives the life cycle: finishLaunching(),
// enterBackground(), enterForeground(), terminate() and the others each tell
// the delegate, then post the notice under the platform's name.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

namespace platform::ui {

class Window;

inline constexpr const char* kApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationStatusBarOrientationUserInfoKey = "UIApplicationStatusBarOrientationUserInfoKey";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
enum class StatusBarStyle { Default = 0, BlackTranslucent = 1, BlackOpaque = 2 };
enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };
inline bool IsLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

// One user's share of the network-activity indicator: the indicator is shown
// while any hold is alive. A hold gives its share back exactly once, when it
// is let go or released, so one loader's end never hides another's load.
// Holds may be taken, moved and let go on any thread (a worker's synchronous
// load keeps one for its transfer). A hold older than
// Application::resetShared gives back nothing.
class NetworkActivityHold {
public:
    NetworkActivityHold() = default;  // holds nothing
    NetworkActivityHold(NetworkActivityHold&& other) noexcept : generation_(other.generation_) {
        other.generation_ = 0;
    }
    NetworkActivityHold& operator=(NetworkActivityHold&& other) noexcept;
    NetworkActivityHold(const NetworkActivityHold&) = delete;
    NetworkActivityHold& operator=(const NetworkActivityHold&) = delete;
    ~NetworkActivityHold() { release(); }

    bool held() const { return generation_ != 0; }
    // Gives the share back now; nothing when nothing is held.
    void release();

private:
    friend class Application;
    explicit NetworkActivityHold(unsigned generation) : generation_(generation) {}
    unsigned generation_ = 0;  // the indicator's generation the share was taken in; 0: none
};

using BackgroundTaskIdentifier = unsigned;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

class Application : public Responder {
public:
    static Application& sharedApplication();
    // A fresh toolkit for tests: no delegate, inactive, nothing recorded, no
    // replaced dispatch or hit test; every window hidden, every alert and
    // action sheet gone; the device, screen, accelerometer, mail composer
    // record and animation switch back to their defaults.
    static void resetShared();

    // The application keeps its delegate.
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    // --- life cycle ---
    // Launch, then activation.
    void finishLaunching(const Value& options = {});
    void resignActive();
    void becomeActive();
    // Resigns active first when active.
    void enterBackground();
    // Back from the background, then activation.
    void enterForeground();
    void terminate();
    void receiveMemoryWarning();
    ApplicationState applicationState() const { return state_; }
    // finishLaunching has run for this application (a fresh one has not).
    bool hasFinishedLaunching() const { return launched_; }

    // --- URLs ---
    // Records the URL and answers whether it could be opened (canOpenURL).
    // With the desktop's programs on (DesktopPrograms), web and mail
    // addresses are handed to the desktop's opener, and nothing else opens.
    bool openURL(const std::string& url);
    // The same, for a caller that acts on the outcome: `done` hears once, on
    // the main run loop and never within this call, whether the address
    // opened; on the desktop once its opener has answered
    // (DesktopPrograms::openURL), elsewhere as canOpenURL answers.
    void openURL(const std::string& url, std::function<void(bool opened)> done);
    // By default web, mail, telephone, text-message and store addresses can
    // be opened; on the desktop only web and mail addresses, when there is
    // an opener; a test may set its own answer.
    bool canOpenURL(const std::string& url) const;
    // A URL opened from outside the application (a station link): handed to
    // the delegate; nothing when the delegate does not take URLs.
    std::optional<bool> handleOpenURL(const std::string& url);
    void setCanOpenURLAnswer(std::function<bool(const std::string& url)> answer) {
        canOpenAnswer_ = std::move(answer);
    }
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    void clearOpenedURLs() { openedURLs_.clear(); }

    // --- status bar ---
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, bool animated = false) { statusBarHidden_ = hidden; }
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style, bool animated = false) { statusBarStyle_ = style; }
    InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
    // Posts the will-change and did-change notices when the orientation changes.
    void setStatusBarOrientation(InterfaceOrientation orientation, bool animated = false);
    Rect statusBarFrame() const;
    // The indicator is a count of holds, never a mark anybody sets or clears:
    // shown while at least one hold is alive. Any thread.
    bool isNetworkActivityIndicatorVisible() const { return networkActivity_.load() > 0; }
    [[nodiscard]] NetworkActivityHold holdNetworkActivity();
    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int n) { badge_ = n; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool v) { idleTimerDisabled_ = v; }

    // --- events ---
    // Nested: touches are dropped until every begin has its end.
    void beginIgnoringInteractionEvents() { ++ignoring_; }
    void endIgnoringInteractionEvents() {
        if (ignoring_ > 0) --ignoring_;
    }
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    // Dispatches an event through the installed dispatch function.
    void sendEvent(const std::shared_ptr<Event>& event);
    using SendEventFunction = std::function<void(Application& app, const std::shared_ptr<Event>& event)>;
    // Installs a replacement of the event dispatch and answers the one it
    // replaces (so the replacement can call it). Null restores the default.
    static SendEventFunction replaceSendEvent(SendEventFunction function);
    // The default: touches go to their window (the key window when the touch
    // names none) unless interaction is ignored; motion to the key window;
    // remote control to the key window while the application receives it.
    static void defaultSendEvent(Application& app, const std::shared_ptr<Event>& event);

    void beginReceivingRemoteControlEvents() { remoteControl_ = true; }
    void endReceivingRemoteControlEvents() { remoteControl_ = false; }
    bool isReceivingRemoteControlEvents() const { return remoteControl_; }

    // --- windows ---
    std::vector<std::shared_ptr<Window>> windows() const;
    Window* keyWindow() const;

    // --- background tasks ---
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler = {});
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    std::size_t runningBackgroundTaskCount() const { return backgroundTasks_.size(); }
    // Runs the expiration handlers of the running tasks (tests: time ran out).
    void expireBackgroundTasks();

    // Sent when the device turns: asks the key window's controllers whether to
    // rotate and, if so, rotates them and the status bar.
    void deviceOrientationChanged(int deviceOrientation);

private:
    Application() = default;
    void post(const char* name);

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    std::vector<std::string> openedURLs_;
    std::function<bool(const std::string&)> canOpenAnswer_;
    bool statusBarHidden_ = false;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
    friend class NetworkActivityHold;
    std::atomic<int> networkActivity_{0};                // holds alive of the current generation
    std::atomic<unsigned> networkActivityGeneration_{1};  // moved on by resetShared
    int badge_ = 0;
    bool idleTimerDisabled_ = false;
    int ignoring_ = 0;
    bool remoteControl_ = false;
    std::map<BackgroundTaskIdentifier, std::function<void()>> backgroundTasks_;
    BackgroundTaskIdentifier nextTask_ = 1;
};

}  // namespace platform::ui
