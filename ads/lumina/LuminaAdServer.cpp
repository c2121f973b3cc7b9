/*
 * Fetches the ad configuration and keeps the one shared ad server with its timers, connection and
 * impression cap. After start(), a delayed attemptCacheLoad() decides whether a fetch is due; the
 * cached ads are listed on the store thread, the request is sent from the main loop, and the
 * answer is decoded on a worker and applied back on the main loop. Database jobs queued on the
 * store thread rely on their order there. Work that leaves the main loop holds the server weakly,
 * and pass, answer and reset numbers keep late results from reaching newer state.
 */
#include "ads/lumina/LuminaAdServer.h"

#include <cinttypes>
#include <cstdio>

#include "ads/lumina/LuminaAdServerState.h"
#include "ads/lumina/LuminaNumbers.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMCachedAdDatabase.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/ui/Screen.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaTrackedEvent.h"
#include "tracking/TNSBinaryProtocol.h"

namespace lumina {

namespace {

using tracking::LuminaAnalyticsManager;

constexpr const char* kLuminaAdServerURLKey = "LuminaAdServerURL";
constexpr const char* kMMAdServerURLKey = "MMAdServerURL";
constexpr const char* kMMLibServerURLKey = "MMLibServerURL";
constexpr const char* kCacheLoadIntervalKey = "MMCacheLoadInterval";
constexpr const char* kCacheLoadRetryDelayKey = "MMCacheLoadRetryDelay";
constexpr const char* kCacheLoadDisabledKey = "MMCacheLoadDisabled";
constexpr const char* kCacheDebugLevelKey = "MMCacheDebugLevel";

bool Present(const char* key) { return LuminaAnalyticsManager::keyExists(key); }
// A key that is not set counts as off, so the stored value is read only when there is one.
bool FlagSet(const char* key) { return Present(key) && LuminaAnalyticsManager::boolForKey(key); }

// A service base from the application's settings, without a trailing slash.
std::string Base(const char* key, const char* fallback) {
    // Callers add paths that begin with a slash. A base ending in "//" loses both, so adding "/ad"
    // still gives a single slash; the fallback goes through the same trimming.
    std::string base = platform::net::ServiceURL(key);
    if (base.empty()) base = fallback;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}
// What an ad id keeps as it is in the configuration request's "c" list.
constexpr std::string_view kIDAllowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._!$'()*,;:@/";

std::string ProductionAdServer() { return Base("TavioLuminaAdServerURL", "http://ads.lumina.tavio.invalid"); }
std::string StagingAdServer() { return Base("TavioLuminaAdTestURL", "http://ads-test.lumina.tavio.invalid"); }
std::string ProductionLibServer() { return Base("TavioLuminaLibServerURL", "http://cdn.lumina.tavio.invalid"); }
std::string TestLibServer() { return Base("TavioLuminaLibTestURL", "http://lib-test.lumina.tavio.invalid"); }

}  // namespace

// Forwards the configuration connection's callbacks while the server wants them.
class LuminaAdServer::ConnectionDelegate : public platform::net::URLConnectionDelegate {
public:
    explicit ConnectionDelegate(std::weak_ptr<LuminaAdServer> server) : server_(std::move(server)) {}
    // After this each callback finds no server. It is called before a connection is cancelled or
    // replaced, so late news from the old one cannot change the state kept for the new one.
    void detach() { server_.reset(); }
    void didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse& response) override {
        if (auto s = server_.lock()) s->connectionReceivedResponse(response.statusCode());
    }
    // The answer (up to kMaxConfigurationBytes, the request's body limit)
    // is collected on the connection's worker and handed over whole: grown
    // piece by piece here, each growth would copy it on the main loop.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        if (auto s = server_.lock()) s->connectionFinished(connection.takeBody());
    }
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override {
        auto s = server_.lock();
        if (!s) return;
        // The platform refused the answer for its size (announced or sent):
        // the same refusal as the server's own.
        if (error.domain == platform::kURLErrorDomain &&
            error.code == platform::net::kURLErrorDataLengthExceedsMaximum) {
            s->refuseOversizedAnswer();
            return;
        }
        // Both texts are taken from the error and the connection before the call, because
        // connectionFailed() begins by letting go of the connection.
        s->connectionFailed(error.localizedDescription(), connection.currentRequest().url().absoluteString());
    }

private:
    std::weak_ptr<LuminaAdServer> server_;
};

// Counts the calls of resetShared(). It stands outside ServerState because a reset replaces that
// whole object, and the count must go on: connectionFinished() compares it before and after the
// worker's reading to notice a reset in between.
std::uint64_t& ServerStateResets() {
    static std::uint64_t resets = 0;  // the main thread's
    return resets;
}

ServerState& ServerState::get() {
    static ServerState state;
    return state;
}

// --- creation ---

LuminaAdServer::LuminaAdServer() = default;

