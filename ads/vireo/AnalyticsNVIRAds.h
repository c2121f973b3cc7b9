#pragma once
// The Vireo ad engine: the view the facade shows banners in, which fetches a
// signed playlist of ads from the ad server, keeps creatives in a file cache,
// chooses ads by type, size, targeting, caps and rotation, and reports
// displays through trackers. Made through create(); one per facade, so the
// player may run two at once (one per mediation view). What they share is
// the process's store (PropertyHandler, attached by each engine and emptied
// when the last one stops) and, through it, the one "ad on screen" flag;
// their banners, levels, timers, workers and delegates are their own.
//
// Threads: the main thread plays ads and places banners (checkForAd from
// there); the availability questions are asked on whatever thread asks them
// (the mediation layer's worker does), wait up to 2 s of platform-clock time
// for the first playlist and run checkForAd on that thread; the fetch thread
// runs getAdsAndReport/handleLoad; at most one caching thread in the process
// downloads creatives, whichever engine runs it (CreativeCache); trackers
// fire on threads of their own.
// Locks: cpLock_ is the process's one lock over the stored current and new
// playlists, their "cached" marks, the cache list and the cache files
// (CreativeCache::lock, shared by every engine, so one engine's pick never
// writes its old playlist back over the other's swap); the store's own lock
// (PropertyHandler) may be taken while cpLock_ is held, never the reverse.
// loadCondition_ guards loaded_ and wakes waitForLoad.
//
// Worker threads (fetch, report, caching) are the engine's own: each is
// started through startWorker, which refuses once the engine is stopping,
// and the stop cancels every one (a running transfer is ended early) and
// lets it go without joining it: the main thread never waits on a transfer.
// A worker holds the engine only through a weak reference taken for its run
// (the last reference it drops is dropped on the main loop), sees its own
// run's cancel through isExiting() even once the engine is started again,
// and finishes no step on the stored playlists after the stop (which takes
// cpLock_ once the workers are cancelled). Tracker uploads carry their own
// copies and outlive the engine safely.
//
// Video ads play on the platform movie player over a black backdrop in a
// window of their own (the other windows are held hidden meanwhile, each by a
// hold the attempt owns, so each is afterwards as its owner last set it),
// framed by the ad bars; taps run the click-through action
// handler. An ad with an overlay description ("sri") gets the RodiVaDe
// overlay after its video; one that also has "maskData" gets it during the
// video instead, as the picture of a wipe mask (ImageMasking) that the user
// rubs away. Every view of both is built on the main thread: the only work
// off it is the overlay's own picture download, whose end is handed back to
// the main run loop.
//
// Audience queries: a play request that finds no ad may ask one question of
// the server's instead (QueryPage). The pending and answered queries live in
// the store; every change to them (the fetch thread's merge, the main
// thread's answers, skips and upkeep) is one read-change-write against what
// is stored then (PropertyHandler::updatePropsObjects), none of them under
// cpLock_ (a stopped engine's worker stores nothing).

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>

#include "ads/broker/AdBrokerHold.h"
#include "ads/vireo/ActionHandler.h"
#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/BannerView.h"
#include "ads/vireo/CreativeCache.h"
#include "ads/vireo/ImageMasking.h"
#include "ads/vireo/Interstitial.h"
#include "ads/vireo/QueryPage.h"
#include "ads/vireo/RodiVaDe.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WindowLookup.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::media {
class MoviePlayerController;
}

namespace vireo {

// What the server's playlist answer holds once checked (the parsing edge):
// nothing when the root is not a dictionary or a known key has the wrong
// type; ad records that are not dictionaries, or whose fields have the wrong
// types, are dropped.
// The process's one "ad on screen" flag ("kTempLinearAds" in the store),
// taken as a hold the attempt that took it owns: taken only when the flag is
// free (answered empty when any engine holds it), given back exactly once.
broker::AdBrokerHold TakeScreenHold();

struct PlaylistAnswer {
    std::int64_t valid = 0;
    platform::Value ads;                      // array of ad-record dictionaries
    std::optional<std::string> basetracker;
    std::optional<std::int64_t> shouldreport;
    std::optional<platform::Value> queries;   // array
    std::optional<platform::Value> chsettings;  // dictionary

