#pragma once
// The ad cache's store, "MMAdCache.sql" in Library/Lumina/MMAdCache (the
// folder that also holds one folder per cached ad): the downloaded ads and
// the counters that ad selection needs (impressions per run, cap
// impressions with their times, the application-wide cap, the slot and ad of
// each web view), with the housekeeping of the folder. One shared instance
// per process, opened on first use.
//
// Every value is bound to its statement, never spliced into SQL text, so an
// ad id or keyword holding a quote is stored as it is. The schema texts run
// whole (the ads table's text also creates its indexes), and files written
// by older versions gain their missing columns on open. Arrays and
// dictionaries are stored as old-style property-list text; absent dates as
// NULL (rows of older versions that hold 0 read as absent too), so an ad
// without an end date never expires.
//
// Names from servers become cache folder items only when they are single
// safe path components (LuminaCachePath.h): an empty or ".." ad id removes
// nothing.
//
// Every statement failure is logged with SQLite's message and answered as
// false, nothing, 0 or an empty result; a statement counts as done only when
// SQLite says so. Nothing throws.
//
// The connection lives on the store thread (LuminaStoreThread.h): it is
// opened, used and closed there only. A call made on another thread is
// handed over and waited for; the main loop hands its work over instead and
// applies the answers. Another process may share the store: it keeps a
// write-ahead log, so readings and commits do not hold each other, and a
// writer waits (fairly, up to the busy time-out) for the other's lock.
//
// The tracking library hands the tracking server's ad instructions to
// updateAdInfo through the hook registered by registerWithTracking().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ads/lumina/MMAdImpressionCap.h"
#include "ads/lumina/MMAppImpressionCap.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMSlotData.h"
#include "platform/ui/Geometry.h"
#include "tracking/MMSQLite3DB.h"

namespace lumina {

inline constexpr const char* kDefaultCloseButtonLibID = "PageCurlCornerCloseAd1";

class MMCachedAdDatabase : public tracking::MMSQLite3DB {
public:
    using Ads = std::vector<std::shared_ptr<MMCachedAd>>;

    static MMCachedAdDatabase& sharedInstance();
    // Closes the shared store; the next sharedInstance() opens it again (tests, restarts).
    static void resetShared();
    static bool databaseExists();

    // While the returned token lives, the tracking library's ad instructions
    // reach updateAdInfo of the shared store.
    class TrackingRegistration {
    public:
        TrackingRegistration();
        ~TrackingRegistration();
        TrackingRegistration(const TrackingRegistration&) = delete;
        TrackingRegistration& operator=(const TrackingRegistration&) = delete;
    };
    [[nodiscard]] static std::unique_ptr<TrackingRegistration> registerWithTracking();

    [[nodiscard]] bool createTables();
    // Runs `work`'s statements as one transaction: one commit (one wait for
    // the disk) for many statements. Each statement still fails alone, as
    // outside; when the transaction cannot begin, `work` runs without it.
    void inOneTransaction(const std::function<void()>& work);

    // --- ads ---
    [[nodiscard]] bool insertCachedAd(MMCachedAd& ad);
    [[nodiscard]] bool updateCachedAd(MMCachedAd& ad);
    [[nodiscard]] bool updateOrInsertCachedAd(MMCachedAd& ad);
    // The ad of "resourceDict", with "className" as its controller class when given.
    [[nodiscard]] bool updateOrInsertCachedAdFromDictionary(const platform::Dictionary& dictionary);
    [[nodiscard]] bool updateUserAgent(MMCachedAd& ad) { return updateCachedAd(ad); }
    // Only ads below their impression limit are found.
    std::shared_ptr<MMCachedAd> adWithID(std::string_view adID);
    // The stored row, whatever its counts (a new package of an ad keeps them).
    std::shared_ptr<MMCachedAd> storedAdWithID(std::string_view adID);
    bool haveAdWithID(std::string_view adID);
    bool haveAdWithIDAndVersion(std::string_view adID, std::int32_t version);
    // Within 30 s either side (both ends open); any date when none is given.
    bool haveAdWithIDAndLastModDate(std::string_view adID, std::optional<platform::Date> lastModDate);
    std::optional<Ads> retrieveAllAds();
    // Each stored ad's id, version and fetch time, in the table's order:
    // what a configuration request names, without reading whole ads.
    struct CacheListEntry {
        std::optional<std::string> adID;
        std::int32_t adVersion = 0;
        double fetchSeconds = 0;
    };
    std::optional<std::vector<CacheListEntry>> retrieveCacheList();
    std::optional<Ads> retrieveAdsForSlotSize(platform::ui::Size size);
    // Types 5 and 6 with `recursive` also give the other of the two, then type 7.
    std::optional<Ads> retrieveAdsForSlotType(std::int32_t slotType, bool recursive);
    Ads retrieveAdsMatchingQueryDictionary(const platform::Dictionary& query);

