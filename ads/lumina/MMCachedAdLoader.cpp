/*
 * Fetches ad packages into the cache folder and the ad store, keeping two loaders of one process
 * off the same ad id. The base downloadAd claims the id, asks the store thread whether that
 * version is held, and then either finishes or starts the transfer. A package that expanded is
 * recorded in one store job and announced by a notification, and the end of the load lets go of
 * the claim. The table of claims is shared by loaders on all threads under its own mutex. On the
 * main thread the store's answers arrive as callbacks; elsewhere the calls wait for them.
 */
#include "ads/lumina/MMCachedAdLoader.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaDownloadFile.h"
#include "ads/lumina/LuminaZip.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLError.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

namespace {

// The ads loaders work on now, and who waits for each to be free.
struct Claims {
    // Guards every field below. It is not recursive, so no function may call another that locks it
    // while holding it.
    std::mutex mutex;
    // Each claim's owner, so that a claim forgotten (forgetClaims) and taken
    // again is not let go by its first owner.
    std::map<std::string, std::uint64_t> busy;
    // Raised before use, so the first claim gets 1 and a loader's initial token of 0 matches no
    // claim. forgetClaims leaves it alone, because a restarted count could give a new claim the
    // token of a forgotten one.
    std::uint64_t lastToken = 0;
    // A multimap, since several callers may wait for the same ad; those with equal ids stay in the
    // order they asked.
    std::multimap<std::string, std::function<void()>> waiting;
};

Claims& TheClaims() {
    static Claims* claims = new Claims();  // loaders on other threads may outlive static destruction
    return *claims;
}

// Sealed: the package brings the ad's own folder and nothing else, so it
// can replace neither the store beside it nor another ad. Any thread.
int ExpandAdPackage(const std::string& file, const std::string& cacheFolder, const std::string& adID) {
    // The id becomes a folder name and the only entry allowed out of the package, so it is checked
    // before the archive is touched. An empty file path gives the same result code as an unsafe
    // id.
    if (!IsSafePathComponent(adID) || file.empty()) return kUnzipBadCommand;
    const int result = ExpandZipFileAtPath(file, cacheFolder, {adID});
    if (result != kUnzipOK) Tracker().logInternal("the package of ad %s was not expanded (%d)", adID.c_str(), result);
    return result;
}

}  // namespace

// A loader dropped in the middle of its work must not leave its ad claimed, or that ad could not
// be loaded again until forgetClaims.
MMCachedAdLoader::~MMCachedAdLoader() { releaseAd(); }

// Also true when the asking loader itself holds the claim. The answer can be out of date once the
// lock is released, so a loader relies on claimAd, which tests and takes in one step.
bool MMCachedAdLoader::isLoadingAd(const std::string& adID) {
    auto& claims = TheClaims();
    std::lock_guard lock(claims.mutex);
    return claims.busy.count(adID) != 0;
}

// The test and the queuing happen under one lock; otherwise a release between them would find no
// waiter, and `then` would stay queued with nobody left to wake it.
void MMCachedAdLoader::whenAdIsFree(const std::string& adID, std::function<void()> then) {
    auto& claims = TheClaims();
    {
        std::lock_guard lock(claims.mutex);
        if (claims.busy.count(adID)) {
            claims.waiting.emplace(adID, std::move(then));
            return;
        }
    }
    // Posted even though the ad is free now, so callers see one behaviour in both cases. The ad is
    // not reserved: another loader may claim it before `then` runs.
    platform::RunLoop::main().post(std::move(then));
}

// Waiting callbacks are dropped without being run. Loaders that held claims still remember them,
// and their later releaseAd finds no entry or a foreign token and changes nothing.
void MMCachedAdLoader::forgetClaims() {
    auto& claims = TheClaims();
    std::lock_guard lock(claims.mutex);
    claims.busy.clear();
    claims.waiting.clear();
}

// A loader holds at most one claim. Asking again for its own ad succeeds at once; asking for
// another gives up the first one even when the new claim is then refused.
bool MMCachedAdLoader::claimAd(const std::string& adID) {
    if (claimed_ == adID) return true;
    // Must come before the lock below, because releaseAd takes the same mutex.
    releaseAd();
    auto& claims = TheClaims();
    std::lock_guard lock(claims.mutex);
    if (claims.busy.count(adID)) {
        Tracker().logInternal("ad %s is being loaded already - not loaded twice at once", adID.c_str());
        return false;
    }
    // The token tells two claims of one id apart. If loader A claims an ad with token 1,
    // forgetClaims runs and loader B claims it with 2, A's release sees 2 against its own 1 and
    // leaves B's claim standing.
    claimToken_ = ++claims.lastToken;
    claims.busy.emplace(adID, claimToken_);
    claimed_ = adID;
    return true;
}

