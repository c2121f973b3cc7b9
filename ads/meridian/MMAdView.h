#pragma once
// The Meridian ad view: one object runs one ad slot. It asks the ad server
// for an ad, hands the answer to its HTML or JSON child view by the answer's
// content type, refreshes on a timer whose period the handshake (or the
// delegate) decides, and tells its delegate what happened. The mediation
// layer sees it as its Meridian view (ads/broker/AdNetworkAdapter.h).
//
// Main thread only: the request is an asynchronous connection on the main
// run loop, and the timers run there too. A JSON answer (as long as the
// server makes it, up to its body bound) is read on a worker; the main loop
// shows the ad read, unless a later request or a cancel came meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ads/broker/AdNetworkAdapter.h"
#include "ads/meridian/MMHTMLAdView.h"
#include "ads/meridian/MMJSONAdView.h"
#include "ads/meridian/MMOverlayView.h"
#include "ads/meridian/MMRequestParameters.h"
#include "platform/foundation/Data.h"
#include "platform/net/URLConnection.h"

namespace platform {
class Timer;
}

namespace ads::meridian {

// The mediation layer's delegate, with the one question it does not ask:
// the refresh period the publisher wants when the handshake gives none.
class MMAdDelegate : public broker::MeridianAdDelegate {
public:
    virtual std::optional<int> adRefreshDuration() { return std::nullopt; }
};

// The view classes: MMAdView, then MMGenericAdView (MMGenericAdView.h), the
// base of the two the factories make, MMBannerAdView and MMIntersticialAdView
// (their own headers). The behaviour of all of them is MMAdView's.
class MMAdView : public broker::MeridianAdView,
                 public MMHTMLAdViewDelegate,
                 public MMJSONAdViewDelegate,
                 public MMOverlayDelegate {
public:
    // The refresh never runs faster than this, whatever the server says.
    static constexpr int kMinimumRefreshSeconds = 1;
    // Nor slower than this: a longer period from the server is read as this.
    static constexpr int kMaximumRefreshSeconds = 24 * 60 * 60;

    // "4.2.5".
    static std::string version();

    // A banner (types 1 to 3, any other as 1) or a full-screen view (4, 5)
    // that starts its request at once with `loadAd` and refreshes with
    // `startTimer`. An empty delegate throws std::invalid_argument
    // ("Invalid delegate: delegate must not be nil").
    static std::shared_ptr<MMAdView> adWithFrame(const platform::ui::Rect& frame, int type, const std::string& apid,
                                                 std::weak_ptr<broker::MeridianAdDelegate> delegate, bool loadAd,
                                                 bool startTimer);
    // The same, asking at once and refreshing.
    static std::shared_ptr<MMAdView> adWithFrame(const platform::ui::Rect& frame, int type, const std::string& apid,
                                                 std::weak_ptr<broker::MeridianAdDelegate> delegate);
    // A full-screen view for types 4 and 5, else null.
    static std::shared_ptr<MMAdView> interstitialWithType(int type, const std::string& apid,
                                                          std::weak_ptr<broker::MeridianAdDelegate> delegate,
                                                          bool loadAd);

    ~MMAdView() override;

    // --- the mediation layer's hooks ---
    void setDelegate(std::weak_ptr<broker::MeridianAdDelegate> delegate) override { delegate_ = std::move(delegate); }
    void disableAdRefresh() override;
    void enableAdRefresh();
    void setRefreshTimerEnabled(bool enabled);
    bool refreshTimerEnabled() const { return enableAdRefresh_; }
    void refreshAd();

    // --- state ---
    // The ad type's name ("MMBannerAdTop", ...) and number.
    std::string adType() const;
    int adTypeNumber() const { return adType_; }
    const std::string& getApid() const { return apid_; }
    // A value replaces the apid; nothing keeps it (or takes the bundle's
    // "APID", else "357"). Either way it is saved under "MMApid".
    void setApid(std::optional<std::string> apid);
    void setRequestData(MMMetaData metaData) { additionalRequestParameters_ = std::move(metaData); }
    // The meta-data value for `key`, or the empty string.
    std::string getValueFromRequestParameters(const std::string& key) const;
    double adRequestTimeoutInterval() const { return adRequestTimeoutInterval_; }
    // Seconds a request may stay silent before it fails; 0 leaves the
    // platform's default.
    void setAdRequestTimeoutInterval(double seconds) { adRequestTimeoutInterval_ = seconds; }
    bool openClickInBrowser() const { return openClickInBrowser_; }
    const std::string& adMimeType() const { return adMimeType_; }
    // The refresh period in force, and whether its timer runs.
    int refreshAdTime() const { return refreshAdTime_; }
    bool isRefreshTimerRunning() const;
    bool isLoading() const {
        return connection_ != nullptr || requestAwaitsHandshake_ || requestAwaitsScan_ || requestAwaitsRecord_ ||
               readingAnswer_;
    }
    bool isAccelerometerEnabled();

    // --- one request ---
    std::string buildRequestUrl();
    std::string extraParams();
    // `playLater`: a cached video starts on the main loop's next turn.
    void connectOrPlayCache();
    // With the record the marker named (or none): plays it, or asks the server.
    void playCachedOrRequest(const std::shared_ptr<MMVideoCache>& cached);
    // Builds the ad request and sends it (after the cache's expiry scan).
    void sendAdRequest();
    void startTimer();
    void stopTimer();
    void timerRefreshAd();
    void updateTimerDuration();
    // The period a positive refresh value from the server gives, within
    // [kMinimumRefreshSeconds, kMaximumRefreshSeconds].
    static int refreshSecondsFromServer(double seconds);

    void setFrame(const platform::ui::Rect& frame) override;
    // "MMResizeAdToHeight" (its userInfo the new height): below 54 the view
    // takes the banner height 53 and refreshes again, else it keeps the
    // height and stops refreshing; the change animates over 0.6 s.
    void resizeToHeight(double height);

    MMHTMLAdView& htmlAdView() { return *htmlAdView_; }
    MMJSONAdView& jsonAdView() { return *jsonAdView_; }

    // --- from the child views ---
    void htmlAdViewRequestSucceeded(MMHTMLAdView&) override { reportSucceeded(); }
    void htmlAdViewRequestFailed(MMHTMLAdView&) override { reportFailed(); }
    bool htmlAdViewAccelerometerEnabled() override { return isAccelerometerEnabled(); }
    void jsonAdViewRequestSucceeded(MMJSONAdView&) override { reportSucceeded(); }
    void jsonAdViewRequestFailed(MMJSONAdView&) override { reportFailed(); }
    void jsonAdViewWasTapped(MMJSONAdView& view, const std::string& url) override;
    void jsonAdViewWantsToOpenURL(MMJSONAdView& view, const std::string& url) override;
    void jsonAdViewWantsToMoveToTheFront(MMJSONAdView& view) override { fadeAdView(view); }
    void jsonAdViewTransitionAnimationDidEnd(MMJSONAdView& view) override { fadeAdView(view); }
    void jsonAdViewWillLoadVideoURL(MMJSONAdView&) override { stopTimer(); }
    void jsonAdViewWillPlayChachedVideo(MMJSONAdView&) override { stopTimer(); }
    void jsonAdViewVideoAdWillAppear(MMJSONAdView&) override;
    void jsonAdViewVideoAdDidAppear(MMJSONAdView&) override;
    void jsonAdViewVideoAdWillDisappear(MMJSONAdView&) override;
    void jsonAdViewVideoAdSucceeded(MMJSONAdView&) override { reportSucceeded(); }
    // A video not cached yet fails while it is fetched: the delegate hears
    // the failure, then that the ad is caching.
    void jsonAdViewVideoAdFailed(MMJSONAdView&) override;
    void jsonAdViewVideoCacheSucceeded(MMJSONAdView&) override { startTimer(); }
    void jsonAdViewVideoCacheFailed(MMJSONAdView&) override { startTimer(); }
    void jsonAdViewVideoAdFinishedPlaying(MMJSONAdView&, bool startTimerNow) override;
    // Only while no overlay is up: an overlay over the video for the JSON ad.
    void jsonAdViewWantToShowOverlay(MMJSONAdView& view, MMJSONVideoAdView& videoAdView,
                                     const platform::net::URLRequest& request, int orientation,
                                     bool notifyOpenDelegates, bool notifyCloseDelegates) override;
    void jsonAdViewWantToShowOverlayWithHTML(MMJSONAdView& view, MMJSONVideoAdView& videoAdView,
                                             const std::string& html, int orientation, bool notifyOpenDelegates,
                                             bool notifyCloseDelegates) override;

    void htmlAdViewWasTapped(MMHTMLAdView&, const std::string& url) override { adViewWasTapped(url); }
    void htmlAdViewWantsToOpenURL(MMHTMLAdView&, const std::string& url) override { adViewWantsToOpenURL(url); }
    // The end of a child view's cross-fade reaches this view only while it
    // lives (the fade holds the child weakly); nothing holds the view for it.
    void htmlAdViewTransitionAnimationDidEnd(MMHTMLAdView& view) override { fadeAdView(view); }
    // Hears the page notices (a new height) of the ads its web views hold
    // now, each from that ad alone.
    void htmlAdViewTookNewAd(MMHTMLAdView&) override { observeOwnHTMLAds(); }
    // Brings `child` (the HTML or the JSON view) to the front with a 0.5 s
    // fade when the other one is showing.
    void fadeAdView(platform::ui::View& child);

    // --- the overlay ---
    // Frame, size and orientation handed to every overlay (0: the status bar's).
    platform::ui::Rect overlayFrame;
    platform::ui::Size overlaySize;
    int overlayOrientation = 0;
    const std::shared_ptr<MMOverlayView>& overlayView() const { return overlayView_; }
    // Opens an overlay for `ad` showing a request (`html` empty) or an HTML text.
    void showOverlayWithAd(MMBasicAd* ad, const std::optional<platform::net::URLRequest>& request,
                           const std::string& html, int orientation, bool notifyOpenDelegates,
                           bool notifyCloseDelegates, bool shownFromVideo);
    void overlayWillAppear(MMOverlayView& overlay) override;
    void overlayDidAppear(MMOverlayView& overlay) override;
    void overlayWillDisappear(MMOverlayView& overlay) override;
    void overlayDidDisappear(MMOverlayView& overlay) override;
    // Closes the overlay after 0.5 s and leaves the application for `url` after 0.7 s.
    void overlayWantsToTerminateAppToOpenURL(MMOverlayView& overlay, const std::string& url) override;

    // --- taps and links from the child views ---
    // A tap on the ad: the delegate hears adWasTapped; "sms", "tel" and
    // "mmbrowser" addresses (the last without its "mmbrowser://") and any
    // address when the answer said X-Openinbrowser leave the application;
    // the rest open in the overlay. Either way the refresh stops.
    void adViewWasTapped(const std::string& url);
    // A link the ad wants opened: the same routes, without the delegate's
    // notice or the X-Openinbrowser test; leaving the application does not
    // stop the refresh.
    void adViewWantsToOpenURL(const std::string& url);
    // Tells the delegate the application is being left, then hands `url` to the system.
    void openURL(const std::string& url);
    // The address of the overlay last opened from a tap or link.
    const std::optional<std::string>& overlayRequest() const { return overlayRequest_; }
    // Whether `url` leaves the application, and the address to hand over:
    // an "sms" or "tel" link as it is, an "mmbrowser" one without its marker.
    static std::optional<std::string> systemAddress(const std::string& url);

    // Internal: the connection's reports (only the current connection counts).
    void connectionResponse(platform::net::URLConnection& connection, const platform::net::URLResponse& response);
    void connectionFinished(platform::net::URLConnection& connection);
    // Reads a JSON answer on a worker and shows its ad on the main loop.
    void readJSONAnswer(platform::Data body);
    void connectionFailed(platform::net::URLConnection& connection);

protected:
    MMAdView(const platform::ui::Rect& frame, int type);
    // Takes the delegate and the apid, then starts refreshing (`startTimer`)
    // and asks for the first ad (`getAd`).
    // Makes the two children and the notice observers, all holding this
    // view weakly (once, on the first init).
    void attachChildrenAndObservers();
    void initAdWithTimer(bool startTimer, bool getAd, std::weak_ptr<broker::MeridianAdDelegate> delegate,
                         const std::string& apid);
    const std::weak_ptr<broker::MeridianAdDelegate>& currentDelegate() const { return delegate_; }

private:
    void connect(const platform::net::URLRequest& request);
    void cancelConnection();
    void reportSucceeded();
    void reportFailed();
    // An overlay for a tap or link: of the JSON ad when `json`, else of the HTML ad.
    void showOverlayWithRequest(const std::string& url, bool json = false);
    void tapped(const std::string& url, bool json);
    void wantsToOpenURL(const std::string& url, bool json);
    // Lets the current overlay go: it reports to nobody and leaves the window.
    void dropOverlay();
    void showVideoOverlay(const std::optional<platform::net::URLRequest>& request, const std::string& html,
                          int orientation, bool notifyOpenDelegates, bool notifyCloseDelegates);
    // Once a video shown by this view is off the screen and no overlay it
    // opened is up, the delegate hears that it finished playing (once).
    void reportVideoFinishedIfOver();
    // A failure that ends a request before it is made, reported on the next
    // turn of the main loop (the factory's caller has its view by then).
    void reportFailedLater();
    std::shared_ptr<broker::MeridianAdDelegate> delegate() const { return delegate_.lock(); }
    // Whether `ad` (a notice's sender) is one of this view's HTML ads.
    bool isOwnHTMLAd(const void* ad) const;
    void observeOwnHTMLAds();

    std::weak_ptr<broker::MeridianAdDelegate> delegate_;
    std::string apid_;
    int adType_ = 1;
    bool enableAdRefresh_ = false;
    int refreshAdTime_ = 60;
    MMMetaData additionalRequestParameters_;
    std::shared_ptr<platform::Timer> refreshAdTimer_;
    std::shared_ptr<platform::net::URLConnection> connection_;
    // An ad request waits for the handshake's saved state to be read.
    bool requestAwaitsHandshake_ = false;
    // An ad request waits for the video cache's expiry scan.
    bool requestAwaitsScan_ = false;
    // The cached video's record is being read (on the records' worker); what
    // it finds decides between playing it and asking the server.
    bool requestAwaitsRecord_ = false;
    // A JSON answer is being read on a worker; its ad is shown only while
    // `answerGeneration_` (moved on by every cancel) is still the one it began in.
    bool readingAnswer_ = false;
    std::uint64_t answerGeneration_ = 0;
    int statusCode_ = 0;
    double adRequestTimeoutInterval_ = 0;
    bool openClickInBrowser_ = false;
    // This view's video cachings under way: the refresh waits for them.
    int cachingAttempts_ = 0;
    std::optional<std::string> overlayRequest_;
    // A video of this view came on screen and its end has not been told yet.
    bool videoShown_ = false;
    std::string adMimeType_;
    std::shared_ptr<MMOverlayView> overlayView_;
    std::shared_ptr<MMOverlayViewController> overlayController_;
    std::shared_ptr<MMHTMLAdView> htmlAdView_;
    std::shared_ptr<MMJSONAdView> jsonAdView_;
};

}  // namespace ads::meridian
