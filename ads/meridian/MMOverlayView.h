#pragma once
// The in-app browser a tapped Meridian ad opens instead of leaving the
// application. One web view shows a URL request or an HTML text, presented
// one of two ways:
//
//   type 1, full screen: over the window (or its first subview), optionally
//     with a 44-point title bar and a 44-point bottom bar (back, forward and,
//     without a title bar, close); it enters with a slide, curl or flip. It
//     may instead be the view of an MMOverlayViewController that the ad view
//     presents modally from the application's controller (parentViewController
//     set): it then closes by dismissing that controller;
//   type 2, modal: a framed dialog with an optional title row ("X"), drawn
//     with a rounded translucent border, popping in with a three-step bounce.
//
// As its web view's delegate (MMOverlayView+Bridge.cpp) it routes links
// (maps, store, sms, tel, itms and "mmbrowser://" addresses go to the
// delegate to leave the application), polls the landing page once a second
// ("shouldCloseOverlay()", "shouldEnableBottomBar()", "shouldShowBottomBar()")
// and shows, hides and enables its bottom bar from the answers and the web
// view's history. A failed load closes it, except a plug-in hand-off (204)
// and a cancelled load (-999: a tap while a page loads, or a load replaced).
//
// An overlay observes "CloseMMOverlay", "MMBottomBarToBeShown" and
// "MMBottomBarToBeEnabled" from itself (its page's bridge) and from the ad it
// was opened for, never from another sender: two overlays up hear only their
// own. It posts "MMUpdateStatusBarVisibility" when a full-screen overlay is
// attached and "MMOverlayWillClose" when it starts closing, both as their
// sender. Over a video it holds the status bar hidden until its close. The delegate hears will/did appear (both before the entrance
// animation ends) and will/did disappear (did at once, before a fade ends);
// it normally drops the overlay in overlayDidDisappear.
//
// Main thread only. Make it with create().

#include <memory>
#include <optional>
#include <string>

#include "platform/net/URLRequest.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowLeaveWatch.h"
#include "platform/web/WebViewDelegate.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class ActivityIndicatorView;
class BarButtonItem;
class Button;
class Image;
class Label;
class Toolbar;
class Window;
}  // namespace platform::ui
namespace platform::web {
class WebView;
}

namespace ads::meridian {

class MMOverlayView;

class MMOverlayDelegate {
public:
    virtual ~MMOverlayDelegate() = default;
    virtual void overlayWillAppear(MMOverlayView& overlay) {}
    virtual void overlayDidAppear(MMOverlayView& overlay) {}
    virtual void overlayWillDisappear(MMOverlayView& overlay) {}
    virtual void overlayDidDisappear(MMOverlayView& overlay) {}
    // A link that must leave the application.
    virtual void overlayWantsToTerminateAppToOpenURL(MMOverlayView& overlay, const std::string& url) {}
};

// The controller that holds a full-screen overlay presented modally. Its
// presentation's end, however it came (the overlay's own close, a dismissal
// of a screen under it, its presenter let go, the window gone), ends the
// overlay as a close does, once.
class MMOverlayViewController : public platform::ui::ViewController {
public:
    std::string className() const override { return "MMOverlayViewController"; }
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation) override { return true; }
    void setOverlay(const std::shared_ptr<MMOverlayView>& overlay) { overlay_ = overlay; }

protected:
    void presentationDidEnd() override;

private:
    std::weak_ptr<MMOverlayView> overlay_;
};