// Does nothing without a claim, so the several paths that end a load may each call it, and the
// destructor again after them.
void MMCachedAdLoader::releaseAd() {
    if (!claimed_) return;
    std::vector<std::function<void()>> woken;
    {
        auto& claims = TheClaims();
        std::lock_guard lock(claims.mutex);
        const auto it = claims.busy.find(*claimed_);
        // The claim was forgotten, or belongs to a later owner whose waiters must not be woken
        // now. Only this loader's memory of it is cleared.
        if (it == claims.busy.end() || it->second != claimToken_) {
            claimed_.reset();
            return;
        }
        claims.busy.erase(it);
        // The waiters are moved out under the lock and posted after it is released, so the run
        // loop is never entered with the mutex held. All of them are woken, not just the first,
        // and each has to compete for the ad again.
        const auto [first, last] = claims.waiting.equal_range(*claimed_);
        for (auto it = first; it != last; ++it) woken.push_back(std::move(it->second));
        claims.waiting.erase(first, last);
    }
    claimed_.reset();
    for (auto& then : woken) platform::RunLoop::main().post(std::move(then));
}

std::shared_ptr<MMCachedAdLoader> MMCachedAdLoader::create() {
    // The constructor is protected, which rules out make_shared. The loader has to be owned by a
    // shared_ptr, because the asynchronous paths call shared_from_this.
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
                          adControlPlist_ ? platform::Value(*adControlPlist_).descriptionForLog().c_str() : "(null)");
}

bool MMCachedAdLoader::downloadAd(const std::string& adID, std::int32_t version,
                                  std::optional<platform::Dictionary> controlPlist, const std::string& url) {
    adID_ = adID;
    adVersion_ = version;
    adControlPlist_ = std::move(controlPlist);
    logDownloadStart();
    if (!claimAd(adID)) return false;
    // Read once on the calling thread and passed along, so the store job and the return value
    // below go by the same setting.
    const bool overrideDisabled = MMAdServerLink::current().isMediaOverrideDisabled();
    if (!platform::Thread::isMainThread()) {
        const bool cached = LuminaStoreThread::run([&] { return checkCachedVersion(overrideDisabled); });
        applyCachedVersion(cached, url);
        // False only when the version was cached and overrides are disabled, since then neither a
        // download nor a control update took place. Cached with overrides enabled gives true, and
        // so does any version not cached.
        return !(cached && overrideDisabled);
    }
    // The check and the control in one job of the store thread; the main
    // loop only applies the answer.
    const auto self = std::static_pointer_cast<MMCachedAdLoader>(shared_from_this());
    // Both callbacks hold `self`, so the loader outlives the caller's reference until the answer
    // has been applied.
    LuminaStoreThread::performThen<bool>([self, overrideDisabled] { return self->checkCachedVersion(overrideDisabled); },
                                         [self, url](bool cached) { self->applyCachedVersion(cached, url); });
    return true;
}

// Reads the id, version and control straight from the loader, so these must not change between the
// request and this job.
bool MMCachedAdLoader::checkCachedVersion(bool overrideDisabled) {
    const bool cached = MMCachedAdDatabase::sharedInstance().haveAdWithIDAndVersion(adID_, adVersion_);
    if (cached && !overrideDisabled) updataDatabaseWithControlPlist();
    return cached;
}

void MMCachedAdLoader::applyCachedVersion(bool cached, const std::string& url) {
    // Cancelled while the store answered: its server ended the chain.
    if (cancelled()) {
        releaseAd();
        return;
    }
    if (!cached) {
        startAdLoadFromURL(url);
        return;
    }
    // The claim goes before the report, so the ad is already free if the server reacts by starting
    // another load of it. The final false marks an end without a download; loadEnded passes true
    // there.
    releaseAd();
    MMAdServerLink::current().loaderFinished({pass_, adID_, adID_, false});
}

// The point where the variants differ: they override this to load synchronously, while claiming
// and checking stay shared.
void MMCachedAdLoader::startAdLoadFromURL(const std::string& url) { startAsynchronousLoad(url); }

// A load that ran and failed is still reported, with no stored id, so that the server's chain can
// move on.
void MMCachedAdLoader::loadEnded(LoadEnd end, bool stored) {
    releaseAd();
    // A load that could not start ends its chain: there is nothing to report.
    // One cancelled was ended by the server it would report to.
    if (end == LoadEnd::NotStarted || end == LoadEnd::Cancelled) return;
    MMAdServerLink::current().loaderFinished(
        {pass_, adID_, stored ? std::optional<std::string>(adID_) : std::nullopt, true});
}