    // --- counters ---
    // Every change of a counter is a step made under the store's lock on
    // what it holds now, never a count written from a copy.
    // One more impression of the ad (countImpressionForAdWithID); the copy's
    // own count is not written.
    [[nodiscard]] bool saveImpressionDataForAd(const MMCachedAd& ad);
    [[nodiscard]] bool saveCapImpressionDataForAd(const MMCachedAd& ad);
    // Shown at `at` (seconds since 1970).
    [[nodiscard]] bool saveCapImpressionDataForAd(const MMCachedAd& ad, double at);
    // One more impression of the ad and of its run, counted on from what the
    // store holds (other processes' included), in one transaction.
    [[nodiscard]] bool countImpressionForAdWithID(std::string_view adID);
    [[nodiscard]] bool saveSelectionDateForAd(const MMCachedAd& ad);
    // True when a row existed and was raised; false after creating it with 1, and on failure.
    bool incrementRunImpressionsForAdWithID(std::string_view adID);
    std::int64_t runImpressionsForAdID(std::string_view adID);
    std::optional<std::vector<std::pair<std::string, std::int64_t>>> runImpressionData();
    [[nodiscard]] bool clearRunImpressions();
    std::optional<std::vector<MMAdImpressionCap>> retreiveAdCapImpressions();
    std::optional<MMAppImpressionCap> getAppImpressionCapData();
    [[nodiscard]] bool updateAppImpressionData(std::int32_t max, std::int32_t time, std::int32_t timeType,
                                               std::int32_t internalEventUploadInterval);
    // True when the web view's row existed and was brought up to date; false
    // after creating it, and on failure.
    bool incrementWebViewLocatingForAdSlotID(std::string_view slotName, std::string_view adID, std::int32_t slotType,
                                             platform::ui::Size slotSize, const std::vector<std::string>& blockList,
                                             const std::vector<std::string>& slotTargetKeywords,
                                             std::string_view currentWebView);
    std::optional<MMSlotData> slotWithWebView(std::string_view currentWebView);
    // Forgets every web view's slot (the web views of the last run are gone).
    [[nodiscard]] bool clearWebViewLocating();
    std::optional<std::string> retrieveCurrentAdForSlotName(std::string_view slotName);
    [[nodiscard]] bool clearRunForecasting();

    // --- ads and folders ---
    // Every stored ad's id, whatever its counts.
    std::optional<std::vector<std::string>> retrieveAllAdIDs();
    std::optional<std::vector<std::string>> retrieveExpiredAds();
    // The ad's folder leaves the cache folder at once (moved aside) and is
    // removed on a worker (LuminaCacheFolder.h).
    [[nodiscard]] bool deleteCachedAdWithID(std::string_view adID);
    [[nodiscard]] bool deleteCapImpressionsforAdWithID(std::string_view adID);
    void deleteExpiredAds();
    [[nodiscard]] bool deleteAllAds();
    // The folder's housekeeping, as LuminaCacheFolder.h says: the folder is
    // read on a worker, its names judged by the store on its thread, and
    // `done` hears on the main loop once the items judged are removed (or
    // the store was closed meanwhile and nothing was judged). Answers at
    // once. emptyCacheFolder removes every item but the store's files (and
    // a running expansion's staging folder); cleanUpCacheFolder every item
    // but those, the folders of stored ads, of ads a loader of this process
    // is working on, and items changed lately (another process's work).
    static void emptyCacheFolder(std::function<void()> done = {});
    static void cleanUpCacheFolder(std::function<void()> done = {});
    void fixCloseButtonValues();
    void fixCloseButtonNameValues();
    // The tracking server's ad instructions: property-list texts of
    // dictionaries naming an "adID"; anything else is skipped.
    void updateAdInfo(const std::vector<std::string>& instructions);

    static std::string cacheFolder();

private:
    MMCachedAdDatabase();
    void upgradeColumns();
    bool writeAd(MMCachedAd& ad, bool insert);
};

}  // namespace lumina
