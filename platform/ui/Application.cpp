/*
 * Keeps the state of one application object and turns calls from the shell or a test into delegate
 * calls, notices and event dispatch. The life-cycle methods set the new state first, then tell the
 * delegate, then post the notice, so both listeners already read the new state. Events go through
 * a replaceable dispatch function held outside the object, and by default end at windows or the
 * first responder. URL opening records each address and takes its answer from a preset function,
 * the desktop's opener or a fixed scheme list. Network holds are counted per generation, which
 * lets a reset void the old ones.
 */
#include "platform/ui/Application.h"

#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/DesktopPrograms.h"
#include "platform/ui/Device.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// Empty means the default dispatch. sendEvent, replaceSendEvent and resetShared share this one
// slot, which is built on first use and so does not depend on static initialisation order.
Application::SendEventFunction& sendEventFunction() {
    static Application::SendEventFunction fn;
    return fn;
}

}  // namespace

Application& Application::sharedApplication() {
    static Application app;
    return app;
}

// The share held so far is given back before the other's is taken over. Zeroing the source keeps
// its destructor from giving the same share back twice, and without the self check a self-move
// would lose the share.
NetworkActivityHold& NetworkActivityHold::operator=(NetworkActivityHold&& other) noexcept {
    if (this != &other) {
        release();
        generation_ = other.generation_;
        other.generation_ = 0;
    }
    return *this;
}

// The generation is cleared first, so a second release, or the destructor after one, finds 0 and
// stops. A hold taken in generation 1 and let go after a reset compares 1 with 2 and leaves the
// new count alone; otherwise a count of 0 would drop to -1.
void NetworkActivityHold::release() {
    const unsigned generation = std::exchange(generation_, 0U);
    if (generation == 0) return;
    Application& app = Application::sharedApplication();
    if (app.networkActivityGeneration_.load() == generation) --app.networkActivity_;
}

NetworkActivityHold Application::holdNetworkActivity() {
    ++networkActivity_;
    return NetworkActivityHold(networkActivityGeneration_.load());
}

void Application::resetShared() {
    AlertView::dismissAllSilently();
    ActionSheet::dismissAllSilently();
    Application& a = sharedApplication();
    a.delegate_.reset();
    a.state_ = ApplicationState::Inactive;
    a.launched_ = false;
    a.openedURLs_.clear();
    a.canOpenAnswer_ = nullptr;
    a.statusBarHidden_ = false;
    a.statusBarStyle_ = StatusBarStyle::Default;
    a.statusBarOrientation_ = InterfaceOrientation::Portrait;
    // Holds taken before give nothing back: the count starts afresh.
    a.networkActivityGeneration_.fetch_add(1);
    a.networkActivity_ = 0;
    a.badge_ = 0;
    a.idleTimerDisabled_ = false;
    a.ignoring_ = 0;
    a.remoteControl_ = false;
    // The handlers are dropped without being run. nextTask_ is not set back, so an identifier from
    // before the reset does not match a task begun soon after it.
    a.backgroundTasks_.clear();
    sendEventFunction() = nullptr;
    if (Responder* first = Responder::firstResponder()) first->resignFirstResponder();
    Window::resetAll();
    Device::resetCurrent();
    Screen::resetMain();
    Accelerometer::resetShared();
    MailComposeViewController::clearSentMessages();
    MailComposeViewController::setCanSendMail(true);
    DesktopPrograms::setEnabled(false);
    View::setAnimationsEnabled(true);
    View::replaceHitTest(nullptr);
    ViewController::replaceInterfaceOrientation(nullptr);
}

// An empty answer covers both having no delegate and a delegate that does not implement the call;
// the caller cannot tell the two apart.
std::optional<bool> Application::handleOpenURL(const std::string& url) {
    auto d = delegate_;
    if (!d) return std::nullopt;
    return d->handleOpenURL(*this, url);
}

void Application::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

// --- life cycle ---

void Application::finishLaunching(const Value& options) {
    // The flag is set before the delegate is called, so a nested or repeated launch returns here
    // and the launch notice is posted once.
    if (launched_) return;
    launched_ = true;
    auto d = delegate_;
    if (d) {
        auto answered = d->didFinishLaunchingWithOptions(*this, options);
        // What counts is whether there is an answer, not its value: a delegate that answers false
        // still does not get applicationDidFinishLaunching.
        if (!answered) d->applicationDidFinishLaunching(*this);
    }
    NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunchingNotification, this, options);
    becomeActive();
}