// The folder and id are copied into the returned function, so it uses nothing of the loader and
// can run on a worker while the loader lives on another thread.
std::function<int(const std::string& file)> MMCachedAdLoader::packageExpander() const {
    const std::string folder = MMAdServerLink::current().cachedAdsFolderPath();
    const std::string adID = adID_;
    return [folder, adID](const std::string& file) { return ExpandAdPackage(file, folder, adID); };
}

int MMCachedAdLoader::expandDownloadedAdBundle() {
    return expandDownloadedAdBundle(MMAdServerLink::current().cachedAdsFolderPath());
}

int MMCachedAdLoader::expandDownloadedAdBundle(const std::string& cacheFolder) const {
    return ExpandAdPackage(filePath(), cacheFolder, adID_);
}

bool MMCachedAdLoader::processDownloadedAdBundle() {
    if (!CacheItemPath(MMAdServerLink::current().cachedAdsFolderPath(), adID_)) {
        // Goes through the recording step with a failure code instead of returning directly, so
        // the unusable id is logged there and the answer is false.
        return recordDownloadedAdBundle(kUnzipBadCommand);
    }
    return recordDownloadedAdBundle(expandDownloadedAdBundle());
}

// Waits for the store job, then posts the notification on the calling thread. Observers get a raw
// pointer, which the local shared_ptr keeps valid during the post.
bool MMCachedAdLoader::recordDownloadedAdBundle(int expanded) {
    const auto ad = LuminaStoreThread::run([&] { return storeDownloadedAdBundle(expanded); });
    if (!ad) return false;
    platform::NotificationCenter::defaultCenter().post(kNewAdDidDownloadNotification, ad.get());
    return true;
}

// Off the main thread `then` runs before this returns; on it, `then` runs later from the main
// loop. Either way the notification goes out before `then` hears the result.
void MMCachedAdLoader::recordPackageThen(int expanded, std::function<void(bool stored)> then) {
    if (!platform::Thread::isMainThread()) {
        then(recordDownloadedAdBundle(expanded));
        return;
    }
    const auto self = std::static_pointer_cast<MMCachedAdLoader>(shared_from_this());
    LuminaStoreThread::performThen<std::shared_ptr<MMCachedAd>>(
        [self, expanded] { return self->storeDownloadedAdBundle(expanded); },
        [then = std::move(then)](std::shared_ptr<MMCachedAd> ad) {
            if (ad) platform::NotificationCenter::defaultCenter().post(kNewAdDidDownloadNotification, ad.get());
            then(ad != nullptr);
        });
}

std::shared_ptr<MMCachedAd> MMCachedAdLoader::storeDownloadedAdBundle(int expanded) {
    const auto folder = CacheItemPath(MMAdServerLink::current().cachedAdsFolderPath(), adID_);
    if (!folder) {
        Tracker().logInternal("downloaded ad has no usable id: \"%s\"", adID_.c_str());
        return nullptr;
    }
    // A package not expanded whole is not recorded: whatever stands in the
    // folder is the last whole package, of the version recorded with it.
    if (expanded != kUnzipOK) return nullptr;
    // A successful expansion does not by itself show that the ad's folder is there, and a row
    // without its folder would make later version checks treat the ad as cached.
    if (!platform::FileManager::defaultManager().isDirectory(*folder)) {
        Tracker().logDebug("folder for downloaded ad not found after unzipping: %s", adID_.c_str());
        return nullptr;
    }
    std::shared_ptr<MMCachedAd> ad;
    // The ad and its control in one commit.
    MMCachedAdDatabase::sharedInstance().inOneTransaction([&] {
        ad = updateDatabaseWithDownloadedAd();
        updataDatabaseWithControlPlist();
    });
    return ad;
}

std::shared_ptr<MMCachedAd> MMCachedAdLoader::updateDatabaseWithDownloadedAd() {
    auto& db = MMCachedAdDatabase::sharedInstance();
    // The stored row even when its impressions are used up: a new package
    // changes the ad's files and version, not its counts and limits.
    auto ad = db.storedAdWithID(adID_);
    // A known ad keeps its fetch date and gets a new modification date; a new one gets a fetch
    // date only.
    if (ad) {
        ad->lastModDate = platform::Date::now();
        Tracker().logDebugOrInternal("downloaded ad update: %s", adID_.c_str());
    } else {
        ad = std::make_shared<MMCachedAd>();
        ad->adID = adID_;
        ad->fetchDate = platform::Date::now();
        Tracker().logDebugOrInternal("downloaded new ad: %s", adID_.c_str());
    }
    // This is the version checkCachedVersion compares, so a later request for the same version
    // finds the ad and skips the download.
    ad->adVersion = adVersion_;
    if (!db.updateOrInsertCachedAd(*ad)) Tracker().logInternal("downloaded ad %s was not stored", adID_.c_str());
    return ad;
}

