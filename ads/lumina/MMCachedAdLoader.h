#pragma once
// Downloads one ad package (a zip archive) into a temporary file of its own,
// expands it into the ad cache folder (one folder per ad id), records the ad
// in the ad cache database, posts kNewAdDidDownloadNotification with the
// stored MMCachedAd as object, and reports to the ad server
// (MMAdServerLink::downloadNextAd) so that its download chain goes on.
//
// The base loader is asynchronous: its connection's callbacks come on the
// main run loop and the connection keeps the loader alive until it ends, so
// the ad server may drop its reference at once. MMCachedAdLoaderPersistent
// and MMCachedAdLoaderNonPersistent download on the calling thread and do not
// report to the ad server.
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
// Main thread only (the synchronous variants: one thread per loader).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLConnection.h"

namespace lumina {

class LuminaDownloadFile;
class MMCachedAd;

inline constexpr const char* kNewAdDidDownloadNotification = "MMNewAdDidDownloadNotification";
inline constexpr const char* kAdFetchFailEvent = "MMADAdFetchFail";

class MMCachedAdLoader : public platform::net::URLConnectionDelegate,
                         public std::enable_shared_from_this<MMCachedAdLoader> {
public:
    // A loader with both flags off, observing the application's will-terminate notification.
    static std::shared_ptr<MMCachedAdLoader> create();
    ~MMCachedAdLoader() override;

    // True when a download was started or the control was applied to the
    // cached ad; false when nothing was done.
    virtual bool downloadAd(const std::string& adID, std::int32_t version,
                            std::optional<platform::Dictionary> controlPlist, const std::string& url);
    virtual void startAdLoadFromURL(const std::string& url);
    // False when the database holds the ad with that last-modified date.
    bool loadAd(const std::string& adID, std::optional<platform::Date> lastModDate, const std::string& url);
    void loadAdFromDictionary(const platform::Dictionary& dictionary);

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
    static platform::net::URLRequest requestForURL(const std::string& url);
    void appWillTerminate();

    const std::string& adID() const { return adID_; }
    std::int32_t adVersion() const { return adVersion_; }
    const std::optional<platform::Dictionary>& adControlPlist() const { return adControlPlist_; }
    // The temporary file while a download runs, else "".
    const std::string& filePath() const { return filePath_; }
    bool loading() const { return loading_; }
    bool stopped() const { return stopped_; }
    // Becoming stopped during a download tracks "MMADAdFetchFail" once.
    void setStopped(bool stopped);

    // --- connection callbacks ---
    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override;
    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override;

protected:
    MMCachedAdLoader();
    void logDownloadStart() const;
    // The synchronous download of both subclasses.
    void loadSynchronously(const std::string& url);
    // Opens the temporary file for `url`; false (logged) when it cannot be made.
    bool openDownloadFile(const std::string& url);
    void discardDownloadFile();
    void refuseOversizedDownload(platform::net::URLConnection& connection);
    void downloadFailed();
    void finishDownload(int expanded);

    std::string adID_;
    std::int32_t adVersion_ = 0;
    std::optional<platform::Dictionary> adControlPlist_;
    std::unique_ptr<LuminaDownloadFile> file_;
    std::string filePath_;
    bool loading_ = false;
    bool stopped_ = false;
};

// Synchronous; keeps the base class's check of the database.
class MMCachedAdLoaderPersistent : public MMCachedAdLoader {
public:
    static std::shared_ptr<MMCachedAdLoaderPersistent> create();
    void startAdLoadFromURL(const std::string& url) override;

protected:
    MMCachedAdLoaderPersistent() = default;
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
};

}  // namespace lumina
