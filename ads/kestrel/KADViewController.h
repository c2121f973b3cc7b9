#pragma once
// The base of everything the Kestrel client shows over the whole screen
// (the web-app canvas and the in-app browser): presenting and leaving, the
// delegate notices (only the bottom controller of a stack sends them), the
// status bar, the process-wide full-screen notices that pause every
// banner's refresh, and orientation limits. A presented controller keeps
// itself alive until it relinquishes the screen. Main thread only.

#include <functional>
#include <memory>
#include <string_view>

#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADHolds.h"
#include "ads/kestrel/KADOpener.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

inline constexpr const char* KADViewControllerWillPresentFullScreen = "KADViewControllerWillPresentFullScreen";
inline constexpr const char* KADViewControllerDidRelinquishFullScreen = "KADViewControllerDidRelinquishFullScreen";
inline constexpr const char* kKADSupportedOrientationsKey = "supportedorientations";

class KADViewController : public platform::ui::ViewController {
public:
    KADViewController();
    ~KADViewController() override;

    // "any" 1, "portrait" 2, "landscape" 3, anything else 0.
    static int orientationFromString(std::string_view text);

    // Made on first use when none was given.
    const std::shared_ptr<KADDelegateManager>& delegateManager();
    void setDelegateManager(std::shared_ptr<KADDelegateManager> manager) { delegateManager_ = std::move(manager); }
    int supportedOrientations() const { return supportedOrientations_; }
    // 0 is ignored.
    void setSupportedOrientations(int orientations) {
        if (orientations != kKADOrientationNone) supportedOrientations_ = orientations;
    }
    std::shared_ptr<platform::web::WebView> openingWebView() const { return openingWebView_.lock(); }
    void setOpeningWebView(const std::shared_ptr<platform::web::WebView>& view) { openingWebView_ = view; }
    bool isPresented() const { return keepAlive_ != nullptr; }
    // How many of these screens are up in the process (main thread): each
    // holds its place in KADFullScreens from its full-screen notice to its
    // relinquish notice, so that what pauses for them resumes only once the
    // last has gone.
    static int screensUp() { return static_cast<int>(KADFullScreens::shared().count()); }
    // Whether `sender` is one of those screens (a notice's sender).
    static bool isScreenUp(const void* sender) { return KADFullScreens::shared().isUp(sender); }

    // True when the screen is up (or already was). Only then are the
    // "will present" notice and the full-screen notice sent: a presenter
    // that refuses (it shows a screen already) or none at all leaves
    // nothing told and nothing paused.
    // `onScreen` hears once whether the screen came up (true right after it
    // appeared; false when it went before that): what counts a showing
    // counts it there.
    bool presentFromViewController(const std::shared_ptr<platform::ui::ViewController>& controller,
                                   std::function<void(bool up)> onScreen = {});
    // Done, close, or the page's "close" message (or its page unloaded).
    // Only while presented; a second call while it closes does nothing.
    // Whoever takes the screen down (this close, a dismissal of the screen
    // under it, its window gone), it ends once: "will dismiss" (when this
    // close did not say it), the full-screen notice, "did dismiss", and the
    // screen let go.
    virtual void relinquishScreen();
    // Takes the screen down at once, without animation (whoever showed it
    // is going): it ends now as it would however it went, its place among
    // the screens up given back before this returns. Only while presented.
    void takeDown();
    // Its page was unloaded (it used too much of the main thread): nothing
    // of it shows or runs again, so the screen closes as its own close
    // does, on the next turn (the web view is still telling its delegate).
    void pageUnloaded();
    // Whether the error is the one of a page unloaded that way.
    static bool isPageUnloadedError(const platform::Error& error);
    // Whether this is the bottom of a stack of Kestrel controllers.
    bool isFirstKADViewController() const { return !stacked_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // Ends the landing page's display and the click's timing: whatever the
    // ad opened is off the screen.
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation) override;

private:
    void settingsChanged(const platform::Value& userInfo);
    // "Will dismiss" and the status bar, once per presentation.
    void leaving();
    // The presentation's one end.
    void screenEnded();

    int supportedOrientations_ = kKADOrientationAny;
    std::weak_ptr<platform::web::WebView> openingWebView_;
    std::shared_ptr<KADDelegateManager> delegateManager_;
    KADHold statusBarHold_;  // while its screen is up (not stacked)
    KADHold screenHold_;     // its place among the screens up, from presenting to its end
    bool interactingWithParent_ = false;
    bool stacked_ = false;
    bool closing_ = false;  // its own close asked for
    bool leaving_ = false;  // "will dismiss" said
    std::shared_ptr<platform::ui::ViewController> keepAlive_;
};

}  // namespace ads::kestrel