void MMCachedAdLoader::updataDatabaseWithControlPlist() {
    if (!adControlPlist_) return;
    platform::Dictionary dictionary;
    dictionary["resourceDict"] = platform::Value(*adControlPlist_);
    // Captures copies of the dictionary and id, not the loader, because on the main thread the job
    // may run after this call has returned.
    const auto store = [dictionary, adID = adID_] {
        if (!MMCachedAdDatabase::sharedInstance().updateOrInsertCachedAdFromDictionary(dictionary)) {
            Tracker().logInternal("ad control of %s was not stored", adID.c_str());
        }
    };
    // The main loop hands it over (in order with the package's record);
    // the store thread and workers store it now.
    if (platform::Thread::isMainThread()) {
        LuminaStoreThread::perform(store);
    } else {
        LuminaStoreThread::run(store);
    }
}

// Takes the ad's details from the Info.plist in its expanded folder. An unsafe id, an unreadable
// file or a plist that is not a dictionary leaves the store unchanged.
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
    if (!platform::Thread::isMainThread()) {
        // Here the store is asked before the claim, as the answer is waited for. A stored date of
        // 12:00:00 covers a request for 12:00:29 but not one for 12:00:30; without a date any
        // stored copy counts.
        const bool held = LuminaStoreThread::run(
            [&] { return MMCachedAdDatabase::sharedInstance().haveAdWithIDAndLastModDate(adID, lastModDate); });
        if (held) return false;
        adID_ = adID;
        if (!claimAd(adID)) return false;
        startAdLoadFromURL(url);
        return true;
    }
    adID_ = adID;
    // Claimed before the store is asked, unlike above: the answer comes on a later turn, and no
    // other loader may start on the ad meanwhile.
    if (!claimAd(adID)) return false;
    const auto self = std::static_pointer_cast<MMCachedAdLoader>(shared_from_this());
    LuminaStoreThread::performThen<bool>(
        [adID, lastModDate] { return MMCachedAdDatabase::sharedInstance().haveAdWithIDAndLastModDate(adID, lastModDate); },
        [self, url](bool held) {
            if (held || self->cancelled()) {
                self->releaseAd();
                return;
            }
            self->startAdLoadFromURL(url);
        });
    return true;
}

// Stores an ad described entirely by the dictionary; no package is downloaded and no claim is
// taken. The id read here serves the log lines only.
void MMCachedAdLoader::loadAdFromDictionary(const platform::Dictionary& dictionary) {
    const platform::Value value(dictionary);
    const std::string adID = value["adID"].asString();
    Tracker().logInternal("fetched data for ad: %s", adID.c_str());
    auto ad = MMCachedAd::initWithDictionary(dictionary);
    // A controller class named by the dictionary wins; the default for the ad type only fills the
    // gap.
    if (!ad->avcClassName) {
        ad->avcClassName = MMAdServerLink::current().defaultAvcClassNameForAdType(value["adType"].asInt());
    }
    if (!MMCachedAdDatabase::sharedInstance().updateOrInsertCachedAd(*ad)) {
        Tracker().logInternal("ad %s was not stored", adID.c_str());
    }
    Tracker().logInternal("saved data for ad: %s", adID.c_str());
}

// The result is dropped because the return values of downloadAd and loadAd do not depend on how
// the transfer went.
void MMCachedAdLoaderPersistent::startAdLoadFromURL(const std::string& url) { (void)loadSynchronously(url); }

void MMCachedAdLoaderPersistent::loadEnded(LoadEnd, bool) { releaseAd(); }

bool MMCachedAdLoaderNonPersistent::downloadAd(const std::string& adID, std::int32_t version,
                                               std::optional<platform::Dictionary> controlPlist,
                                               const std::string& url) {
    adID_ = adID;
    adVersion_ = version;
    adControlPlist_ = std::move(controlPlist);
    logDownloadStart();
    if (!claimAd(adID)) return false;
    // The control is written next whatever became of the download, so true means that the ad was
    // claimed, not that a package arrived.
    startAdLoadFromURL(url);
    updataDatabaseWithControlPlist();
    return true;
}

void MMCachedAdLoaderNonPersistent::startAdLoadFromURL(const std::string& url) { (void)loadSynchronously(url); }

// The claim taken in downloadAd or loadAd ends here, on failure as on success.
void MMCachedAdLoaderNonPersistent::loadEnded(LoadEnd, bool) { releaseAd(); }

}  // namespace lumina
