#pragma once
// The base of every ad format's view controller. One controller shows one
// cached ad inside its LuminaAdView (or in the key window when it has none):
// it loads the ad's view into the hierarchy, owns the "MMAdViewed" event of
// the showing and posts it, counts the first display (impression and tracking
// pixels) once in its life, clicks through, and answers the process-wide
// visibility monitor and touch registry (LuminaAdViewController+Visibility.cpp).
//
// The tracking pixels are the showing's: those still waiting in the process's
// pixel queue are dropped, never sent, when the showing ends, however it
// ends: unloaded (by any format's own unload, which the base's one entrance
// runs), its ad replaced by another, the ad saying it has nothing to show,
// its page unloaded for using too much of the main thread, or the
// controller let go. Those already under way end untold.
//
// Notifications (default centre, object: the controller, user info
// {"MMAdEvent": the event's notification value}): "MMADDidLoad" after a load,
// "MMADDidUnload" after an unload, "MMADWasTouched" for a tracked touch,
// "MMADDidAppear" / "MMADDidDisappear" when the visibility test finds the ad
// newly on or off screen, "MMADAdViewedNotification" when the showing ends
// (the tracker, which observes every controller from its creation, stores the
// event), "MMADAdClickedNotification" for a click-through the ad view keeps.
//
// The visibility monitor hit-tests every monitored ad five times a second at
// its test point, in its window, with the last touch event the application
// dispatched; the first hit counts the impression. With "MMEnablePatch1" set
// it counts the impression at once instead. The monitor holds controllers
// weakly: a controller leaves it when it unloads, expands or is destroyed.
//
// Touches: the monitor's class replaces the application's event dispatch (to
// keep the last touch event) and the views' hit test (forwarding unchanged)
// the first time a controller is made. A controller registers rectangles of
// views it wants to hear about (enableTouchCapture and the formats' own);
// after the application has dispatched a touch that ends, each registered
// object whose view the touch passed through (the view hit, one of its
// ancestors or descendants) and whose rectangle holds the touch hears
// view:gotTouch:inRect:, which posts "MMADWasTouched" and performs the touch
// action. The dispatch runs first, so a view's own action that drops the
// registration (a click-through) is not doubled by the registry.
//
// Collaborators that come later in the runtime are reached through links a
// test or the runtime sets: the embedded browser (a click-through shown in
// the mini browser) and the modal controller of an expandable ad. Without a
// browser link a click-through the ad view asks to show is posted as a click
// instead, so the application never stays blocked waiting for a browser.
//
// Main thread only: notifications, the delayed re-enabling of touches, the
// pixel connections and the monitor's timer all run on the main run loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/lumina/LuminaHold.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "platform/net/PixelQueue.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Event.h"
#include "platform/ui/ViewController.h"

namespace platform {
struct Notification;
}
namespace tracking {
class LuminaEvent;
}
namespace platform::media {
class MoviePlayerController;
}
namespace platform::net {
class URL;
}
namespace platform::web {
class WebView;
}
namespace platform::ui {
class ActivityIndicatorView;
class NavigationBar;
}