class MMOverlayView : public platform::ui::View,
                      public platform::web::WebViewDelegate,
                      public platform::ui::AccelerometerDelegate {
public:
    // The host names the router hands out of the application (endpoint
    // values of the ad network and the platform).
    static constexpr const char* kClickHandler = "ads.meridian.invalid/handleClick.php5";
    static constexpr const char* kMapsHost = "maps.example.com";
    static constexpr const char* kStoreHosts[2] = {"store.example.com", "downloads.store.example.com"};

    // Type 2 is the modal overlay; any other the full-screen one.
    // The delegate and the presenting controller are held weakly: neither is
    // owned, and the overlay may stay up (on the window, or held by the
    // controller that presented it) after either has gone.
    static std::shared_ptr<MMOverlayView> create(int type, std::weak_ptr<MMOverlayDelegate> delegate);
    ~MMOverlayView() override;
    std::string className() const override { return "MMOverlayView"; }
    int type() const { return type_; }

    // --- settings (before show) ---
    void setDelegate(std::weak_ptr<MMOverlayDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<MMOverlayDelegate> delegate() const { return delegate_.lock(); }
    std::shared_ptr<platform::ui::ViewController> parentViewController() const { return parentViewController_.lock(); }
    void setParentViewController(const std::shared_ptr<platform::ui::ViewController>& controller) {
        parentViewController_ = controller;
    }
    platform::ui::Rect overlayFrame;
    platform::ui::Size overlaySize;
    int overlayOrientation = 0;
    bool shownFromVideo = false;
    bool notifyOpenDelegates = true;
    bool notifyCloseDelegates = true;
    platform::ui::Size modalSize;
    platform::ui::Point modalLocation;
    std::optional<platform::ui::Color> modalBorderColor;
    double alphaForModalBorder = 0;
    std::optional<std::string> transition;
    double transitionDuration = 0.5;
    bool isAccelerometerEnabled = false;
    std::string headerTitle = "Advertisement";
    std::optional<platform::ui::Color> titlebarColor;
    bool showTitlebar = false;
    bool showBottomBar = false;
    bool enableBottomBar = false;
    bool makeOverlayTransparent() const { return makeOverlayTransparent_; }
    void setMakeOverlayTransparent(bool transparent);

    // --- showing and closing ---
    void showWithRequest(const platform::net::URLRequest& request);
    void showWithHTML(const std::string& html);
    void showOverlayForType(int type);
    void close() { closeWithAnimation(true); }
    void closeWithAnimation(bool animated);
    bool isClosing() const { return closing_; }
    // Its owner takes it down itself (an overlay replaced, or its ad view
    // gone): leaving the window then ends nothing.
    void stopWatchingWindow() {
        if (auto watch = std::move(leaveWatch_)) watch->stop();
    }
    // Presented through a controller, the overlay is told as appeared only
    // when the platform says its screen is up (presentationAppeared), and
    // the end of that presentation, whoever ended it, ends the overlay as a
    // close does (nothing more when its own close came first).
    void presentationAppeared();
    void presentationEnded();
    // Hears "MMBottomBarToBeShown", "MMBottomBarToBeEnabled" and
    // "CloseMMOverlay" from `sender` (the ad it was opened for); from
    // itself it always does. No other sender's reach it.
    void listenTo(const void* sender);
    // The modal transition style for the presenting controller.
    platform::ui::ModalTransitionStyle transitionStyle() const;
    platform::ui::AffineTransform transformForOrientation() const;
    void sizeToFitOrientation();
    void modalSizeToFitOrientation(bool applyTransform);

    // --- parts ---
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    platform::ui::ActivityIndicatorView& spinner() const { return *spinner_; }
    const std::shared_ptr<platform::ui::Toolbar>& titleBar() const { return titleBar_; }
    const std::shared_ptr<platform::ui::Toolbar>& bottomBar() const { return bottomBar_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& backItem() const { return backItem_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& forwardItem() const { return forwardItem_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& closeItem() const { return closeItem_; }
    const std::shared_ptr<platform::ui::Label>& modalTitleLabel() const { return modalTitleLabel_; }
    const std::shared_ptr<platform::ui::Button>& modalCloseButton() const { return modalCloseButton_; }
    std::shared_ptr<platform::ui::Toolbar> createTitlebar(const platform::ui::Rect& frame,
                                                          const std::optional<platform::ui::Color>& tint,
                                                          const std::string& title);
    std::shared_ptr<platform::ui::Toolbar> createBottombar(const platform::ui::Rect& frame, bool showCloseButton,
                                                           bool enableCloseButton,
                                                           const std::optional<platform::ui::Color>& tint);
    // Standard Base64 to an image; nothing for text that is no Base64 or no
    // image. For the bar's own arrows, built into the program: decoded on the
    // calling thread, the main loop too, as the program's own resources are.
    static std::shared_ptr<platform::ui::Image> imageWithBase64EncodedString(const std::string& text);
    void loadingDone();
    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

    // --- the page bridge and bottom bar (MMOverlayView+Bridge.cpp) ---
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;
    void startCloseOverlayTimer();
    void stopCloseOverlayTimer();
    void startEnableBottomBarTimer();
    void stopEnableBottomBarTimer();
    void startBottomBarTimer();
    void stopShowBottomBarTimer();
    bool isClosePolling() const;
    bool isEnableBarPolling() const;
    bool isShowBarPolling() const;
    void shouldCloseOverlay();
    void shouldEnableBottomBar();
    void shouldShowBottomBar();
    void bottomBarToBeShown(bool show);
    void bottomBarToBeEnabled(bool enable);
    // Shows or hides the bottom bar, moving the web view's bottom edge by 44
    // only when that changes what is shown (a second "show" rebuilds the bar
    // in place, so the page never shrinks twice for one bar).
    void setBottomBarVisible(bool visible);
    void back();
    void forward();
    bool shouldAccelerate();
    void didAccelerate(const platform::ui::Acceleration& acceleration);
    void didAccelerate(platform::ui::Accelerometer&, const platform::ui::Acceleration& a) override {
        didAccelerate(a);
    }
    // The address of the request being decided (cleared when it is allowed).
    const std::optional<std::string>& lastURL() const { return lastURL_; }

    explicit MMOverlayView(int type);

private:
    void init(std::weak_ptr<MMOverlayDelegate> delegate);
    void showFullScreenOverlay();
    void showModalOverlay();
    void bounce(int step);
    void postDismissCleanup();
    void handOver(const std::string& url);
    void updateBarItems(bool enabled);
    std::shared_ptr<platform::Timer> poll(void (MMOverlayView::*tick)());
    static std::shared_ptr<platform::ui::Window> hostWindow();

    int type_ = 1;
    std::weak_ptr<MMOverlayDelegate> delegate_;
    std::weak_ptr<platform::ui::ViewController> parentViewController_;
    bool makeOverlayTransparent_ = false;
    bool closing_ = false;
    // Its stay in the window, when it is put straight into one.
    std::shared_ptr<platform::ui::WindowLeaveWatch> leaveWatch_;
    // The status bar hidden over a video: given back by its one close.
    std::shared_ptr<void> statusBarHold_;
    bool startedOrientationNotifications_ = false;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
    std::shared_ptr<platform::ui::Toolbar> titleBar_;
    std::shared_ptr<platform::ui::Toolbar> bottomBar_;
    std::shared_ptr<platform::ui::BarButtonItem> backItem_;
    std::shared_ptr<platform::ui::BarButtonItem> forwardItem_;
    std::shared_ptr<platform::ui::BarButtonItem> closeItem_;
    std::shared_ptr<platform::ui::Label> modalTitleLabel_;
    std::shared_ptr<platform::ui::Button> modalCloseButton_;
    std::optional<std::string> loadingURL_;
    platform::ui::InterfaceOrientation orientation_ = platform::ui::InterfaceOrientation::Portrait;
    std::shared_ptr<platform::Timer> closeTimer_;
    std::shared_ptr<platform::Timer> enableBarTimer_;
    std::shared_ptr<platform::Timer> showBarTimer_;
    std::optional<std::string> lastURL_;
    bool shouldAccelerate_ = false;
    double accelX_ = 0, accelY_ = 0, accelZ_ = 0;
    // Its own hold of the shared accelerometer, from its page's first load
    // to its close.
    platform::ui::Accelerometer::Hold accelerometerHold_;
};

}  // namespace ads::meridian
