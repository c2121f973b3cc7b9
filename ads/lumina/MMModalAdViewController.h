#pragma once
// The expanded form of an expandable ad. The ad's controller makes it when
// the ad asks to expand, hands it itself and its tracking event, and adds
// its view to the key window. The expanded page (the ad's expandedMainFile,
// its macros filled and written beside it as a copy of this expansion's own,
// "<name>.temp.<process>-<opening>.html", removed when it goes) shows in a
// web view of expandedWidth x expandedHeight, either sliding up from the
// bottom of the screen, or (expandable type 1) floating at a fixed offset
// from a corner of the collapsed banner and following it while it moves or
// the screen turns. The controller passes its web view's callbacks to the
// JavaScript bridge and is the bridge's delegate while shown, places the
// ad's close button (or a navigation bar with "Done"), and tells the ad view
// (and through it the host and the page) that it will/did expand and collapse.
//
// Each floating expansion has a movement timer of its own (every 0.2 s it
// compares the banner's place with where it stood), started when the
// expansion is made and invalidated at its collapse; the timer holds the
// controller weakly.
//
// The controller keeps itself alive from building its view until its
// collapse has ended. Main thread only.
//
// The application ignores touches from the moment the banner asks to expand
// until the page shows; every other end of the expansion gives them back as
// well: no page to load, a load that fails or has not finished within
// kExpandedPageLoadTimeout, a collapse (or the controller going) first. Such
// an expansion leaves without the host or the page hearing of it. A page
// unloaded for using too much of the main thread after it showed collapses
// the expansion as "Done" does, once.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/lumina/LuminaAdPage.h"
#include "ads/lumina/LuminaHold.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebViewDelegate.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class NavigationBar;
}
namespace tracking {
class LuminaEvent;
}

