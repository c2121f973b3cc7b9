#pragma once
// The mediation engine behind AdBrokerView: one instance is one ad slot (the
// now-playing banner) or one interstitial slot (the application's preroll
// interstitial). For each ad it posts a form to the mediation server, reads
// the XML answer into one AdBrokerAd held as the pending ad, then shows it
// itself (HTML, text, script and image-view ads) or hands it on: to an ad
// network (the contract is AdNetworkAdapter.h, the networks in force
// AdNetworks.h), or to the custom-ad view and the movie view (+CustomAds.cpp).
//
// Ad networks. A hand-off makes the network's object, keeps the hand-off's
// attributes (adNetworkConfigData) and waits for the network's notices; the
// engine is the delegate of every network object it makes. A success puts
// the network's view into the slot; a failure asks the mediation server again
// with the failed banner excluded while the hand-off allows it, else ends the
// attempt. Vireo's availability questions run on a worker thread ("AdBroker
// availability"); their answer comes back to the main thread, and an answer
// the engine has moved past (a newer hand-off, the interstitial time-out, the
// slot released) goes nowhere.
//
// Outcomes. Every attempt the delegate asked to hear about (getAdWithNotification,
// getInterstitialAd) ends with exactly one notice: getAdSucceeded / getAdFailed,
// or getInterstitialAdSucceeded / getInterstitialAdFailed. An interstitial
// already loaded when asked for is a success at once. Attempts started by
// getAd or prefetchAd report nothing.
//
// Time. A request carries a 10 s transfer time-out (counted by the
// connection in real time). Every interval (the 60 s rule, the click's wait,
// shakes) is measured on the platform's monotonic clock, never the wall
// clock, which the user or the network may set back. The 60 s rule: while a
// request younger than 60 s is under way a new getAd rides on it; an older
// one is cancelled and a new one started, so its late answer cannot mix into
// the next. An interstitial fetch also has a 10 s timer on the platform clock:
// when it fires the attempt fails, and an answer arriving later is kept as the
// pending ad (shown by the next getAd), never shown.
//
// Requests and answers. The form is completed (the device's stored
// identifier read) on the "AdBroker mediation" worker and sent from the
// main loop; the transfer runs on its worker; the answer is read (and a
// custom ad's or hand-off's markup with it) on the "AdBroker mediation"
// worker, and the main loop applies the ad it posts back. Pictures are fetched and
// decoded off the main loop too (AdBrokerUtilities::loadImage).
//
// Ownership. Made only by createAdBrokerViewWithDelegate (shared). The
// delegate is not owned. The running connection holds the engine weakly, so
// releasing the view in the middle of a request cancels it and nothing is
// reported. The engine owns its web views, image view, in-app browser and
// pixel firer; posted work and animation callbacks hold it weakly.
//
// Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerAd.h"
#include "ads/broker/AdBrokerAttempt.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerHold.h"
#include "ads/broker/AdBrokerMovieWatches.h"
#include "ads/broker/AdBrokerObservation.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerView.h"
#include "ads/broker/AdNetworkAdapter.h"
#include "platform/foundation/Data.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/web/WebViewDelegate.h"

namespace platform {
class SerialThread;
class TestGate;
class Timer;
}
namespace platform::media {
class MoviePlayerController;
}
namespace platform::net {
class URLConnection;
}
namespace platform::ui {
class Image;
class ImageView;
class View;
class Window;
}  // namespace platform::ui

namespace broker {

class AdBrokerCustomAdView;
class AdBrokerDelegate;
class AdBrokerFullScreenWebViewController;
class AdBrokerMovieView;
class AdBrokerPixelFirer;
class AdBrokerWebView;
struct AdBrokerXMLRecord;

// The Info.plist key (environment first) of the mediation server's base address.
inline constexpr const char* kMediationServerURLKey = "TavioMediationAdServerURL";
inline constexpr const char* kMediationRequestPath = "/fam/iPhoneGetAd.php";
inline constexpr double kAdRequestTimeout = 10.0;         // the POST's transfer time-out
inline constexpr double kAdRequestAbandonedAfter = 60.0;  // platform clock
inline constexpr double kInterstitialTimeout = 10.0;      // platform clock
// How long a Meridian interstitial may load once shown before it counts as
// failed (Meridian stays silent when its handshake turned requests off).
inline constexpr double kMeridianInterstitialLoadTimeout = 10.0;  // platform clock
// How long an ad may take to come on screen (its page, its picture) before
// it counts as failed: the request's bound serves.
inline constexpr double kDisplayTimeout = kAdRequestAbandonedAfter;  // platform clock
// How long a network may take to report on a hand-off before it counts as failed.
inline constexpr double kNetworkHandOffTimeout = 10.0;  // platform clock
inline constexpr double kViewChangeAnimationDuration = 0.75;
inline constexpr double kDefaultAdHeight = 50.0;
// Every ad page is laid out without margins on a transparent body.
inline constexpr const char* kPlainAdCSS = "<style>body {background-color:transparent;margin:0px;padding:0px;}</style>";

// Everything the engine knows about its slot. Every field is read and written
// on the main thread only; the comments say what each means and who sets it.
struct AdBrokerViewState {
    std::weak_ptr<AdBrokerDelegate> adBrokerDelegate;  // the application; not owned

