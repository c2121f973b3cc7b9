#pragma once
// The Vireo ad engine: the view the facade shows banners in, which fetches a
// signed playlist of ads from the ad server, keeps creatives in a file cache,
// chooses ads by type, size, targeting, caps and rotation, and reports
// displays through trackers. Made through create(); one per process.
//
// Threads: the main thread asks for ads (checkForAd and the availability
// questions, which wait up to 2 s of platform-clock time for the first
// playlist) ; the fetch thread runs getAdsAndReport/handleLoad; at most one
// caching thread downloads creatives (cachingThreadRunning_, atomic);
// trackers fire on threads of their own.
// Locks: cpLock_ guards the reading, changing and swapping of the stored
// current and new playlists and their "cached" marks; the store's own lock
// (PropertyHandler) may be taken while cpLock_ is held, never the reverse.
// loadCondition_ guards loaded_ and wakes waitForLoad.
//
// Still to come, behind stubs here: the full start and stop (observers,
// banner timer, the pre-app play after a requested answer), banners, play
// requests and presentation, and the audience queries (the answer's
// "queries" are kept in the store as pending queries).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ads/vireo/AdMetrics.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLResponse.h"
#include "platform/ui/View.h"

namespace vireo {

// What the server's playlist answer holds once checked (the parsing edge):
// nothing when the root is not a dictionary or a known key has the wrong
// type; ad records that are not dictionaries, or whose fields have the wrong
// types, are dropped.
struct PlaylistAnswer {
    std::int64_t valid = 0;
    platform::Value ads;                      // array of ad-record dictionaries
    std::optional<std::string> basetracker;
    std::optional<std::int64_t> shouldreport;
    std::optional<platform::Value> queries;   // array
    std::optional<platform::Value> chsettings;  // dictionary

    static std::optional<PlaylistAnswer> parse(const platform::Data& bytes, std::string* error = nullptr);
    // The playlist dictionary stored for this answer (without queries and chsettings).
    platform::Value playlist() const;
};

class AnalyticsNVIRAds : public platform::ui::View {
public:
    static std::shared_ptr<AnalyticsNVIRAds> create(const platform::ui::Rect& frame);
    explicit AnalyticsNVIRAds(const platform::ui::Rect& frame);  // use create()
    ~AnalyticsNVIRAds() override;

    // --- life cycle (stub of the full start and stop) ---
    // Makes the caches path, loads the store, takes the device facts and
    // records the application start. No fetch, timers or observers yet.
    void initializeWithAppKey(const std::string& appKey, bool startWithBanners, bool startWithPreApp);
    // Sets the exiting flag, waits up to 2 s for the caching thread, records
    // the application end and releases the store.
    void uninit(bool skipReport);
    bool isExiting() const { return exitStatusOfSDK_; }
    // The one user caches directory; false when there is none.
    bool makeTempPath();
    const std::string& tmpPath() const { return tmpPath_; }

    // --- playlist request and answer ---
    // Stamps playListInterval and runs the request with "request" on this thread.
    void requestAds();
    void getAdsAndReport(const std::string& reason);
    void handleLoad(const std::string& reason, const std::optional<platform::Data>& answer);
    // The query text of a request (escaped, before "&t="), and the full address.
    std::string requestQuery(const std::string& reason);
    std::string requestURL(const std::string& reason);
    static std::string frameRequestBody() { return "state=start"; }
    // After a requested answer: the pre-app play comes later; starts the caching thread.
    void detectAndRunState();
    bool loaded() const;
    void setLoaded(bool loaded);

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
    static std::optional<platform::Value> getSpecialFields(std::string_view name);
    static bool checkAge();
    static bool counterCheckForType(const std::string& type);
    static int forcePreAppAfter();
    static int returnPreAppTimeOut();
    static int returnAdBufferKillTimer();
    static int returnSkipAdDuration();
    unsigned currentLevel(const std::string& size) const;

    // --- creative cache ---
    std::string cachePath(const std::string& address) const;
    std::string cachePathBak(const std::string& address) const;
    bool isStale(const std::string& address) const;
    [[nodiscard]] bool cacheFile(const std::string& address);
    [[nodiscard]] bool cacheAd(platform::Value& ad, platform::Value& list);
    void cachingThread();
    void runCachingThread();
    void removeCache(const std::string& address);
    [[nodiscard]] bool waitForCacheThreadToExit();
    bool cachingThreadRunning() const { return cachingThreadRunning_; }
    // Caching passes completed (tests wait on it).
    unsigned cachingPasses() const { return cachingPasses_; }
    // A cache file untouched this long is deleted.
    static constexpr double kCacheExpirySeconds = 589'824;

    // --- trackers and metrics ---
    void createTrackers(platform::Value& ad, const std::string& base) const;
    std::string generateTrackerWithBase(const std::string& base, const std::string& measure,
                                        const platform::Value& ad) const;
    AdMetrics* adMetrics() { return adMetrics_.get(); }

    // --- network status ---
    int returnNetworkType() const;
    // A very slow connection: the bandwidth test image comes at under 0.035 KB/s.
    static bool isEdgeNetwork();

    // --- device facts and identity (set at start; tests may set them) ---
    std::string appKey;
    std::string di;
    std::string dt;
    float dos = 0;
    static float versionNumber(const std::string& systemVersion);

    // The engine's banner levels start at 1.
    unsigned k320x48CurrentLevel = 1;
    unsigned k300x250CurrentLevel = 1;
    unsigned k728x90CurrentLevel = 1;

private:
    bool writeToFile(const std::string& path, const std::string& address);
    void noteCachedInPlaylists(const std::string& address);
    void endCachingThread();
    // One pass over the playlist's creatives; false when the engine is exiting.
    bool cachingPass();

    std::string tmpPath_;           // main thread, at start
    std::string nt_ = "unknown";    // fetch thread: the network type text of the last request
    double playListInterval_ = 0;   // reference-date seconds of the last request
    bool startPreApps_ = false;
    std::unique_ptr<AdMetrics> adMetrics_;
    std::optional<platform::Value> currentVIRAd_;     // main thread
    std::optional<platform::Value> currentBannerAd_;  // main thread

    std::mutex cpLock_;                           // the stored playlists
    // Guards loaded_; also signalled when the caching thread ends.
    mutable platform::Condition loadCondition_;
    bool loaded_ = false;
    std::atomic<bool> cachingThreadRunning_{false};
    std::atomic<bool> cachingRequested_{false};
    std::atomic<unsigned> cachingPasses_{0};
    std::atomic<bool> exitStatusOfSDK_{false};
};

}  // namespace vireo
