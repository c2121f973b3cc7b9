// The ad server's maintenance operations (no caller in the application):
// clearing and listing the caches, expanding the ads shipped inside the
// application, loading ads described by dictionaries, and the two servers
// that download synchronously.

#include <algorithm>
#include <exception>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdServerState.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaCachedCloseButtonLoader.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaTracker.h"
#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"

namespace lumina {

namespace {

constexpr std::string_view kZipExtension = ".zip";

std::set<std::string> FolderPaths(const std::string& folder) {
    platform::AssertOffMainThread("a cache folder scan");
    std::set<std::string> paths;
    auto& files = platform::FileManager::defaultManager();
    const auto names = files.contentsOfDirectory(folder);
    if (!names) return paths;
    for (const auto& name : *names) {
        // Only items: not the expander's hidden staging folders, whose
        // expansion may be under way.
        if (!IsSafePathComponent(name)) continue;
        const std::string path = platform::Paths::join(folder, name);
        if (files.isDirectory(path)) paths.insert(path);
    }
    return paths;
}

// An ad's description at `url` (a file URL, or fetched within the platform's
// bounds): off the main thread.
std::optional<platform::Dictionary> ReadAdDescription(const std::string& url,
                                                      platform::net::SynchronousCancel* cancel) {
    const auto parsed = platform::net::URL::fromString(url);
    if (!parsed) return std::nullopt;
    std::optional<platform::Value> read;
    if (parsed->isFileURL()) {
        read = platform::PropertyList::readFile(parsed->path());
    } else {
        platform::net::URLResponse response;
        platform::Error error;
        const auto body = platform::net::URLConnection::sendSynchronousRequest(platform::net::URLRequest(*parsed),
                                                                              &response, &error, cancel);
        if (body && response.statusCode() >= 200 && response.statusCode() <= 299) {
            read = platform::PropertyList::read(*body);
        }
    }
    if (!read || !read->dictionary()) return std::nullopt;
    return *read->dictionary();
}

std::string StringFor(const platform::Dictionary& dictionary, const char* key) {
    const auto it = dictionary.find(key);
    return it != dictionary.end() && it->second.string() ? *it->second.string() : std::string();
}

}  // namespace

void LuminaAdServer::deleteAllAdArtifacts(std::function<void()> done) {
    // Each folder is judged before its store is emptied, as always; the
    // reads and removals run on workers, so the steps follow each other on
    // the main loop. The stores are the process's, not the server's: the
    // steps go on when the server is let go meanwhile.
    // Each store is emptied by its own thread's job; the main loop waits
    // for neither.
    MMCachedAdDatabase::cleanUpCacheFolder([done = std::move(done)]() mutable {
        LuminaStoreThread::performThen<bool>([] { return adDB().deleteAllAds(); },
                                             [done = std::move(done)](bool) mutable {
            LuminaCachedCloseButtonDatabase::cleanUpCacheFolder([done = std::move(done)]() mutable {
                LuminaStoreThread::performThen<bool>(
                    [] {
                        closebuttonDB().deleteAllCloseButtons();
                        return true;
                    },
                    [done = std::move(done)](bool) {
                        if (done) done();
                    });
            });
        });
    });
}

void LuminaAdServer::resetForImmediateAdDownload() {
    auto& state = ServerState::get();
    state.onceOnlyTasksCompleted = false;
    state.adsOnDevice = false;
    slotZeroRequestFailed_ = false;
    platform::UserDefaults::standard().removeObjectForKey(kLastCacheLoadDateKey);
    platform::UserDefaults::standard().synchronize();
}

std::set<std::string> LuminaAdServer::cachedAdPaths() const {
    return FolderPaths(MMAdServerLink::current().cachedAdsFolderPath());
}

std::set<std::string> LuminaAdServer::cachedCloseButtonPaths() const {
    return FolderPaths(MMAdServerLink::current().cachedCloseButtonsFolderPath());
}

bool LuminaAdServer::checkDirPath(const std::string& path) {
    auto& files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    if (files.fileExists(path, &isDirectory)) return isDirectory;
    return files.createDirectory(path, true);
}

int LuminaAdServer::expandOnboardAds() {
    platform::AssertOffMainThread("the onboard ads' expansion");
    const std::string bundle = platform::Bundle::main().resourcePath();
    const auto names = platform::FileManager::defaultManager().contentsOfDirectory(bundle);
    if (!names) return 0;
    std::set<std::string> cached;
    for (const auto& path : cachedAdPaths()) cached.insert(platform::Paths::lastComponent(path));
    int expanded = 0;
    for (const auto& file : *names) {
        if (file.size() <= kZipExtension.size() || !file.ends_with(kZipExtension)) continue;
        const std::string name = file.substr(0, file.size() - kZipExtension.size());
        if (cached.count(name)) continue;
        Tracker().logInternal("expanding onboard ad: %s", file.c_str());
        if (expandOnboardAdAtPath(platform::Paths::join(bundle, file))) ++expanded;
    }
    return expanded;
}

bool LuminaAdServer::expandOnboardAdAtPath(const std::string& archive) {
    const std::string file = platform::Paths::lastComponent(archive);
    const std::string name =
        file.ends_with(kZipExtension) ? file.substr(0, file.size() - kZipExtension.size()) : file;
    const std::string cache = MMAdServerLink::current().cachedAdsFolderPath();
    // The archive is named by its ad and may bring that ad's folder alone:
    // it can replace neither the store beside it nor another ad.
    const auto folder = CacheItemPath(cache, name);
    if (!folder || !checkDirPath(cache)) {
        Tracker().logInternal("onboard ad %s cannot be expanded into the cache", file.c_str());
        return false;
    }
    const int result = ExpandZipFileAtPath(archive, cache, {name});
    if (result != kUnzipOK) {
        Tracker().logInternal("onboard ad %s was not expanded (%d)", file.c_str(), result);
        return false;
    }
    return loadInfoForAdAtPath(*folder);
}

bool LuminaAdServer::loadInfoForAdAtPath(const std::string& folder) {
    const auto info = platform::PropertyList::readFile(platform::Paths::join(folder, "Info.plist"));
    if (!info || !info->isDictionary()) return false;
    platform::Dictionary resource = *info->dictionary();
    // The folder is named by its ad: an Info.plist that does not name the ad
    // still describes the ad of its folder.
    if (StringFor(resource, "adID").empty()) {
        resource["adID"] = platform::Value(platform::Paths::lastComponent(folder));
    }
    platform::Dictionary dictionary;
    dictionary["resourceDict"] = platform::Value(std::move(resource));
    dictionary["className"] = platform::Value("MMHTMLAdViewController");
    if (!adDB().updateOrInsertCachedAdFromDictionary(dictionary)) {
        Tracker().logInternal("the ad in %s was not stored", folder.c_str());
        return false;
    }
    return true;
}

int LuminaAdServer::loadAdsForSlotZeroArray(const platform::Array& ads) {
    Tracker().logInternal("starting ad loads for slot zero data");
    int started = 0;
    for (const auto& entry : ads) {
        const platform::Dictionary* dictionary = entry.dictionary();
        if (!dictionary) continue;
        const std::string adID = StringFor(*dictionary, "adID");
        const std::string url = StringFor(*dictionary, "bundleURL");
        if (adID.empty() || url.empty()) {
            Tracker().logInternal("slot zero entry without an ad id or a package URL skipped");
            continue;
        }
        std::optional<platform::Date> lastModDate;
        const auto date = dictionary->find("lastModDate");
        if (date != dictionary->end() && date->second.isNumber()) {
            lastModDate = platform::Date::fromTimeIntervalSince1970(date->second.asDouble());
        }
        auto loader = MMCachedAdLoader::create();
        watchLoader(loader);
        if (loader->loadAd(adID, lastModDate, url)) ++started;
    }
    return started;
}

void LuminaAdServer::setUpAdFromURL(const std::string& url, std::function<void(bool stored)> done) {
    // Reading the description waits on the network or the disk: a worker's
    // job (cancelled at exit, which ends its transfer), and the ad is stored
    // back on the main loop. Let go meanwhile, the server stores nothing.
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    auto cancel = std::make_shared<platform::net::SynchronousCancel>();
    platform::Thread::detachNew(
        "lumina-ad-description",
        [weak, url, done = std::move(done), cancel](platform::Thread&) mutable {
            auto read = ReadAdDescription(url, cancel.get());
            // Moved: `done` is let go on the main loop, not on this worker.
            platform::RunLoop::main().post([weak, url, read = std::move(read), done = std::move(done)]() mutable {
                auto server = weak.lock();
                if (!read) Tracker().logInternal("no ad description could be read from %s", url.c_str());
                if (!read || !server) {
                    if (done) done(false);
                    return;
                }
                // Stored by the store thread; the caller hears on the main
                // loop, where the server is let go too.
                LuminaStoreThread::performThen<bool>(
                    [server = std::move(server), read]() mutable {
                        const bool stored = server->setUpAdFromDictionary(*read);
                        platform::RunLoop::main().post([server = std::move(server)] {});
                        return stored;
                    },
                    [done = std::move(done)](bool stored) {
                        if (done) done(stored);
                    });
            });
        },
        [cancel] { cancel->cancel(); });
}

bool LuminaAdServer::setUpAdFromDictionary(const platform::Dictionary& dictionary) {
    const std::string adID = StringFor(dictionary, "adID");
    // An ad without an id could never be found again, nor its folder.
    if (adID.empty()) return false;
    if (adDB().haveAdWithID(adID)) return false;
    loadAdFromDictionary(dictionary);
    return true;
}

void LuminaAdServer::loadAdFromDictionary(const platform::Dictionary& dictionary) {
    auto ad = MMCachedAd::initWithDictionary(dictionary);
    // Without a class or a main file to go by, the ad's type decides.
    if (!dictionary.contains("avcClassName") && !dictionary.contains("mainFile")) {
        const platform::Value value(dictionary);
        ad->avcClassName = MMAdServerLink::current().defaultAvcClassNameForAdType(value["adType"].asInt());
    }
    if (!adDB().updateOrInsertCachedAd(*ad)) {
        Tracker().logInternal("ad %s was not stored", ad->adID.value_or("(null)").c_str());
    }
}

void LuminaAdServer::refreshAdViewController(LuminaAdViewController& controller) {
    if (const auto view = controller.adView()) (void)view->loadAd();
}

// --- the synchronous servers ---

std::shared_ptr<LuminaAdServer> LuminaAdServerPersistent::create() {
    return createShared([] { return new LuminaAdServerPersistent(); });
}

std::shared_ptr<MMCachedAdLoader> LuminaAdServerPersistent::mmCachedAdLoader() {
    return MMCachedAdLoaderPersistent::create();
}

std::shared_ptr<LuminaCachedCloseButtonLoader> LuminaAdServerPersistent::luminaCachedCloseButtonLoader() {
    return LuminaCachedCloseButtonLoaderSynchronous::create();
}

void LuminaAdServerPersistent::applyConfigurationAnswer(ConfigurationAnswer answer) {
    LuminaAdServer::applyConfigurationAnswer(std::move(answer));
    anyAdsOnDevice();
}

std::shared_ptr<LuminaAdServer> LuminaAdServerNonPersistent::create() {
    return createShared([] { return new LuminaAdServerNonPersistent(); });
}

std::shared_ptr<MMCachedAdLoader> LuminaAdServerNonPersistent::mmCachedAdLoader() {
    return MMCachedAdLoaderNonPersistent::create();
}

std::shared_ptr<LuminaCachedCloseButtonLoader> LuminaAdServerNonPersistent::luminaCachedCloseButtonLoader() {
    return luminaCachedCloseButton();
}

std::shared_ptr<LuminaCachedCloseButtonLoader> LuminaAdServerNonPersistent::luminaCachedCloseButton() {
    return LuminaCachedCloseButtonLoaderSynchronous::create();
}

void LuminaAdServerNonPersistent::applyConfigurationAnswer(ConfigurationAnswer answer) {
    LuminaAdServer::applyConfigurationAnswer(std::move(answer));
    anyAdsOnDevice();
}

}  // namespace lumina
