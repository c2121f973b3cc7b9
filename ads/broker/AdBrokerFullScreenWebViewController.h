#pragma once
// The in-app browser: shows an ad's web view (an HTML interstitial, or a page
// opened by a click) over the whole screen with the toolbar of
// AdBrokerToolBar, presented modally from the ad delegate's controller (or
// from the controller that one presents). The ad engine makes one and reuses it.
//
// Life: idle -> maximize (maximizing) -> on screen (maximized) -> minimize
// (minimizing) -> gone (idle: rotation lock and orientation reset, toolbar
// released, the full-screen delegate told closeFullScreenViewFinished).
// "Close as soon as maximized" can be set while idle or maximizing.
//
// Toolbar status: 0 shown; 1 hidden until the next page load starts; 2 hidden
// until the page asks for it again. While a page loads the indicator runs;
// when one finishes, back and forward follow the history, reload is enabled
// and a page's rotation lock ends.
//
// Which navigations load is decided by the link routing (+Routing.cpp):
// clicked links are issued again by the browser, special addresses leave the
// application and close it, videos play full screen, and the page's
// "adbrokerjavascript:" commands are carried out.
//
// Neither delegate nor the web view is owned. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ads/broker/AdBrokerMovieWatches.h"
#include "ads/broker/AdBrokerPresentation.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebViewDelegate.h"

namespace broker {

class AdBrokerDelegate;
class AdBrokerFullScreenDelegate;
struct AdBrokerScriptCommand;
class AdBrokerToolBar;
class AdBrokerWebView;

class AdBrokerFullScreenWebViewController : public platform::ui::ViewController,
                                            public platform::web::WebViewDelegate {
public:
    static std::shared_ptr<AdBrokerFullScreenWebViewController> initWithDelegate(
        std::weak_ptr<AdBrokerDelegate> delegate, std::weak_ptr<AdBrokerFullScreenDelegate> fullScreenDelegate);
    ~AdBrokerFullScreenWebViewController() override;

    std::string className() const override { return "AdBrokerFullScreenWebViewController"; }

    // The page to show (null is ignored): it gets this browser as its web-view
    // delegate and a new toolbar.
    void setFullScreenView(const std::shared_ptr<AdBrokerWebView>& webView);
    std::shared_ptr<AdBrokerWebView> getFullScreenWebView() const { return adbrokerWebView_.lock(); }
    void setToolbarStatus(int status) { toolBarStatus_ = status; }
    int toolbarStatus() const { return toolBarStatus_; }
    bool isToolbarVisible() const { return toolBarStatus_ == 0; }
    void setDisableRotation(bool v) { disableRotations_ = v; }
    bool rotationDisabled() const { return disableRotations_; }
    void setLockedOrientatin(int orientation) { lockedOrientation_ = orientation; }
    int lockedOrientation() const { return lockedOrientation_; }
    void setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate);
    // The browser's view is hidden while set.
    void setDisableAnimations(bool v);
    bool isMaximized() const { return maximized_; }
    bool closeAppWhenMaximized() const { return closeAppWhenMaximized_; }
    const std::shared_ptr<AdBrokerToolBar>& toolBar() const { return adBrokerToolBar_; }

    // Presents the browser over the top-most screen the application shows.
    // False: nothing could present it (no controller, or the presentation was
    // refused); the browser is idle again and nothing will be reported.
    // `onScreen` runs once it has appeared.
    [[nodiscard]] bool maximize(std::function<void()> onScreen = {});
    // Takes the browser down (nothing when it is not up).
    // closeFullScreenViewFinished follows once per presentation, whoever
    // took it down: this close, or a dismissal of a screen under it.
    void minimize();
    bool isUp() const { return presentation_.isUp(); }
    // Lay the page out for / without the toolbar and add / remove it; each
    // only when the toolbar is hidden / shown.
    void showToolbar();
    void hideToolbar();
    // A page load started while the toolbar is hidden: status 1 shows it again.
    void handleToolbarAppearance();

    // --- web-view delegate ---
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

    // --- movies started from the browser: stopped when they end or leave full screen ---
    void setupMovieNotifications(const std::shared_ptr<platform::media::MoviePlayerController>& player);
    void removeMovieNotifications(const platform::media::MoviePlayerController* player);

    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Use initWithDelegate.
    AdBrokerFullScreenWebViewController();

private:
    // The presentation's end, however it came: the page out, the lock and
    // toolbar reset and closeFullScreenViewFinished.
    void finishMinimizing();
    void takeDownPage();
    // The page shown was unloaded (its scripts used too much of the main
    // thread): the browser closes through the full-screen delegate's close,
    // once, at once when it is on screen, else as soon as it comes up.
    void pageUnloaded();
    void movieEnded(const platform::media::MoviePlayerController* player);
    // A video address, full screen: presented here, or on the older systems
    // through the full-screen delegate's own movie view.
    void playVideo(const std::string& address);
    // One page command; the answer is whether the navigation goes on.
    bool handleScriptCommand(const AdBrokerScriptCommand& command);
    void layOutForToolbar(bool toolbar);

    std::weak_ptr<AdBrokerDelegate> adBrokerDelegate_;
    std::weak_ptr<AdBrokerFullScreenDelegate> adBrokerFullScreenDelegate_;
    std::weak_ptr<AdBrokerWebView> adbrokerWebView_;
    std::shared_ptr<AdBrokerToolBar> adBrokerToolBar_;
    bool canGoBack_ = false;
    int toolBarStatus_ = 0;
    bool disableRotations_ = false;
    int lockedOrientation_ = 1;
    bool disableAnimations_ = false;
    bool maximized_ = false;
    bool closeAppWhenMaximized_ = false;
    FullScreenPresentation presentation_;
    AdBrokerMovieWatches movies_;
};

}  // namespace broker