namespace lumina {

class LuminaAdView;
class MMCachedAd;

// Notification names.
inline constexpr const char* AdVCDidLoad = "MMADDidLoad";
inline constexpr const char* AdVCDidUnload = "MMADDidUnload";
inline constexpr const char* AdVCWasTouched = "MMADWasTouched";
inline constexpr const char* AdVCDidTimeout = "MMADDidTimeout";
inline constexpr const char* AdVCDidAppear = "MMADDidAppear";
inline constexpr const char* AdVCDidDisappear = "MMADDidDisappear";
inline constexpr const char* AdVCAdViewedNotification = "MMADAdViewedNotification";
inline constexpr const char* AdVCAdClickedNotification = "MMADAdClickedNotification";
inline constexpr const char* AdVCAnimationDidStart = "AdVCAnimationDidStart";
inline constexpr const char* AdVCAnimationDidEnd = "AdVCAnimationDidEnd";

// The setting that counts impressions at once instead of testing visibility.
inline constexpr const char* kMMEnablePatch1 = "MMEnablePatch1";

// Values of the event's "MMAdExit".
enum AdExit : int {
    kAdExitNone = 0,
    kAdExitBrowser = 1,
    kAdExitEnded = 2,
    kAdExitDismissed = 3,
    kAdExitTerminated = 4,
    kAdExitLoaded = 6,
};

// The visibility timer's period, the float 0.2 widened as it always was.
inline constexpr double kVisibilityTestInterval = double(0.2f);

// What the touch registry tells the objects registered with it: a touch that
// ended inside one of their rectangles of a view.
class MMTouchObserver {
public:
    virtual ~MMTouchObserver() = default;
    // view:gotTouch:inRect:
    virtual void viewGotTouchInRect(platform::ui::View& view, const platform::ui::Touch& touch,
                                    const platform::ui::Rect& rect) = 0;
};

class LuminaAdViewController : public platform::ui::ViewController,
                               public MM_JSBridgeDelegate,
                               public MMTouchObserver {
public:
    // Plain init: nothing loaded, registered with the tracker.
    LuminaAdViewController();
    ~LuminaAdViewController() override;
    static std::shared_ptr<LuminaAdViewController> create();
    std::string className() const override { return "LuminaAdViewController"; }

    // The names the tracker records, and every name of the class.
    static std::vector<std::string> prodNotifications();
    virtual std::vector<std::string> notifications() const;

    // --- the ad and its view ---
    // Held weakly: an ad view that goes is no longer reached, whoever
    // still holds this controller (a timer, a page, the browser).
    std::shared_ptr<LuminaAdView> adView() const { return adView_.lock(); }
    void setAdView(LuminaAdView* adView);
    const std::shared_ptr<MMCachedAd>& ad() const { return ad_; }
    // Another ad ends the showing of the one before (its waiting pixels go).
    void setAd(std::shared_ptr<MMCachedAd> ad);
    virtual void loadResourcesFromDict(const platform::Dictionary* dictionary);
    virtual void refreshWithResourceDict(const platform::Dictionary* dictionary) { loadResourcesFromDict(dictionary); }
    const std::optional<std::string>& clickThroughURLString() const { return clickThroughURLString_; }
    bool loaded() const { return loaded_; }
    bool visible() const { return visible_; }
    bool firstView() const { return firstView_; }
    bool appCapturesSwipe() const { return appCapturesSwipe_; }
    void setAppCapturesSwipe(bool v) { appCapturesSwipe_ = v; }
    const std::shared_ptr<tracking::LuminaEvent>& event() const { return event_; }
    void setEvent(std::shared_ptr<tracking::LuminaEvent> event) { event_ = std::move(event); }
    std::optional<platform::ui::Rect> originalAdFrame() const { return originalAdFrame_; }
    bool backgroundedApp() const { return backgroundedApp_; }
    std::uint32_t adType() const;
    std::optional<std::string> getPath() const;

    // --- load and unload ---
    virtual void loadAdViewController();
    // The one entrance of every unload: the showing's waiting pixels go,
    // then the format's own unload (unloadFormat) runs.
    void unloadAdViewController();
    void trackAdEvent();
    void firstTimeDisplayed();
    // A tracking pixel's address as it is requested: every "[MM_DEVICEID]"
    // becomes the device's identifier, then every "[MM_RARIAM]" the ad's
    // random value. One pass each, however many the server put in.
    static std::string trackingPixelAddress(std::string_view pixel, std::uint32_t randomValue);
    // Tracking pixels of the process's pixel queue running or waiting.
    static int pixelsInFlight();
    // This showing's tracking pixels running or waiting.
    std::size_t showingPixels() const;
    void viewDidAppearInternal(bool animated);
    void viewDidDisappearInternal(bool animated);
    void viewDidDisappear(bool animated) override;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(platform::ui::InterfaceOrientation) override { return true; }
    void didReceiveMemoryWarning() override;

    // --- the ad view's requests ---
    virtual void getAdStartUp();
    virtual void getAdShutDown();
    void adDidFinishRendering();
    void adViewNo3rdPartyAdForDisplay() override;
    // Its ad's full-screen page is up: the page is dismissed as its close
    // dismisses it (the showing then ends once, with its dismissal); true then.
    bool closeInterstitialPage();
    // Its page's sound (this controller owns it): the ad view is covered
    // from its start to its finish, or to this controller's end.
    void audioPlayBackDidStart() override;
    void audioPlayBackDidFinish() override;
    bool downloadNewAdIntoBrowser(const std::string& adID, const std::optional<std::string>& parentID);
    // Counted at the outside-open gate when asked; refused there, the launch
    // is spent all the same (true: no fallback page).
    bool launchAnotherApp(const std::string& url, const std::optional<std::string>& parentID);
    // A launch the gate admitted already (the page's, counted when asked).
    bool launchAdmittedApp(const std::string& url);
    void setTHEStrRequest(std::optional<std::string> request);
    const std::optional<std::string>& getStrRequest() const { return strRequest_; }

    // --- click-through ---
    virtual void performTouchAction() { performClickThrough(); }
    void performClickThrough();
    void performClickThrough(const std::string& url);
    void showClickThroughInMiniBrowser(const std::string& url);
    void dismissEmbeddedBrowser() override;
    bool handlesEmbeddedBrowser() const override { return true; }

    // --- dismissal and expansion ---
    // The bridge's delegate operations; formats may dismiss their own way.
    void dismissAd() override;
    void hideAd();
    void expandAd() override;
    void expandAdExternal() override;
    void expandModalAd();
    void dismissModalAd();
    void expandResizingAd();
    void dismissResizingAd();
    bool isExpanded() const { return modal_ != nullptr; }

    // --- visibility monitor (LuminaAdViewController+Visibility.cpp) ---
    void monitorVisibility();
    void stopMonitoringVisibility();
    platform::ui::View* visibilityTestView();
    platform::ui::Point visibilityTestPoint();
    static void monitorAdVisibility(const std::shared_ptr<LuminaAdViewController>& controller);
    static void stopMonitoringAdVisibility(const LuminaAdViewController* controller);
    static void testAdVisibility();
    static bool adVisibilityCheckDisabled();
    static bool visibilityTimerRunning();
    static std::size_t monitoredAdCount();
    // The last touch event the application dispatched, or null.
    static std::shared_ptr<platform::ui::Event> storedTouchEvent();

    // --- touch tracking ---
    void enableTouchCapture();
    void disableTouchCapture();
    void touchCaptureTrackingRectChangedFrom(const platform::ui::Rect& oldBounds);
    // view:gotTouch:inRect:
    void viewGotTouchInRect(platform::ui::View& view, const platform::ui::Touch& touch,
                            const platform::ui::Rect& rect) override;
    // The registry: tellObject:aboutTouchInRect:ofView:. An object (and its
    // view) is held weakly: one that goes is told nothing more. The answer is
    // the registration itself, which its registrant keeps and gives back once
    // when what it registered for ends (or when the hold goes): nothing else
    // takes a registration away, so one ad's end never takes another's, even
    // when both registered the same rectangle of the same window.
    static void initTouchTracking();
    [[nodiscard]] static LuminaHold tellObjectAboutTouchInRect(const std::shared_ptr<MMTouchObserver>& object,
                                                               const platform::ui::Rect& rect,
                                                               platform::ui::View& view);
    // The rectangles registered for `view`, in order.
    static std::vector<platform::ui::Rect> trackedRects(const platform::ui::View& view);

    // Forgets the monitor, the stored event, the registry and the installed
    // hooks (tests; Application::resetShared() removes the hooks themselves).
    static void resetClassState();

    // --- links to the browser and the modal controller ---
    struct Links {
        // Shows `url` for the ad in the embedded browser; true when shown.
        std::function<bool(LuminaAdViewController& controller, const std::string& url)> showURL;
        std::function<void(LuminaAdViewController& controller)> dismissBrowser;
        // Puts up the expanded ad; the answer is what dismissModal takes down.
        std::function<std::shared_ptr<void>(LuminaAdViewController& controller)> expandModal;
        std::function<void(LuminaAdViewController& controller, const std::shared_ptr<void>& modal)> dismissModal;
    };
    static void setLinks(Links links);
    // What expandModal answered while the ad is expanded, else null.
    const std::shared_ptr<void>& modalAdVC() const { return modal_; }
    // Where the collapsed ad stood when it expanded (its ad view's frame and
    // the status bar's orientation); the expanded page follows its moves.
    const platform::ui::Rect& baseFrame() const { return baseFrame_; }
    void setBaseFrame(const platform::ui::Rect& frame) { baseFrame_ = frame; }
    platform::ui::InterfaceOrientation baseOrientation() const { return baseOrientation_; }
    void setBaseOrientation(platform::ui::InterfaceOrientation o) { baseOrientation_ = o; }

    // --- embedded video (LuminaAdViewController+Video.cpp) ---
    // A video a page's script asks for, turned to landscape under a bar
    // titled "Advertisement" with "Done": over the key window while the ad
    // is expanded, else over the controller's own view. A URL that makes no
    // player does nothing. The end of the video, or "Done", takes it all down.
    void createAndPlayVideo(const platform::net::URL& url);
    void moviePlayBackDidFinish();
    virtual void doneButtonAction();
    // keyWindowChanged: (the video of older players waits for its window).
    void keyWindowChanged(const platform::Notification& notification);
    // Runs `changed` each time a window becomes key (heard from the key
    // window itself only) and, when `fallback` is given, once that many
    // seconds have passed, until the wait is given back: `changed` gives it
    // back once its window has come. The wait is its showing's own hold,
    // given back by that showing's end too (or when the hold goes), after
    // which neither a window becoming key nor the time running out reaches
    // it: a showing that ended before its window came puts nothing of
    // itself back over the application.
    [[nodiscard]] static LuminaHold whenAWindowBecomesKey(std::function<void()> changed, double fallback = 0);
    const std::shared_ptr<platform::media::MoviePlayerController>& embeddedMoviePlayer() const {
        return embeddedMoviePlayer_;
    }
    const std::shared_ptr<platform::ui::View>& backGround() const { return backGround_; }
    const std::shared_ptr<platform::ui::NavigationBar>& embeddedNavBar() const { return navBar_; }

    // The web view of a page format (the bridge's replies go to it); null
    // for formats without one.
    virtual platform::web::WebView* getWebView() const { return nullptr; }
    // The ad it holds can no longer be shown (a page unloaded for using too
    // much of the main thread): a full-screen page for it is refused.
    virtual bool hasNothingToShow() const { return false; }

    // --- format hooks (empty in the base) ---
    virtual void screenCapture() {}
    virtual void overlayViewTouches() {}
    virtual void overlayViewButtonPress() {}

protected:
    // The format's unload; the base's takes the ad out of the hierarchy and
    // ends its event. Formats that override it call the base's or end their
    // showing their own way; the pixels are dropped before it either way.
    virtual void unloadFormat();
    // The showing ended: its tracking pixels still waiting are dropped.
    void endShowingPixels();
    // Posts `name` with the controller and {"MMAdEvent": event} (nothing as
    // user info when `eventOptional` and there is no event).
    void postWithEvent(const char* name, bool eventOptional = false);
    // A new "MMAdViewed" event for the ad with its id, exit 6 and start time.
    void makeEvent();
    // "MMAdSlot" and "MMAdVersion" from the ad view and the ad.
    void recordSlotAndVersion();
    void observeApplication();
    void stopObservingApplication();
    void appWillTerminate();
    void appWillBackground();
    void appWillForeground();

    std::shared_ptr<MMCachedAd> ad_;
    std::optional<std::string> clickThroughURLString_;
    bool loaded_ = false;
    bool visible_ = false;
    bool firstView_ = false;
    // The key the showing's tracking pixels go under, made at its first
    // display; let go (what still waits dropped) when the showing ends.
    std::optional<platform::net::PixelOwner> showingPixels_;
    bool appCapturesSwipe_ = true;
    std::shared_ptr<tracking::LuminaEvent> event_;
    std::optional<platform::ui::Rect> originalAdFrame_;
    std::shared_ptr<void> modal_;
    std::optional<std::string> strRequest_;
    platform::ui::Rect baseFrame_;
    platform::ui::InterfaceOrientation baseOrientation_ = platform::ui::InterfaceOrientation::Portrait;
    bool backgroundedApp_ = false;
    // The embedded video's player and views.
    std::shared_ptr<platform::media::MoviePlayerController> embeddedMoviePlayer_;
    std::shared_ptr<platform::ui::View> embeddedMovieOverlayView_;
    std::shared_ptr<platform::ui::View> backGround_;
    std::shared_ptr<platform::ui::NavigationBar> navBar_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> activityInd_;

    // The video's registration for touches on the whole key window (players
    // without control styles), given back when the video ends.
    LuminaHold embeddedVideoTouches_;
    // A remote video's wait for its player's window (players without
    // control styles), given back when the video ends.
    LuminaHold embeddedVideoKeyWait_;

private:
    std::weak_ptr<LuminaAdView> adView_;
    bool observingApplication_ = false;
    // The registration of its own view's bounds while touch capture is on.
    LuminaHold touchCapture_;
    // The ad view covered while its page's sound plays: the view it was
    // then, uncovered once whoever ends the sound or this controller.
    LuminaHold soundCover_;
};

}  // namespace lumina
