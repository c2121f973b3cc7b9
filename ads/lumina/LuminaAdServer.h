#pragma once
// The ad runtime's process-wide ad server client.
//
// At start it tidies the ad cache, then, at most once per start and no more
// often than the cache-load interval allows, fetches the "slot zero"
// configuration (an MMSlotZeroResponse) from the ad server, hands its ads to
// the download passes and applies its application settings (impression cap,
// upload mode of internal events). It fetches the close-button packages that
// stored ads name, each name at most once per process and at most
// kMaximumCloseButtonFetches at once, and picks the ad a slot shows
// (LuminaAdServerQualification.cpp).
//
// Creating the server registers it as the MMAdServerLink, so the loaders'
// reports drive its download chains and the cached ads find their folders and
// close buttons through it.
//
// An answer is taken only when it is a 2xx answer that decodes to a
// configuration setting at least one field; an HTML page, an error status or
// bytes that set nothing are counted as rejected answers and leave the last
// good configuration and load date in place. A zero download-chain count or
// a zero limit in an ad's control ends that part of the pass at once, and a
// retry after an attempt without a connection waits at least
// kMinimumCacheLoadRetryDelay.
//
// The ads a pass could not store are retried in further passes, the first
// kFirstRetryPassDelay after the pass ends, each later one waiting twice as
// long up to kMaxRetryPassDelay, and at most kMaxDownloadPasses passes per
// configuration: a package that keeps failing costs a few tries, not one per
// turn of the run loop (nor an event stored per try). An ad without a package
// URL fails without a transfer. A configuration answer larger than
// kMaxConfigurationBytes is refused as it arrives.
//
// Main thread only: the attempts are delayed performs on the main run loop,
// the configuration request an asynchronous connection. What it asks of the
// stores runs on the store thread (LuminaStoreThread.h) and comes back to
// the main loop; a pick (nextAdForAdView) and prepareDownloads run there,
// and the close-button check it is asked for from there comes back too.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMSlotZeroResponse.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Geometry.h"

namespace platform::net {
class URLConnection;
}

namespace lumina {

class LuminaAdViewController;
class LuminaCachedCloseButtonLoader;
class LuminaPackageLoader;
class PassList;
class PendingDownloads;
class MMCachedAd;
class MMCachedAdLoader;
class MMCachedAdDatabase;
class LuminaCachedCloseButtonDatabase;
struct MMSlotData;

// Optional observer of the configuration request and the download passes.
class AdServerDelegate {
public:
    virtual ~AdServerDelegate() = default;
    virtual void adRequestCompleted() = 0;
    virtual void adRequestFailed() = 0;
    // The ad now downloading, counted from 1, and the size of the pass.
    virtual void downloadingAd(int number, int of) = 0;
};

// What an ad view tells the server about its slot.
struct LuminaAdSlot {
    std::int32_t adSlotType = 0;  // 0: none, the size decides
    platform::ui::Size adSlotSize{0, 0};
    std::string adSlotKey;  // the slot name, also its target key
    std::vector<std::string> adSlotKeywords;
    std::vector<std::string> adBlockKeywords;
};

inline constexpr const char* kCacheDebugCode = "K9TR2WQZ";
inline constexpr double kDefaultCacheLoadInterval = 7200;
inline constexpr double kDefaultCacheLoadRetryDelay = 120;
inline constexpr double kMinimumCacheLoadRetryDelay = 10;
inline constexpr double kFirstRetryPassDelay = 60;
inline constexpr double kMaxRetryPassDelay = 600;
inline constexpr int kMaxDownloadPasses = 6;
inline constexpr std::size_t kMaxConfigurationBytes = 1024 * 1024;
inline constexpr const char* kAttemptsSinceLastCacheLoadKey = "MMAttemptsSinceLastCacheLoad";
inline constexpr const char* kLastCacheLoadDateKey = "MMLastCacheLoadDate";
inline constexpr const char* kDefaultUserAgent =
    "Mozilla/5.0 (iPhone; U; CPU iPhone OS 3_2 like Mac OS X; en-us) AppleWebKit/531.21.10 (KHTML, like Gecko) "
    "Mobile/7W367a Safari/531.21.10";

class LuminaAdServer : public MMAdServerLink, public std::enable_shared_from_this<LuminaAdServer> {
public:
    // The shared server, created on first use; nothing when the tracker is
    // shut down or the two libraries' versions differ.
    static std::shared_ptr<LuminaAdServer> create();
    // Sets the process-wide first-attempt delay, then create().
    static std::shared_ptr<LuminaAdServer> initWithCacheLoadAttemptInterval(double seconds);
    static void setCacheLoadAttemptIntervalToZero();
    // The shared server if it exists.
    static std::shared_ptr<LuminaAdServer> shared();
    // Forgets the shared server and every process-wide state (tests, restarts).
    static void resetShared();
    ~LuminaAdServer() override;