// The delegate is detached before the connection is cancelled, so cancelling cannot call back into
// an object being destroyed. The delayed calls queued under this address are dropped with it.
LuminaAdServer::~LuminaAdServer() {
    cancelLoaders();
    if (connectionDelegate_) connectionDelegate_->detach();
    if (connection_) connection_->cancel();
    platform::RunLoop::main().cancelPerforms(this);
}

// Answers null when there is no server yet; unlike create() it never makes one.
std::shared_ptr<LuminaAdServer> LuminaAdServer::shared() { return ServerState::get().shared; }

std::shared_ptr<LuminaAdServer> LuminaAdServer::create() {
    return createShared([] { return new LuminaAdServer(); });
}

// Returns the one server, building it with `make` on the first successful call. The shutdown check
// comes before the lookup, so after a shutdown even an existing server is not handed out. The
// version check runs only when a server has to be built, and a refusal leaves nothing stored, so a
// later call tries again.
std::shared_ptr<LuminaAdServer> LuminaAdServer::createShared(const std::function<LuminaAdServer*()>& make) {
    auto& state = ServerState::get();
    if (Tracker().isShutdownWithErrorMessage("Cannot start the ad server")) return nullptr;
    if (state.shared) return state.shared;
    if (!trackerVersionIsOK()) return nullptr;
    Tracker().logInternal("starting ad server (%s build %d %d)", versionString().c_str(), buildNumber(),
                          privateBuildNumber());
    // The object must be owned by a shared pointer before readAppCap() runs, since
    // weak_from_this() is empty until then and the stored cap would find no server to go to.
    std::shared_ptr<LuminaAdServer> server(make());
    server->readAppCap();
    server->userAgent_ = kDefaultUserAgent;
    server->registration_ = MMAdServerLink::registerLink(server);
    // When the tracker already waits for a request, the fetch is scheduled directly through
    // startCacheLoad(), past the interval and connection checks of attemptCacheLoad(). The mark is
    // cleared straight after, so that one wish gives one fetch.
    if (Tracker().readyForRequest()) {
        std::weak_ptr<LuminaAdServer> weak = server;
        platform::RunLoop::main().performAfterDelay(server.get(), "startCacheLoad", {}, state.firstAttemptDelay,
                                                    [weak] {
                                                        if (auto s = weak.lock()) s->startCacheLoad();
                                                    });
        Tracker().resetReadyForRequest();
        LuminaStoreThread::perform([] { (void)adDB().clearRunImpressions(); });
    }
    state.shared = server;
    return server;
}

// The delay is stored before create() so that a server built now already uses it. With a server in
// place, only the stored delay changes, and start() reads it the next time it runs.
std::shared_ptr<LuminaAdServer> LuminaAdServer::initWithCacheLoadAttemptInterval(double seconds) {
    ServerState::get().firstAttemptDelay = seconds;
    return create();
}

void LuminaAdServer::setCacheLoadAttemptIntervalToZero() { ServerState::get().firstAttemptDelay = 0; }

void LuminaAdServer::resetShared() {
    auto& state = ServerState::get();
    // Taken out of the state first, so shared() answers null while the old server is being wound
    // down.
    auto server = std::move(state.shared);
    // Others may still hold the server, so its destructor may not run now. Its delayed calls,
    // connection, link registration and loaders are therefore ended here one by one.
    if (server) {
        platform::RunLoop::main().cancelPerforms(server.get());
        if (server->connectionDelegate_) server->connectionDelegate_->detach();
        if (server->connection_) server->connection_->cancel();
        server->connection_.reset();
        server->registration_.reset();
        server->cancelLoaders();
    }
    // Loaders of the forgotten server's passes may still report: the pass
    // numbers go on, so none of them counts in a new server's pass.
    const std::uint64_t pass = state.pass;
    state = ServerState{};
    state.pass = pass;
    // Makes a configuration still being read on a worker stale, even if its server is kept alive
    // by another holder.
    ++ServerStateResets();
    // A loader left running by the forgotten server no longer keeps a new
    // one from its ad.
    MMCachedAdLoader::forgetClaims();
}

MMCachedAdDatabase& LuminaAdServer::adDB() { return MMCachedAdDatabase::sharedInstance(); }

LuminaCachedCloseButtonDatabase& LuminaAdServer::closebuttonDB() { return LuminaCachedCloseButtonDatabase::sharedInstance(); }

void LuminaAdServer::watchLoader(const std::shared_ptr<LuminaPackageLoader>& loader) {
    // Loaders are held weakly, so finished ones leave empty entries; clearing them at each
    // addition keeps the list from growing over a long session.
    std::erase_if(loaders_, [](const std::weak_ptr<LuminaPackageLoader>& w) { return w.expired(); });
    loaders_.push_back(loader);
}