namespace lumina {

struct LuminaCachedCloseButton;
class LuminaAdView;
class LuminaAdViewController;
class MMCachedAd;

// The movement test's period, the float 0.2 widened as it always was.
inline constexpr double kExpandableMovementInterval = double(0.2f);
inline constexpr double kExpandedPageLoadTimeout = 15;

// To the bridge it is the delegate (B) while shown, and its web view's own
// delegate (D): the page's event, request string and ad are the ad's.
class MMModalAdViewController : public platform::ui::ViewController,
                                public platform::web::WebViewDelegate,
                                public MM_JSBridgeDelegate,
                                public MMJSBridgeWebViewDelegate {
public:
    MMModalAdViewController();
    ~MMModalAdViewController() override;
    std::string className() const override { return "MMModalAdViewController"; }

    // The expansion of `controller`'s ad, as the ad controller makes it
    // (its view is added to the key window; type 1 starts its timer).
    static std::shared_ptr<MMModalAdViewController> expand(LuminaAdViewController& controller);
    // Links the ad controllers to this controller and to the embedded browser.
    static void installLinks();
    // The expanded-ad controller an ad controller's modalAdVC holds, or null
    // (nothing expanded, or something else made by other links).
    static MMModalAdViewController* of(const std::shared_ptr<void>& modalAdVC);

    LuminaAdViewController* adVC() override;
    // The ad it expands, and the ad view it expands from (kept, weakly, once
    // the controller goes or leaves it: the view's cover and its host's
    // expansion end there).
    void setAdVC(const std::shared_ptr<LuminaAdViewController>& controller);
    void setEvent(const std::shared_ptr<tracking::LuminaEvent>& event) { event_ = event; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void displayAd();
    void dismissAd() override;
    void doneButtonAction() { dismissAd(); }
    // The close button's hit area (a touch-down on it).
    void dismissAdFromButton() { dismissAd(); }
    void animationDidStop(const std::string& animationID);

    // --- floating (type 1) ---
    void startExpandableMovementTimer();
    void stopExpandableMovementTimer();
    const std::shared_ptr<platform::Timer>& expandableMovementTimer() const { return movementTimer_; }
    void testExpandableMovement();
    void updatePositionExpandableType1();
    void positionDidChangeForExpandable();
    static platform::ui::Rect realScreenPosition(const platform::ui::Rect& rect, const platform::ui::View& view);
    platform::ui::Rect determineFloatingExpandableFrame(int orientation, const platform::ui::Rect& adFrame) const;
    void determineFloatingExpandableFrameOffScreen();

    // --- the bridge and the browser ---
    void setTHEStrRequest(const std::string& request) override { strRequest_ = request; }
    const std::optional<std::string>& getStrRequest() const { return strRequest_; }
    std::optional<std::string> strRequest() override { return strRequest_; }
    std::shared_ptr<tracking::LuminaEvent> event() override { return event_.lock(); }
    std::shared_ptr<MMCachedAd> ad() override { return currentAd(); }
    void showClickThroughInMiniBrowser(const std::string& url) override;
    // Its page's "dismissBrowser" closes the opening its own ad view made
    // (the one its click-through showed), as the collapsed ad's page does;
    // another ad's opening stays.
    void dismissEmbeddedBrowser() override;
    bool handlesEmbeddedBrowser() const override { return true; }
    void willDisplayEmbeddedBrowser();
    void willDismissEmbeddedBrowser();
    void orientationDidChange();
    // It owns its page's sound: the ad's view is covered while it plays,
    // and it ends at the collapse (or however the expansion ends).
    std::shared_ptr<MM_JSBridgeDelegate> pageOwner() override;
    void audioPlayBackDidStart() override;
    void audioPlayBackDidFinish() override;
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;

    // --- close button in the expanded frame ---
    // From the record that came with the ad (MMCachedAd::closeButtonRecord);
    // without it, the store thread reads it and the button is placed when
    // the answer is back on the main loop, if the page is still expanded.
    void placeCustomCloseButtonInView(platform::ui::View& view, const std::string& closebuttonName, bool rotated,
                                      const platform::ui::Rect& expandedFrame);
    // The close button's frame for the record and the frame; nothing for a
    // placement value outside 0 to 3.
    static std::optional<platform::ui::Rect> verticalPlaceCustomCloseButtonInCorner(
        const LuminaCachedCloseButton& record, const platform::ui::Rect& frame);
    static std::optional<platform::ui::Rect> upsideDownPlaceCustomCloseButtonInCorner(
        const LuminaCachedCloseButton& record, const platform::ui::Rect& frame);
    static std::optional<platform::ui::Rect> horizonalLeftPlaceCustomCloseButtonInCorner(
        const LuminaCachedCloseButton& record, const platform::ui::Rect& frame);
    static std::optional<platform::ui::Rect> horizonalRightPlaceCustomCloseButtonInCorner(
        const LuminaCachedCloseButton& record, const platform::ui::Rect& frame);
    void addNavigationBar();

    // --- state ---
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::View>& transformView() const { return transformView_; }
    const std::shared_ptr<platform::ui::Button>& closeButton() const { return closeButton_; }
    const std::shared_ptr<platform::ui::Button>& hiddenButton() const { return hiddenButton_; }
    const std::shared_ptr<platform::ui::NavigationBar>& navigationBar() const { return navigationBar_; }
    const platform::ui::Rect& frame() const { return frame_; }
    int expandableType() const { return expandableType_; }
    int currentDeviceOrientation() const { return currentDeviceOrientation_; }
    // The page file written for this expansion.
    const std::optional<std::string>& expandedPagePath() const { return expandedPagePath_; }
    bool collapsing() const { return collapsing_; }

private:
    // Artwork and frames of the placed buttons from the record.
    void arrangeCustomCloseButton(const std::string& closebuttonName, const LuminaCachedCloseButton& record,
                                  const platform::ui::Rect& expandedFrame);
    std::shared_ptr<MMCachedAd> currentAd() const;
    std::shared_ptr<LuminaAdView> adView() const;
    void setUpWebView();
    // Reads the expanded page, fills its macros, writes and loads it: once
    // per expansion, however often the view is about to appear.
    void beginExpandedPage();
    void loadView1();
    void displayAd1();
    void collapseEnded();
    // The expansion ends before its page was shown (no page, a failed or
    // endless load, a collapse first): it leaves quietly, as the host never
    // heard it begin, and the touches come back.
    void abandonExpansion(const char* why);
    // Its view left its window, taken down by someone else: it ends as its
    // own collapse ends it (quietly, when its page never showed).
    void leftWindow();
    // Ends the ignoring of touches that the expansion began, once.
    void giveTouchesBack();
    void hideStatusBarIfCovered(double closeAllowance, bool heightTest);
    void observeOrientation();
    void stopObservingOrientation();

    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::ui::View> transformView_;
    std::weak_ptr<LuminaAdViewController> adVC_;
    std::weak_ptr<LuminaAdView> adView_;
    std::function<void()> restoreBridgeDelegate_;
    std::weak_ptr<tracking::LuminaEvent> event_;
    LuminaHold statusBar_;  // hidden while the expanded page covers it
    LuminaHold soundCover_;  // the ad's view covered while its page's sound plays
    std::optional<std::string> strRequest_;
    platform::ui::Rect frame_;
    int currentDeviceOrientation_ = 1;
    std::shared_ptr<platform::ui::Button> closeButton_;
    std::shared_ptr<platform::ui::Button> hiddenButton_;
    std::shared_ptr<platform::ui::NavigationBar> navigationBar_;
    int expandableType_ = 0;
    std::shared_ptr<platform::Timer> movementTimer_;
    std::shared_ptr<MMModalAdViewController> selfHold_;
    std::optional<std::string> expandedPagePath_;
    // This expansion's filled copy of its page, removed when it goes.
    std::shared_ptr<AdPageCopy> expandedPage_;
    bool collapsing_ = false;
    bool collapsed_ = false;
    bool pageBegun_ = false;     // the page has been read, written and its load begun
    bool shown_ = false;         // the page has loaded and the expansion shows
    LuminaHold touches_;          // the application ignores touches for this expansion
    LuminaHold collapseTouches_;  // and while its page slides away
    bool observingOrientation_ = false;
};

}  // namespace lumina