void Application::resignActive() {
    if (state_ != ApplicationState::Active) return;
    state_ = ApplicationState::Inactive;
    if (auto d = delegate_) d->applicationWillResignActive(*this);
    post(kApplicationWillResignActiveNotification);
}

void Application::becomeActive() {
    if (state_ == ApplicationState::Active) return;
    state_ = ApplicationState::Active;
    if (auto d = delegate_) d->applicationDidBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
    if (state_ == ApplicationState::Background) return;
    // From Active this sends the resign-active call and notice before the background ones; from
    // Inactive it does nothing.
    resignActive();
    state_ = ApplicationState::Background;
    if (auto d = delegate_) d->applicationDidEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
    // In the background the process may be ended without a word: what the
    // application changed is saved now, as the phone's platform does.
    UserDefaults::standard().saveChanges();
}

void Application::enterForeground() {
    if (state_ != ApplicationState::Background) return;
    // The delegate and observers see Inactive during the foreground notice; becomeActive then
    // makes the last step to Active.
    state_ = ApplicationState::Inactive;
    if (auto d = delegate_) d->applicationWillEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    becomeActive();
}

void Application::terminate() {
    if (state_ == ApplicationState::Active) resignActive();
    if (auto d = delegate_) d->applicationWillTerminate(*this);
    post(kApplicationWillTerminateNotification);
    // Saving comes last so that defaults changed by the delegate or by observers during
    // termination are included.
    UserDefaults::standard().saveChanges();
}

void Application::receiveMemoryWarning() {
    if (auto d = delegate_) d->applicationDidReceiveMemoryWarning(*this);
    post(kApplicationDidReceiveMemoryWarningNotification);
}

// --- URLs ---

bool Application::openURL(const std::string& url) {
    openedURLs_.push_back(url);
    // An answer set by a test outranks the desktop, so with one installed nothing is handed to the
    // desktop's opener.
    if (DesktopPrograms::enabled() && !canOpenAnswer_) return DesktopPrograms::openURL(url);
    return canOpenURL(url);
}

void Application::openURL(const std::string& url, std::function<void(bool opened)> done) {
    openedURLs_.push_back(url);
    if (DesktopPrograms::enabled() && !canOpenAnswer_) {
        (void)DesktopPrograms::openURL(url, std::move(done));
        return;
    }
    // The answer is worked out now and stored in the posted task; a later change to canOpenAnswer_
    // does not alter what done hears. An empty done is allowed.
    RunLoop::main().post([done = std::move(done), opened = canOpenURL(url)] {
        if (done) done(opened);
    });
}

bool Application::canOpenURL(const std::string& url) const {
    if (canOpenAnswer_) return canOpenAnswer_(url);
    if (DesktopPrograms::enabled()) return DesktopPrograms::opensURL(url);
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme = ToLower(url.substr(0, colon));
    static const char* kSchemes[] = {"http", "https", "mailto", "tel", "sms", "itms", "itms-apps", "maps"};
    for (const char* s : kSchemes)
        if (scheme == s) return true;
    return false;
}

// --- status bar ---

void Application::setStatusBarOrientation(InterfaceOrientation orientation, bool) {
    if (orientation == statusBarOrientation_) return;
    // The first notice carries the new orientation, the second the old one. Going from Portrait
    // (1) to LandscapeLeft (4), observers get 4 while statusBarOrientation() still answers 1, then
    // get 1 when it answers 4.
    Value info = Value::dict({{kApplicationStatusBarOrientationUserInfoKey, int(orientation)}});
    NotificationCenter::defaultCenter().post(kApplicationWillChangeStatusBarOrientationNotification, this, info);
    auto old = statusBarOrientation_;
    statusBarOrientation_ = orientation;
    NotificationCenter::defaultCenter().post(
        kApplicationDidChangeStatusBarOrientationNotification, this,
        Value::dict({{kApplicationStatusBarOrientationUserInfoKey, int(old)}}));
}

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) return Rect();
    Rect screen = Screen::mainScreen().bounds();
    return Rect(screen.origin.x, screen.origin.y, screen.size.width, Screen::kStatusBarHeight);
}

// --- events ---

void Application::sendEvent(const std::shared_ptr<Event>& event) {
    if (!event) return;
    // A copy is called, so a dispatch function that installs another one while it runs does not
    // destroy itself.
    SendEventFunction fn = sendEventFunction();
    if (fn) fn(*this, event);
    else defaultSendEvent(*this, event);
}