void LuminaAdServer::cancelLoaders() {
    // The list is moved out before the loop, so a cancel() that leads back to watchLoader() or to
    // this method cannot change what is being walked.
    auto loaders = std::move(loaders_);
    loaders_.clear();
    for (const auto& weak : loaders) {
        if (const auto loader = weak.lock()) loader->cancel();
    }
}

// Both the version text and the build number must be equal, not merely compatible. The private
// build number is not compared.
bool LuminaAdServer::trackerVersionIsOK() {
    const std::string trackerVersion = LuminaAnalyticsManager::versionString();
    if (versionString() != trackerVersion) {
        platform::Logf("The Lumina ad library version (%s) must match the analtyics  library version number "
                              "(%s). The ad library cannot be loaded.",
                              versionString().c_str(), LuminaAnalyticsManager::version().c_str());
        return false;
    }
    if (buildNumber() != LuminaAnalyticsManager::buildNumber()) {
        platform::Logf("The Lumina ad library build number (%d) must match the analytics library build "
                              "number (%d). The ad library cannot be loaded.",
                              buildNumber(), LuminaAnalyticsManager::buildNumber());
        return false;
    }
    return true;
}

void LuminaAdServer::readAppCap() {
    // Read on the store thread; the fields take it on the main loop.
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    // Without a stored cap the fields keep their values. The upload interval is not taken here:
    // houseKeeping() passes it to setInternalEventUpload(), which also has to switch the tracker's
    // events.
    LuminaStoreThread::performThen<std::optional<MMAppImpressionCap>>(
        [] { return adDB().getAppImpressionCapData(); },
        [weak](std::optional<MMAppImpressionCap> cap) {
            const auto server = weak.lock();
            if (!server || !cap) return;
            server->appCapImpressionMax_ = cap->appCapImpressionMax;
            server->appCapImpressionTime_ = cap->appCapImpressionTime;
            server->appCapImpressionTimeType_ = cap->appCapImpressionTimeType;
        });
}

// The housekeeping is queued first so that the snapshot is read after expired ads are deleted. A
// configured offset replaces the first delay, also the one given to
// initWithCacheLoadAttemptInterval().
void LuminaAdServer::start() {
    houseKeeping();
    // The main thread's copy of the qualified ads, read after the housekeeping.
    refreshPickSnapshot();
    auto& state = ServerState::get();
    if (Present(tracking::LuminaMediaDownloadOffsetTimerKey)) {
        state.firstAttemptDelay = LuminaAnalyticsManager::floatForKey(tracking::LuminaMediaDownloadOffsetTimerKey);
    }
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    platform::RunLoop::main().performAfterDelay(this, "attemptCacheLoad", {}, state.firstAttemptDelay, [weak] {
        if (auto s = weak.lock()) s->attemptCacheLoad();
    });
}

// Runs the start-up tidying once for each life of the server state. A second call starts nothing:
// while the folder is being tidied its `done` joins the waiting list, and afterwards it is called
// at once. With an empty `done` a second call simply returns.
void LuminaAdServer::houseKeeping(std::function<void()> done) {
    auto& state = ServerState::get();
    if (state.onceOnlyTasksCompleted) {
        // Done already, or under way: the caller hears when it is over.
        if (!done) return;
        if (state.houseKeepingWaiting) {
            state.houseKeepingWaiting->push_back(std::move(done));
        } else {
            done();
        }
        return;
    }
    state.onceOnlyTasksCompleted = true;
    // The store's own work, one job on its thread in one transaction: one
    // commit, however many ads expired. The stored cap comes back to the
    // main loop, before the folder's tidying below is over.
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    LuminaStoreThread::performThen<std::optional<MMAppImpressionCap>>(
        [] {
            adDB().inOneTransaction([] {
                (void)adDB().clearRunImpressions();
                (void)adDB().clearWebViewLocating();
                adDB().deleteExpiredAds();
            });
            return adDB().getAppImpressionCapData();
        },
        [weak](std::optional<MMAppImpressionCap> cap) {
            const auto server = weak.lock();
            if (!server || !cap) return;
            server->appCapImpressionMax_ = cap->appCapImpressionMax;
            server->appCapImpressionTime_ = cap->appCapImpressionTime;
            server->appCapImpressionTimeType_ = cap->appCapImpressionTimeType;
            // Goes through the setter rather than straight into the field, because a changed
            // interval must also switch the tracker's events on or off.
            server->setInternalEventUpload(cap->internalEventUploadInterval);
        });
    // The cache folder's read and removals go to workers, the judgement of
    // its names comes back to this thread. Nothing below holds the server:
    // let go meanwhile, the folder is still tidied.
    auto waiting = std::make_shared<std::vector<std::function<void()>>>();
    if (done) waiting->push_back(std::move(done));
    // Published before the folder's cleaning begins, so a call arriving meanwhile finds the list
    // and waits on it.
    state.houseKeepingWaiting = waiting;
    MMCachedAdDatabase::cleanUpCacheFolder([waiting] {
        auto& state = ServerState::get();
        // After a reset the state may hold the list of a newer housekeeping run. Only this run's
        // own list is taken down, while its own waiters are still called below.
        if (state.houseKeepingWaiting == waiting) state.houseKeepingWaiting.reset();
        // Each one once, also those a waiter adds.
        while (!waiting->empty()) {
            auto wait = std::move(waiting->front());
            waiting->erase(waiting->begin());
            if (wait) wait();
        }
    });
}

