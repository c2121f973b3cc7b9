#pragma once
// The mediation engine behind AdBrokerView: one instance is one ad slot (the
// now-playing banner) or one interstitial slot (the application's preroll
// interstitial). For each ad it posts a form to the mediation server, reads
// the XML answer into one AdBrokerAd held as the pending ad, then shows it
// itself (HTML, text, script and image-view ads) or hands it on (custom ads
// and ad-network hand-offs, built later; see "Stand-ins" below).
//
// Outcomes. Every attempt the delegate asked to hear about (getAdWithNotification,
// getInterstitialAd) ends with exactly one notice: getAdSucceeded / getAdFailed,
// or getInterstitialAdSucceeded / getInterstitialAdFailed. An interstitial
// already loaded when asked for is a success at once. Attempts started by
// getAd or prefetchAd report nothing.
//
// Time. A request carries a 10 s transfer time-out (counted by the
// connection in real time). The 60 s rule runs on the platform clock: while a
// request younger than 60 s is under way a new getAd rides on it; an older
// one is cancelled and a new one started, so its late answer cannot mix into
// the next. An interstitial fetch also has a 10 s timer on the platform clock:
// when it fires the attempt fails, and an answer arriving later is kept as the
// pending ad (shown by the next getAd), never shown.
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
#include <string>
#include <vector>

#include "ads/broker/AdBrokerAd.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerView.h"
#include "platform/foundation/Data.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/web/WebViewDelegate.h"

namespace platform {
class Timer;
}
namespace platform::net {
class URLConnection;
}
namespace platform::ui {
class ImageView;
class View;
class Window;
}  // namespace platform::ui

namespace broker {

class AdBrokerDelegate;
class AdBrokerFullScreenWebViewController;
class AdBrokerPixelFirer;
class AdBrokerWebView;

// The Info.plist key (environment first) of the mediation server's base address.
inline constexpr const char* kMediationServerURLKey = "TavioMediationAdServerURL";
inline constexpr const char* kMediationRequestPath = "/fam/iPhoneGetAd.php";
inline constexpr double kAdRequestTimeout = 10.0;         // the POST's transfer time-out
inline constexpr double kAdRequestAbandonedAfter = 60.0;  // platform clock
inline constexpr double kInterstitialTimeout = 10.0;      // platform clock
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

    // --- the request (set by the request, cleared by its end) ---
    bool isPreFetching = false;    // keep the running request's answer pending, do not show it
    bool adRequestActive = false;  // a mediation request is under way
    double lastAdFetchTime = 0;    // platform clock, start of the last request
    std::shared_ptr<platform::net::URLConnection> currentConnection;  // the running request
    unsigned long requestNumber = 0;  // which request the connection's callbacks belong to
    platform::Data responseData;      // body of the answer being received
    double requestTimeoutInterval = kAdRequestTimeout;

    // --- the attempt and its notice ---
    bool notifyDelegateOfAdStatus = false;  // the next outcome is owed to the delegate
    bool adBeingDisplayed = false;          // an ad is being put on screen; new requests wait
    bool delayedAdBrokerViewDisplayedNotification = false;  // replay adBrokerViewDisplayed on success
    std::shared_ptr<AdBrokerAd> currentAd;  // the ad on screen
    std::shared_ptr<AdBrokerAd> pendingAd;  // parsed, not yet shown

    // --- interstitials ---
    bool fetchingInterstitial = false;    // the running attempt is for an interstitial
    bool interstitialReady = false;       // one is loaded and can be shown
    bool displayingInterstitial = false;  // one is on screen
    double lastInterstitialFetchTime = 0;  // platform clock
    std::shared_ptr<platform::ui::View> activeInterstitialObject;  // what holds the loaded interstitial
    std::shared_ptr<platform::Timer> getInterstitialAdTimeoutTimer;  // owned by the run loop too

    // --- what the ad on screen is doing ---
    bool inFullScreenMode = false;  // a full-screen view is up
    bool viewingVideo = false;
    bool javascriptRefreshing = false;  // a script ad asked for its own refresh
    bool adViewClicked = false;         // refresh is suspended after a click
    int redirectCount = 0;
    bool imageViewAdClicked = false;
    bool adExpanded = false;
    bool adDisabledRotations = false;
    int lockedOrientation = 1;  // portrait
    int toolBarStatus = 0;
    std::optional<platform::ui::Color> bgColor;  // a background an ad asked for
};