Application::SendEventFunction Application::replaceSendEvent(SendEventFunction function) {
    SendEventFunction previous = sendEventFunction();
    // The caller gets something it can call even when nothing was installed, so a replacement can
    // pass events on without a null check.
    if (!previous) previous = &Application::defaultSendEvent;
    sendEventFunction() = std::move(function);
    return previous;
}

void Application::defaultSendEvent(Application& app, const std::shared_ptr<Event>& event) {
    if (!event) return;
    if (event->type == EventType::Touches) {
        if (app.isIgnoringInteractionEvents()) return;
        // Touches without a window go to the key window.
        std::vector<std::shared_ptr<Window>> targets;
        // Collects each window once. With two touches in window A and one in B, A and B each get
        // the whole event a single time. A touch with no window is bound to the key window here,
        // or skipped when there is none.
        for (Touch& t : event->touches) {
            auto w = t.window.lock();
            if (!w) {
                Window* key = Window::keyWindow();
                if (!key) continue;
                w = std::static_pointer_cast<Window>(key->weak_from_this().lock());
                t.window = w;
            }
            if (w && std::find(targets.begin(), targets.end(), w) == targets.end()) targets.push_back(w);
        }
        for (auto& w : targets) w->sendEvent(event);
        return;
    }
    // Ignoring interaction affects touches only; remote control has its own switch, and motion
    // passes both checks.
    if (event->type == EventType::RemoteControl && !app.isReceivingRemoteControlEvents()) return;
    if (Window* key = Window::keyWindow()) {
        // With a key window the event goes there alone. The first responder is called directly
        // only when no window is key.
        key->sendEvent(event);
    } else if (Responder* first = Responder::firstResponder()) {
        if (event->type == EventType::RemoteControl) first->remoteControlReceivedWithEvent(*event);
        else first->motionEnded(event->subtype, *event);
    }
}

// --- windows ---

std::vector<std::shared_ptr<Window>> Application::windows() const { return Window::visibleWindows(); }
Window* Application::keyWindow() const { return Window::keyWindow(); }

// --- background tasks ---

BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
    BackgroundTaskIdentifier id = nextTask_++;
    // Identifier 0 means invalid, so when the unsigned counter wraps to 0 it moves on to 1.
    if (nextTask_ == kBackgroundTaskInvalid) nextTask_ = 1;
    backgroundTasks_[id] = std::move(expirationHandler);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) { backgroundTasks_.erase(identifier); }

void Application::expireBackgroundTasks() {
    // Handlers usually call endBackgroundTask, which erases from the map; walking a copy keeps the
    // iteration valid. Tasks whose handlers do not end them remain counted as running.
    auto tasks = backgroundTasks_;
    for (auto& [id, handler] : tasks)
        if (handler) handler();
}

// --- rotation ---

void Application::deviceOrientationChanged(int deviceOrientation) {
    // Device orientations 1-4 map onto interface orientations; face up or
    // down and unknown leave the interface as it is.
    InterfaceOrientation target;
    switch (static_cast<DeviceOrientation>(deviceOrientation)) {
        case DeviceOrientation::Portrait: target = InterfaceOrientation::Portrait; break;
        case DeviceOrientation::PortraitUpsideDown: target = InterfaceOrientation::PortraitUpsideDown; break;
        // The landscape cases cross over: when the device turns left, the interface must turn
        // right to stay upright.
        case DeviceOrientation::LandscapeLeft: target = InterfaceOrientation::LandscapeRight; break;
        case DeviceOrientation::LandscapeRight: target = InterfaceOrientation::LandscapeLeft; break;
        default: return;
    }
    Window* key = Window::keyWindow();
    if (!key || !key->rootViewController()) return;
    auto controller = key->rootViewController();
    // The controller on top (a presented one) decides.
    while (auto modal = controller->modalViewController()) controller = modal;
    // If the top controller already has the target orientation or refuses it, nothing changes, the
    // status bar included.
    if (controller->ownInterfaceOrientation() == target) return;
    if (!controller->shouldAutorotateToInterfaceOrientation(target)) return;
    // The top controller was asked, but the rotation is applied from the root. The status bar
    // follows, so its notices are posted after rotateToInterfaceOrientation has returned.
    key->rootViewController()->rotateToInterfaceOrientation(target);
    setStatusBarOrientation(target);
}

}  // namespace platform::ui