    // --- views (owned) ---
    std::shared_ptr<AdBrokerFullScreenWebViewController> adbrokerFullScreenViewController;  // made at creation
    std::shared_ptr<platform::ui::View> activeMinimizedView;            // what shows the ad in the slot
    std::shared_ptr<platform::ui::View> previouslyActiveMinimizedView;  // the view being flipped away
    std::shared_ptr<AdBrokerWebView> adBrokerMinimizedWebView;          // web view of the current web ad
    std::shared_ptr<AdBrokerWebView> adBrokerFullScreenWebView;         // a click-through page, full screen
    std::shared_ptr<platform::ui::ImageView> imageViewAd;               // the current image-view ad
    std::shared_ptr<platform::ui::View> touchSensorView;                // tap feedback overlay
    std::shared_ptr<AdBrokerPixelFirer> pixelFirer;                     // made at creation
    // The last custom ad's view and the last movie ad's view; each kept
    // until the next of its kind or the slot's end.
    std::shared_ptr<AdBrokerCustomAdView> adBrokerCustomAdView;
    std::shared_ptr<AdBrokerMovieView> adBrokerMovieView;

    // --- the request (set by the request, cleared by its end) ---
    bool isPreFetching = false;    // keep the running request's answer pending, do not show it
    bool adRequestActive = false;  // a mediation request is under way
    double lastAdFetchTime = 0;    // monotonic platform clock, start of the last request
    std::shared_ptr<platform::net::URLConnection> currentConnection;  // the running request
    unsigned long requestNumber = 0;  // which request the connection's callbacks belong to
    platform::Data responseData;      // body of the answer being received
    double requestTimeoutInterval = kAdRequestTimeout;
    // The request's bound: an answer not in by then (stalled, trickled,
    // endless) ends the attempt as failed.
    std::shared_ptr<platform::Timer> requestTimer;

    // --- the attempt and its notice ---
    // The attempt under way (null between attempts): it holds every page,
    // picture, bound and hand-off started for it and stops them at its end.
    std::shared_ptr<AdBrokerAttempt> attempt;
    bool notifyDelegateOfAdStatus = false;  // the next outcome is owed to the delegate
    // An ad is being put on screen: new requests wait and the slot's
    // touches are off. A hold of the attempt (`displayHold`), given back
    // once, by the display's end or the attempt's; the flag mirrors it.
    AdBrokerHold displayHold;
    bool adBeingDisplayed = false;
    std::shared_ptr<platform::Timer> displayTimer;  // the display's bound (kDisplayTimeout)
    // The image-view ad's picture being loaded, and which load is the current one.
    std::shared_ptr<AdBrokerUtilities::ImageLoad> imageLoad;
    unsigned long imageLoadNumber = 0;
    bool delayedAdBrokerViewDisplayedNotification = false;  // replay adBrokerViewDisplayed on success
    std::shared_ptr<AdBrokerAd> currentAd;  // the ad on screen
    std::shared_ptr<AdBrokerAd> pendingAd;  // parsed, not yet shown

    // --- interstitials ---
    bool fetchingInterstitial = false;    // the running attempt is for an interstitial
    bool interstitialReady = false;       // one is loaded and can be shown
    bool displayingInterstitial = false;  // one is on screen
    double lastInterstitialFetchTime = 0;  // monotonic platform clock
    // What holds the loaded interstitial (the web view, a network's object),
    // or null when adNetworkConfigData names the network that shows it.
    // Compare it only with the field it was taken from.
    std::shared_ptr<void> activeInterstitialObject;
    std::shared_ptr<platform::Timer> getInterstitialAdTimeoutTimer;  // owned by the run loop too