    // The close-button fetches under way at once, at most. Each holds a
    // connection and a temporary file, and one configuration may name
    // hundreds of buttons: the others wait, in the order they were asked
    // for, and the next starts as one ends (stored, failed or refused). More
    // than the download chains, so that packages stalling until their
    // transfer deadline on every chain still leave room for the rest.
    static constexpr std::size_t kMaximumCloseButtonFetches = 4;

    static std::string versionString() { return "2.4"; }
    static int buildNumber() { return 8; }
    static int privateBuildNumber() { return 0; }
    static bool trackerVersionIsOK();

    void start();
    // Once per start (until resetForImmediateAdDownload): clears the run's
    // counters and expired ads on the store's thread (this one, the main
    // loop) and tidies the ad cache folder, whose read and removals run on
    // workers (MMCachedAdDatabase::cleanUpCacheFolder). Answers at once;
    // `done` hears on the main loop when the folder is tidied (at once when
    // nothing is left to do). Runs that overlap (a second one after a
    // restart) each finish; a call that finds the work under way waits for it.
    void houseKeeping(std::function<void()> done = {});

    // --- configuration fetch ---
    void attemptCacheLoad();
    void startCacheLoad();
    // The request with the cached ads' list, read on the store thread; the
    // request reaches `then` on the main loop (the main loop never waits).
    void slotZeroURLRequest(std::function<void(platform::net::URLRequest)> then);
    platform::net::URLRequest slotZeroURLRequest(const std::string& endpoint, const std::string& cachedList);
    // The "c" list of the cached ads; on the store thread.
    static std::string cacheListText();
    void retryCacheLoadAgainLater();
    // A configuration answer as a worker read it: what the main loop applies.
    struct ConfigurationAnswer {
        // Nothing when the answer is refused (HTML, an error status, no
        // field of a configuration): logged as it is read.
        std::shared_ptr<const MMSlotZeroResponse> configuration;
        bool appSettingsGiven = false;  // the answer has a settings text
        std::optional<MMAppImpressionCap> appSettings;  // that text read
    };
    // Off the main thread: checks, decodes and reads the answer's settings.
    static ConfigurationAnswer readConfigurationAnswer(platform::Data body, int status);
    virtual void applyConfigurationAnswer(ConfigurationAnswer answer);
    void recordCacheLoadSuccess();
    void recordCacheLoadFail();
    std::int64_t cacheLoadAttemptsSinceLastConnect() const;
    std::optional<platform::Date> lastCacheLoadDate() const;
    bool cacheLoadDisabled() const;
    bool cacheDebugEnabled() const;
    static double cacheLoadInterval();
    static double cacheLoadRetryDelay();
    static std::string configURL();
    static void setConfigURL(const std::string& url);
    static std::string configLibURL();
    void setInternalEventUpload(std::int32_t interval);
    // A configuration's application settings ("appCapImpressionMax",
    // "appCapImpressionTime", "appCapImpressionTimeType",
    // "internalEventUploadInterval"): 0 for a key that holds no number, a
    // number beyond 32 bits clamped to the nearest limit; nothing when the
    // text is no property-list dictionary.
    static std::optional<MMAppImpressionCap> readAppSettings(const std::string& text);

    // Internal: the configuration connection's callbacks.
    void connectionReceivedResponse(int statusCode);
    void connectionFinished(platform::Data body);
    void connectionFailed(const std::optional<std::string>& description, const std::optional<std::string>& url);