// --- configuration fetch ---

void LuminaAdServer::attemptCacheLoad() {
    // The gates that follow are tried in order: tracking, the disabling setting, the connection,
    // then the time since the last load. Those that end the attempt mark the device as ready to
    // show ads, since no new configuration is coming for now.
    if (!Tracker().isTracking()) {
        anyAdsOnDevice();
        return;
    }
    Tracker().logInternal("checking if a cache load is needed and possible");
    if (cacheLoadDisabled()) {
        Tracker().logInternal("cache load disabled");
        anyAdsOnDevice();
        return;
    }
    Tracker().updateConnStatus();
    if (Tracker().internetConnectionStatusCode() == 0) {
        Tracker().logInternal("skipping cache load - no connection to server");
        // Only being offline schedules another attempt from here; a load that is disabled or not
        // yet due ends without a timer.
        retryCacheLoadAgainLater();
        anyAdsOnDevice();
        if (const auto delegate = delegate_.lock()) delegate->adRequestFailed();
        return;
    }
    if (auto last = lastCacheLoadDate()) {
        const double elapsed = platform::Clock::now() - last->timeIntervalSince1970();
        const double interval = cacheLoadInterval();
        // With an interval of 3600 seconds and a last load 600 seconds ago, 600 > 3600 is false
        // and the load is skipped unless cache debugging is on. An elapsed time equal to the
        // interval, or a negative one after the clock was set back, also counts as too early.
        if (!(elapsed > interval) && !cacheDebugEnabled()) {
            Tracker().logInternal("skipping cache load - time since last update is less than %.2f seconds", interval);
            anyAdsOnDevice();
            return;
        }
        if (elapsed > interval) {
            Tracker().logDebugOrInternal("max time between cache updates reached - attempting cache load");
        } else {
            Tracker().logInternal("debugging - attempting cache load");
        }
    } else {
        Tracker().logDebugOrInternal("never connected - attempting cache load");
    }
    startCacheLoad();
}

void LuminaAdServer::retryCacheLoadAgainLater() {
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    // The retry goes through attemptCacheLoad() again, so the connection and the settings are
    // judged afresh, and being offline still leads to a further retry.
    platform::RunLoop::main().performAfterDelay(this, "attemptCacheLoad", {}, cacheLoadRetryDelay(), [weak] {
        if (auto s = weak.lock()) s->attemptCacheLoad();
    });
}

void LuminaAdServer::startCacheLoad() {
    Tracker().logInternal("starting cache load");
    // The request names the cached ads: read on the store thread, the
    // request built and sent when the answer is back.
    // The endpoint is the one of this moment.
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    LuminaStoreThread::performThen<std::string>([] { return cacheListText(); },
                                                [weak, endpoint = configURL()](std::string cached) {
                                                    const auto server = weak.lock();
                                                    if (server) server->sendCacheLoad(endpoint, cached);
                                                });
}

// Builds the list of cached ads for the request; it reads the database, so it belongs on the store
// thread. Ads "a1" at version 3 and "b2" at version 1, fetched at 1200 and 50 seconds, give
// "a1+3+1200.000000~b2+1+50.000000". A "+" or "~" inside an id is escaped as "%2B" or "%7E", so
// the separators stay clear. An unreadable list counts as an empty one.
std::string LuminaAdServer::cacheListText() {
    std::string cached;
    char buffer[64];
    for (const auto& entry : adDB().retrieveCacheList().value_or(std::vector<MMCachedAdDatabase::CacheListEntry>{})) {
        std::snprintf(buffer, sizeof buffer, "+%d+%f~", entry.adVersion, entry.fetchSeconds);
        // An id travels escaped where the URL cannot carry it as it is
        // (a blank, "%", a separator of the query, any non-ASCII byte).
        cached += platform::PercentEscape(entry.adID.value_or("(null)"), kIDAllowed) + buffer;
    }
    // Takes off the "~" that follows the last entry.
    if (cached.size() > 1) cached.pop_back();
    return cached;
}

