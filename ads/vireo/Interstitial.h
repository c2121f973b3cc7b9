#pragma once
// The web interstitial: the ad's page in a framed box in the middle of the
// window, under a dark glossy bar with a countdown and, after a few seconds,
// a skip button. It closes itself when its time is up, when it is skipped or
// when the page fails to load; a tap that makes the page navigate is a click,
// handed to the delegate (the engine), which runs the click-through.
//
// It ends once: after a click or a dismissal later load callbacks, timer
// ticks and taps are ignored, and a refused navigation's error (102) never
// counts as a load failure. Main thread.

#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

namespace vireo {

class Interstitial;

class InterstitialDelegate {
public:
    virtual ~InterstitialDelegate() = default;
    virtual void interstitialLoaded(Interstitial& view) = 0;
    virtual void adSkipped(Interstitial& view) = 0;
    // The ad record with the clicked address under "cu", or none (the message button).
    virtual void uriClicked(const std::optional<platform::Value>& ad) = 0;
    virtual void uriDone(Interstitial* view) = 0;
};

class Interstitial : public platform::ui::View, public platform::web::WebViewDelegate {
public:
    // The page used when the ad names none.
    static constexpr const char* kDefaultAddress = "http://www.example.com/";

    // The screen an interstitial in `window` is presented from: the top of
    // the chain of screens presented over the window's root controller, or
    // over the controller of its frontmost view that has one; null when the
    // window holds no controller.
    static std::shared_ptr<platform::ui::ViewController> presenterIn(const platform::ui::Window& window);
    // A view covering `parent` with a page box of `webSize`, loading the ad's page.
    static std::shared_ptr<Interstitial> initWithWebFrame(const platform::ui::Size& webSize,
                                                          const platform::ui::View& parent,
                                                          const platform::Value& ad);
    explicit Interstitial(const platform::ui::Rect& frame);  // use initWithWebFrame

    void setDelegate(std::weak_ptr<InterstitialDelegate> delegate) { delegate_ = std::move(delegate); }
    void startAppearance();
    // Ends the interstitial: `sender` the view itself (time up), the skip
    // button, or null (load failure: at once, without animation).
    void dismissView(const void* sender);
    void disableTimers();
    void uriClicked(const std::optional<platform::Value>& ad);
    void uriDone(const void* sender);
    void handleAdsByClick();

    // WebViewDelegate
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType type) override;
    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point, const platform::ui::Event* event) override;

    // For tests and the engine.
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::Button>& skipButton() const { return skipBtn_; }
    const std::shared_ptr<platform::ui::Button>& messageButton() const { return adsByBtn_; }
    platform::Timer* timer() const { return timerSkip_.get(); }
    int shown() const { return shown_; }
    bool loaded() const { return boLoaded_; }
    bool clicked() const { return boClicked_; }

private:
    void build(const platform::ui::Size& webSize, const platform::ui::View& parent, const platform::Value& ad);
    void startTimers();
    void progressUpdater();

    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::Button> adsByBtn_;
    std::shared_ptr<platform::ui::Button> skipBtn_;
    std::shared_ptr<platform::ui::Button> topButton_;
    std::weak_ptr<InterstitialDelegate> delegate_;
    std::optional<platform::Value> currentAd_;
    std::string msgText_;
    int webTouchCount_ = 0;
    std::shared_ptr<platform::Timer> timerSkip_;
    int skipAfter_ = 5;
    int duration_ = 15;
    int shown_ = 0;
    // This ad's share of the network-activity indicator: taken while its page
    // loads and while its countdown runs, given back at its end or when it is
    // let go.
    platform::ui::NetworkActivityHold activity_;
    bool boLoaded_ = false;
    bool boClicked_ = false;
    bool ended_ = false;  // clicked or dismissed: nothing more is acted on
    bool done_ = false;   // uriDone was sent
};

}  // namespace vireo