    static std::optional<PlaylistAnswer> parse(const platform::Data& bytes, std::string* error = nullptr);
    // A binary property list may refer to one object from many places; read,
    // each place gets a copy. What an answer would come to once read (one
    // unit a value, plus the bytes of each text and data), counting every
    // reference: an answer past kMaxExpansion (what the byte bound holds with
    // nothing shared) is refused before it is read. Nothing when the bytes
    // are not a well-formed binary list (the reader then says why).
    static constexpr std::uint64_t kMaxExpansion = 4u << 20;
    static std::optional<std::uint64_t> binaryExpansion(const platform::Data& bytes);
    // The playlist dictionary stored for this answer (without queries and chsettings).
    platform::Value playlist() const;
};

// The engine's callbacks, all on the main thread; the facade's forwarder
// implements them.
class AnalyticsNVIRAdsDelegate {
public:
    virtual ~AnalyticsNVIRAdsDelegate() = default;
    virtual void noPreApp() = 0;
    virtual void noInApp() = 0;
    virtual void playedPreApp() = 0;
    virtual void playedInApp() = 0;
    virtual void bannerTapEnded() = 0;
    virtual void bannerTapStarted() = 0;
    virtual void noBanner() = 0;
    virtual void displayedBanner() = 0;
    virtual void noVIRAd() = 0;
    virtual void playedVIRAd() = 0;
};

class AnalyticsNVIRAds : public platform::ui::View,
                         public BannerAdsDelegate,
                         public InterstitialDelegate,
                         public ActionHandlerDelegate,
                         public QueryPageDelegate,
                         public RodiVaDeDelegate,
                         public ImageMaskingDelegate {
public:
    static std::shared_ptr<AnalyticsNVIRAds> create(const platform::ui::Rect& frame);
    explicit AnalyticsNVIRAds(const platform::ui::Rect& frame);  // use create()
    ~AnalyticsNVIRAds() override;

    // --- life cycle (main thread) ---
    // Makes the caches path, takes the device facts, schedules the banner
    // tick, observes the application's notices and attaches the shared
    // store (its file is read on a worker when no other engine holds it).
    // Once the store is in (on the main loop; at once when another engine
    // has it loaded) the engine records the application start and, unless
    // the key is "dummyInit", fetches the playlist on a worker. Inert when
    // there is no caches directory.
    void initializeWithAppKey(const std::string& appKey, bool startWithBanners, bool startWithPreApp);
    // Whether the store has come in for this engine's run. Until it has,
    // the play requests and the application's notices wait in order, and
    // run when it comes (never waited for on the main thread); a stop drops
    // them. A banner asked for by size meanwhile is none.
    bool storeReady() const { return storeReady_; }
    // Sets the exiting flag, cancels every worker and lets it go, stops the
    // banner tick and the observers, records the application end, gives
    // back the "ad on screen" flag if it holds it and lets go of the store
    // (emptied, without saving, when no other engine holds it). Safe to
    // call twice.
    void uninit(bool skipReport);
    void applicationWillResignActive();
    void applicationWillEnterForeground();
    void applicationWillTerminate();
    // Runs `body` on a worker of this engine; false once it is stopping.
    // The worker reads the engine's run through its own copy of runFacts(),
    // taken here: the main loop may stop the engine, start it again or
    // change its fields meanwhile without touching what the worker reads.
    bool startWorker(const std::string& name, std::function<void()> body);
    // For a test: passed by every worker of every engine as it begins, on
    // its thread, before its body reads anything (with the worker's name).
    static void setWorkerGateForTesting(std::function<void(const std::string&)> gate);
    // The cancel of the calling worker's transfers (null off a worker).
    static platform::net::SynchronousCancel* currentTransferCancel();
    // Workers started and not yet joined (tests).
    std::size_t workerCount();

    void setDelegate(std::weak_ptr<AnalyticsNVIRAdsDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<AnalyticsNVIRAdsDelegate> delegate() const { return delegate_.lock(); }
    std::string getPubMessage();
    void setPubMessage(const std::string& message);
    bool startPreApps() const { return startPreApps_.load(); }
    const std::string& pzApikey() const { return pzApikey_; }
    const std::string& pzSecret() const { return pzSecret_; }

    // --- banners ---
    // The rotation tick: places a banner when neither pause flag is set.
    void bannerThread();
    // Places the next banner now; true when one is in place, or when one to
    // download is on its way (told and placed once its bytes make a
    // picture, else missed as noBanner). Never waits: before the first
    // playlist it places nothing.
    bool adsWrapper();
    // Stops the automatic rotation and places the next banner: now when the
    // playlist is in, else as soon as it comes, or after 2 s without it the
    // miss (noBanner once) that the wait for it would have ended in.
    void rotateBanner();
    // A rotateBanner waiting for the playlist (tests).
    bool bannerWanted() const { return bannerWanted_; }
    // A banner whose picture is on its way (read or downloaded) (tests).
    bool bannerPending() const { return pendingBanner_ != nullptr; }
    // The host's pause of the automatic rotation: a hold the engine keeps
    // for the host until its resume, which also gives back the pause the
    // engine starts with. Neither touches an attempt's own pause: an ad on
    // screen keeps the banners paused until it ends, whatever the host says,
    // and its end leaves the host's pause as it is.
    void pauseBanners();
    void resumeBanners();
    // The host's pause and resume of the automatic rotation (the facade's):
    // in order with rotateBanner and the play requests, so before the store
    // is in they wait for it as those do.
    void setBannersPausedByUser(bool paused);
    // How long a request that owes the host an answer waits for the store
    // (platform clock) before it is answered with its failure notice.
    static constexpr double kStoreWaitSeconds = 2.0;
    bool userPauseBanners();
    void setUserPauseBanners(bool paused);
    // Whether any pause is held: the engine's start's, the host's, or an
    // attempt's on screen (one per attempt, given back when it ends).
    bool bannerThreadPaused() const { return bannerPauses_.up(); }
    // Whether an attempt on screen keeps the engine view from answering
    // touches (it answers again once the last such attempt has ended).
    bool touchesBlocked() const { return touchBlocks_.up(); }
    std::shared_ptr<platform::ui::View> bannerView() const { return bannerView_; }
    platform::Timer* bannerTimer() const { return bannerTimer_.get(); }
    // A banner view that knows the next eligible banner of `size` (its
    // lastBannerAd), or null. It shows the banner and records its display
    // when it enters a window, so one banner on screen is one record.
    std::shared_ptr<platform::ui::View> getBannerOfSize(const std::string& size);
    // The banner sizes (one table): by name ("320X48", its alias "300x50",
    // "300X250", "728X90"), and the name a view's frame stands for ("" for
    // any other frame).
    struct BannerSize {
        const char* name;
        double width;
        double height;
    };
    static std::optional<BannerSize> bannerSizeNamed(const std::string& name);
    static std::string bannerSizeOf(const platform::ui::View* view);
    // The web interstitial's box: the ad's "size" when it is sane, else 300 x 250.
    static platform::ui::Size interstitialSize(const platform::Value& ad);

    void bannerAdTouched(BannerView& banner) override;
    // Shows `ad` in `banner` and makes the engine view tappable; the display
    // is recorded now when the banner is in a window, else when it enters one.
    bool showBannerAd(const platform::Value& ad, BannerView& banner);
    // The engine view and every view above it answer touches.
    void makeSelfTapable();
    static void makeObjectTapable(platform::ui::View* view);
    void didMoveToWindow() override;
    void didMoveToSuperview() override;

    // --- play requests ---
    void playPreApp();
    void playInApp();
    void playVideo();
    // Chooses and starts an ad of `type`; false when none qualifies or it
    // cannot be shown here. A banner goes into `view` (a BannerView), of
    // `size`, or of the size its frame gives when no size is given; with no
    // banner the view and its superview are hidden.
    bool checkAndPlayAds(const std::string& type, platform::ui::View* view = nullptr, const std::string& size = {});
    bool playRequestedAd(const std::optional<platform::Value>& ad, const std::string& type,
                         platform::ui::View* view = nullptr);
    // Presents the web interstitial over the key window's top screen; false
    // when nothing there can present it or the presentation is refused
    // (nothing is shown, nothing counted, the screen flag is given back).
    // Taken, it counts (caps, campaign lock, display start) only once the
    // platform says its screen is up; lost before that, the request ends
    // with its "no ad" notice.
    bool initInterstitialAd(const platform::Value& ad, const std::string& type = "inappforms");
    // A tap on an ad (or on the "Ads by" control, with no ad): counted, then
    // the click-through action handler over the backdrop. A banner tap tells
    // the delegate bannerTapStarted first and bannerTapEnded when it ends.
    void handleAdTap(const std::optional<platform::Value>& ad, const std::string& address,
                     platform::ui::View* tapped = nullptr);
    // ActionHandlerDelegate: an action ended (null: an interstitial's browser).
    void actionHandlingComplete(ActionHandler* handler) override;
    // Ends whatever is on screen (the action, the movie, its timers).
    void checkAndAbortActiveAction();
    const std::shared_ptr<ActionHandler>& actionHandler() const { return ah_; }
    // An action (a tap's click-through) is on screen: its hold is the
    // action's, given back when that action ends, never by another's end.
    bool handlingAction() const { return actions_.up(); }
    // The network's information page, opened by "Ads by".
    static std::string infoPageAddress();

    // --- the windows under full-screen ads ---
    // Holds every visible window but `window` hidden, one hold per window,
    // kept by the attempt on screen. Nothing is remembered of them: each
    // stays its owner's to show, hide or let go meanwhile.
    void saveState(const std::shared_ptr<platform::ui::Window>& window);
    // Gives the holds back (each window is then as its owner last set it,
    // never shown by this engine), lets the backdrop's window go and makes
    // the window that was key before the ad key again if it is on screen
    // (else, with no window on screen key, the topmost window on screen).
    void restoreState();
    // The backdrop and the window it stands in, for a video ad; both are the
    // attempt's, and go when it ends, however it ends.
    void initUI();
    void uninitUI();
    const std::shared_ptr<platform::ui::Window>& tempWindow() const { return tempWindow_; }
    const std::shared_ptr<platform::ui::ImageView>& blackBack() const { return blackBack_; }

    // --- video ads ---
    void initMoviePlayer(const std::string& address, const std::string& type);
    void movieContentPreload();
    void moviePlaybackStateChanged();
    void progressUpdater();
    void checkAndKillMovie();
    void endMoviePlayer();
    // `notice`: a player's notice (false when the engine ends the ad itself).
    void moviePlayBackDidFinish(bool notice);
    const std::shared_ptr<platform::media::MoviePlayerController>& moviePlayer() const { return mMoviePlayer_; }
    platform::Timer* checkAndKillTimer() const { return checkAndKillTimer_.get(); }
    platform::Timer* progressTimer() const { return progressTimer_.get(); }
    // An overlay: the ad has an "sri" dictionary; a wipe mask: an overlay
    // and a "maskData" dictionary.
    static bool hasImageMasking(const platform::Value& ad);
    static bool hasRodiVaDe(const platform::Value& ad);

    // --- the overlay and the wipe mask (main thread) ---
    // The second of the countdown at which the wipe shows ("effectTime"),
    // -1 without one or without a mask; the effect's name, if any.
    int returnWipeEffectEnableTime() const;
    std::optional<std::string> returnMaskingEffect() const;
    // Makes the current ad's overlay inside the backdrop unless there is one.
    void loadTalk2Me();
    // For a masked ad while its video plays: makes the overlay, and once its
    // pictures are in, builds it and takes its picture for the mask. Once
    // per mask (until the mask data is erased).
    void renderTTMInBackGround();
    // The overlay drawn into an image of `rect`'s size; the mask is made
    // from it on the next turn.
    std::shared_ptr<platform::ui::Image> getTTMScreenshot(const platform::ui::Rect& rect);
    // Makes the wipe mask over the first window from `picture`, for a masked
    // ad that has none yet.
    void loadImageMaskFilter(std::shared_ptr<platform::ui::Image> picture);
    // Starts the erase timer (one at a time) for a masked ad.
    void maskingHandleObject();
    // The erase timer's tick: waits up to four ticks for a mask picture still
    // being made, then drops the mask and its flags and stops the timer.
    void checkAndEraseMaskData();
    void releaseRodiVaDe();
    // RodiVaDeDelegate
    void rodiVaDeHandleObject(RodiVaDeResult result, RodiVaDe& overlay) override;
    void rodiVaDeDidLoad(RodiVaDe& overlay) override;
    // ImageMaskingDelegate
    void imageWipingBegan(ImageMasking& mask) override;
    void imageMaskLoaded(ImageMasking& mask) override;
    void imageWipedOut(ImageMasking& mask, bool byEngine) override;
    const std::shared_ptr<RodiVaDe>& ttm() const { return ttm_; }
    const std::shared_ptr<ImageMasking>& imageMask() const { return imageMask_; }
    platform::Timer* eraseTimer() const { return eraseTimer_.get(); }
    bool wipeDone() const { return wipeDone_; }
    // The mask picture of this engine's masked ad is made (this engine's own mark).
    bool ttmRendered() const { return ttmRendered_; }
    // Tests: as if the mask's picture were still being made.
    void forgetTTMRenderedForTesting() { ttmRendered_ = false; }
    // How often an erase tick has found the mask picture not ready yet.
    int eraseRetries() const { return eraseRetries_; }

    // --- ad bars and layout ---
    void deviceOrientationDidChange();
    void showBarsForRodiVaDe(platform::ui::View* host, int orientation);
    void showBarsCustomEffects(platform::ui::View* host, int orientation, int location);
    void removeBars();
    void handleVIRClick();
    void handleAdsByClick();
    void openTopImageLink();
    void openBotImageLink();
    void initLogo(platform::ui::View& view);
    const std::shared_ptr<platform::ui::Toolbar>& topTB() const { return topTB_; }
    const std::shared_ptr<platform::ui::Toolbar>& bottomTB() const { return bottomTB_; }
    const std::shared_ptr<platform::ui::Button>& skipButton() const { return skipButton_; }
    const std::shared_ptr<platform::ui::ImageView>& topImage() const { return topImage_; }
    const std::shared_ptr<platform::ui::ImageView>& bottomImage() const { return bottomImage_; }
    const std::shared_ptr<platform::ui::Button>& topImageButton() const { return topImageButton_; }
    const std::shared_ptr<platform::ui::Button>& botImageButton() const { return botImageButton_; }
    // Which control ended the video.
    bool adClicked() const { return adClicked_; }
    bool adsByClicked() const { return adsByClicked_; }
    bool skipAdClicked() const { return skipAdClicked_; }
    // The web interstitial on screen, if any.
    const std::shared_ptr<Interstitial>& intView() const { return intView_; }
    // InterstitialDelegate
    void interstitialLoaded(Interstitial& view) override;
    void adSkipped(Interstitial& view) override;
    void uriClicked(const std::optional<platform::Value>& ad) override;
    // The action that ended (`handler`, or none) was the click-through of the
    // interstitial on screen: that ends now, once. False: it was not.
    bool endClickedInterstitial(ActionHandler* handler);
    void uriDone(Interstitial* view) override;
    // Whether the interstitial's screen has come up.
    bool interstitialAppeared() const { return intAppeared_; }
    // Stopping: the engine, or (on one of its workers) that worker's run.
    bool isExiting() const override;
    // The one user caches directory; false when there is none.
    bool makeTempPath();
    const std::string& tmpPath() const { return tmpPath_; }

    // --- playlist request and answer ---
    // Stamps playListInterval and runs the request with "request" on this thread.
    void requestAds();
    void getAdsAndReport(const std::string& reason);
    void handleLoad(const std::string& reason, const std::optional<platform::Data>& answer);
    // For a test: passed by the fetch worker once a playlist answer is
    // parsed, before anything of it is stored.
    static void setAnswerGateForTesting(std::function<void()> gate);
    // The query text of a request (escaped, before "&t="), and the full address.
    std::string requestQuery(const std::string& reason);
    std::string requestURL(const std::string& reason);
    static std::string frameRequestBody() { return "state=start"; }
    // After a requested answer: the pre-app play comes later; starts the caching thread.
    void detectAndRunState();
    bool loaded() const;
    void setLoaded(bool loaded);

    // --- audience queries ---
    // The pending queries kept: the main loop walks them, making a page for
    // each, when it shows one. A playlist answer is a few queries; the merge
    // looks each one up once (on the fetch thread, outside the playlists'
    // lock the main loop's picks take).
    static constexpr std::size_t kMaxPendingQueries = 100;
    // A query's question ("q") is kept to this many bytes (on a whole
    // character) as the answer is read: the query page lays it out in a
    // text field at every draw, on the main loop.
    static constexpr std::size_t kMaxQuestionBytes = 8u << 10;
    // Puts the server's `incoming` queries into `pending`: one for a
    // variable already pending takes that one's place (keeping its "value"
    // and "skipped"), others are appended while fewer than kMaxPendingQueries
    // are pending (the rest are dropped and logged).
    // `work`, when given, is raised by the elements visited (each pending
    // query indexed, each incoming one looked up).
    static void mergeQueries(platform::Value& pending, const platform::Value& incoming,
                             std::uint64_t* work = nullptr);
    // The merge into the stored pending queries (the playlist answer).
    void mergePendingQueries(const platform::Value& incoming);
    // Shows the next query that is due and that the page can ask; false when
    // none is shown. Queries of a type the page cannot ask are passed over.
    bool startQuery();
    // The pending queries the last startQuery looked at.
    std::size_t queryWalk() const { return queryWalk_; }
    // QueryPageDelegate: the answer, or nothing for a skip.
    void queryDone(const std::optional<platform::Value>& answer) override;
    // The page taken down by someone else: the play request ends as with
    // no ad, the query unanswered (asked again).
    void queryLeft();
    // Expires answers (they are asked again) and retries their uploads.
    void maintainQueries();
    // Uploads one answer (synchronously, 10 s at most; never on the main
    // thread); true when the server said "success", and then "uploaded" is
    // set in `query`.
    bool uploadQuery(platform::Value& query);
    // Uploads `answers` on a worker, each at most once at a time, and marks
    // those the server took in the stored answers.
    void uploadAnswersLater(std::vector<platform::Value> answers);
    // Answers being uploaded now (tests wait for none).
    std::size_t queryUploadsInFlight();
    // The upload address of an answer, or nothing when it has no "url".
    std::optional<std::string> queryUploadAddress(const platform::Value& query) const;
    const std::shared_ptr<QueryPage>& queryPage() const { return qp_; }
    const std::optional<platform::Value>& currentQuery() const { return currentQuery_; }
    // A skipped query is asked again after this long.
    static constexpr double kSkipSeconds = 86'400;

    // --- selection, targeting and caps ---
    // Nothing when no ad qualifies. `size` for banners only.
    std::optional<platform::Value> checkForAd(const std::string& type, const std::string& size = {});
    bool isPreAppAvailable();
    bool isInAppAvailable();
    bool isBannerAvailable();
    // Waits on the platform clock for the playlist, at most 2 s.
    [[nodiscard]] bool waitForLoad();
    bool checkTargeting(int creativeId, const std::string& targeting, std::optional<platform::Date> validTo,
                        std::optional<platform::Date> validFrom, bool strict);
    // The elements the last pick visited (records, targeting clauses and
    // their values): what a pick costs, in proportion to what it walks.
    std::uint64_t pickWork() const { return pickWork_; }
    static std::optional<platform::Value> getSpecialFields(std::string_view name);
    static bool checkAge();
    static bool counterCheckForType(const std::string& type);
    static int forcePreAppAfter();
    static int returnPreAppTimeOut();
    static int returnAdBufferKillTimer();
    static int returnSkipAdDuration();
    unsigned currentLevel(const std::string& size) const;

    // --- creative cache ---
    std::string cachePath(const std::string& address) const override;
    std::string cachePathBak(const std::string& address) const;
    bool isStale(const std::string& address) const;
    [[nodiscard]] bool cacheFile(const std::string& address);
    [[nodiscard]] bool cacheAd(platform::Value& ad, platform::Value& list);
    void cachingThread();
    void runCachingThread();
    void removeCache(const std::string& address);
    [[nodiscard]] bool waitForCacheThreadToExit();
    // This engine runs the process's caching thread now.
    bool cachingThreadRunning() const { return cachingThreadRunning_; }
    // Caching passes completed (tests wait on it).
    unsigned cachingPasses() const { return cachingPasses_; }
    // A cache file untouched this long is deleted.
    static constexpr double kCacheExpirySeconds = 589'824;
    // A creative's download: at most this many body bytes, and over within
    // this many seconds of the platform clock (else it fails, the file is not
    // kept, and the pass goes on with the next creative).
    static constexpr std::size_t kMaxCreativeBytes = 16u << 20;
    // The playlist answer: at most this many bytes, within this many seconds.
    static constexpr std::size_t kMaxPlaylistBytes = 4u << 20;
    // The ad records taken from one playlist answer (the first ones; the rest
    // are dropped and logged). Every pick on the main loop walks the stored
    // playlist: the 49,000 shortest records an answer at its byte bound can
    // hold took 0.15 s a pick; a real playlist has tens.
    static constexpr std::size_t kMaxPlaylistAds = 1000;
    // The playlist's tracker template, at most: about what a host takes in
    // one request line. Every pick copies and fills the template on the main
    // loop, so a longer one (its length the server's choice, up to the
    // playlist's bound) is dropped as the answer is read, with a log line,
    // and its ads play untracked. trackerTemplateFits says whether `text`
    // is within the bound, logging the drop when it is not.
    static constexpr std::size_t kMaxTrackerTemplateBytes = 8u << 10;
    static bool trackerTemplateFits(std::string_view text);
    static constexpr double kPlaylistDeadline = 30;
    static constexpr double kCreativeDeadline = 60;


    // --- trackers and metrics ---
    void createTrackers(platform::Value& ad, const std::string& base) const;
    // The tracker template with the macros every ad shares (device, model,
    // network type of this request) replaced, once per answer; each ad's own
    // are replaced when it is picked (createTrackers).
    std::string sharedTrackerBase(const std::string& base) const;
    std::string generateTrackerWithBase(const std::string& base, const std::string& measure,
                                        const platform::Value& ad) const;
    const std::shared_ptr<AdMetrics>& adMetrics() const { return adMetrics_; }

    // --- network status ---
    // The reachability service is the main thread's: read there (and kept),
    // while a worker (a playlist fetch, a report) answers what the main
    // thread read last, refreshed as each worker starts.
    int returnNetworkType() const;
    // A very slow connection: the bandwidth test image comes at under 0.035 KB/s.
    // It loads the picture twice on the calling thread (each load within the
    // platform's default bounds): for workers only, never the main thread.
    static bool isEdgeNetwork();

    // --- device facts and identity (set at start; tests may set them) ---
    // Main thread only: other threads read them through runFacts().
    std::string appKey;
    std::string di;
    std::string dt;
    float dos = 0;
    static float versionNumber(const std::string& systemVersion);

    // What threads other than the main one read of the engine's run: one
    // immutable copy, shared by whoever reads it. A worker keeps the copy
    // its start took (so a stop, a restart or a field changed meanwhile
    // never touches what it reads, and a stopped run's worker never reads
    // the next run's); the main thread reads the fields as they stand; any
    // other thread (the mediation layer's availability question) the copy
    // last taken on the main thread.
    struct RunFacts {
        std::string appKey;
        std::string di;
        std::string dt;
        float dos = 0;
        std::string tmpPath;               // the caches folder
        std::shared_ptr<AdMetrics> metrics;  // the run's display records (null once stopped)
    };
    std::shared_ptr<const RunFacts> runFacts() const;

    // The engine's banner levels start at 1.
    unsigned k320x48CurrentLevel = 1;
    unsigned k300x250CurrentLevel = 1;
    unsigned k728x90CurrentLevel = 1;

private:
    struct Worker;
    // The words of the countdown that the tick reads.
    struct Progress {
        int skipAfter = 0;
        int maskingEffect = 0;
        int wipeStart = -1;
        int ticks = 0;
    };
    void observeMovie(bool observe);
    void clearBarControls();
    std::shared_ptr<platform::ui::Button> barButton(const std::string& title, double width, double height,
                                                    double fontSize);
    void stripFor(const char* imageKey, const char* linkKey, const platform::ui::Rect& frame,
                  std::shared_ptr<platform::ui::ImageView>& image, std::shared_ptr<platform::ui::Button>& button,
                  void (AnalyticsNVIRAds::*open)());
    void barControlTapped(bool vir, bool adsBy, bool top, bool bottom, const std::string& link);
    void sendPlayedCallback(const std::string& function);
    // The end of an action of an ad of `type` (its handler, if any, is done).
    void endAction(const std::string& type);
    void stopWorkers();
    void scheduleBannerTimer(double interval, bool rotate);
    void playRequest(const char* function, const char* type, void (AnalyticsNVIRAdsDelegate::*noAd)());
    void observeApplication();
    bool writeToFile(const std::string& path, const std::string& address);
    // A slow network's pause on the caching thread; the stop ends it.
    void pauseForSlowNetwork(double seconds);
    void noteCachedInPlaylists(const std::string& address);
    void endCachingThread();
    // One pass over the playlist's creatives; false when the engine is exiting.
    bool cachingPass();

    // The process's one "ad on screen" flag ("kTempLinearAds" in the shared
    // store): every engine asks it before anything full-screen; the attempt
    // that took it is the only one that gives it back (main thread).
    static bool screenTaken();
    // A copy of currentBannerAd_ (null without one), under cpLock_.
    platform::Value bannerAdNow();

    // --- the attempt on screen and what it holds (main thread) ---
    // One attempt of this engine at a time (a play request and what it
    // shows, or a banner's tap); each hold it takes is its own token in
    // attempt_, and every way it ends gives them all back through
    // endAttempt, once: a second end gives back nothing, and no end can
    // give back what another attempt, the host or the engine's start holds.
    // A play request (`function`: "playinapp", "playpreapp", "playvideo")
    // begins with the banners paused.
    void beginPlayAttempt(const char* function);
    // Takes the process's "ad on screen" flag for the attempt; false when
    // any attempt (of any engine) holds it.
    [[nodiscard]] bool claimScreen();
    // Gives the flag back without ending the attempt (what it meant to show
    // could not be shown; the request goes on with something else).
    void releaseScreen();
    // The engine view answers no touches until the attempt ends.
    void blockTouches();
    // Ends the attempt on screen: its holds go back together. The end of a
    // play request also gives back the pause the engine started with
    // (banners resume, as a play's end always resumed them). Answers the
    // function of the play request that ended ("" for none), for its end's
    // notice.
    std::string endAttempt();
    // Begins the action on screen (replacing one still held) and answers
    // its serial; a late end of another action finds another serial.
    std::uint64_t beginAction();
    // The action on screen has ended (its mark given back).
    void endActionMark() { action_.release(); }

    void bannerWaitEnded(bool loaded);
    // Puts `banner` (its picture shown) into the engine view, telling the
    // delegate displayedBanner first.
    void placeBanner(const std::shared_ptr<BannerView>& banner);
    // No banner to place: noBanner, once per engine; the engine view hides.
    void missBanner();
    // The play request's counters for `ad` of `type` (caps, campaign lock).
    static void countPlay(const platform::Value& ad, const std::string& type);
    // The interstitial's screen is up: the play counts.
    void interstitialPresented();
    // Its screen's presentation has ended, however: the play ends (unless a
    // click handed it to the click-through).
    void interstitialScreenEnded();
    // Ends an interstitial that never came up: the request's "no ad"
    // notice, nothing counted.
    void endUnseenInterstitial();
    // Takes the interstitial's screen away (no callbacks).
    void dismissInterstitialScreen();
    // The "no ad" notice of the play request in progress (by its function).
    void sendNoAdCallback(const std::string& function);
    void forgetBannerRounds();
    // The store is in (main loop): see storeReady(). `fresh`: this engine
    // is the one that loaded it.
    void storeLoaded(bool fresh);
    // Attached and its store not in yet: what needs the store waits. An
    // engine with no store of its own (inert, or stopped) answers as it
    // always has, from the store as it stands.
    bool waitingForStore() const { return attached_ && !storeReady_; }
    // Runs `call` now unless the engine is waiting for its store, else when
    // it comes (main thread). A call that owes an answer passes `giveUp`:
    // a store read that has not come within kStoreWaitSeconds ends it with
    // that (the usual failure notice), and `keep` takes its place in order.
    void whenStoreReady(std::function<void()> call, std::function<void()> giveUp = {},
                        std::function<void()> keep = {});
    void armStoreWaitTimer();
    void storeWaitExpired();
    void sendFinalReport();
    std::string networkTypeText() const;

    std::string tmpPath_;           // main thread, at start (other threads: runFacts())
    // Takes a copy of the fields for the threads that are not the main one
    // and keeps it as the latest (main thread).
    std::shared_ptr<const RunFacts> takeRunFacts();
    mutable std::mutex factsLock_;                 // latestFacts_
    std::shared_ptr<const RunFacts> latestFacts_;  // factsLock_: the copy last taken
    mutable std::atomic<int> networkType_{0};  // as the main thread last read it (returnNetworkType)
    mutable std::mutex ntLock_;     // nt_: the fetch and report workers both write it
    std::string nt_ = "unknown";    // the network type text of the last request
    // Monotonic seconds when the last playlist request began (a fetch
    // worker's; none yet: -inf, so nothing is due from it).
    std::atomic<double> playListInterval_{-std::numeric_limits<double>::infinity()};
    // Written on the main thread (start, a pre-app play), read by the fetch
    // worker when its playlist comes.
    std::atomic<bool> startPreApps_{false};
    // Shared with the banners it hands out, which hold it weakly: a banner
    // kept past the engine's stop records nothing. Main thread: a worker
    // reads its run's through runFacts().
    std::shared_ptr<AdMetrics> adMetrics_;
    // Both under cpLock_ whenever they are written. currentVIRAd_ is written
    // on the main thread only (by a play, and cleared by the stop; read
    // there freely, on a worker under cpLock_). currentBannerAd_ has two
    // writers: checkForAd, on whatever thread asks (a banner availability
    // question comes from the mediation layer's worker), and a banner play
    // and the stop on the main thread; so it is read under cpLock_
    // everywhere (bannerAdNow).
    std::optional<platform::Value> currentVIRAd_;
    std::optional<platform::Value> currentBannerAd_;

    std::mutex& cpLock_ = CreativeCache::shared().lock();  // the process's playlists and creative cache
    // Guards loaded_; also signalled when the caching thread ends.
    mutable platform::Condition loadCondition_;
    bool loaded_ = false;
    std::atomic<bool> cachingThreadRunning_{false};
    std::atomic<unsigned> cachingPasses_{0};
    std::atomic<bool> exitStatusOfSDK_{false};

    std::weak_ptr<AnalyticsNVIRAdsDelegate> delegate_;
    std::string pzApikey_;
    std::string pzSecret_;
    bool started_ = false;      // main thread: start ran past the caches check
    bool attached_ = false;     // main thread: this engine counts among the store's users
    bool storeReady_ = false;   // main thread: the store is in for this run
    std::uint64_t storeTicket_ = 0;  // main thread: the run whose attach a ready belongs to
    // Main thread: calls waiting for the store, in the order asked. One that
    // owes the host an answer (`giveUp`) gets it kStoreWaitSeconds after it
    // was asked if the store has not come; `keep` (if any) stays queued in
    // its place for what it must still do in order.
    struct StoreWait {
        std::function<void()> call;
        std::function<void()> giveUp;
        std::function<void()> keep;
        double deadline = 0;  // monotonic clock; 0: waits for the store however long
    };
    std::vector<StoreWait> storeWaiting_;
    std::shared_ptr<platform::Timer> storeWaitTimer_;  // main thread: the earliest deadline
    // What the attempt on screen holds (main thread); each is given back,
    // once, by endAttempt, or when the engine itself goes.
    struct AttemptHolds {
        broker::AdBrokerHold screen;       // the process's "ad on screen" flag
        broker::AdBrokerHold bannerPause;  // of bannerPauses_: a play request's
        broker::AdBrokerHold touches;      // of touchBlocks_: an ad playing on screen
        // The windows a video's backdrop covers, each held hidden (weakly:
        // a window its owner lets go meanwhile goes).
        std::vector<platform::ui::WindowHiddenHold> coveredWindows;
        // The older player's window (the key window it played on, maybe
        // another owner's), held off screen from the movie's end or wipe.
        platform::ui::WindowHiddenHold movieWindow;
        // The play request's function, which picks its "played" and "no ad"
        // notices: the attempt's own (it was a process-wide store key,
        // "kTempLinearFunction", which the next request of any engine wrote).
        std::string function;
    };
    // The banners' rotation waits while any pause is held (read on any
    // thread; the count has its own lock).
    broker::HoldMark bannerPauses_;
    broker::HoldMark touchBlocks_;
    broker::HoldMark actions_;
    AttemptHolds attempt_;
    broker::AdBrokerHold startPause_;  // main thread: from the start until the first resume or play's end
    broker::AdBrokerHold hostPause_;   // main thread: the host's pause, until its resume
    broker::AdBrokerHold action_;      // main thread: the action on screen's mark
    std::uint64_t actionSerial_ = 0;   // main thread: the action that holds action_
    // Main thread: monotonic seconds of the last resign-active (none yet:
    // -inf, away for ever). An interval: a wall clock set meanwhile changes
    // neither the time away nor the pre-app's timeout.
    double closedAt_ = -std::numeric_limits<double>::infinity();

    std::mutex lock_;  // userPauseBanners_, the message flag, the banner timer and the message
    bool userPauseBanners_ = false;
    bool boBannerMessageShown_ = false;
    std::string currentMessage_;
    std::shared_ptr<platform::Timer> bannerTimer_;
    std::shared_ptr<platform::ui::View> bannerView_;  // main thread
    std::shared_ptr<BannerView> pendingBanner_;       // main thread: a banner whose picture is on its way
    bool bannerWanted_ = false;                       // main thread: rotateBanner waits for the playlist
    bool rotateAgain_ = false;                        // main thread: a rotateBanner came while a picture was on its way
    std::shared_ptr<platform::Timer> bannerWaitTimer_;  // main thread: its 2 s
    std::shared_ptr<Interstitial> intView_;           // main thread
    // The screen presenting intView_, whether it has come up and whether its
    // page has loaded (its display starts when both are true), and the play
    // type it counts under. Main thread.
    std::shared_ptr<platform::ui::ViewController> intScreen_;
    bool intAppeared_ = false;
    bool intLoaded_ = false;
    std::string intPlayType_;
    // The window the play on screen went into (the video's backdrop, or the
    // window hosting the interstitial) while that play lasts: where its
    // movie and bars go, and whether its end owes the "played" notice. The
    // engine never makes it key: key status goes back only through the loan
    // of what borrowed it (keyLoan_). Main thread.
    std::weak_ptr<platform::ui::View> gKeyWindow_;

    // --- presentation; main thread ---
    std::shared_ptr<platform::ui::Window> tempWindow_;
    platform::ui::KeyWindowLoan keyLoan_;  // lent to the backdrop
    std::shared_ptr<platform::ui::ImageView> blackBack_;
    std::shared_ptr<platform::media::MoviePlayerController> mMoviePlayer_;
    std::shared_ptr<platform::Timer> checkAndKillTimer_;
    std::shared_ptr<platform::Timer> progressTimer_;
    Progress progress_;
    bool movieStartedPlaying_ = false;
    bool observingOrientation_ = false;
    int prevOrientation_ = -1;
    std::weak_ptr<platform::ui::Window> window_;  // the key window the older player plays on
    std::shared_ptr<platform::ui::Toolbar> topTB_;
    std::shared_ptr<platform::ui::Toolbar> bottomTB_;
    std::shared_ptr<platform::ui::Button> skipButton_;
    std::shared_ptr<platform::ui::ImageView> topImage_;
    std::shared_ptr<platform::ui::ImageView> bottomImage_;
    std::shared_ptr<platform::ui::Button> topImageButton_;
    std::shared_ptr<platform::ui::Button> botImageButton_;
    bool adClicked_ = false;
    bool adsByClicked_ = false;
    bool skipAdClicked_ = false;
    bool topImageClicked_ = false;
    bool botImageClicked_ = false;
    // The interstitial whose click started the action on screen: it ends
    // when that action ends, however the action ends (main thread).
    std::weak_ptr<Interstitial> actionInterstitial_;
    std::shared_ptr<ActionHandler> ah_;
    std::shared_ptr<RodiVaDe> ttm_;
    bool boScreenshotFetched_ = false;
    // The mask picture of this engine's masked ad is made (main thread):
    // this engine's own, so that one engine's ad stopped before its mask
    // was erased leaves nothing that keeps another's from getting its mask.
    bool ttmRendered_ = false;
    bool makingMask_ = false;  // main thread: a mask is being made (it reports loaded meanwhile)
    std::shared_ptr<ImageMasking> imageMask_;
    std::shared_ptr<platform::Timer> eraseTimer_;
    int eraseRetries_ = 0;
    bool wipeDone_ = false;

    std::mutex queriesLock_;  // guards uploading_
    std::atomic<std::uint64_t> pickWork_{0};
    std::size_t queryWalk_ = 0;  // main thread
    std::set<std::string> uploading_;  // queriesLock_: the answers being uploaded (variable and time)
    std::shared_ptr<QueryPage> qp_;              // main thread
    std::optional<platform::Value> currentQuery_;  // main thread

    std::mutex workersLock_;  // workers_, and the exiting flag as workers start
    std::vector<std::shared_ptr<Worker>> workers_;
};

}  // namespace vireo
