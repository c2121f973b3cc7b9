#include "ads/lumina/LuminaCachedCloseButtonLoader.h"

#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaDownloadFile.h"
#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/URLError.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

LuminaCachedCloseButtonLoader::LuminaCachedCloseButtonLoader() {
    // Removed in the destructor, which runs before `this` could dangle.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::ui::kApplicationWillTerminateNotification, nullptr,
        [this](const platform::Notification&) { appWillTerminate(); });
}

LuminaCachedCloseButtonLoader::~LuminaCachedCloseButtonLoader() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<LuminaCachedCloseButtonLoader> LuminaCachedCloseButtonLoader::create() {
    return std::shared_ptr<LuminaCachedCloseButtonLoader>(new LuminaCachedCloseButtonLoader());
}

std::shared_ptr<LuminaCachedCloseButtonLoaderSynchronous> LuminaCachedCloseButtonLoaderSynchronous::create() {
    return std::shared_ptr<LuminaCachedCloseButtonLoaderSynchronous>(new LuminaCachedCloseButtonLoaderSynchronous());
}

void LuminaCachedCloseButtonLoader::setStopped(bool stopped) {
    if (stopped && !stopped_ && loading_) Tracker().trackEvent(kCloseButtonFetchFailEvent);
    stopped_ = stopped;
}

bool LuminaCachedCloseButtonLoader::downloadCloseButton(const std::string& name, const std::string& url) {
    Tracker().logInternal("downloading close button %s from closebutton server", name.c_str());
    closebuttonName_ = name;
    startCloseButtonLoadFromURL(url);
    return true;
}

platform::net::URLRequest LuminaCachedCloseButtonLoader::requestForURL(const std::string& url) {
    return platform::net::URLRequest(url);
}

bool LuminaCachedCloseButtonLoader::openDownloadFile(const std::string& url) {
    file_ = LuminaDownloadFile::create(url);
    if (!file_) {
        Tracker().logInternal("can't create a download file for %s", url.c_str());
        filePath_.clear();
        return false;
    }
    filePath_ = file_->path();
    Tracker().logDebug("Dumping file here %s", filePath_.c_str());
    return true;
}

void LuminaCachedCloseButtonLoader::discardDownloadFile() {
    if (file_) file_->remove();
    file_.reset();
    filePath_.clear();
}

void LuminaCachedCloseButtonLoader::startCloseButtonLoadFromURL(const std::string& url) {
    auto connection = platform::net::URLConnection::connectionWithRequest(requestForURL(url), shared_from_this(),
                                                                         false);
    if (!connection || !openDownloadFile(url)) {
        if (connection) connection->cancel();
        Tracker().logInternal("can't create a connection for %s", url.c_str());
        Tracker().logDebug("Ad Server connection could not be established");
        Tracker().trackEvent(kCloseButtonFetchFailEvent);
        return;
    }
    loading_ = true;
    connection->start();
}

void LuminaCachedCloseButtonLoader::didReceiveResponse(platform::net::URLConnection& connection,
                                                       const platform::net::URLResponse& response) {
    if (file_) file_->truncate();
    if (response.expectedContentLength() > 0 &&
        static_cast<std::uint64_t>(response.expectedContentLength()) > kMaxPackageDownloadBytes) {
        refuseOversizedDownload(connection);
    }
}

void LuminaCachedCloseButtonLoader::didReceiveData(platform::net::URLConnection& connection,
                                                   const platform::Data& data) {
    if (!file_) return;
    file_->append(data);
    if (file_->length() > kMaxPackageDownloadBytes) refuseOversizedDownload(connection);
}

void LuminaCachedCloseButtonLoader::refuseOversizedDownload(platform::net::URLConnection& connection) {
    const auto self = shared_from_this();  // the connection lets go of its delegate when cancelled
    connection.cancel();
    discardDownloadFile();
    loading_ = false;
    Tracker().logInternal("the package of close button %s is larger than %llu bytes - refused",
                          closebuttonName_.c_str(), static_cast<unsigned long long>(kMaxPackageDownloadBytes));
    Tracker().trackEvent(kCloseButtonFetchFailEvent);
}

void LuminaCachedCloseButtonLoader::didFinishLoading(platform::net::URLConnection&) {
    if (file_) file_->close();
    processDownloadedCloseButtonBundle();
    discardDownloadFile();
    loading_ = false;
}

void LuminaCachedCloseButtonLoader::didFailWithError(platform::net::URLConnection&, const platform::Error& error) {
    discardDownloadFile();
    const platform::Value* failing = error.userInfo.find(platform::net::kURLErrorFailingURLStringKey);
    Tracker().logInternal("Ad Server connection failed: %s %s", error.localizedDescription().c_str(),
                          failing ? failing->asString().c_str() : "(null)");
    Tracker().logDebug("could not fetch close button %s from server", closebuttonName_.c_str());
    Tracker().trackEvent(kCloseButtonFetchFailEvent);
    // The download is over: a later termination has nothing more to report.
    loading_ = false;
}

int LuminaCachedCloseButtonLoader::expandDownloadedCloseButtonBundle() {
    if (!IsSafePathComponent(closebuttonName_) || filePath_.empty()) return kUnzipBadCommand;
    // Sealed: the button's folder and its descriptor, nothing else.
    const int result = ExpandZipFileAtPath(filePath_, MMAdServerLink::current().cachedCloseButtonsFolderPath(),
                                           {closebuttonName_, closebuttonName_ + ".plist"});
    if (result != kUnzipOK) {
        Tracker().logInternal("the package of close button %s was not expanded (%d)", closebuttonName_.c_str(),
                              result);
    }
    return result;
}

bool LuminaCachedCloseButtonLoader::processDownloadedCloseButtonBundle() {
    const auto folder = CacheItemPath(MMAdServerLink::current().cachedCloseButtonsFolderPath(), closebuttonName_);
    if (!folder) {
        Tracker().logInternal("close button has no usable name: \"%s\"", closebuttonName_.c_str());
        return false;
    }
    if (expandDownloadedCloseButtonBundle() != kUnzipOK) return false;
    if (!platform::FileManager::defaultManager().isDirectory(*folder)) {
        Tracker().logDebugOrInternal("folder for downloaded close button not found after unzipping: %s",
                                     folder->c_str());
        return false;
    }
    return updateDatabaseWithCloseButtonsPlistFile();
}

bool LuminaCachedCloseButtonLoader::updateDatabaseWithCloseButtonsPlistFile() {
    const auto descriptorPath =
        CacheItemPath(MMAdServerLink::current().cachedCloseButtonsFolderPath(), closebuttonName_ + ".plist");
    if (!descriptorPath || !platform::FileManager::defaultManager().fileExists(*descriptorPath)) return false;
    const auto descriptor = platform::PropertyList::readFile(*descriptorPath);
    if (!descriptor || !descriptor->dictionary()) return false;
    const auto button = LuminaCachedCloseButton::fromDescriptor(closebuttonName_, *descriptor->dictionary());
    return LuminaCachedCloseButtonDatabase::sharedInstance().insertCachedCloseButton(button);
}

void LuminaCachedCloseButtonLoaderSynchronous::startCloseButtonLoadFromURL(const std::string& url) {
    loading_ = true;
    if (openDownloadFile(url)) {
        file_->truncate();
        platform::net::URLResponse response;
        platform::Error error;
        const auto body = platform::net::URLConnection::sendSynchronousRequest(requestForURL(url), &response, &error);
        if (body) file_->append(*body);
        file_->close();
        processDownloadedCloseButtonBundle();
    }
    discardDownloadFile();
    loading_ = false;
}

}  // namespace lumina