void LuminaAdServer::sendCacheLoad(const std::string& endpoint, const std::string& cached) {
    // An empty request is how slotZeroURLRequest() reports an address that could not be parsed.
    const auto request = slotZeroURLRequest(endpoint, cached);
    if (request.url().absoluteString().empty()) {
        // An address the settings made unusable: nothing is sent, and the
        // attempt comes again after the retry delay, as when offline.
        Tracker().logInternal("the configuration request cannot be built for %s - retrying later",
                              endpoint.c_str());
        retryCacheLoadAgainLater();
        if (const auto delegate = delegate_.lock()) delegate->adRequestFailed();
        return;
    }
    // At most one configuration connection is wanted at a time. The old one is detached and then
    // cancelled, and the new one gets a delegate of its own, so the callbacks of the two cannot be
    // mixed up.
    if (connectionDelegate_) connectionDelegate_->detach();
    if (connection_) connection_->cancel();
    connectionDelegate_ = std::make_shared<ConnectionDelegate>(weak_from_this());
    connection_ = platform::net::URLConnection::connectionWithRequest(request, connectionDelegate_);
    if (!connection_) {
        connectionDelegate_.reset();
        Tracker().logInternal("can't create a connection for %s", request.url().absoluteString().c_str());
        Tracker().logDebug("ad server connection could not be established");
        return;
    }
    // Clears the status of the previous connection. Zero stands for no status received, which
    // readConfigurationAnswer() lets pass.
    receivedStatus_ = 0;
}

// Builds the same request for a caller without sending it. `then` is called on the main loop, and
// not at all if the server is gone by then.
void LuminaAdServer::slotZeroURLRequest(std::function<void(platform::net::URLRequest)> then) {
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    LuminaStoreThread::performThen<std::string>(
        [] { return cacheListText(); },
        [weak, endpoint = configURL(), then = std::move(then)](std::string cached) {
            const auto server = weak.lock();
            if (server && then) then(server->slotZeroURLRequest(endpoint, cached));
        });
}

platform::net::URLRequest LuminaAdServer::slotZeroURLRequest(const std::string& endpoint, const std::string& cached) {
    // From here on cacheLoadInterval() no longer answers 0 as on a first launch, so without a
    // configured interval the default one applies to later attempts.
    ServerState::get().firstLaunch = false;
    // Without a known location the request carries 0 for both coordinates.
    double latitude = 0, longitude = 0;
    if (auto location = Tracker().currentLocation()) {
        latitude = location->latitude;
        longitude = location->longitude;
    }
    const auto bounds = platform::ui::Screen::mainScreen().bounds();
    const int width = static_cast<int>(bounds.size.width);
    const int height = static_cast<int>(bounds.size.height);

    char numbers[256];
    // This piece ends in "&udid=", so the device id must be the very next part when the address is
    // joined below.
    std::snprintf(numbers, sizeof numbers, "&build=%s.%d.%d&udid=", versionString().c_str(), buildNumber(),
                  privateBuildNumber());
    char place[256];
    std::snprintf(place, sizeof place, "&lat=%f&lon=%f&AR=%dx%d&SR=%dx%d", latitude, longitude, width, height, width,
                  height);
    const std::string url = endpoint + "?appID=" + Tracker().appIdentifier().value_or("(null)") +
                            "&appv=" + Tracker().appVersion().value_or("(null)") + "&p=1&d=" +
                            LuminaAnalyticsManager::deviceHardware() + "&v=" + Tracker().systemVersion() + numbers +
                            Tracker().md5DeviceID() + place + "&c=" + cached;
    Tracker().logDebug("contacting ad server: %s", platform::ClipForLog(url).c_str());
    const auto parsed = platform::net::URL::fromString(url);
    if (!parsed) {
        Tracker().logInternal("the configuration request's address is not a URL: %s", platform::ClipForLog(url).c_str());
        return platform::net::URLRequest();
    }
    platform::net::URLRequest request(*parsed);
    // No configuration is larger: a longer answer, announced or sent, ends
    // the request (its deadline is the platform's, beside the time-out).
    request.setMaximumBodyLength(kMaxConfigurationBytes);
    if (Present(tracking::LuminaAdRequestTimeout)) {
        request.setTimeoutInterval(LuminaAnalyticsManager::floatForKey(tracking::LuminaAdRequestTimeout));
    }
    return request;
}

void LuminaAdServer::connectionReceivedResponse(int statusCode) {
    receivedStatus_ = statusCode;
}

void LuminaAdServer::refuseOversizedAnswer() {
    // No configuration is that large: the answer is refused as it comes,
    // not held whole, and counts as a rejected answer.
    Tracker().logInternal("the ad server's answer is larger than %zu bytes - refused", kMaxConfigurationBytes);
    // Detached before it is cancelled, so the refusal is counted once and the cancelled connection
    // cannot report a second failure.
    if (connectionDelegate_) connectionDelegate_->detach();
    if (connection_) connection_->cancel();
    connection_.reset();
    connectionDelegate_.reset();
    recordCacheLoadFail();
    if (const auto delegate = delegate_.lock()) delegate->adRequestFailed();
}

