#pragma once
// The core behind each banner and interstitial: one ad request becomes a
// shown ad in five steps. It makes sure the core script is at hand (cached,
// revalidated at most once a day), runs "KADS_buildAdURL" in a hidden web
// view, which answers with a "kmsg" message naming the ad URL; fetches the
// ad page and reads its "X-Kads-" control headers; loads the page into the
// visible ad web view; then fires the tracking URLs, refreshes a banner on
// a timer, and hands taps on the shown ad to click tracking and the opener.
//
// Every failure gives exactly one didFailToReceiveAd and ends in a state
// that takes the next request. Main thread only.
//
// The core script and the ad page are the server's, as long as it made them
// (up to KADCachedFile::kMaximumBodyLength): the main loop never copies or
// scans them. Their text is one shared buffer, made on the cached files'
// worker; the build page that holds the script and the trimmed ad page are
// made on a worker of their own (OffLoopWork) and handed to the web views
// whole, and the interstitial's canvas shows the fetched buffer itself.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/kestrel/KADBannerWebViewDelegate.h"
#include "ads/kestrel/KADBuildAdWebViewDelegate.h"
#include "ads/kestrel/KADCachedFile.h"
#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADDelegateManager.h"
#include "ads/kestrel/KADRequestPrivate.h"
#include "ads/kestrel/KADWebViewDelegate.h"
#include "platform/foundation/OffLoopWork.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

class KADObjectPrivate;