    // --- what the ad on screen is doing ---
    // A full-screen view is up: each screen that is up holds the mode for
    // itself (see FullScreenHolds), so one screen's end leaves it up for
    // another's.
    FullScreenHolds inFullScreenMode;
    // "A movie is showing" (every ask is refused meanwhile): a hold taken by
    // the video that comes up and given back once, however it ends (its
    // close, its bound, its attempt's end, the slot's release).
    // `viewingVideo` mirrors it and is written by nothing else.
    AdBrokerHold videoHold;
    bool viewingVideo = false;
    // The layer's own movie must start playing within kDisplayTimeout of
    // coming up, or it is taken down (a movie that never loads has an end).
    std::shared_ptr<platform::Timer> movieStartTimer;
    // The platform player's screen a page's video is shown in (taken down with the slot).
    std::weak_ptr<platform::ui::ViewController> videoPlayerController;
    // A video on a banner request is on screen and its attempt has not ended yet.
    bool videoBannerAttemptOpen = false;
    // A video interstitial counts (its pixels) when it starts playing.
    std::shared_ptr<AdBrokerAd> videoInterstitialToCount;
    // A Vireo interstitial: Vireo tells no screen-up, only its outcome. A
    // "no ad" during the play call is a refusal (nothing activated); once
    // activated, its first outcome ends it, and "played" counts it.
    bool vireoPlayCallUnderWay = false;
    std::optional<bool> vireoOutcomeDuringPlayCall;  // true: played
    bool vireoInterstitialUp = false;
    std::shared_ptr<AdBrokerAd> vireoInterstitialToCount;
    // A Kestrel interstitial that tells its screen coming up counts then
    // (once); one that does not is watched for (networkScreenWatch).
    std::shared_ptr<AdBrokerAd> kestrelInterstitialToCount;
    // A Lumina interstitial is taken only if it says "will display" during
    // the display call (refused, it says "nothing to display"); it counts
    // once it says "did display". Identity of the view up (compared, never used).
    bool luminaDisplayCallUnderWay = false;
    bool luminaAnnouncedDuringCall = false;
    const void* luminaInterstitialUp = nullptr;
    std::shared_ptr<AdBrokerAd> luminaInterstitialToCount;
    bool javascriptRefreshing = false;  // a script ad asked for its own refresh
    bool adViewClicked = false;         // refresh is suspended after a click
    double clickTime = 0;               // monotonic platform clock, the tap that started the click
    int redirectCount = 0;
    bool imageViewAdClicked = false;
    bool adExpanded = false;
    // The ad's page asked for rotation locked (the browser it opens follows
    // it), until it asks again or the ad goes.
    bool adDisabledRotations = false;
    int lockedOrientation = 1;  // portrait
    // The application's rotation locked for that ask (told disableRotations;
    // an interstitial's page locks only its own screen): a hold given back
    // once, by enableRotations to the delegate that heard the lock, and only
    // where the lock was told.
    AdBrokerHold rotationLock;
    int toolBarStatus = 0;
    std::optional<platform::ui::Color> bgColor;  // a background an ad asked for

    // --- motion events an ad page asked for (live until the next ad) ---
    double accelerationX = 0, accelerationY = 0, accelerationZ = 0;  // low-pass values
    double accelerometerGraviyFilterFactor = 0.1;
    double shakeAccelerationThreshold = 2.0;    // g, high-pass magnitude
    double minimumTimeBetweenShakeEvents = 1.0;  // seconds, platform clock
    double lastShakeTime = -1e300;               // monotonic platform clock
    std::optional<std::string> accelerometerCallbackFn, shakeCallbackFn;  // page functions
    // The slot's hold of the shared accelerometer while its ad listens: whoever
    // else holds it keeps hearing every reading, and the slot's end gives
    // back this hold only.
    platform::ui::Accelerometer::Hold accelerometerHold;