void LuminaAdServer::connectionFailed(const std::optional<std::string>& description,
                                      const std::optional<std::string>& url) {
    connection_.reset();
    connectionDelegate_.reset();
    if (description) {
        Tracker().logInternal("ad server connection failed! Error: %s %s", description->c_str(),
                              url.value_or("(null)").c_str());
    } else {
        Tracker().logInternal("ad server connection failed!");
    }
    Tracker().logDebug("could not fetch ad cache instructions");
    if (const auto delegate = delegate_.lock()) delegate->adRequestFailed();
}

void LuminaAdServer::connectionFinished(platform::Data body) {
    connection_.reset();
    connectionDelegate_.reset();
    // The answer (up to a megabyte, thousands of ads) is read on a worker:
    // the bytes go there whole, uncopied, and the main loop applies what
    // they said. An answer of a server let go meanwhile, or one a later
    // answer overtook, is dropped.
    const int status = receivedStatus_;
    // Numbers the answers so that only the latest is applied. If answer 5 arrives while 4 is still
    // being read, 4 finds the number at 5 and returns, leaving readingAnswer_ set for 5.
    const std::uint64_t answer = ++answersRead_;
    readingAnswer_ = true;
    const std::uint64_t resets = ServerStateResets();
    std::weak_ptr<LuminaAdServer> weak = weak_from_this();
    platform::Thread::detachNew(
        "lumina-configuration", [weak, answer, resets, status, body = std::move(body)](platform::Thread&) mutable {
            // Held by shared pointer so that the step back to the main loop carries a pointer and
            // not the decoded ads.
            auto read = std::make_shared<ConfigurationAnswer>(readConfigurationAnswer(std::move(body), status));
            platform::RunLoop::main().post([weak, answer, resets, read] {
                const auto server = weak.lock();
                if (!server || server->answersRead_ != answer) return;
                // Cleared before the reset count is compared: the reading is over either way,
                // though after a reset its result is dropped.
                server->readingAnswer_ = false;
                if (ServerStateResets() != resets) return;
                server->applyConfigurationAnswer(std::move(*read));
                if (const auto delegate = server->delegate_.lock()) delegate->adRequestCompleted();
            });
        });
}

// Decodes the body and judges whether it is a configuration at all. Each refusal returns an answer
// without a configuration, which applyConfigurationAnswer() counts as a failed load, so the last
// good configuration stays. Members of the server are not touched here, since this runs on a
// worker.
LuminaAdServer::ConfigurationAnswer LuminaAdServer::readConfigurationAnswer(platform::Data body, int status) {
    platform::AssertOffMainThread("reading the ad server's configuration answer");
    ConfigurationAnswer answer;
    // ISO Latin-1 maps every byte to one character, so the first byte decides.
    if (body.length() > 0 && body.bytes()[0] == '<') {
        Tracker().logDebugOrInternal("received an unexpected HTML response from the ad server: %s",
                                     platform::ClipForLog(body.toString()).c_str());
        return answer;
    }
    // An error page of any other form, or an answer cut before its first
    // field, would otherwise replace the last good configuration with an
    // empty one and hold off reloads for the whole interval.
    if (status != 0 && (status < 200 || status > 299)) {
        Tracker().logDebugOrInternal("received an error response (status %d) from the ad server", status);
        return answer;
    }
    // Kept for the log line below, because decoding takes the body away.
    const std::size_t length = body.length();
    bool refused = false;
    auto decoded =
        std::make_shared<MMSlotZeroResponse>(tracking::Decode<MMSlotZeroResponse>(std::move(body), &refused));
    if (refused) {
        Tracker().logDebugOrInternal("the ad server's answer holds more than %u items - refused",
                                     tracking::TNSBinaryProtocol::kMaxElements);
        return answer;
    }
    // One of the two fields is enough: an answer with only application settings is still a
    // configuration.
    if (!decoded->adDownloadsIsSet() && !decoded->appSettingsIsSet()) {
        Tracker().logDebugOrInternal("received an ad server response that is not a configuration (%zu bytes)",
                                     length);
        return answer;
    }
    if (decoded->appSettingsIsSet() && decoded->appSettings()) {
        // Recorded apart from the result, so that settings which were sent but are not a
        // dictionary can be told from settings that were not sent.
        answer.appSettingsGiven = true;
        answer.appSettings = readAppSettings(*decoded->appSettings());
    }
    answer.configuration = std::move(decoded);
    return answer;
}

