#pragma once
// The in-ad mini browser: a full-screen page with a bottom toolbar (back,
// forward, close) in which an ad's click-through opens without leaving the
// application. One per process. An ad controller, or the expanded-ad
// controller, opens it with showURL; it slides in from the right over the
// full-screen container, shows a loading indicator until the page has
// loaded (and shows the page anyway 2 s after opening), sorts the links
// followed inside it (stores, video site, map, mail, text message, phone,
// custom or other applications, bridge calls), records each URL it visits
// as a breadcrumb of the ad's tracking event, and slides out again when
// closed, recording the breadcrumb "MMEmbeddedBrowserClosed".
//
// Each opening (one showURL) is one owner with one lifecycle: it holds, on
// its opener's behalf, the opener's block on touches (the opener makes the
// application ignore interaction events; the opening ends that once its
// first page shows, or when it ends), the status bar hidden, and the
// opener ad view's browser cover (the host's full screen), each given back
// exactly once, to that ad view, whoever ends the opening: its close, a
// newer opening (of the same ad view, which carries the cover over, or of
// another), or the browser let go. An opening that comes while the previous
// one slides out ends that one first and builds its view afresh; a slide-out
// ends only its own opening, and an ad closes only an opening of its own ad
// view (dismissOpeningOf). A page unloaded for using too much of the main
// thread closes the browser as its button does, once (any other failed load
// shows an alert whose dismissal closes it).
//
// Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ads/lumina/LuminaHold.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebViewDelegate.h"

namespace platform::ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
}
namespace tracking {
class LuminaEvent;
}

namespace lumina {

class LuminaAdView;
class MMWebViewContainer;

inline constexpr const char* MMEmbeddedBrowserClosedKey = "MMEmbeddedBrowserClosed";

class MMEmbeddedBrowserController : public platform::ui::ViewController,
                                    public platform::web::WebViewDelegate,
                                    public platform::ui::AlertViewDelegate,
                                    public MMTouchObserver {
public:
    static std::shared_ptr<MMEmbeddedBrowserController> sharedInstance();
    // Forgets the shared browser (tests).
    static void resetShared();
    MMEmbeddedBrowserController();
    ~MMEmbeddedBrowserController() override;
    std::string className() const override { return "MMEmbeddedBrowserController"; }

    void showURL(const std::string& url, const std::optional<std::string>& adID,
                 const std::shared_ptr<LuminaAdView>& adView, const std::shared_ptr<tracking::LuminaEvent>& event) {
        showURL(url, adID, false, adView, event);
    }
    void showURL(const std::string& url, const std::optional<std::string>& adID, bool withLocation,
                 const std::shared_ptr<LuminaAdView>& adView, const std::shared_ptr<tracking::LuminaEvent>& event);
    static std::string urlString(const std::string& url, bool withLocation);

    void loadRequest();
    void loadView() override;
    void showWebView();
    // Closes the browser, whoever's opening is up (its own button, its own
    // page, its alert, the application's end).
    void dismiss();
    // Closes the opening `opener` made, if that is the one up and not closing
    // already; another ad view's opening stays (an ad's page closes only
    // what its own ad opened).
    void dismissOpeningOf(const LuminaAdView* opener);
    void dismissBrowserAnimated(bool animated);
    void goBack();
    void goForward();
    void updateNavigationButtons();
    // A touch on the page (registered with the touch registry for the web
    // view's frame when the view is built): a link followed in the page may
    // have changed where back and forward lead.
    void viewGotTouchInRect(platform::ui::View& view, const platform::ui::Touch& touch,
                            const platform::ui::Rect& rect) override;
    void startProgressIndicator();
    void stopProgressIndicator();

    // --- web view ---
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;
    // The alert of a failed load closes the browser.
    void didDismissWithButtonIndex(platform::ui::AlertView& alert, int index) override;

    // The click-through key of a link that leaves for a store, the video
    // site, the map service, mail, a text message or the telephone; nothing
    // for any other link.
    static std::optional<std::string> leavingLinkKey(const std::string& host, const std::string& scheme);

    // --- state, read-only ---
    const std::shared_ptr<MMWebViewContainer>& webViewContainer() const { return webViewContainer_; }
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::ImageView>& toolbarView() const { return toolbarView_; }
    const std::shared_ptr<platform::ui::Button>& backButton() const { return backButton_; }
    const std::shared_ptr<platform::ui::Button>& forwardButton() const { return forwardButton_; }
    const std::shared_ptr<platform::ui::Button>& dismissButton() const { return dismissButton_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& activityInd() const { return activityInd_; }
    const std::shared_ptr<platform::ui::Label>& loadingMsg() const { return loadingMsg_; }
    // The ad view the browser was opened for, while its owner keeps it: the
    // browser does not own it, and one let go while the browser is up hears
    // nothing more from it.
    std::shared_ptr<LuminaAdView> adView() const { return adViewRef_.lock(); }
    const std::shared_ptr<tracking::LuminaEvent>& event() const { return event_; }
    const std::string& currentURLString() const { return urlString_; }
    const std::optional<std::string>& adID() const { return adID_; }
    const std::optional<std::map<std::string, std::string>>& notifyDict() const { return notifyDict_; }
    std::optional<double> displayStartTime() const { return displayStartTime_; }
    bool firstPass() const { return firstPass_; }
    bool dismissed() const { return dismissed_; }
    bool redirectPass() const { return redirectPass_; }

private:
    class Opening;
    // Its page's registration with the touch registry, for the browser's life.
    LuminaHold pageTouches_;
    void finishDismissal();
    void observeTermination();
    void stopObservingTermination();
    std::string basePath() const;
    void handOn(const std::string& url);

    std::shared_ptr<MMWebViewContainer> webViewContainer_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::ImageView> toolbarView_;
    std::shared_ptr<platform::ui::Button> backButton_;
    std::shared_ptr<platform::ui::Button> forwardButton_;
    std::shared_ptr<platform::ui::Button> dismissButton_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> activityInd_;
    std::shared_ptr<platform::ui::Label> loadingMsg_;
    std::weak_ptr<LuminaAdView> adViewRef_;
    std::shared_ptr<tracking::LuminaEvent> event_;
    std::string urlString_;
    std::optional<std::string> adID_;
    std::optional<std::map<std::string, std::string>> notifyDict_;
    std::optional<double> displayStartTime_;
    bool firstPass_ = false;
    // The opening under way (up, or sliding out); nothing once it has ended.
    std::shared_ptr<Opening> opening_;
    bool dismissed_ = false;
    bool redirectPass_ = false;
    bool observingTermination_ = false;
    std::shared_ptr<platform::ui::AlertView> alert_;
};

}  // namespace lumina
