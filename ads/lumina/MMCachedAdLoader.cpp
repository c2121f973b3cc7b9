#include "ads/lumina/MMCachedAdLoader.h"

#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaDownloadFile.h"
#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLError.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

MMCachedAdLoader::MMCachedAdLoader() {
    // Removed in the destructor, which runs before `this` could dangle.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::ui::kApplicationWillTerminateNotification, nullptr,
        [this](const platform::Notification&) { appWillTerminate(); });
}

MMCachedAdLoader::~MMCachedAdLoader() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<MMCachedAdLoader> MMCachedAdLoader::create() {
    return std::shared_ptr<MMCachedAdLoader>(new MMCachedAdLoader());
}

std::shared_ptr<MMCachedAdLoaderPersistent> MMCachedAdLoaderPersistent::create() {
    return std::shared_ptr<MMCachedAdLoaderPersistent>(new MMCachedAdLoaderPersistent());
}

std::shared_ptr<MMCachedAdLoaderNonPersistent> MMCachedAdLoaderNonPersistent::create() {
    return std::shared_ptr<MMCachedAdLoaderNonPersistent>(new MMCachedAdLoaderNonPersistent());
}

void MMCachedAdLoader::logDownloadStart() const {
    Tracker().logInternal("downloading version %d of ad %s from ad server", adVersion_, adID_.c_str());
    Tracker().logInternal("ad control for downloaded ad: %s",
                          adControlPlist_ ? platform::Value(*adControlPlist_).description().c_str() : "(null)");
}

bool MMCachedAdLoader::downloadAd(const std::string& adID, std::int32_t version,
                                  std::optional<platform::Dictionary> controlPlist, const std::string& url) {
    adID_ = adID;
    adVersion_ = version;
    adControlPlist_ = std::move(controlPlist);
    logDownloadStart();
    const bool cached = MMCachedAdDatabase::sharedInstance().haveAdWithIDAndVersion(adID, version);
    auto& server = MMAdServerLink::current();
    const bool overrideDisabled = server.isMediaOverrideDisabled();
    if (cached) {
        if (!overrideDisabled) updataDatabaseWithControlPlist();
        server.downloadNextAd(adID, true, false);
        return !overrideDisabled;
    }
    startAdLoadFromURL(url);
    return true;
}

platform::net::URLRequest MMCachedAdLoader::requestForURL(const std::string& url) {
    return platform::net::URLRequest(url);
}

bool MMCachedAdLoader::openDownloadFile(const std::string& url) {
    file_ = LuminaDownloadFile::create(url);
    if (!file_) {
        Tracker().logInternal("can't create a download file for %s", url.c_str());
        filePath_.clear();
        return false;
    }
    filePath_ = file_->path();
    return true;
}

void MMCachedAdLoader::discardDownloadFile() {
    if (file_) file_->remove();
    file_.reset();
    filePath_.clear();
}

void MMCachedAdLoader::startAdLoadFromURL(const std::string& url) {
    auto connection = platform::net::URLConnection::connectionWithRequest(requestForURL(url), shared_from_this(),
                                                                         false);
    if (!connection || !openDownloadFile(url)) {
        if (connection) connection->cancel();
        Tracker().logInternal("can't create a connection for %s", url.c_str());
        Tracker().logDebug("Ad Server connection could not be established");
        Tracker().trackEvent(kAdFetchFailEvent);
        return;
    }
    loading_ = true;
    connection->start();
}

void MMCachedAdLoader::didReceiveResponse(platform::net::URLConnection& connection,
                                          const platform::net::URLResponse& response) {
    if (file_) file_->truncate();
    if (response.expectedContentLength() > 0 &&
        static_cast<std::uint64_t>(response.expectedContentLength()) > kMaxPackageDownloadBytes) {
        refuseOversizedDownload(connection);
    }
}

void MMCachedAdLoader::didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) {
    if (!file_) return;
    file_->append(data);
    if (file_->length() > kMaxPackageDownloadBytes) refuseOversizedDownload(connection);
}

void MMCachedAdLoader::refuseOversizedDownload(platform::net::URLConnection& connection) {
    // The connection lets go of its delegate when cancelled.
    const auto self = shared_from_this();
    connection.cancel();
    Tracker().logInternal("the package of ad %s is larger than %llu bytes - refused", adID_.c_str(),
                          static_cast<unsigned long long>(kMaxPackageDownloadBytes));
    downloadFailed();
}