// Applies a decoded answer on the main loop. The order matters: the downloads queue their database
// work first, the close buttons follow because they refer to those ads, and the settings are
// applied before the cap is stored.
void LuminaAdServer::applyConfigurationAnswer(ConfigurationAnswer answer) {
    if (!answer.configuration) {
        recordCacheLoadFail();
        return;
    }
    if (isManualMediaDownload()) recordCacheLoadSuccess();
    // The configuration it replaces (thousands of ads, perhaps) is let go on a worker.
    if (auto previous = std::exchange(lastConfiguration_, answer.configuration)) {
        platform::Thread::detachNew("lumina-configuration-release",
                                    [previous = std::move(previous)](platform::Thread&) mutable { previous.reset(); });
    }
    downloadAdsFromAdServer(lastConfiguration_);
    recordCacheLoadSuccess();
    // Queued after the configuration's own job, so they see its ads.
    LuminaStoreThread::perform([] { adDB().fixCloseButtonNameValues(); });
    downloadAnyNewCloseButtons();
    if (answer.appSettingsGiven) applyAppSettings(answer.appSettings);
    // The values are copied out here, on the main loop, so the store thread saves the cap as it
    // stands after this answer. An answer without settings stores the values already in force.
    LuminaStoreThread::perform([max = appCapImpressionMax_.load(), time = appCapImpressionTime_.load(),
                                type = appCapImpressionTimeType_.load(),
                                interval = internalEventUploadInterval_.load()] {
        (void)adDB().updateAppImpressionData(max, time, type, interval);
    });
}

// Reads the four cap numbers from a property list. A missing or non-numeric entry becomes 0, so a
// dictionary that gives only an appCapImpressionMax of 5 sets the other three to 0. Text that is
// not a dictionary answers nothing, and applyAppSettings() then leaves the current values alone.
std::optional<MMAppImpressionCap> LuminaAdServer::readAppSettings(const std::string& text) {
    const auto settings = platform::PropertyList::read(platform::Data::fromString(text));
    if (!settings || !settings->isDictionary()) return std::nullopt;
    auto number = [&](const char* key) -> std::int32_t {
        const platform::Value& v = (*settings)[key];
        return v.isNumber() ? NarrowedInt32(v) : 0;
    };
    MMAppImpressionCap cap;
    cap.appCapImpressionMax = number("appCapImpressionMax");
    cap.appCapImpressionTime = number("appCapImpressionTime");
    cap.appCapImpressionTimeType = number("appCapImpressionTimeType");
    cap.internalEventUploadInterval = number("internalEventUploadInterval");
    return cap;
}

void LuminaAdServer::applyAppSettings(const std::optional<MMAppImpressionCap>& settings) {
    if (!settings) {
        Tracker().logInternal("the ad server's application settings are not a dictionary");
        return;
    }
    appCapImpressionMax_ = settings->appCapImpressionMax;
    appCapImpressionTime_ = settings->appCapImpressionTime;
    appCapImpressionTimeType_ = settings->appCapImpressionTimeType;
    setInternalEventUpload(settings->internalEventUploadInterval);
}

// The date written here is what attemptCacheLoad() measures its interval from, so recording a
// success also holds off the next load.
void LuminaAdServer::recordCacheLoadSuccess() {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setInteger(kAttemptsSinceLastCacheLoadKey, 0);
    defaults.setObject(kLastCacheLoadDateKey, platform::Value(platform::Date::now()));
    defaults.synchronize();
}

// The date of the last load is left as it is, so a failure does not hold off the next attempt for
// another interval.
void LuminaAdServer::recordCacheLoadFail() {
    // A step onto the stored count, not the count this process last read:
    // another player on the same home counts its failures in the same file.
    auto& defaults = platform::UserDefaults::standard();
    defaults.addToInteger(kAttemptsSinceLastCacheLoadKey, 1);
    defaults.synchronize();
}

std::int64_t LuminaAdServer::cacheLoadAttemptsSinceLastConnect() const {
    return platform::UserDefaults::standard().objectForKey(kAttemptsSinceLastCacheLoadKey).asInt();
}

std::optional<platform::Date> LuminaAdServer::lastCacheLoadDate() const {
    return platform::UserDefaults::standard().dateForKey(kLastCacheLoadDateKey);
}

bool LuminaAdServer::cacheLoadDisabled() const { return FlagSet(kCacheLoadDisabledKey); }

bool LuminaAdServer::cacheDebugEnabled() const {
    // A setting that is absent is an empty optional and never equals the code, so debugging stays
    // off by default.
    return LuminaAnalyticsManager::stringForKey(kCacheDebugLevelKey) == std::optional<std::string>(kCacheDebugCode);
}

// A configured interval wins even on a first launch. Otherwise the first launch answers 0, which
// lets any earlier load count as out of date.
double LuminaAdServer::cacheLoadInterval() {
    if (Present(kCacheLoadIntervalKey)) return LuminaAnalyticsManager::floatForKey(kCacheLoadIntervalKey);
    return ServerState::get().firstLaunch ? 0 : kDefaultCacheLoadInterval;
}

double LuminaAdServer::cacheLoadRetryDelay() {
    double delay = kDefaultCacheLoadRetryDelay;
    if (Present(kCacheLoadRetryDelayKey)) delay = LuminaAnalyticsManager::floatForKey(kCacheLoadRetryDelayKey);
    // A zero delay would retry on every turn of the run loop while offline.
    return delay < kMinimumCacheLoadRetryDelay ? kMinimumCacheLoadRetryDelay : delay;
}