    // --- settings and state ---
    bool isManualMediaDownload() const;
    bool areGesturesShared() const;
    void anyAdsOnDevice();
    bool readyForDisplayingAds() const;
    bool adControlDownloadFailed() const;
    platform::ui::Size determineAppResolution() const;
    // Not held: a delegate that goes hears nothing more.
    std::shared_ptr<AdServerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AdServerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<const MMSlotZeroResponse>& lastConfiguration() const { return lastConfiguration_; }
    std::int32_t appCapImpressionMax() const { return appCapImpressionMax_; }
    std::int32_t appCapImpressionTime() const { return appCapImpressionTime_; }
    std::int32_t appCapImpressionTimeType() const { return appCapImpressionTimeType_; }
    std::int32_t internalEventUploadInterval() const { return internalEventUploadInterval_; }
    // True while a configuration request is on its way, its answer's reading included.
    bool loadingConfiguration() const { return connection_ != nullptr || readingAnswer_; }

    // --- download passes (LuminaAdServerDownloads.cpp) ---
    // The configuration's ads are looked up (and those cached at their
    // version take its controls) on the store thread, in one job and one
    // transaction; the pass begins on the main loop with the answer.
    void downloadAdsFromAdServer(std::shared_ptr<const MMSlotZeroResponse> configuration);
    void downloadAdsFromAdServer(const MMSlotZeroResponse& configuration);
    struct PreparedDownload {
        bool cached = false;
        bool forbidden = false;    // its control allows no impression
        bool controlRead = false;  // a control that is a dictionary, or none
        std::optional<platform::Dictionary> control;
    };
    using PreparedDownloads = std::map<std::string, PreparedDownload>;
    // On the store thread (called elsewhere, handed over and waited for).
    static PreparedDownloads prepareDownloads(const std::vector<MMAdDownload>& downloads, bool mediaOverrideDisabled);
    void startDownloadPass(PassList downloads, PreparedDownloads prepared, PendingDownloads pending);
    // Whether an ad cached at its listed version ends without a loader
    // (its loaders would find it cached and end at once).
    virtual bool skipsCachedAds() const { return true; }
    void downloadAd(const MMAdDownload& download);
    bool adNotAlreadyDownloaded();
    void pauseMediaDownload();
    void resumeMediaDownload();
    virtual std::shared_ptr<MMCachedAdLoader> mmCachedAdLoader();
    virtual std::shared_ptr<LuminaCachedCloseButtonLoader> luminaCachedCloseButtonLoader();
    void downloadAnyNewCloseButtons();
    // Starts the button's fetch, once per process (the store was asked
    // first), or queues it while kMaximumCloseButtonFetches are under way.
    void fetchCloseButton(const std::string& name);
    // Starts waiting fetches while fewer than the bound are under way.
    void startWaitingCloseButtonFetches();
    // The close-button fetches under way now (main thread).
    static std::size_t closeButtonFetchesUnderWay();
    bool blockedByCloseButtonNameAvailability(const std::string& name);
    // The pass's state, for whoever watches it.
    struct PassState {
        std::int32_t cursor = 0;
        std::int32_t finished = 0;
        std::int32_t passSize = 0;
        std::vector<std::string> toDownload;  // ad ids, in order
        std::vector<std::string> toComplete;
    };
    static PassState passState();
    // True when the ad's control sets "maxImpressions" or "maxRunImpressions"
    // to 0: the ad may never be shown, so its package is not fetched.
    static bool controlForbidsDownload(const MMAdDownload& download);