void MMCachedAdLoader::didFinishLoading(platform::net::URLConnection&) {
    if (file_) file_->close();
    // Expanding a package is file work of up to tens of megabytes: it runs on
    // a worker, and the result is recorded back on the main loop. The loader
    // (and with it the received file) lives until then.
    const auto self = shared_from_this();
    const std::string folder = MMAdServerLink::current().cachedAdsFolderPath();
    platform::Thread::detachNew("lumina-package", [self, folder](platform::Thread&) {
        const int expanded = self->expandDownloadedAdBundle(folder);
        platform::RunLoop::main().post([self, expanded] { self->finishDownload(expanded); });
    });
}

void MMCachedAdLoader::finishDownload(int expanded) {
    const bool processed = recordDownloadedAdBundle(expanded);
    discardDownloadFile();
    loading_ = false;
    MMAdServerLink::current().downloadNextAd(processed ? std::optional<std::string>(adID_) : std::nullopt, true,
                                             true);
}

void MMCachedAdLoader::didFailWithError(platform::net::URLConnection&, const platform::Error& error) {
    const platform::Value* failing = error.userInfo.find(platform::net::kURLErrorFailingURLStringKey);
    Tracker().logInternal("Ad Server connection failed: %s %s", error.localizedDescription().c_str(),
                          failing ? failing->asString().c_str() : "(null)");
    downloadFailed();
}

void MMCachedAdLoader::downloadFailed() {
    discardDownloadFile();
    // The download is over: a later termination has nothing more to report.
    loading_ = false;
    Tracker().logDebug("could not fetch ad %s from server", adID_.c_str());
    Tracker().trackEvent(kAdFetchFailEvent);
    MMAdServerLink::current().downloadNextAd(std::nullopt, true, true);
}

int MMCachedAdLoader::expandDownloadedAdBundle() {
    return expandDownloadedAdBundle(MMAdServerLink::current().cachedAdsFolderPath());
}

int MMCachedAdLoader::expandDownloadedAdBundle(const std::string& cacheFolder) const {
    if (!IsSafePathComponent(adID_) || filePath_.empty()) return kUnzipBadCommand;
    // Sealed: the package brings the ad's own folder and nothing else, so it
    // can replace neither the store beside it nor another ad.
    const int result = ExpandZipFileAtPath(filePath_, cacheFolder, {adID_});
    if (result != kUnzipOK) Tracker().logInternal("the package of ad %s was not expanded (%d)", adID_.c_str(), result);
    return result;
}

bool MMCachedAdLoader::processDownloadedAdBundle() {
    if (!CacheItemPath(MMAdServerLink::current().cachedAdsFolderPath(), adID_)) {
        return recordDownloadedAdBundle(kUnzipBadCommand);
    }
    return recordDownloadedAdBundle(expandDownloadedAdBundle());
}

bool MMCachedAdLoader::recordDownloadedAdBundle(int expanded) {
    const auto folder = CacheItemPath(MMAdServerLink::current().cachedAdsFolderPath(), adID_);
    if (!folder) {
        Tracker().logInternal("downloaded ad has no usable id: \"%s\"", adID_.c_str());
        return false;
    }
    // A package not expanded whole is not recorded: whatever stands in the
    // folder is the last whole package, of the version recorded with it.
    if (expanded != kUnzipOK) return false;
    if (!platform::FileManager::defaultManager().isDirectory(*folder)) {
        Tracker().logDebug("folder for downloaded ad not found after unzipping: %s", adID_.c_str());
        return false;
    }
    const auto ad = updateDatabaseWithDownloadedAd();
    updataDatabaseWithControlPlist();
    platform::NotificationCenter::defaultCenter().post(kNewAdDidDownloadNotification, ad.get());
    return true;
}