    // --- the ad networks (owned until the next hand-off to the same network
    // replaces them, or the slot goes; see AdNetworkAdapter.h for teardown) ---
    // The attributes of the last accepted hand-off (all values text).
    std::optional<std::map<std::string, std::string>> adNetworkConfigData;
    std::shared_ptr<KestrelBannerView> kestrelAdView;
    std::shared_ptr<KestrelInterstitial> kestrelInterstitial;
    // A network's own interstitial screen watched until it appears (its pixels fire then).
    std::shared_ptr<platform::Timer> networkScreenWatch;
    std::shared_ptr<VireoAds> dIdidedAds;
    std::shared_ptr<MeridianAdView> meridianAdView;
    std::shared_ptr<MeridianAdView> meridianInterstitialAdView;  // made when the interstitial is shown
    // The full-screen controller that holds the loaded Meridian interstitial
    // (with its close button) while it is on screen, and the deadline of its load.
    std::shared_ptr<platform::ui::ViewController> meridianInterstitialController;
    std::shared_ptr<platform::Timer> meridianInterstitialLoadTimer;
    std::shared_ptr<void> meridianInterstitialStatusBar;  // the status bar hidden while it is up
    std::shared_ptr<LuminaView> mmAdView;
    // The hand-off under way: the identity of the one network object whose
    // report ends it (compared, never used), and its bound. Null when no
    // hand-off waits. A report from any other object, or after the hand-off
    // ended, is that object's own refresh or a late echo: it changes nothing.
    const void* awaitedNetworkObject = nullptr;
    std::shared_ptr<platform::Timer> handOffTimer;
    // A network's own page (landing page, full-screen ad) up over the slot
    // is a hold in inFullScreenMode under the network object that opened it
    // (or its network's tag, for notices that name no sender).
    // Numbers the Vireo availability questions: an answer is taken only while
    // it is still the last one asked (bumped by every hand-off, the
    // interstitial time-out and the release of the networks).
    unsigned long availabilityQuestion = 0;
};

class AdBrokerViewPrivate : public AdBrokerView,
                            public platform::web::WebViewDelegate,
                            public AdBrokerFullScreenDelegate,
                            public KestrelBannerViewDelegate,
                            public KestrelInterstitialDelegate,
                            public MeridianAdDelegate,
                            public VireoAdsDelegate,
                            public LuminaViewDelegate,
                            public platform::ui::AccelerometerDelegate {
public:
    // The frame is the delegate's adBrokerViewFrame, else the screen width by
    // 50. With `prefetchAd` a first ad is fetched and kept pending.
    static std::shared_ptr<AdBrokerViewPrivate> createAdBrokerViewWithDelegate(std::weak_ptr<AdBrokerDelegate> delegate,
                                                                               bool prefetchAd = false);
    // No ad is ever loaded from a file.
    static bool isInOfflineMode() { return false; }
    ~AdBrokerViewPrivate() override;

    std::string className() const override { return "AdBrokerViewPrivate"; }

    // --- creation and appearance (AdBrokerViewPrivate.cpp) ---
    void setDelegate(std::weak_ptr<AdBrokerDelegate> delegate) override;
    // An ad's own background once, else the delegate's, else clear.
    void updateAdBrokerViewBackgroundColor();
    void setFrame(const platform::ui::Rect& frame) override;
    // Where ads are laid out: the slot's size at its origin.
    platform::ui::Rect getMinimizedWebViewFrame() const;
    bool isInFullScreenMode() const override { return s_.inFullScreenMode || s_.viewingVideo; }
    bool isAdExpanded() const override;
    bool setInFullScreenMode(bool on) override;

    // --- request (+Request.cpp) ---
    void getAdWithNotification() override;
    void getAd() override;
    void prefetchAd();
    void fetchAd();
    void fetchAdWithRetryNumber(int retryNumber, std::optional<std::string> excludedBanners);
    void getAdForPartnerId(const std::string& partnerId, const std::string& siteId, int retryNumber,
                           const std::optional<std::string>& excludedBanners,
                           std::optional<std::map<std::string, std::string>> targetParams);
    // A request's form as the main loop knows it: everything but the
    // device's identifier, which is read from its store on a worker.
    struct RequestForm {
        std::string head;        // "site_id=..." up to and including "&target_params="
        std::string targetTail;  // the target string after the unique id
        bool obfuscateUDID = false;
        // The whole form body with `uniqueId` (what getAdForPartnerId sends).
        std::string body(const std::string& uniqueId) const;
    };
    RequestForm requestForm(const std::string& partnerId, const std::string& siteId, int retryNumber,
                            const std::optional<std::string>& excludedBanners,
                            std::optional<std::map<std::string, std::string>> targetParams);
    // The device id sent as UNIQUE_ID: hashed with the two-day period when the
    // delegate implements adBrokerObfuscateUDID. Reads the device's stored
    // identifier: on a worker.
    static std::string uniqueIdentifier(bool obfuscate);
    // Tests shorten the transfer time-out of the requests made after.
    void setRequestTimeoutInterval(double seconds) { s_.requestTimeoutInterval = seconds; }

    // --- interstitial fetching (+Request.cpp) ---
    void getInterstitialAd() override;
    bool isInterstitialReady() const override;
    void getInterstitialTimerExpired();

    // --- answer (+Answer.cpp) ---
    // What reading an answer needs from the main loop, taken there before
    // the answer goes to its worker: the text ad's colours and button
    // picture, and whether the attempt is for an interstitial.
    struct AnswerContext {
        struct RGB {
            int red, green, blue;
        };
        RGB border{39, 39, 39}, background{99, 99, 99}, font{255, 255, 255};
        std::string buttonBackgroundURL;
        bool fetchingInterstitial = false;
    };
    AnswerContext answerContext() const;
    // Passed on the worker just before an answer is read (tests hold it
    // there to watch the main loop meanwhile).
    static platform::TestGate& answerReadGate();
    // The answer's ad, or null (no ad, an "error" ad, an unreadable or
    // oversized document). A custom ad's or a hand-off's markup is read
    // here too, once. Runs on a worker (AssertOffMainThread).
    static std::shared_ptr<AdBrokerAd> parseAdBrokerXMLData(const platform::Data& data, const AnswerContext& context);
    // Markup read as an XML document (on a worker); null when it passes the
    // reader's bounds, or is not well formed unless `keepPartial` (then the
    // tree read up to the error).
    static std::shared_ptr<const AdBrokerXMLRecord> readMarkup(const std::string& markup, bool keepPartial);
    // Reads the answer on a worker; its ad comes back to the main loop
    // (answerRead) under the request's number.
    void readAnswerOffMainLoop(unsigned long number, platform::Data body);
    void answerRead(unsigned long number, std::shared_ptr<AdBrokerAd> ad);
    // Applies an answer's ad (null: none): kept pending, or shown.
    void processAdBrokerAd(std::shared_ptr<AdBrokerAd> ad);
    // Ends an attempt (spelled as the platform's callers spell it).
    void notifyDelegateOfGetAdSucccess(bool success);

    // --- display and view life (+Display.cpp) ---
    void displayPendingAdBrokerAd();
    // A script ad's page in the slot: its first load, or its reload after full screen.
    static std::string javascriptAdPage(const AdBrokerAd& ad, bool initialLoad);
    void setAdBeingDisplayed(bool on);
    void animateViewChange(const std::shared_ptr<platform::ui::View>& view);
    void viewChangeAnimationDidStop();
    void handleAdViewChanged();
    void cleanupPreviousAdState();
    void cleanupMinimizedWebView();
    void cleanupFullScreenWebView();
    void webViewDidStartLoad(platform::web::WebView& webView) override {}
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    void didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) override;
    // The slot's page, loaded and told, was unloaded by the web view.
    void shownPageUnloaded();
    void adBrokerViewDisplayed() override;
    void adBrokerViewHidden() override;
    void setHidden(bool hidden) override;
    void removeFromSuperview() override;
    void willMoveToWindow(platform::ui::Window* newWindow) override;
    void willMoveToSuperview(platform::ui::View* newSuperview) override;
    // The slot's page, expanded over the application, goes back into the
    // slot and collapses (the slot leaves the application's view).
    void collapseExpandedPage();
    // The notice relay (also what the full-screen views call).
    bool handleInterstitialClosedNotification() override;
    bool handleInterstitialActivatedNotification() override;
    bool handleFullScreenWebViewClosedNotification() override;
    bool handleFullScreenWebViewActivatedNotification() override;
    bool handleFullScreenMoviewViewClosedNotification() override;
    bool handleFullScreenMoviewViewActivatedNotification() override;