    // --- qualification (LuminaAdServerQualification.cpp) ---
    // Each reads the stores and the cache folder and may compile the ads'
    // keyword patterns. The forms that answer through `then` are the main
    // loop's: the work is one job of the store thread (with the network
    // status read here first) and the answer reaches `then` on the main loop,
    // once. The forms that answer at once run there on the store thread and
    // wait for it elsewhere: never inside a main-loop task.
    using AdAnswer = std::function<void(std::shared_ptr<MMCachedAd>)>;
    using YesNoAnswer = std::function<void(bool)>;
    void nextAdForAdView(const LuminaAdSlot& slot, AdAnswer then);
    void nextAdFromList(std::vector<std::shared_ptr<MMCachedAd>> ads, std::string key,
                        std::vector<std::string> keywords, std::vector<std::string> blockKeywords, AdAnswer then);
    void qualifiedAd(std::shared_ptr<const MMCachedAd> ad, std::string slotKey, YesNoAnswer then);
    void adFitsSlot(MMSlotData slot, std::string adID, YesNoAnswer then);
    void isAdValidForSlot(std::shared_ptr<const MMCachedAd> ad, std::string key, std::vector<std::string> keywords,
                          std::vector<std::string> blockKeywords, YesNoAnswer then);
    // The stored ad of that id (impressions left), looked up on the store thread.
    static void adWithID(std::string adID, AdAnswer then);
    // Any work of the store thread that may qualify ads, with the network
    // status read here first; its answer reaches `then` on the main loop.
    template <class Result>
    void onStoreThreadThen(std::function<Result(LuminaAdServer&)> job, std::function<void(Result)> then) {
        const int network = networkStatusForPick();
        auto self = shared_from_this();
        LuminaStoreThread::performThen<Result>(
            [self, network, job = std::move(job)]() mutable {
                const PickNetwork judged(network);
                Result answer = job(*self);
                letGoOnMainLoop(std::move(self));
                return answer;
            },
            std::move(then));
    }
    // The network status a qualification judges by: read where the
    // reachability lives (the main thread) before the job is handed over,
    // and set for the job's time on the store thread.
    static int networkStatusForPick();
    struct PickNetwork {
        explicit PickNetwork(int network);
        ~PickNetwork();
        PickNetwork(const PickNetwork&) = delete;
        PickNetwork& operator=(const PickNetwork&) = delete;
    };
    // A server a store job held is let go on the main loop, where it lives.
    static void letGoOnMainLoop(std::shared_ptr<LuminaAdServer> server);

    // The main thread's copy the store thread keeps of the qualified ads of
    // each slot type (1-9), for the answer a prepare that loads now owes at
    // once (a host shows an interstitial as soon as it is prepared). The
    // store thread reads it anew after each commit of either store, and when
    // it is older than kPickSnapshotSeconds or the network status changed;
    // meanwhile the copy at hand answers, with the rules of the moment
    // (network, dates, time slices) applied to its ads again.
    struct PickSnapshot {
        std::uint64_t storeVersion = 0;
        int network = 0;
        double taken = 0;  // Clock::monotonic() when it was read
        std::map<std::int32_t, std::vector<std::shared_ptr<const MMCachedAd>>> byType;
    };
    static constexpr double kPickSnapshotSeconds = 60;
    // An ad for a slot of a type and no keywords nor block keywords drawn
    // from the current copy, the same way the store thread draws it (a copy
    // of the record, for the caller); nothing when the copy cannot answer
    // (none current, keywords to match, no ad in it, a picture to decode):
    // the store thread answers then.
    std::optional<std::shared_ptr<MMCachedAd>> cachedPick(const LuminaAdSlot& slot);
    // The ad of that id when the current copy holds it (qualified then, as
    // qualifiedAd would find it), a copy of the record for the caller;
    // nothing otherwise: the store thread answers then.
    std::optional<std::shared_ptr<MMCachedAd>> cachedQualifiedAdWithID(const std::string& adID);
    // Asks the store thread for a new copy (one reading under way at a
    // time); with no server yet too (the network's creation reads the first
    // one, so that the first request has it). Holds no server.
    static void refreshPickSnapshot();
    // Whether a copy was read.
    static bool hasPickSnapshot();