std::shared_ptr<MMCachedAd> MMCachedAdLoader::updateDatabaseWithDownloadedAd() {
    auto& db = MMCachedAdDatabase::sharedInstance();
    // The stored row even when its impressions are used up: a new package
    // changes the ad's files and version, not its counts and limits.
    auto ad = db.storedAdWithID(adID_);
    if (ad) {
        ad->lastModDate = platform::Date::now();
        Tracker().logDebugOrInternal("downloaded ad update: %s", adID_.c_str());
    } else {
        ad = std::make_shared<MMCachedAd>();
        ad->adID = adID_;
        ad->fetchDate = platform::Date::now();
        Tracker().logDebugOrInternal("downloaded new ad: %s", adID_.c_str());
    }
    ad->adVersion = adVersion_;
    if (!db.updateOrInsertCachedAd(*ad)) Tracker().logInternal("downloaded ad %s was not stored", adID_.c_str());
    return ad;
}

void MMCachedAdLoader::updataDatabaseWithControlPlist() {
    if (!adControlPlist_) return;
    platform::Dictionary dictionary;
    dictionary["resourceDict"] = platform::Value(*adControlPlist_);
    if (!MMCachedAdDatabase::sharedInstance().updateOrInsertCachedAdFromDictionary(dictionary)) {
        Tracker().logInternal("ad control of %s was not stored", adID_.c_str());
    }
}

void MMCachedAdLoader::updateDatabaseWithInfoPlistFile() {
    const auto folder = CacheItemPath(MMAdServerLink::current().cachedAdsFolderPath(), adID_);
    if (!folder) return;
    const auto info = platform::PropertyList::readFile(platform::Paths::join(*folder, "Info.plist"));
    if (!info || !info->isDictionary()) return;
    platform::Dictionary dictionary;
    dictionary["resourceDict"] = *info;
    dictionary["className"] = platform::Value("MMHTMLAdViewController");
    (void)MMCachedAdDatabase::sharedInstance().updateOrInsertCachedAdFromDictionary(dictionary);
}

bool MMCachedAdLoader::loadAd(const std::string& adID, std::optional<platform::Date> lastModDate,
                              const std::string& url) {
    Tracker().logInternal("starting cache load for ad: %s", adID.c_str());
    if (MMCachedAdDatabase::sharedInstance().haveAdWithIDAndLastModDate(adID, lastModDate)) return false;
    adID_ = adID;
    startAdLoadFromURL(url);
    return true;
}

void MMCachedAdLoader::loadAdFromDictionary(const platform::Dictionary& dictionary) {
    const platform::Value value(dictionary);
    const std::string adID = value["adID"].asString();
    Tracker().logInternal("fetched data for ad: %s", adID.c_str());
    auto ad = MMCachedAd::initWithDictionary(dictionary);
    if (!ad->avcClassName) {
        ad->avcClassName = MMAdServerLink::current().defaultAvcClassNameForAdType(value["adType"].asInt());
    }
    if (!MMCachedAdDatabase::sharedInstance().updateOrInsertCachedAd(*ad)) {
        Tracker().logInternal("ad %s was not stored", adID.c_str());
    }
    Tracker().logInternal("saved data for ad: %s", adID.c_str());
}

void MMCachedAdLoader::appWillTerminate() { setStopped(true); }

void MMCachedAdLoader::setStopped(bool stopped) {
    if (stopped && !stopped_ && loading_) Tracker().trackEvent(kAdFetchFailEvent);
    stopped_ = stopped;
}

void MMCachedAdLoader::loadSynchronously(const std::string& url) {
    loading_ = true;
    if (openDownloadFile(url)) {
        file_->truncate();
        platform::net::URLResponse response;
        platform::Error error;
        // Whatever comes back is written: an error page or nothing fails the expansion.
        const auto body = platform::net::URLConnection::sendSynchronousRequest(requestForURL(url), &response, &error);
        if (body) file_->append(*body);
        file_->close();
        processDownloadedAdBundle();
    }
    discardDownloadFile();
    loading_ = false;
}

void MMCachedAdLoaderPersistent::startAdLoadFromURL(const std::string& url) { loadSynchronously(url); }

bool MMCachedAdLoaderNonPersistent::downloadAd(const std::string& adID, std::int32_t version,
                                               std::optional<platform::Dictionary> controlPlist,
                                               const std::string& url) {
    adID_ = adID;
    adVersion_ = version;
    adControlPlist_ = std::move(controlPlist);
    logDownloadStart();
    startAdLoadFromURL(url);
    updataDatabaseWithControlPlist();
    return true;
}

void MMCachedAdLoaderNonPersistent::startAdLoadFromURL(const std::string& url) { loadSynchronously(url); }

}  // namespace lumina