    // --- hand-off to the ad networks (+Networks.cpp) ---
    // Starts the network the hand-off's markup names (its one "sdkcall"
    // element, read with the answer; null: markup that was no XML). True: started (its notices end the attempt); false:
    // not handed off (the caller ends the attempt as a failure).
    [[nodiscard]] bool callAdNetworkSDKWithConfig(const AdBrokerXMLRecord* markup);
    // The hand-off's "frame" attribute ("x,y,width,height"), or nothing.
    static std::optional<platform::ui::Rect> getSDKCallFrame(
        const std::optional<std::map<std::string, std::string>>& attributes);

    // --- targeting for the networks' requests (+Targeting.cpp) ---
    // The Kestrel request from the application's targeting and the hand-off.
    KestrelRequest createKestrelRequestObject();
    // Meridian's question: its request's pairs, nothing when there are none.
    std::optional<std::map<std::string, std::string>> requestData() override;

    // --- retry and the networks' notices (+NetworkCallbacks.cpp) ---
    // True when a new mediation request was started for the failed network.
    [[nodiscard]] bool retryFailedAdNetworkCall();
    // Detaches and lets go of every network object (teardown order: see
    // AdNetworkAdapter.h), and forgets the hand-off's attributes.
    void deallocAdNetworkSDKs();
    bool adViewDidReceiveAd(KestrelAd& sender) override;
    bool adViewDidFailToReceiveAd(KestrelAd& sender) override;
    bool adViewWillPresentScreen(KestrelAd& sender) override;
    bool adViewWillDismissScreen(KestrelAd& sender) override;
    bool adViewDidDismissScreen(KestrelAd& sender) override;
    bool adViewWillLeaveApplication(KestrelAd& sender) override;
    bool interstitialDidReceiveAd(KestrelAd& sender) override;
    bool interstitialDidFailToReceiveAd(KestrelAd& sender) override;
    bool interstitialWillPresentScreen(KestrelAd& sender) override;
    bool interstitialWillDismissScreen(KestrelAd& sender) override;
    bool interstitialDidDismissScreen(KestrelAd& sender) override;
    bool interstitialWillLeaveApplication(KestrelAd& sender) override;
    bool interstitialDidPresentScreen(KestrelAd& sender) override;
    std::optional<bool> accelerometerEnabled() override;
    bool adRequestSucceeded(MeridianAdView& sender) override;
    bool adRequestFailed(MeridianAdView& sender) override;
    bool adModalWillAppear(MeridianAdView& sender) override;
    bool adModalDidAppear(MeridianAdView&) override { return true; }
    bool adModalWasDismissed(MeridianAdView& sender) override;
    bool applicationWillTerminateFromAd() override;
    bool adDidRefresh(MeridianAdView&) override { return true; }
    bool adWasTapped(MeridianAdView&) override { return true; }
    bool adRequestIsCaching(MeridianAdView&) override { return true; }
    bool adDidFinishPlaying(MeridianAdView& sender) override;
    bool displayedBanner() override;
    bool noBanner() override;
    bool bannerTapStarted() override;
    bool bannerTapEnded() override;
    bool noPreApp() override;
    bool playedPreApp() override;
    bool noInApp() override;
    bool playedInApp() override;
    bool noVIRAd() override;
    bool playedVIRAd() override;
    bool adViewDidFinishRendering(LuminaView& sender) override;
    std::optional<bool> adViewDetectedGestureEvent(LuminaView& sender, int gestureType) override;
    bool adViewDidExpand(LuminaView& sender) override;
    bool adViewDidCollapse(LuminaView& sender) override;
    bool adViewWillStartFullScreen(LuminaView& sender) override;
    bool adViewDidEndFullScreen(LuminaView& sender) override;
    bool adViewWillDisplayInterstitial(LuminaView& sender) override;
    bool adViewDidDismissInterstitial(LuminaView& sender) override;
    // Heard and left alone.
    bool adViewWillExpand(LuminaView&) override { return true; }
    bool adViewWillCollapse(LuminaView&) override { return true; }
    bool adViewDidStartFullScreen(LuminaView&) override { return true; }
    bool adViewWillEndFullScreen(LuminaView&) override { return true; }
    bool adViewDidDisplayInterstitial(LuminaView& sender) override;
    bool adViewWillDismissInterstitial(LuminaView&) override { return true; }
    bool adViewWillDisplayEmbeddedBrowser(LuminaView&) override { return true; }
    bool adViewDidDisplayEmbeddedBrowser(LuminaView&) override { return true; }
    bool adViewWillDismissEmbeddedBrowser(LuminaView&) override { return true; }
    bool adViewDidDismissEmbeddedBrowser(LuminaView&) override { return true; }
    bool adViewDidBecomeAvailable(LuminaView&) override { return true; }
    bool adViewNo3rdPartyAdForDisplay(LuminaView& sender) override;

