#pragma once
// Downloads one ad package (a zip archive) into a temporary file of its own,
// expands it into the ad cache folder (one folder per ad id), records the ad
// in the ad cache database, posts kNewAdDidDownloadNotification with the
// stored MMCachedAd as object, and reports to the ad server
// (MMAdServerLink::loaderFinished, with the pass it serves) so that its
// download chain goes on. The download itself is LuminaPackageLoader's,
// shared with the close-button loader.
//
// The base loader is asynchronous: its connection's callbacks come on the
// main run loop and the connection keeps the loader alive until it ends, so
// the ad server may drop its reference at once. MMCachedAdLoaderPersistent
// and MMCachedAdLoaderNonPersistent download on the calling thread and do not
// report to the ad server; asked on the main thread they download and expand
// on a worker and record back on the main loop (LuminaPackageLoader).
//
// A package is recorded only when the expansion left a folder named by the ad
// id. The expansion is all or nothing (LuminaZip.h): a package cut short, a
// refused entry or an error page leaves the cache as it was, keeping the last
// whole package of that ad or none. An ad id that is not a single safe folder
// name (LuminaCachePath.h) is never expanded or recorded.
//
// The asynchronous loader expands its package on a worker and records it
// back on the main loop; a download larger than kMaxPackageDownloadBytes
// (announced or received) is cut off and fails.
//
// Failures are logged and tracked as "MMADAdFetchFail"; nothing throws.
// Main thread only (the synchronous variants: one thread per loader; the
// store they record into allows one thread at a time).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "ads/lumina/LuminaPackageLoader.h"

namespace lumina {

class MMCachedAd;

inline constexpr const char* kNewAdDidDownloadNotification = "MMNewAdDidDownloadNotification";
inline constexpr const char* kAdFetchFailEvent = "MMADAdFetchFail";

class MMCachedAdLoader : public LuminaPackageLoader {
public:
    // A loader with both flags off, observing the application's will-terminate notification.
    static std::shared_ptr<MMCachedAdLoader> create();
    ~MMCachedAdLoader() override;

    // Whether the ad is cached at that version is the store thread's
    // question: asked on the main thread, the answer is applied on the main
    // loop (the control taken by the cached ad in the same job, the server
    // told, or the download started), and the call answers true once the
    // loader has claimed the ad. Asked on another thread, it waits: true
    // when a download was started or the control was applied to the cached
    // ad. False when nothing was done (also when another loader is working
    // on that ad: see isLoadingAd).
    virtual bool downloadAd(const std::string& adID, std::int32_t version,
                            std::optional<platform::Dictionary> controlPlist, const std::string& url);
    virtual void startAdLoadFromURL(const std::string& url);
    // False when another loader is working on that ad, or (asked off the
    // main thread) the database holds the ad with that last-modified date.
    // On the main thread the store's answer is applied on the main loop: the
    // claim is let go when the ad is held, else the download starts.
    bool loadAd(const std::string& adID, std::optional<platform::Date> lastModDate, const std::string& url);
    void loadAdFromDictionary(const platform::Dictionary& dictionary);

    // One loader per ad at a time, in the whole process: a loader claims its
    // ad before it downloads and lets go when its load has ended, so two
    // loaders never expand into one ad's folder together.
    static bool isLoadingAd(const std::string& adID);
    // Runs `then` on the main loop once no loader works on `adID` (on a later
    // turn, never from inside this call).
    static void whenAdIsFree(const std::string& adID, std::function<void()> then);
    // Forgets every claim and who waits (a fresh start: LuminaAdServer::resetShared).
    static void forgetClaims();

    // The download pass this loader serves (0: none); its report carries it.
    void setPass(std::uint64_t pass) { pass_ = pass; }
    std::uint64_t pass() const { return pass_; }

    // True when the package expanded whole and the ad's folder exists.
    bool processDownloadedAdBundle();
    // The expander's result (LuminaZip.h); an unsafe id expands nothing.
    // Sealed: only the ad's own folder may come out of the package.
    int expandDownloadedAdBundle();
    // The same into `cacheFolder`, from any thread.
    int expandDownloadedAdBundle(const std::string& cacheFolder) const;
    // Records an expanded package (`expanded` the expander's result): true
    // when it expanded whole and the ad's folder exists.
    bool recordDownloadedAdBundle(int expanded);
    std::shared_ptr<MMCachedAd> updateDatabaseWithDownloadedAd();
    void updataDatabaseWithControlPlist();
    void updateDatabaseWithInfoPlistFile();

    const std::string& adID() const { return adID_; }
    std::int32_t adVersion() const { return adVersion_; }
    const std::optional<platform::Dictionary>& adControlPlist() const { return adControlPlist_; }

protected:
    MMCachedAdLoader() = default;
    // On the store thread: whether the ad is cached at its version, and if
    // so the control applied to it unless `overrideDisabled`.
    bool checkCachedVersion(bool overrideDisabled);
    // On the loader's thread: the outcome of that check.
    void applyCachedVersion(bool cached, const std::string& url);
    void logDownloadStart() const;
    // Claims the ad for this loader; false (logged) when another loader has it.
    bool claimAd(const std::string& adID);
    void releaseAd();

    std::string packageDescription() const override { return "ad " + adID_; }
    const char* failEvent() const override { return kAdFetchFailEvent; }
    std::function<int(const std::string& file)> packageExpander() const override;
    bool recordPackage(int expanded) override { return recordDownloadedAdBundle(expanded); }
    // On the main loop the record is one job of the store thread, and the
    // news of the ad comes back to the main loop with its answer.
    void recordPackageThen(int expanded, std::function<void(bool stored)> then) override;
    // The record's store part, on the store thread: the stored ad, or nothing.
    std::shared_ptr<MMCachedAd> storeDownloadedAdBundle(int expanded);
    void loadEnded(LoadEnd end, bool stored) override;

    std::string adID_;
    std::int32_t adVersion_ = 0;
    std::optional<platform::Dictionary> adControlPlist_;
    std::uint64_t pass_ = 0;
    std::optional<std::string> claimed_;
    std::uint64_t claimToken_ = 0;
};

// Synchronous; keeps the base class's check of the database.
class MMCachedAdLoaderPersistent : public MMCachedAdLoader {
public:
    static std::shared_ptr<MMCachedAdLoaderPersistent> create();
    void startAdLoadFromURL(const std::string& url) override;

protected:
    MMCachedAdLoaderPersistent() = default;
    // Lets the ad go; a synchronous loader reports nothing to the ad server.
    void loadEnded(LoadEnd end, bool stored) override;
};

// Synchronous; downloads at once, without asking the database, then applies the control.
class MMCachedAdLoaderNonPersistent : public MMCachedAdLoader {
public:
    static std::shared_ptr<MMCachedAdLoaderNonPersistent> create();
    bool downloadAd(const std::string& adID, std::int32_t version, std::optional<platform::Dictionary> controlPlist,
                    const std::string& url) override;
    void startAdLoadFromURL(const std::string& url) override;

protected:
    MMCachedAdLoaderNonPersistent() = default;
    void loadEnded(LoadEnd end, bool stored) override;
};

}  // namespace lumina