    std::shared_ptr<MMCachedAd> nextAdForAdView(const LuminaAdSlot& slot);
    std::vector<std::shared_ptr<MMCachedAd>> availableAdsForAdView(const LuminaAdSlot& slot);
    // The drop rules of qualifiedAdsFromList, on the store thread, with the
    // cache folder and the application cap given (taken on the main thread,
    // so that the job holds no server; no cap: the registered side's, read
    // there); a close button to fetch is told to `fetchCloseButton`.
    static std::vector<std::shared_ptr<MMCachedAd>> QualifyAds(
        const std::vector<std::shared_ptr<MMCachedAd>>& ads, const LuminaAdSlot& slot, const std::string& cacheFolder,
        const std::optional<MMAppImpressionCap>& appCap,
        const std::function<void(const std::string&)>& fetchCloseButton);
    std::vector<std::shared_ptr<MMCachedAd>> qualifiedAdsFromList(const std::vector<std::shared_ptr<MMCachedAd>>& ads,
                                                                  const LuminaAdSlot& slot);
    std::shared_ptr<MMCachedAd> nextAdFromList(const std::vector<std::shared_ptr<MMCachedAd>>& ads,
                                               const std::string& key, const std::vector<std::string>& keywords,
                                               const std::vector<std::string>& blockKeywords);
    static std::shared_ptr<MMCachedAd> nextAdFromRotation(const std::vector<std::shared_ptr<MMCachedAd>>& ads);
    bool qualifiedAd(const MMCachedAd& ad, const std::string& slotKey);
    bool adFitsSlot(const MMSlotData& slot, const std::string& adID);
    bool isAdValidForSlot(const MMCachedAd& ad, const std::string& key, const std::vector<std::string>& keywords,
                          const std::vector<std::string>& blockKeywords);
    std::shared_ptr<MMCachedAd> nextAdForAdViewWithIDWithoutSlot(const std::string& adID);
    std::shared_ptr<MMCachedAd> nextAdForAdViewWithID(const LuminaAdSlot& slot, const std::string& adID);
    std::shared_ptr<MMCachedAd> nextAdForSlotType(std::int32_t slotType);
    static bool isFullScreen(const MMCachedAd& ad);
    static std::string nameForSlotType(int slotType);

    // View controllers are made by class name; each controller class
    // registers its maker under its name.
    using ControllerMaker = std::function<std::shared_ptr<LuminaAdViewController>()>;
    static void registerControllerClass(const std::string& className, ControllerMaker maker);
    static void unregisterControllerClass(const std::string& className);
    std::shared_ptr<LuminaAdViewController> adViewControllerForAd(const MMCachedAd& ad);
    std::shared_ptr<LuminaAdViewController> adViewControllerOfType(std::int64_t adType);

    // --- forwarders ---
    bool saveCapImpressionDataForAd(const MMCachedAd& ad);
    bool saveImpressionDataForAd(const MMCachedAd& ad);
    bool incrementRunForecastingForAdSlotID(const std::string& slotID);
    // Loads the controller's ad view again.
    void refreshAdViewController(LuminaAdViewController& controller);
    // Resources need no preparing ahead: these do nothing.
    void preloadResourcesForTypes(const std::vector<std::int64_t>& adTypes) { (void)adTypes; }
    void doStaticSetup() {}
    void writeSharedInternalResourceFilesToPath() {}

    // --- MMAdServerLink ---
    std::optional<std::string> userAgent() const override { return userAgent_; }
    MMAppImpressionCap appImpressionCap() const override;
    void verfiyThenDownloadCloseButtonByName(const std::string& name) override;
    bool isMediaOverrideDisabled() const override;
    void downloadNextAd(const std::optional<std::string>& adID, bool onDevice, bool downloaded) override;
    // Counts the report in the pass only when the loader was started for it.
    void loaderFinished(const LoaderReport& report) override;