    // --- full screen, expansion and video (+FullScreen.cpp) ---
    // The in-app browser with the current ad's click address.
    void openFullScreenView();
    void openFullScreenViewWithClickURL(const std::optional<std::string>& url, bool disableAnimations = false);
    bool closeFullScreenView() override;
    bool closeFullScreenViewFinished() override;
    void expandAd() override;
    void collapseAd() override;
    // A web ad W that is expanded goes back into the slot and collapses,
    // calling its page's collapse function.
    void collapseWebViewAd(const std::shared_ptr<platform::ui::View>& view);
    bool openFullScreenVideo(const std::string& url) override;
    bool openFullScreenVideoOnLoadComplete() override;
    bool closeFullScreenVideo() override;
    bool handleCustomAdViewClick(const std::string& url) override;
    bool handleMovieViewClick(const std::string& url) override;
    // A page's own pixel (the bridge's command): its page is made on the
    // firer's worker.
    bool firePixels(const std::vector<std::string>& pixels) override;
    // An ad counted: its pixel page, made with it, is loaded.
    void firePixelsOf(const AdBrokerAd& ad);
    // The platform movie player's end (or its leaving full screen) stops it
    // and closes the video.
    void setupMovieNotifications(const std::shared_ptr<platform::media::MoviePlayerController>& player);
    void removeMovieNotifications(const platform::media::MoviePlayerController* player);
    // A video address played full screen: the older systems' own movie view,
    // else the platform movie player presented by the application.
    void playVideo(const std::string& url);
    // True on systems whose movies play in the ad layer's own view.
    static bool usesOlderMoviePath();