class KADObjectPrivate : public KADCachedFileDelegate,
                         public KADClickTrackerDelegate,
                         public std::enable_shared_from_this<KADObjectPrivate> {
public:
    enum State {
        kStateIdle = 0,
        kStateFetchingScript = 1,
        kStateScriptFailed = 2,
        kStateBuildingAdURL = 3,
        kStateFetchingAdPage = 4,
        kStateLoadingAdPage = 5,
        kStateShown = 6,
        kStateFailed = 7,
    };

    // How long the core script may take to name the ad URL.
    static constexpr double kBuildAdURLTimeout = 15;
    // How many times the loaded build page is asked again whether the core
    // script ran, while it is too busy to answer, before the script is
    // taken for broken: each time once the page has done what the last ask
    // found it busy with, so that each ask waits a bound of its own work.
    static constexpr int kBusyBuildChecks = 3;
    // How long the core may wait for the core script or the ad page to
    // arrive, counted from when it asked. Each fetch is bounded by the
    // platform too, but from when its transfer began, which may be later:
    // this bound is the core's own, so a fetch that never ends (a trickle
    // whose transfer started late) still ends the request.
    static constexpr double kFetchTimeout = KADCachedFile::kFetchDeadline + 15;
    // How long the ad page may take to load in the ad web view (its
    // pictures and frames included).
    static constexpr double kAdPageLoadTimeout = 15;
    // No refresh comes sooner than this after the last, whatever the ad page asks.
    static constexpr double kMinimumRefreshSeconds = 15;
    // Nor later than this: a server-given interval beyond it is taken as it.
    static constexpr double kMaximumRefreshSeconds = 3600;

    // The interstitial's core (frame: the main screen's bounds).
    static std::shared_ptr<KADObjectPrivate> initWithFrame(const platform::ui::Rect& frame);
    // The banner's: its ad web view becomes a subview of `view`.
    static std::shared_ptr<KADObjectPrivate> initWithView(platform::ui::View& view);
    ~KADObjectPrivate() override;
    KADObjectPrivate(const KADObjectPrivate&) = delete;
    KADObjectPrivate& operator=(const KADObjectPrivate&) = delete;

    // False when the request was refused: one is running, the application
    // is not active, or `request` is of a foreign kind. Every other outcome
    // comes through the delegate manager.
    bool loadRequest(const KADRequest* request);
    bool loadInterstitialRequest(const KADRequest* request);
    void cancelPendingActions();
    void trackURLs(const std::vector<platform::net::URL>& urls);

    int state() const { return state_; }
    bool isMakingRequest() const;
    const std::shared_ptr<KADRequestPrivate>& request() const { return request_; }
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<KADDelegateManager>& delegateManager() const { return delegateManager_; }
    std::shared_ptr<platform::ui::ViewController> rootViewController() const { return rootViewController_.lock(); }
    void setRootViewController(const std::shared_ptr<platform::ui::ViewController>& vc) { rootViewController_ = vc; }
    const std::string& adUnitID() const { return adUnitID_; }
    void setAdUnitID(std::string id) { adUnitID_ = std::move(id); }
    int supportedOrientations() const { return supportedOrientations_; }
    // The ad page as fetched (shared, never copied); null before any.
    KADCachedFile::Text adHTMLString() const;
    std::optional<platform::net::URL> adHTMLBaseURL() const;
    const std::vector<platform::net::URL>& pendingTrackingURLs() const { return pendingTrackingURLs_; }
    const std::vector<platform::net::URL>& pendingClickURLs() const { return pendingClickURLs_; }
    std::size_t pendingTrackers() const { return trackers_.size(); }
    double reloadSeconds() const { return reloadSeconds_; }
    bool hasReloadTimer() const { return reloadTimer_ != nullptr; }
    // Whether the shown ad's tracking URLs go out when the page has loaded
    // (a banner) or when the ad is presented (an interstitial).
    bool isInterstitial() const { return !isBanner_; }
    // A banner is on screen while its view is in a window and neither it nor
    // any view above it is hidden. Only then does it refresh and count: a
    // refresh that comes due off screen waits until it is back (and checks
    // again each interval, for an ancestor shown again without a word), and
    // a page loaded off screen counts its impression once it is seen.
    bool isOnScreen() const;
    // The banner view was added to or taken from a window, shown or hidden.
    void bannerVisibilityChanged();

    // The core script's address on the ad server.
    static platform::net::URL coreScriptURL();

    // KADCachedFileDelegate
    void cachedFileDownloadDidEnd(KADCachedFile& file) override;
    void cachedFileDownloadDidFail(KADCachedFile& file, const std::optional<platform::Error>& error) override;
    std::optional<platform::Error> cachedFileShouldRedirectToURL(KADCachedFile& file,
                                                                 const platform::net::URL& url) override;
    // KADClickTrackerDelegate
    bool trackerDidFailWithError(KADClickTracker& tracker, const std::optional<platform::Error>& error) override;
    bool trackerDidRedirect(KADClickTracker& tracker, const platform::net::URL& url) override;

private:
    friend class KADBannerWebViewDelegate;
    friend class KADBuildAdWebViewDelegate;
    KADObjectPrivate(const platform::ui::Rect& frame, platform::ui::View* adView);
    // The private request for what a caller hands in: a new one for none,
    // a copy of ours, nothing for a foreign kind.
    static std::shared_ptr<KADRequestPrivate> privateRequestWithRequest(const KADRequest* request);
    // A core script that has not yet built an ad address is not kept: its
    // file and its revalidation date go, so the next request fetches it.
    void forgetCoreScript();
    void setUp();

    void changeState(State state) { state_ = state; }
    void reportError(int code);
    bool loadPrivateRequest(const std::shared_ptr<KADRequestPrivate>& request, bool autoRefresh);
    void ensureSupportFiles();
    // The core script's copy on disk has been read (off the main loop).
    void supportFilesRead();
    void buildAdUrl();
    void addAdditionalParameters(platform::Dictionary& parameters) const;
    void setupBuildAdWebView();
    void resetBuildAdWebView();
    void buildAdURLTimedOut();
    void buildAdWebViewDidFinishLoad(int busyChecks = 0);
    void coreScriptDidNotRun();
    void loadAdURL(const platform::Value& userInfo);
    void invalidRequest(const char* what, const platform::Value& userInfo);
    void setAdHTML(std::shared_ptr<KADCachedFile> file);
    void processHTTPHeaders(const KADCachedFile& file);
    // Has the page trimmed on a worker, then shows it (showTrimmedAd).
    void showAd();
    void showTrimmedAd(KADCachedFile::Text page);
    void failedAdRequest(const KADCachedFile& file);
    void adWebViewDidFinishLoad();
    void adPageLoadTimedOut();
    void startFetchTimer();
    void resetFetchTimer();
    void fetchTimedOut();
    void resetAdPageTimer();
    void adWebViewDidFail(const platform::Error& error);
    bool adWebViewShouldStartLoad(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                  platform::web::WebViewNavigationType navigationType);
    void addReloadInformationFromHeaders();
    void scheduleReloadTimer(double seconds);
    void resetReloadTimer();
    void reloadCurrentRequest();
    void activateReloadTimer() { scheduleReloadTimer(reloadSeconds_); }
    void countImpressionIfSeen();
    void cleanupTrackers();

    // The banner this core belongs to: it owns the core, so it is held
    // weakly (a timer or notice may run the core while the banner goes).
    std::weak_ptr<platform::ui::View> adView_;
    const bool isBanner_;
    std::string adUnitID_;
    std::shared_ptr<KADDelegateManager> delegateManager_;
    std::weak_ptr<platform::ui::ViewController> rootViewController_;
    std::shared_ptr<platform::web::WebView> webView_;
    std::shared_ptr<platform::web::WebView> buildAdWebView_;
    std::shared_ptr<KADBannerWebViewDelegate> webViewDelegate_;
    std::shared_ptr<KADBuildAdWebViewDelegate> buildAdWebViewDelegate_;
    std::shared_ptr<KADCachedFile> buildAdJS_;
    std::shared_ptr<KADCachedFile> adHTML_;
    std::shared_ptr<KADRequestPrivate> request_;
    State state_ = kStateIdle;
    std::vector<std::shared_ptr<KADClickTracker>> trackers_;
    // This ad's key in the pixel queue.
    const platform::net::PixelQueue::Owner pixelOwner_ = platform::net::PixelQueue::makeOwner();
    std::vector<platform::net::URL> pendingTrackingURLs_;
    std::vector<platform::net::URL> pendingClickURLs_;
    std::shared_ptr<platform::Timer> reloadTimer_;
    double reloadSeconds_ = 0;
    // A refresh came due while the banner was off screen.
    bool refreshDueOffScreen_ = false;
    // The application is away (between its leaving and its return): only
    // its return resumes the refresh.
    bool applicationAway_ = false;
    // The shown page's impression waits for the banner to be on screen.
    bool impressionDue_ = false;
    std::shared_ptr<platform::Timer> buildTimer_;
    std::shared_ptr<platform::Timer> adPageTimer_;
    // Runs while the core waits for the core script (state 1) or the ad page (state 4).
    std::shared_ptr<platform::Timer> fetchTimer_;
    int supportedOrientations_ = 1;
    platform::ui::Rect frame_;
    // The build page being made for the build web view (ends with it).
    platform::OffLoopWork buildPageWork_;
    // The fetched ad page being trimmed before it is shown.
    platform::OffLoopWork adPageWork_;
};

}  // namespace ads::kestrel