    // --- maintenance (LuminaAdServerMaintenance.cpp) ---
    // Tidies the ad cache folder and empties the ad store, then the same for
    // the close buttons; answers at once, `done` hears on the main loop.
    void deleteAllAdArtifacts(std::function<void()> done = {});
    void resetForImmediateAdDownload();
    // The full paths of the folders inside each cache folder: a scan of the
    // disk, off the main thread.
    std::set<std::string> cachedAdPaths() const;
    std::set<std::string> cachedCloseButtonPaths() const;
    // Expands every "<name>.zip" of the application's resources whose name
    // is not yet a folder of the ad cache and loads its Info.plist; answers
    // how many were expanded and stored. Each archive may bring only its
    // own folder. Scans and expands on the calling thread, which must not
    // be the main thread; the store allows one thread at a time.
    int expandOnboardAds();
    bool expandOnboardAdAtPath(const std::string& archive);
    // Stores the ad described by `folder`/Info.plist as an HTML ad; false
    // when there is no readable dictionary there or it was not stored.
    bool loadInfoForAdAtPath(const std::string& folder);
    // Starts a loader for each dictionary with "adID", "bundleURL" and
    // optionally "lastModDate"; answers how many downloads started.
    int loadAdsForSlotZeroArray(const platform::Array& ads);
    // Reads an ad's dictionary (a file URL, or fetched within the platform's
    // bounds) on a worker and, back on the main loop, stores it unless the
    // cache has that ad already; `done` hears once whether it was stored
    // (false also when the server was let go meanwhile).
    void setUpAdFromURL(const std::string& url, std::function<void(bool stored)> done = {});
    bool setUpAdFromDictionary(const platform::Dictionary& dictionary);
    void loadAdFromDictionary(const platform::Dictionary& dictionary);
    // True when the folder exists or could be made with its parents.
    static bool checkDirPath(const std::string& path);

protected:
    LuminaAdServer();
    // The creation rules of create(), with `make` building the object; the
    // first server created becomes the shared one, whatever its class.
    static std::shared_ptr<LuminaAdServer> createShared(const std::function<LuminaAdServer*()>& make);

private:
    class ConnectionDelegate;
    void readAppCap();
    void sendCacheLoad(const std::string& endpoint, const std::string& cachedList);
    // The delayed retry pass over the ads still not stored.
    void startRetryPass();
    // Runs `step` now, or after the step running now (see the downloads' notes).
    void runStep(std::function<void()> step);
    void runSteps();
    // The main thread's CPU time a walk of the chains' steps takes in one turn.
    static constexpr double kStepSliceSeconds = 0.01;
    // One step of a chain: downloadNextAd's work.
    void chainStep(const std::optional<std::string>& adID, bool onDevice, bool downloaded);
    void applyAppSettings(const std::optional<MMAppImpressionCap>& settings);
    void refuseOversizedAnswer();
    // The loaders this server started, not held: their connections hold
    // them while they run. Those still running are cancelled when the
    // server is let go (resetShared, or its last reference), so no transfer
    // it started trickles on for a server that is gone.
    void watchLoader(const std::shared_ptr<LuminaPackageLoader>& loader);
    void cancelLoaders();

    // The process-wide stores, asked for at each use: either may be closed
    // and opened again (resetShared) while the server lives.
    static MMCachedAdDatabase& adDB();
    static LuminaCachedCloseButtonDatabase& closebuttonDB();
    int receivedStatus_ = 0;
    std::weak_ptr<AdServerDelegate> delegate_;
    std::optional<std::string> userAgent_;
    // Set on the main loop, read by picks on the store thread too.
    std::atomic<std::int32_t> appCapImpressionMax_{0};
    std::atomic<std::int32_t> appCapImpressionTime_{0};
    std::atomic<std::int32_t> appCapImpressionTimeType_{0};
    std::atomic<std::int32_t> internalEventUploadInterval_{0};
    bool slotZeroRequestFailed_ = false;
    std::shared_ptr<const MMSlotZeroResponse> lastConfiguration_;
    // Answers handed to a worker to read: only the last one is applied.
    std::uint64_t answersRead_ = 0;
    bool readingAnswer_ = false;
    std::shared_ptr<platform::net::URLConnection> connection_;
    std::shared_ptr<ConnectionDelegate> connectionDelegate_;
    std::unique_ptr<MMAdServerLink::Registration> registration_;
    std::vector<std::weak_ptr<LuminaPackageLoader>> loaders_;
};

// Servers that download on the calling thread: each download chain stops
// after the ad it downloaded (the synchronous loaders report nothing back),
// and ads count as on the device after every processed answer.
class LuminaAdServerPersistent : public LuminaAdServer {
public:
    static std::shared_ptr<LuminaAdServer> create();
    std::shared_ptr<MMCachedAdLoader> mmCachedAdLoader() override;
    std::shared_ptr<LuminaCachedCloseButtonLoader> luminaCachedCloseButtonLoader() override;
    void applyConfigurationAnswer(ConfigurationAnswer answer) override;

protected:
    LuminaAdServerPersistent() = default;
};

class LuminaAdServerNonPersistent : public LuminaAdServer {
public:
    static std::shared_ptr<LuminaAdServer> create();
    std::shared_ptr<MMCachedAdLoader> mmCachedAdLoader() override;
    std::shared_ptr<LuminaCachedCloseButtonLoader> luminaCachedCloseButtonLoader() override;
    std::shared_ptr<LuminaCachedCloseButtonLoader> luminaCachedCloseButton();
    void applyConfigurationAnswer(ConfigurationAnswer answer) override;
    // Its loaders download every listed ad again.
    bool skipsCachedAds() const override { return false; }

protected:
    LuminaAdServerNonPersistent() = default;
};

}  // namespace lumina