    // --- the in-page script bridge and link routing (+Bridge.cpp) ---
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType navigationType) override;
    // One "adbrokerjavascript:" command (the text after the prefix).
    void handleJavascriptCommand(const std::string& command);

    // --- touches and motion (+Motion.cpp) ---
    void touchesBegan(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesMoved(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    bool setupAccelerometerDetection(const Parameters& parameters) override;
    bool setupShakeDetection(const Parameters& parameters) override;
    void cleanupAccelerometerMonitoring();
    void didAccelerate(platform::ui::Accelerometer& accelerometer,
                       const platform::ui::Acceleration& acceleration) override;

    // --- custom ads and interstitial display (+CustomAds.cpp) ---
    // Places the pending custom ad (or prepares it as the interstitial).
    // False: the caller ends the attempt as a failure.
    bool displayPendingCustomAd();
    // The custom ad's pictures have come (or one failed): the ad is placed, or its attempt fails.
    void customAdPicturesLoaded(bool loaded);
    // Shows the prepared interstitial. True: on screen with its pixels fired.
    bool displayInterstitial() override;
    // The custom-ad view's hooks (nothing when there is none).
    void collapseCustomAdView();
    void customAdViewNoLongerViewable();
    void setCustomAdViewHidden(bool hidden);
    void performCustomAdInitialAction();
    // A video on a banner request has started: the attempt succeeds.
    bool movieViewDidStartPlaying() override;

    // What the engine knows (tests read it).
    const AdBrokerViewState& state() const { return s_; }

    // Use createAdBrokerViewWithDelegate.
    explicit AdBrokerViewPrivate(const platform::ui::Rect& frame);

private:
    class RequestListener;
    // The worker a request's form is completed on and its answer read on
    // ("AdBroker mediation"), in the order they were handed over.
    static platform::SerialThread& mediationWorker();
    std::shared_ptr<AdBrokerViewPrivate> self();
    std::weak_ptr<AdBrokerViewPrivate> weakSelf();
    std::shared_ptr<AdBrokerDelegate> delegate() const { return s_.adBrokerDelegate.lock(); }
    // The form is complete (on its worker): the request goes out, unless
    // the slot has moved past it.
    void sendRequest(unsigned long number, const std::string& address, const std::string& body);
    // The request's end: its answer, or its failure.
    void requestFinished(unsigned long number);
    void requestFailed(unsigned long number);
    void cancelRequest();
    // The attempt under way, begun when there is none.
    AdBrokerAttempt& currentAttempt();
    // Ends the attempt under way: whatever it still holds is stopped.
    void endAttempt();
    // True when `piece` (a page, a view, a load) belongs to the attempt under way.
    bool attemptHolds(const void* piece) const { return s_.attempt && s_.attempt->holds(piece); }
    // Clears adBeingDisplayed when it is set (a retry's request has ended
    // without an ad to show).
    void releaseAdBeingDisplayed();
    void showImageViewAd(const AdBrokerAd& ad);
    void imageViewAdLoaded(const std::string& address, std::shared_ptr<platform::ui::Image> image);
    // The hand-off's branches (+Networks.cpp); each answers as the hand-off does.
    bool handOffToKestrel(const std::map<std::string, std::string>& attributes,
                          const std::optional<platform::ui::Rect>& frame);
    bool handOffToKestrelInterstitial(const std::map<std::string, std::string>& attributes);
    bool handOffToVireo(const std::map<std::string, std::string>& attributes,
                        const std::optional<platform::ui::Rect>& frame);
    bool handOffToMeridian(const std::map<std::string, std::string>& attributes,
                           const std::optional<platform::ui::Rect>& frame);
    bool handOffToLumina(const std::map<std::string, std::string>& attributes,
                         const std::optional<platform::ui::Rect>& frame);
    // The loaded Meridian interstitial goes on screen in a full-screen
    // controller of its own with a close button; without a controller on
    // screen to present from, it ends as closed.
    void presentMeridianInterstitial();
    // Takes the Meridian interstitial off screen, lets its view go (on the
    // next turn: the view or the button may be calling) and, while it counted
    // as on screen, tells the application it closed.
    void endMeridianInterstitial();
    // A Vireo availability answer, back on the main thread.
    void vireoAvailabilityAnswered(unsigned long question, bool available);
    // The hand-off now waits for `object`'s report (and for no longer than its bound).
    void awaitNetworkObject(const void* object);
    // True when `object` is the one the running hand-off waits for.
    bool isAwaited(const void* object) const { return object && object == s_.awaitedNetworkObject; }
    // No report is awaited any more (the hand-off ended, however it ended).
    void endHandOff();
    // A network's page over the slot has opened / closed: told once each,
    // a close without an open tells nothing; `endsInterstitial` also ends a
    // network interstitial on screen. The close delivers what was parked.
    // `owner` is the network object whose page it is (or its network's tag
    // for notices that name no sender): only its own close ends its hold.
    void networkFullScreenBegan(const void* owner);
    // True when `owner` is on show in the slot (its banner, its interstitial
    // up) or is the object the running hand-off waits for.
    bool mayHoldFullScreen(const void* owner) const;
    // True when `owner` is what the slot shows (its banner, its interstitial up).
    bool isOnShow(const void* owner) const;
    // The hand-off ends without its report: a page its object opened meanwhile ends too.
    void endAwaitedObjectsPage();
    void networkFullScreenEnded(const void* owner, bool endsInterstitial);
    // The running request outlived its bound.
    void requestTimedOut(unsigned long number);
    // A network's failure: a retry when the hand-off allows one, else the
    // attempt ends as a failure.
    void retryOrFail();
    // Ends a network attempt as a failure.
    void failNetworkAttempt();
    // A network's interstitial has closed (the notice relays). `page`: the
    // owner of its own full screen, which is over with it.
    void networkInterstitialClosed(const void* page = nullptr);
    void vireoInterstitialEnded(bool played);
    void luminaInterstitialEnded(const LuminaView& sender);

    // A video on a banner request closed before it played: the attempt fails.
    void endVideoBannerAttemptAsFailure();
    // "A movie is showing" is taken by a video coming up (`movie`: the
    // layer's own movie view, bounded until it plays; null: the platform
    // player, which ends with its screen).
    void takeVideoHold(const std::shared_ptr<AdBrokerMovieView>& movie);
    // The layer's own movie never started playing (its bound passed, or the
    // attempt that showed it ended): its screen goes and its close is told.
    void movieNeverPlayed(const AdBrokerMovieView* movie);
    // Let go of the custom-ad view (its timers stopped first) / the movie view.
    void releaseCustomAdView();
    void releaseMovieView();
    // The slot goes: every screen it put over the application goes with it
    // (a network's interstitial, its page expanded over the application),
    // and the application hears, on a later turn, the one close (and
    // collapse) it is owed.
    void takeDownScreensOnRelease();
    // A click is over, however it ended (the page's own links, another
    // application, the browser, a video): no click pending, the tap overlay
    // removed, and an answer parked meanwhile is delivered.
    void endClick();
    // A click that will not lead anywhere (its page failed, or it outlived
    // the request bound) ends; the page an image-view click was loading off
    // screen is let go (on a later turn: it may be the one calling).
    void abandonClick();
    // An answer that came while the browser was up or a click was under way
    // waits as the pending ad; once neither holds it, it is shown (or fails)
    // so that its attempt's notice goes out. Runs on a later turn.
    void finishParkedAnswerLater();
    void finishParkedAnswer();
    // A platform movie player has ended or left full screen.
    void moviePlaybackEnded(const platform::media::MoviePlayerController* player);
    // Holds the shared accelerometer (once per ad) and takes the filter factor.
    void registerWithAccelerometer(const Parameters& parameters);
    bool touchInside(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) const;

    AdBrokerViewState s_;
    AdBrokerMovieWatches movies_;
};

}  // namespace broker