class AdBrokerViewPrivate : public AdBrokerView,
                            public platform::web::WebViewDelegate,
                            public AdBrokerFullScreenDelegate {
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
    bool isAdExpanded() const override { return s_.adExpanded; }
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
    // The form body of a request (what getAdForPartnerId sends).
    std::string requestBody(const std::string& partnerId, const std::string& siteId, int retryNumber,
                            const std::optional<std::string>& excludedBanners,
                            std::optional<std::map<std::string, std::string>> targetParams);
    // The device id sent as UNIQUE_ID: hashed with the two-day period when the
    // delegate implements adBrokerObfuscateUDID.
    std::string uniqueIdentifier() const;
    // Tests shorten the transfer time-out of the requests made after.
    void setRequestTimeoutInterval(double seconds) { s_.requestTimeoutInterval = seconds; }

    // --- interstitial fetching (+Request.cpp) ---
    void getInterstitialAd() override;
    bool isInterstitialReady() const override;
    void getInterstitialTimerExpired();

    // --- answer (+Answer.cpp) ---
    // The answer's ad, or null (no ad, an "error" ad, an unreadable document).
    std::shared_ptr<AdBrokerAd> parseAdBrokerXMLData(const platform::Data& data);
    void processAdBrokerXMLData(const platform::Data& data);
    // Ends an attempt (spelled as the platform's callers spell it).
    void notifyDelegateOfGetAdSucccess(bool success);

    // --- display and view life (+Display.cpp) ---
    void displayPendingAdBrokerAd();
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
    void adBrokerViewDisplayed() override;
    void adBrokerViewHidden() override;
    void setHidden(bool hidden) override;
    void removeFromSuperview() override;
    void willMoveToWindow(platform::ui::Window* newWindow) override;
    void willMoveToSuperview(platform::ui::View* newSuperview) override;
    // The notice relay (also what the full-screen views call).
    bool handleInterstitialClosedNotification() override;
    bool handleInterstitialActivatedNotification() override;
    bool handleFullScreenWebViewClosedNotification() override;
    bool handleFullScreenWebViewActivatedNotification() override;
    bool handleFullScreenMoviewViewClosedNotification() override;
    bool handleFullScreenMoviewViewActivatedNotification() override;

    // --- stand-ins for behaviour built later (+Stubs.cpp) ---
    // The hand-off of a slot to an ad network: false (not handed off) until it lands.
    bool callAdNetworkSDKWithConfig(const std::string& config);
    // The custom-ad placement: false until it lands.
    bool displayPendingCustomAd();
    // The custom-ad view's hooks (there is none until custom ads land).
    void collapseCustomAdView();
    void customAdViewNoLongerViewable();
    void setCustomAdViewHidden(bool hidden);
    void performCustomAdInitialAction();
    // Collapses an expanded web ad: nothing until expansion lands.
    void collapseWebViewAd(const std::shared_ptr<platform::ui::View>& view);
    // The motion events' clean-up: nothing until they land.
    void cleanupAccelerometerMonitoring();
    // Releases the ad networks' objects: there are none until the hand-off lands.
    void deallocAdNetworkSDKs();

    // What the engine knows (tests read it).
    const AdBrokerViewState& state() const { return s_; }

    // Use createAdBrokerViewWithDelegate.
    explicit AdBrokerViewPrivate(const platform::ui::Rect& frame);

private:
    class RequestListener;
    std::shared_ptr<AdBrokerViewPrivate> self();
    std::weak_ptr<AdBrokerViewPrivate> weakSelf();
    std::shared_ptr<AdBrokerDelegate> delegate() const { return s_.adBrokerDelegate.lock(); }
    // The request's end: its answer, or its failure.
    void requestFinished(unsigned long number);
    void requestFailed(unsigned long number);
    void cancelRequest();
    void showImageViewAd(const AdBrokerAd& ad);

    AdBrokerViewState s_;
};

}  // namespace broker
