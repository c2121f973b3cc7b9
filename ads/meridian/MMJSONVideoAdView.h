#pragma once
// The video child of the JSON ad view: plays a video ad full screen from the
// video cache. A video is never streamed: the first answer naming it starts
// its download (reported as a failure at once, the caching as its own
// success or failure later) and a later request plays the finished file.
// The movie goes over the key window turned to landscape, the ad's buttons
// and countdown over it (MMJSONVideoOverlayControlView); the timed tracking
// URLs fire while it plays, each once, when playback first reaches its
// second (MMJSONVideoLogs); and it ends as the ad's "onCompletion" says.
//
// The playback tick is a repeating 1 s timer on the main run loop (platform
// clock). Main thread only; make it with create().

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ads/meridian/MMJSONImageAdView.h"
#include "ads/meridian/MMJSONVideoLogs.h"
#include "ads/meridian/MMJSONVideoOverlayControlView.h"
#include "ads/meridian/MMURLDownload.h"
#include "ads/meridian/MMVideoCache.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/WindowLeaveWatch.h"

namespace platform {
class Timer;
struct Notification;
}  // namespace platform

namespace ads::meridian {

class MMJSONVideoAdView;

// What the video child reports (its container). Every message is optional.
class MMJSONVideoAdViewDelegate {
public:
    virtual ~MMJSONVideoAdViewDelegate() = default;
    virtual void videoAdDidLoadNewAd(MMJSONVideoAdView& view, const std::shared_ptr<MMJSONAd>& ad) {}
    virtual void videoAdWillAppear(MMJSONVideoAdView& view) {}
    virtual void videoAdDidAppear(MMJSONVideoAdView& view) {}
    virtual void videoAdWillClose(MMJSONVideoAdView& view) {}
    virtual void videoAdSucceeded(MMJSONVideoAdView& view) {}
    virtual void videoAdFailed(MMJSONVideoAdView& view) {}
    virtual void videoCacheSucceeded(MMJSONVideoAdView& view) {}
    virtual void videoCacheFailed(MMJSONVideoAdView& view) {}
    // Playback started, once per load.
    virtual void videoAdStarted(MMJSONVideoAdView& view, platform::media::MoviePlayerController& player) {}
    // The video ended; `player` is null when it was already taken down.
    virtual void videoAdFinished(MMJSONVideoAdView& view, platform::media::MoviePlayerController* player,
                                 bool enableAdRefresh, bool log) {}
    // The ad's "onCompletion" names a page ("url") or a text ("html").
    virtual void videoAdLoadOnCompletionWithRequest(MMJSONVideoAdView& view, const platform::net::URLRequest& request,
                                                    int orientation) {}
    virtual void videoAdLoadOnCompletionWithHTML(MMJSONVideoAdView& view, const std::string& html, int orientation) {}
    virtual void videoButtonWasPressed(MMJSONVideoAdView& view, MMJSONVideoButton& button) {}
};

class MMJSONVideoAdView : public MMJSONBasicAdView,
                          public MMURLDownloadDelegate,
                          public MMJSONVideoOverlayControlViewDelegate {
public:
    static constexpr double kPlaybackTickSeconds = 1.0;

    static std::shared_ptr<MMJSONVideoAdView> create(const platform::ui::Rect& frame,
                                                     std::weak_ptr<MMJSONVideoAdViewDelegate> delegate);
    ~MMJSONVideoAdView() override;
    std::string className() const override { return "MMJSONVideoAdView"; }
    void detach() { delegate_.reset(); }

    // A new ad (none sends nothing).
    void setAd(std::shared_ptr<MMJSONAd> ad);
    // Plays the ad's video from the cache, or starts caching it and reports
    // a failure. The video comes from the ad and its cache record; the URL
    // is not used.
    void loadFullScreenVideoFromURL(const std::optional<platform::net::URL>& url);
    // The same with the video's record already read (a cached play): nothing
    // is read again.
    void loadFullScreenVideoWithRecord(std::shared_ptr<MMVideoCache> record);

    // An overlay opened over this paused video: its closing (and no other
    // overlay's) plays the video on.
    void watchOverlay(const void* overlay);
    void playVideo();
    void pauseVideo();
    void restartVideo();
    // Gives the movie's hold of the status bar back: it shows again as it
    // was once no other full screen of the ad layer holds it.
    void showStatusBar();
    void endMovieWithNotification(bool notify, bool enabledAdRefresh, bool log, bool closeVideo);
    void endMovieAndRemoveWithNotification(bool notify, bool enabledAdRefresh = true);
    // The status bar's orientation when it is a landscape one, else 3.
    static int orientationForVideo();

    const std::shared_ptr<platform::media::MoviePlayerController>& player() const { return player_; }
    const std::shared_ptr<MMJSONVideoOverlayControlView>& videoControlOverlay() const { return overlay_; }
    const std::shared_ptr<MMVideoCache>& cache() const { return cache_; }
    bool isPlaybackTimerRunning() const;
    bool endLogsHaveBeenSent() const { return endLogsHaveBeenSent_; }

    // --- the overlay and the download ---
    void jsonVideoButtonWasTapped(MMJSONVideoButton& button, MMJSONVideoOverlayControlView& overlay) override;
    void downloadDidFinish(MMURLDownload& download) override;
    void downloadDidFail(MMURLDownload& download, const platform::Error& error) override;

    // --- the player's notices and the tick (public for the notices' handlers) ---
    void playbackTimerCheck();
    void movieLoadStateDidChange();
    void moviePlayBackStateDidChange();
    void movieDidExitFullscreen();
    void moviePlayBackDidFinish(const platform::Notification& notice);

    explicit MMJSONVideoAdView(const platform::ui::Rect& frame);

private:
    void showPlayer();
    void showOnCompletionView();
    void startPlaybackTimer();
    void stopPlaybackTimer();
    void observePlayer();
    void stopObservingPlayer();
    void setCountdown(int seconds);
    // Starts (or, after a bad file, restarts) the record's download.
    void startCaching(bool restart);
    // The start of every load; false (failure told) without an ad.
    bool beginLoad();
    // The rest of a load, with the cached record read (or none).
    void continueLoad(std::shared_ptr<MMVideoCache> found);

    std::weak_ptr<MMJSONVideoAdViewDelegate> delegate_;
    std::shared_ptr<platform::media::MoviePlayerController> player_;
    std::shared_ptr<MMJSONVideoOverlayControlView> overlay_;
    // The movie's stay in its window: taken out by anyone (or the window
    // freed) while it plays, it ends as the user's exit does.
    std::shared_ptr<platform::ui::WindowLeaveWatch> leaveWatch_;
    std::shared_ptr<MMVideoCache> cache_;
    // Each download under way with the record it fills: one that ends after
    // the view moved on to another video finishes its own record, never the
    // one the view holds then.
    std::vector<std::pair<std::weak_ptr<MMURLDownload>, std::shared_ptr<MMVideoCache>>> caching_;
    std::shared_ptr<MMVideoCache> takeCachingRecord(const MMURLDownload& download);
    // Counts the loads: a record read for an earlier one is dropped.
    std::uint64_t lookups_ = 0;
    bool firstPlay_ = false;
    bool endLogsHaveBeenSent_ = false;
    std::shared_ptr<platform::Timer> playbackTimer_;
    // The status bar hidden while the movie is up: given back once, by
    // whichever end the movie has.
    std::shared_ptr<void> statusBarHold_;
    MMJSONVideoLogs logs_;
    // Views put back on the player's view when it leaves full screen.
    std::vector<std::shared_ptr<platform::ui::View>> buttons_;
    // The key the player's notices are observed under.
    int playerObservations_ = 0;
};

}  // namespace ads::meridian