// The first match wins: the address set through setConfigURL(), the staging flag, the test flag,
// then the MM address and the MM test flag, and last the production server. Staging and test share
// one base and differ only in the path. An address from the settings is used exactly as stored,
// without trimming or an added path.
std::string LuminaAdServer::configURL() {
    if (auto url = LuminaAnalyticsManager::stringForKey(kLuminaAdServerURLKey)) return *url;
    if (FlagSet(tracking::LuminaUseStagingServersKey)) return StagingAdServer() + "/24ad";
    if (FlagSet(tracking::LuminaUseTestServersKey)) return StagingAdServer() + "/ad";
    if (auto url = LuminaAnalyticsManager::stringForKey(kMMAdServerURLKey)) return *url;
    if (FlagSet(tracking::MMUseTestServersKey)) return StagingAdServer() + "/ad";
    return ProductionAdServer() + "/ad";
}

// Writes the setting that configURL() looks at first, so it overrides the flags as well as the
// other address. A request already started keeps the endpoint it captured.
void LuminaAdServer::setConfigURL(const std::string& url) { LuminaAnalyticsManager::setString(url, kLuminaAdServerURLKey); }

// Looks only at the MM settings: the two Lumina flags that steer configURL() have no effect on the
// library address.
std::string LuminaAdServer::configLibURL() {
    if (auto url = LuminaAnalyticsManager::stringForKey(kMMLibServerURLKey)) return *url;
    if (FlagSet(tracking::MMUseTestServersKey)) return TestLibServer() + "/lib";
    return ProductionLibServer() + "/lib";
}

// The interval doubles as a mode: -1 reports with each impression event, 1 or more reports by
// timer, and other values switch both off. The old mode is ended before the new one starts. Going
// from -1 to 30 sends impression 0 and then timer 30; going from 30 to 60 sends only timer 60, as
// the timer mode stays on.
void LuminaAdServer::setInternalEventUpload(std::int32_t n) {
    const std::int32_t c = internalEventUploadInterval_;
    if (n == c) return;
    if (c == -1) {
        Tracker().updateInternalImpressionEventUpdate(0);
    } else if (c >= 1 && n <= 0) {
        Tracker().updateInternalTimerEventUpdate(0);
    }
    if (n == -1) {
        Tracker().updateInternalImpressionEventUpdate(1);
    } else if (n >= 1) {
        Tracker().updateInternalTimerEventUpdate(n);
    }
    internalEventUploadInterval_ = n;
}

// --- settings and state ---

bool LuminaAdServer::isManualMediaDownload() const { return FlagSet(tracking::MMManualMediaDownloadKey); }

bool LuminaAdServer::isMediaOverrideDisabled() const { return MMAdServerLink::isMediaOverrideDisabled(); }

bool LuminaAdServer::areGesturesShared() const { return FlagSet(tracking::LuminaShareGesturesWithApp); }

// Looks at no ads and only raises the flag that readyForDisplayingAds() answers. The flag lives in
// the shared state, so resetShared() lowers it again.
void LuminaAdServer::anyAdsOnDevice() { ServerState::get().adsOnDevice = true; }

bool LuminaAdServer::readyForDisplayingAds() const { return ServerState::get().adsOnDevice; }

bool LuminaAdServer::adControlDownloadFailed() const { return slotZeroRequestFailed_; }

platform::ui::Size LuminaAdServer::determineAppResolution() const {
    return platform::ui::Screen::mainScreen().bounds().size;
}

// Copies the fields one at a time. They are changed on the main loop, so a caller there gets four
// values that belong together.
MMAppImpressionCap LuminaAdServer::appImpressionCap() const {
    MMAppImpressionCap cap;
    cap.appCapImpressionMax = appCapImpressionMax_;
    cap.appCapImpressionTime = appCapImpressionTime_;
    cap.appCapImpressionTimeType = appCapImpressionTimeType_;
    cap.internalEventUploadInterval = internalEventUploadInterval_;
    return cap;
}

// --- forwarders ---

bool LuminaAdServer::saveCapImpressionDataForAd(const MMCachedAd& ad) { return adDB().saveCapImpressionDataForAd(ad); }

// Like the cap's forwarder above, this calls the database directly on the caller's thread and
// hands back its result, where the writes of the configuration fetch are queued on the store
// thread.
bool LuminaAdServer::saveImpressionDataForAd(const MMCachedAd& ad) { return adDB().saveImpressionDataForAd(ad); }

// The forecast count is kept by the tracker and not in the ad cache, so it needs no job on the
// store thread.
bool LuminaAdServer::incrementRunForecastingForAdSlotID(const std::string& slotID) {
    return Tracker().incrementRunForecastingForAdSlot(slotID);
}

}  // namespace lumina
