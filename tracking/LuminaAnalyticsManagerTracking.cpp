// The tracking manager's second half: start-up, runs, timers, event intake,
// the upload decisions, the server's update alert and shut-down.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "platform/net/URL.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"
#include "tracking/LuminaTrackedEvent.h"
#include "tracking/LuminaTrackedEventDatabase.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/MMReachability.h"

namespace tracking {

namespace {

constexpr const char* kLifeCycleNotifications[] = {
    platform::ui::kApplicationDidFinishLaunchingNotification, platform::ui::kApplicationWillTerminateNotification,
    platform::ui::kApplicationDidEnterBackgroundNotification, platform::ui::kApplicationWillEnterForegroundNotification};

platform::UserDefaults& Defaults() { return platform::UserDefaults::standard(); }

double Now1970() { return platform::Date::now().timeIntervalSince1970(); }

void Invalidate(std::shared_ptr<platform::Timer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

bool Valid(const std::shared_ptr<platform::Timer>& timer) { return timer && timer->isValid(); }

// The platform reports no altitude: its vertical accuracy says so (-1).
TrackedLocation FromPlatform(const platform::location::Location& fix) {
    return TrackedLocation{fix.latitude, fix.longitude, 0, fix.horizontalAccuracy, -1};
}

using Forecast = std::optional<std::map<std::string, std::int64_t>>;

// An inventory the writer has taken from the store (and cleared there), on
// its way to the main loop to be recorded. The run's end cannot wait for
// that turn: it takes every one still on its way along with its own reading,
// so whichever comes first records it, and only that one.
struct InventoryOnItsWay {
    std::weak_ptr<const void> store;
    std::mutex mutex;
    Forecast forecast;  // set by the writer
};

// Main thread only.
std::vector<std::shared_ptr<InventoryOnItsWay>>& InventoriesOnTheirWay() {
    static auto* list = new std::vector<std::shared_ptr<InventoryOnItsWay>>();
    return *list;
}

Forecast TakeForecast(InventoryOnItsWay& inventory) {
    std::lock_guard lock(inventory.mutex);
    return std::exchange(inventory.forecast, std::nullopt);
}

// Adds to `forecast` what the writer took for `store` and the main loop has
// not recorded yet (called after the writer has run every job handed to it).
void TakeInventoriesOnTheirWay(const std::weak_ptr<const void>& store, Forecast& forecast) {
    auto& list = InventoriesOnTheirWay();
    const auto standing = store.lock();
    for (const auto& inventory : list) {
        if (inventory->store.lock() != standing) continue;
        const Forecast taken = TakeForecast(*inventory);
        if (!taken) continue;
        if (!forecast) forecast.emplace();
        for (const auto& [slot, n] : *taken) (*forecast)[slot] += n;
    }
    std::erase_if(list, [&](const auto& inventory) { return inventory->store.lock() == standing; });
}

void Record(LuminaAnalyticsManager& tracker, const Forecast& forecast) {
    if (!forecast || forecast->empty()) return;
    platform::Dictionary dict;
    for (const auto& [slot, n] : *forecast) dict[slot] = platform::Value(n);
    tracker.trackEvent(MMInventoryTrackingForSessionKey, dict);
}

// The slots' request counts of the run, read and cleared by the store's
// writer in one job (after the slot requests handed over before it), tracked
// on the main loop ahead of the upload `then` begins, which carries them.
// Nothing happens once the store is gone.
void TakeInventory(LuminaAnalyticsManager& tracker, std::function<void()> then) {
    LuminaTrackedEventDatabase* db = tracker.trackedEventDB();
    std::weak_ptr<const void> store = db->lifetime();
    auto inventory = std::make_shared<InventoryOnItsWay>();
    inventory->store = store;
    InventoriesOnTheirWay().push_back(inventory);
    const bool taken = db->performOnWriter([&tracker, db, store, inventory, then = std::move(then)] {
        auto forecast = db->runForecastingData();
        if (forecast && !forecast->empty()) db->clearRunForecasting();
        {
            std::lock_guard lock(inventory->mutex);
            inventory->forecast = std::move(forecast);
        }
        platform::RunLoop::main().post([&tracker, store, inventory, then] {
            std::erase(InventoriesOnTheirWay(), inventory);
            if (!store.lock()) return;
            // Nothing left when the run's end took it already.
            Record(tracker, TakeForecast(*inventory));
            then();
        });
    });
    if (!taken) std::erase(InventoriesOnTheirWay(), inventory);  // the store is closing
}

// The run's end (the termination) waits for what it reads from the store,
// but the main thread runs none of the store's statements: the store's
// writer reads, after the events handed over before, and the wait is
// bounded as the store's own waits are (nothing when it ran out).
template <class Result>
std::optional<Result> AwaitOnWriter(LuminaTrackedEventDatabase& db,
                                    std::function<Result(LuminaTrackedEventDatabase&)> job) {
    if (!platform::Thread::isMainThread()) return job(db);
    struct Handover {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto handover = std::make_shared<Handover>();
    LuminaTrackedEventDatabase* store = &db;
    const bool handed = db.performOnWriter([handover, store, job = std::move(job)] {
        Result result = job(*store);
        std::lock_guard lock(handover->mutex);
        handover->result = std::move(result);
        handover->done.notify_all();
    });
    if (!handed) return std::nullopt;
    std::unique_lock lock(handover->mutex);
    handover->done.wait_for(lock, std::chrono::duration<double>(LuminaTrackedEventDatabase::kFlushSeconds),
                            [&] { return handover->result.has_value(); });
    return std::move(handover->result);
}

std::string Describe(const TrackedLocation& where) {
    return platform::StringWithFormat("<%+.8f, %+.8f> +/- %.2fm", where.latitude, where.longitude,
                                      where.horizontalAccuracy);
}

}  // namespace

// The location manager's delegate: every callback goes to the tracker, which
// hands it on to the manager's previous delegate.
class LuminaAnalyticsManager::LocationForwarder : public platform::location::LocationManagerDelegate {
public:
    explicit LocationForwarder(LuminaAnalyticsManager* owner) : owner_(owner) {}
    void didUpdateToLocation(platform::location::LocationManager& manager, const platform::location::Location& fix,
                             const std::optional<platform::location::Location>& old) override {
        owner_->locationManagerDidUpdateToLocation(manager, fix, old);
    }
    void didFailWithError(platform::location::LocationManager& manager, const platform::Error& error) override {
        owner_->locationManagerDidFailWithError(manager, error);
    }
    void didChangeAuthorizationStatus(platform::location::LocationManager& manager,
                                      platform::location::AuthorizationStatus status) override {
        if (auto previous = owner_->locationManagerDelegate().lock()) previous->didChangeAuthorizationStatus(manager, status);
    }

private:
    LuminaAnalyticsManager* owner_;
};

// The update alert's buttons come back here.
class UpdateAlertDelegate : public platform::ui::AlertViewDelegate {
public:
    void clickedButtonAtIndex(platform::ui::AlertView&, int index) override {
        const platform::Value url = Defaults().objectForKey("MMVersionMsgURL");
        Defaults().removeObjectForKey("MMVersionMsg");
        if (index > 0) {
            Defaults().removeObjectForKey("MMVersionMsgURL");
            if (url.isString()) platform::ui::Application::sharedApplication().openURL(*url.string());
        }
        Defaults().synchronize();
    }
};

struct LuminaAnalyticsManager::RunState {
    std::unique_ptr<LuminaTrackedEventDatabase> db;
    std::shared_ptr<platform::Timer> connStatusTimer;
    std::shared_ptr<platform::Timer> broadcastTimer;
    bool broadcastTimerMade = false;  // an interval was set: startBroadcastTimer may schedule
    std::shared_ptr<platform::Timer> firstBroadcast;
    std::shared_ptr<platform::Timer> versionMessage;
    double broadcastInterval = 10.0;
    double connStatusRefreshInterval = 30.0;
    double locRefreshInterval = 60.0;
    std::map<std::string, platform::Dictionary> eventKeyUserDict;
    double impressionEventUpdate = 0;
    bool useLocationTracking = false;
    std::optional<TrackedLocation> currentLocation;
    std::shared_ptr<platform::location::LocationManager> internalLocationManager;
    std::weak_ptr<platform::location::LocationManagerDelegate> locationManagerDelegate;
    std::shared_ptr<LocationForwarder> locationForwarder;
    std::shared_ptr<platform::Timer> locationTimer;  // never made; kept for the interval's sake
    std::shared_ptr<platform::Timer> locationWait;   // ends the wait for a first fix
    bool locationWaitExpired = false;
    std::optional<platform::Date> firstLaunchDate;
    std::optional<platform::Date> lastTermDate;
    int internetConnectionStatus = 0;
    std::vector<LuminaTrackedEvent> eventsPendingLocation;
    std::vector<std::string> activeImpressions;
    bool impressionNameDisplayed = false;
    double backgroundingTime = 0;  // on the monotonic clock
    // The run's start on the monotonic clock, at the whole second its id
    // names: its events' run durations are measured from it, whatever the
    // wall clock is set to meanwhile (the id stays a wall-clock stamp: it
    // names the run).
    double runStart = 0;
    double backgroundSessionInterval = 30.0;
    bool readyForRequest = false;
    bool observingApp = false;
    char appObserver = 0;  // its address tells the life-cycle observers from the others
    std::shared_ptr<UpdateAlertDelegate> alertDelegate = std::make_shared<UpdateAlertDelegate>();
};

LuminaAnalyticsManager::LuminaAnalyticsManager() : state_(std::make_unique<RunState>()) {}

LuminaAnalyticsManager::~LuminaAnalyticsManager() {
    // The store's writer reports to this object: it ends first.
    state_->db.reset();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this);
    center.removeObserver(&state_->appObserver);
    releaseLocationManager();
    Invalidate(state_->connStatusTimer);
    Invalidate(state_->broadcastTimer);
    Invalidate(state_->firstBroadcast);
    Invalidate(state_->versionMessage);
    Invalidate(state_->locationWait);
}

LuminaTrackedEventDatabase* LuminaAnalyticsManager::trackedEventDB() const { return state_->db.get(); }

// ------------------------------------------------------------------ start-up

void LuminaAnalyticsManager::initializeWithAppID(std::optional<std::string> appID,
                                                  std::optional<std::string> appVersion, bool locationTracking) {
    initializeWithAppID(std::move(appID), std::move(appVersion), nullptr, locationTracking);
}

void LuminaAnalyticsManager::initializeWithAppID(std::optional<std::string> appID,
                                                  std::optional<std::string> appVersion,
                                                  std::shared_ptr<platform::location::LocationManager> locationManager,
                                                  bool locationTracking) {
    if (appID) setAppID(std::move(appID));
    if (appVersion) setAppVersion(std::move(appVersion));
    // A second start would count the run twice, observe everything again and
    // leave a second repeating timer behind.
    if (trackingFlag()) return;
    if (locationManager) startTrackingWithLocationManager(std::move(locationManager));
    else startTracking(locationTracking);
}

void LuminaAnalyticsManager::startTracking(bool locationTracking) {
    startTrackingWithLocationManager(locationTracking ? platform::location::LocationManager::create() : nullptr);
}

void LuminaAnalyticsManager::startTrackingWithLocationManager(
    std::shared_ptr<platform::location::LocationManager> manager) {
    if (isShutdownWithErrorMessage("Cannot start the tracking library")) return;
    const auto id = this->appID();
    if (!id || platform::Trim(*id).empty()) return;
    RunState& s = *state_;
    const bool locationTracking = manager != nullptr;
    s.useLocationTracking = locationTracking;
    logDebugOrInternal("starting tracking (%s build %d) %s location", versionString().c_str(), buildNumber(),
                       locationTracking ? "with" : "without");

    // The run.
    const double sinceReference = platform::Date::now().timeIntervalSinceReferenceDate();
    setRunID(sinceReference > 0 ? platform::SaturatingCast<std::uint32_t>(sinceReference) : 0);
    s.runStart = platform::Clock::monotonic() - (sinceReference > 0 ? sinceReference - runID() : 0);
    setIsFirstRun(!LuminaTrackedEventDatabase::databaseExists());
    if (isFirstRun() || !Defaults().objectForKey("MMFirstLaunchDate").isDate()) {
        Defaults().setObject("MMFirstLaunchDate", platform::Value(platform::Date::now()));
        Defaults().synchronize();
    }
    auto storedDate = [](const char* key) -> std::optional<platform::Date> {
        const platform::Value v = Defaults().objectForKey(key);
        return v.isDate() ? std::optional<platform::Date>(*v.date()) : std::nullopt;
    };
    s.lastTermDate = storedDate("MMLastTermDate");
    s.firstLaunchDate = storedDate("MMFirstLaunchDate");
    const platform::Value interval = Defaults().objectForKey("MMBroadcastInterval");
    s.broadcastInterval = interval.isNumber() ? static_cast<double>(interval.asInt()) : 10.0;
    const platform::Value background =
        platform::Bundle::main().objectForInfoDictionaryKey("LuminaBackGroundSessionInterval");
    if (background.isNumber()) s.backgroundSessionInterval = background.asDouble();
    s.connStatusRefreshInterval = 30.0;
    s.locRefreshInterval = 60.0;
    if (auto server = platform::net::URL::fromString(MMBroadcaster::broadcastURL())) {
        MMReachability::sharedReachability().setHostName(server->host());
    }
    // The store opens on its own thread; the run's id and count are taken
    // there, after the open, and come back to the main loop. Meanwhile the
    // run goes on with the clock's id and the count user defaults keep, and
    // the store writes the events of that wait with the confirmed ones.
    s.db = std::make_unique<LuminaTrackedEventDatabase>();
    countRun(true);
    changeStore([](LuminaTrackedEventDatabase& db) { db.clearRunForecasting(); });
    if (manager) adoptLocationManager(std::move(manager));

    if (isFirstRun()) logDebugOrInternal("first run of application on device");
    trackEvent(MMRunStartEventKey);
    if (!s.observingApp) {
        s.observingApp = true;
        for (const char* name : kLifeCycleNotifications) {
            platform::NotificationCenter::defaultCenter().addObserver(
                &s.appObserver, name, &platform::ui::Application::sharedApplication(),
                [this](const platform::Notification& n) { receivedAppNotification(n.name); });
        }
    }
    startConnStatusTimer();
    if (locationTracking) refreshLocation();
    s.firstBroadcast = platform::Timer::scheduled(10.0, false, [this](platform::Timer&) { attemptBroadcast(); });
    logDebugOrInternal("finished tracking %s location start-up", locationTracking ? "with" : "without");
    s.versionMessage =
        platform::Timer::scheduled(1.0, false, [this](platform::Timer&) { displayVersionMessageIfAppropriate(); });
    setTrackingFlag(true);
}

// The run count: counted on in the event store, which the processes sharing
// it count in one transaction, and kept under "MMCurrentRunCount" too. The
// main loop counts at once from user defaults; the store's count, taken on
// its writer, replaces it when it differs (another process counted too) and
// is the one user defaults keep.
void LuminaAnalyticsManager::countRun(bool reserveRunID) {
    const platform::Value stored = Defaults().objectForKey("MMCurrentRunCount");
    const std::int64_t start = stored.isNumber() ? stored.asInt() : runCount();
    const LuminaTrackedEventDatabase::RunStamp provisional{runID(), static_cast<std::int32_t>(start + 1)};
    // User defaults keep only a count the store confirmed: processes that
    // share the store seed its counter from there.
    setRunCount(provisional.runNumber);
    LuminaTrackedEventDatabase* db = state_->db.get();
    if (!db) {
        Defaults().setObject("MMCurrentRunCount", platform::Value(static_cast<std::int64_t>(runCount())));
        Defaults().synchronize();
        return;
    }
    std::weak_ptr<const void> store = db->lifetime();
    auto counted = [this, store, provisional](LuminaTrackedEventDatabase::RunStamp confirmed) {
        platform::RunLoop::main().post([this, store, provisional, confirmed] {
            // A store let go meanwhile went with its tracker.
            if (store.lock()) confirmRun(provisional, confirmed);
        });
    };
    db->startRun(provisional, reserveRunID, start, std::move(counted));
}

void LuminaAnalyticsManager::confirmRun(LuminaTrackedEventDatabase::RunStamp provisional,
                                        LuminaTrackedEventDatabase::RunStamp confirmed) {
    RunState& s = *state_;
    if (runID() == provisional.runID) {
        setRunID(confirmed.runID);
        // The id taken is a second or two earlier: so is the run's start.
        s.runStart -= static_cast<double>(provisional.runID) - static_cast<double>(confirmed.runID);
    }
    if (runCount() == provisional.runNumber) {
        setRunCount(confirmed.runNumber);
        Defaults().setObject("MMCurrentRunCount", platform::Value(static_cast<std::int64_t>(runCount())));
        Defaults().synchronize();
    }
    // The events still waiting for a location reach the store later.
    for (auto& event : s.eventsPendingLocation) {
        if (event.runID != provisional.runID) continue;
        event.runDuration += provisional.runID - confirmed.runID;
        event.runID = confirmed.runID;
        if (event.runNumber == provisional.runNumber) event.runNumber = confirmed.runNumber;
    }
    if (s.db) s.db->confirmRun();
}

void LuminaAnalyticsManager::changeStore(std::function<void(LuminaTrackedEventDatabase&)> change) {
    LuminaTrackedEventDatabase* db = state_->db.get();
    if (!db) return;
    // Jobs run only while the store stands: its destructor joins the writer.
    db->performOnWriter([db, change = std::move(change)] { change(*db); });
}

// ------------------------------------------------------------------ events

void LuminaAnalyticsManager::trackEvent(const std::string& key) { trackEventWithEvent(LuminaEvent(key), false); }

void LuminaAnalyticsManager::trackEvent(const std::string& key, const platform::Dictionary& userDict) {
    trackEvent(key, 0, 0, userDict);
}

void LuminaAnalyticsManager::trackEvent(const std::string& key, int userCount, unsigned userDuration,
                                        const platform::Dictionary& userDict) {
    LuminaEvent event(key);
    if (userCount != 0) event.setNumber(userCount, MMUserCountKey);
    if (userDuration != 0) event.setDuration(userDuration, MMUserDurationKey);
    for (const auto& [name, value] : userDict) {
        if (value.isString()) event.setString(*value.string(), name);
        else if (value.isNumber()) event.setNumber(value.asDouble(), name);
        else logDebugOrInternal("skipping object in dictionary that is not an NSString or an NSNumber: %s", name.c_str());
    }
    trackEventWithEvent(event, false);
}

void LuminaAnalyticsManager::trackEventWithEvent(const LuminaEvent& event, bool endOfRun) {
    if (isShutdown()) return;
    if (runID() == 0) {
        logDebugOrInternal("Error: trackEvent called with tracking off. Event discarded.");
        return;
    }
    RunState& s = *state_;
    const double now = platform::Date::now().timeIntervalSinceReferenceDate();
    LuminaTrackedEvent t;
    t.eventType = event.eventKey();
    t.runID = runID();
    t.timestamp = platform::Date::now();
    t.connStatus = MMReachability::stringFromNetworkStatus(s.internetConnectionStatus);
    t.runDuration = platform::SaturatingCast<std::uint32_t>(platform::Clock::monotonic() - s.runStart);
    const auto number = [&](const char* key) -> std::optional<double> {
        auto it = event.numbers().find(key);
        return it == event.numbers().end() ? std::nullopt : std::optional<double>(it->second);
    };
    const auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = event.strings().find(key);
        return it == event.strings().end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The numbers are a page's (any double, NaN and infinities among them):
    // each is clamped to its field, NaN giving 0.
    if (auto c = number(MMUserCountKey)) t.userCount = platform::SaturatingCast<std::int32_t>(*c);
    if (auto d = event.durations().find(MMUserDurationKey); d != event.durations().end()) {
        t.userDuration = platform::SaturatingCast<std::uint32_t>(d->second);
    }
    const bool adViewed = event.eventKey() == std::optional<std::string>(MMAdViewedKey);
    if (adViewed) {
        t.adID = string(MMAdIDKey);
        t.adExit = platform::SaturatingCast<std::int32_t>(number(MMAdExitKey).value_or(0));
        auto viewed = event.durations().find(MMAdViewDurationKey);
        t.userDuration =
            viewed == event.durations().end() ? 0 : platform::SaturatingCast<std::uint32_t>(viewed->second);
        // A start that is no time (NaN, an infinity) leaves the time stamp as it is.
        if (auto start = number(MMAdStartTimeKey); start && std::isfinite(*start)) {
            t.timestamp = t.timestamp->addingTimeInterval(-(now - *start));
        }
        t.adVersion = string(MMAdVersionKey);
        if (auto parent = string(MMAdParentAdID)) t.adParentAdID = parent;
        if (auto child = string(MMAdChildAdID)) t.adChildAdID = child;
        t.adIsAClone = string(MMAdCloneAdIDKey).has_value();
        const std::string slot = string(MMAdSlotKey).value_or("(null)");
        if (endOfRun && s.impressionNameDisplayed) {
            logDebug("Impression: Slot:%s Ad:%s", slot.c_str(), t.adID.value_or("(null)").c_str());
        } else {
            s.activeImpressions.push_back(slot + " Ad:" + t.adID.value_or("(null)"));
        }
    }
    t.stringValues = event.strings();
    t.numericValues = event.numbers();
    t.durationValues = event.durations();
    t.breadcrumbs = event.breadcrumbs();
    if (s.useLocationTracking && !s.currentLocation && !s.locationWaitExpired) {
        s.eventsPendingLocation.push_back(std::move(t));
        // The wait for a first fix is bounded: past it the events are stored
        // without a location rather than held where an exit or crash loses them.
        if (!Valid(s.locationWait)) {
            s.locationWait = platform::Timer::scheduled(kLocationWaitSeconds, false, [this](platform::Timer&) {
                logDebugOrInternal("no location within %.0f seconds: storing %d events without one",
                                   kLocationWaitSeconds, static_cast<int>(state_->eventsPendingLocation.size()));
                state_->locationWaitExpired = true;
                updateEventsPendingLocation();
            });
        }
    } else {
        t.location = s.useLocationTracking ? s.currentLocation : std::nullopt;
        insertEvent(t);
    }
    if (s.impressionEventUpdate != 0 && adViewed) attemptInternalAdEventBroadcast();
}

void LuminaAnalyticsManager::insertEvent(LuminaTrackedEvent& event) {
    if (!state_->db) return;
    // The store's writer takes it: the main thread does not wait for the
    // disk, nor for another process writing the store.
    std::function<void(const LuminaTrackedEvent&)> written;
    if (logInternalEnabled()) {
        written = [this](const LuminaTrackedEvent& stored) {
            logInternal("tracked event %s", stored.loggingDescription().c_str());
        };
    }
    state_->db->queueTrackedEvent(event, std::move(written));
}

void LuminaAnalyticsManager::updateEventsPendingLocation() {
    RunState& s = *state_;
    Invalidate(s.locationWait);
    if (s.eventsPendingLocation.empty()) return;
    updateConnStatus();
    auto pending = std::move(s.eventsPendingLocation);
    s.eventsPendingLocation.clear();
    for (auto& event : pending) {
        event.location = s.currentLocation;
        event.connStatus = MMReachability::stringFromNetworkStatus(s.internetConnectionStatus);
        insertEvent(event);
    }
}

void LuminaAnalyticsManager::receivedNotification(const platform::Notification& notification) {
    logInternal("received notification: %s", notification.name.c_str());
    if (const platform::Value* carried = notification.userInfo.find(MMAdEventKey)) {
        if (auto event = LuminaEvent::fromNotificationValue(*carried)) {
            trackEventWithEvent(*event, true);
            return;
        }
    }
    const platform::Dictionary userDict = notification.userInfo.isDictionary() ? *notification.userInfo.dictionary()
                                                                                 : userDictForEventKey(notification.name);
    trackEvent(notification.name, userDict);
}

void LuminaAnalyticsManager::observeNotifications(const std::vector<std::string>& names, const void* object) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto callback = [this](const platform::Notification& n) { receivedNotification(n); };
    if (names.empty()) {
        center.addObserver(this, "", object, callback);
        return;
    }
    for (const auto& name : names) center.addObserver(this, name, object, callback);
}

void LuminaAnalyticsManager::stopObservingNotifications(const std::vector<std::string>& names, const void* object) {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (names.empty()) {
        center.removeObserver(this, "", object);
        return;
    }
    for (const auto& name : names) center.removeObserver(this, name, object);
}

platform::Dictionary LuminaAnalyticsManager::userDictForEventKey(const std::string& key) const {
    auto it = state_->eventKeyUserDict.find(key);
    return it == state_->eventKeyUserDict.end() ? platform::Dictionary{} : it->second;
}

void LuminaAnalyticsManager::setUserDictForEventKey(platform::Dictionary dict, const std::string& key) {
    state_->eventKeyUserDict[key] = std::move(dict);
}

bool LuminaAnalyticsManager::incrementRunForecastingForAdSlot(const std::string& slot) {
    if (!state_->db) return false;
    changeStore([slot](LuminaTrackedEventDatabase& db) { db.incrementRunForecastingForAdSlot(slot); });
    return true;
}

void LuminaAnalyticsManager::reset() {
    changeStore([](LuminaTrackedEventDatabase& db) { db.deleteAllEvents(); });
}

// ------------------------------------------------------------------ uploads

void LuminaAnalyticsManager::attemptBroadcastExcludingCurrentRun(bool excludeCurrentRun, bool synchronously) {
    RunState& s = *state_;
    logInternal("checking if a broadcast is possible / needed");
    updateConnStatus();
    if (s.internetConnectionStatus == 0) {
        logDebugOrInternal("skipping broadcast - no connection to server");
        return;
    }
    if (!s.db) return;
    // The events stay in the store: the upload reads them one at a time.
    LuminaTrackedEventDatabase::QueueFilter queued;
    if (excludeCurrentRun) queued.excludeRunID = runID();
    if (synchronously) {
        const auto counted = AwaitOnWriter<std::optional<std::int64_t>>(
            *s.db, [queued](LuminaTrackedEventDatabase& db) { return db.countQueuedEvents(queued); });
        decideBroadcast(queued, counted ? *counted : std::nullopt, true);
        return;
    }
    countQueuedOnWriter(queued, [this, queued](std::optional<std::int64_t> count) {
        decideBroadcast(queued, count, false);
    });
}

void LuminaAnalyticsManager::countQueuedOnWriter(const LuminaTrackedEventDatabase::QueueFilter& filter,
                                                 std::function<void(std::optional<std::int64_t>)> then) {
    // Counted by the store's writer (after the events handed over before),
    // decided on the main thread: thousands of queued events cost the main
    // loop no reading. A store replaced meanwhile takes no decision.
    LuminaTrackedEventDatabase* db = state_->db.get();
    std::weak_ptr<const void> store = db->lifetime();
    db->performOnWriter([db, store, filter, then = std::move(then)] {
        const auto count = db->countQueuedEvents(filter);
        platform::RunLoop::main().post([store, count, then] {
            if (store.lock()) then(count);
        });
    });
}

void LuminaAnalyticsManager::decideBroadcast(const LuminaTrackedEventDatabase::QueueFilter& queued,
                                             std::optional<std::int64_t> queuedCount, bool synchronously) {
    RunState& s = *state_;
    if (!s.db) return;
    const auto last = lastBroadcastDate();
    if (!queuedCount || *queuedCount == 0) {
        logDebugOrInternal("skipping broadcast of %d events - no events to send", 0);
        return;
    }
    const int count = static_cast<int>(*queuedCount);
    // A last upload dated later than now was dated by a clock since set
    // back: it holds nothing back (else nothing went until the clock caught up).
    const bool recent = last && Now1970() >= *last && Now1970() - *last <= s.broadcastInterval;
    if (!isFirstRun() && recent && !broadcastDebugEnabled()) {
        logDebugOrInternal("skipping broadcast of %d events - max queued event age < %.2f seconds", count,
                           s.broadcastInterval);
        // At the run's end (the synchronous decision) its slot requests are
        // recorded all the same, queued for a later upload: the next start
        // clears the counts, and they would be lost unreported.
        if (synchronously) trackInventory();
        return;
    }
    if (isFirstRun()) logDebugOrInternal("attempting first run broadcast of %d events", count);
    else if (last) logInternal("debugging - attempting broadcast of %d events", count);
    else logDebugOrInternal("never connected - attempting broadcast of %d events", count);
    if (synchronously) {
        trackInventory();
        MMBroadcaster::sharedInstance().sendQueuedEventsSynchronously(*s.db, queued, synchronousUploadSeconds_);
        return;
    }
    TakeInventory(*this, [this, queued] { MMBroadcaster::sharedInstance().sendQueuedEvents(*state_->db, queued); });
}

void LuminaAnalyticsManager::trackInventory() {
    RunState& s = *state_;
    const auto read = AwaitOnWriter<Forecast>(
        *s.db, [](LuminaTrackedEventDatabase& db) { return db.runForecastingData(); });
    Forecast stored = read ? *read : std::nullopt;
    const bool clear = stored && !stored->empty();
    // The writer has run every job before the reading: what an upload's
    // inventory took from the store is on its way here, and goes now.
    Forecast forecast = std::move(stored);
    if (platform::Thread::isMainThread()) TakeInventoriesOnTheirWay(s.db->lifetime(), forecast);
    Record(*this, forecast);
    // Cleared by the writer after it stored the inventory's event.
    if (clear) changeStore([](LuminaTrackedEventDatabase& db) { db.clearRunForecasting(); });
}

void LuminaAnalyticsManager::attemptInternalAdEventBroadcast() {
    RunState& s = *state_;
    logInternal("checking if a broadcast is possible / needed");
    updateConnStatus();
    if (s.internetConnectionStatus == 0) {
        logDebugOrInternal("skipping broadcast - no connection to server");
        return;
    }
    if (!s.db) return;
    LuminaTrackedEventDatabase::QueueFilter adEvents;
    adEvents.adEvents = true;
    countQueuedOnWriter(adEvents, [this](std::optional<std::int64_t> partial) {
        if (!partial || *partial == 0) {
            logDebugOrInternal("skipping broadcast of %d events - no events to send", 0);
            return;
        }
        TakeInventory(*this, [this] { MMBroadcaster::sharedInstance().sendQueuedPartialAdEvents(*state_->db); });
    });
}

double LuminaAnalyticsManager::broadcastInterval() const { return state_->broadcastInterval; }

void LuminaAnalyticsManager::setBroadcastInterval(double seconds) {
    RunState& s = *state_;
    s.broadcastInterval = seconds;
    Defaults().setObject("MMBroadcastInterval", platform::Value(static_cast<std::int64_t>(seconds)));
    Defaults().synchronize();
    s.broadcastTimerMade = true;
    if (Valid(s.broadcastTimer)) {
        Invalidate(s.broadcastTimer);
        startBroadcastTimer();
    }
}

void LuminaAnalyticsManager::startBroadcastTimer() {
    RunState& s = *state_;
    if (Valid(s.broadcastTimer) || !s.broadcastTimerMade) return;
    s.broadcastTimer = platform::Timer::scheduled(s.broadcastInterval, true,
                                                  [this](platform::Timer&) { attemptInternalAdEventBroadcast(); });
}

void LuminaAnalyticsManager::stopBroadcastTimer() { Invalidate(state_->broadcastTimer); }

bool LuminaAnalyticsManager::broadcastTimerScheduled() const { return Valid(state_->broadcastTimer); }

void LuminaAnalyticsManager::startConnStatusTimer() {
    RunState& s = *state_;
    if (Valid(s.connStatusTimer)) return;
    s.connStatusTimer = platform::Timer::scheduled(s.connStatusRefreshInterval, true,
                                                   [this](platform::Timer&) { updateConnStatus(); });
}

void LuminaAnalyticsManager::stopConnStatusTimer() { Invalidate(state_->connStatusTimer); }

void LuminaAnalyticsManager::updateConnStatus() {
    state_->internetConnectionStatus = MMReachability::sharedReachability().internetConnectionStatus();
}

void LuminaAnalyticsManager::updateInternalTimerEventUpdate(int seconds) {
    if (seconds <= 0) return;
    setBroadcastInterval(seconds);
    startBroadcastTimer();
}

void LuminaAnalyticsManager::updateInternalImpressionEventUpdate(int seconds) {
    if (seconds <= 0) return;
    state_->impressionEventUpdate = seconds;
}

double LuminaAnalyticsManager::impresssionEventUpdate() const { return state_->impressionEventUpdate; }
bool LuminaAnalyticsManager::readyForRequest() const { return state_->readyForRequest; }
void LuminaAnalyticsManager::resetReadyForRequest() { state_->readyForRequest = false; }
int LuminaAnalyticsManager::internetConnectionStatusCode() const { return state_->internetConnectionStatus; }
std::string LuminaAnalyticsManager::internetConnectionStatus() const {
    return MMReachability::stringFromNetworkStatus(state_->internetConnectionStatus);
}

void LuminaAnalyticsManager::receivedAppNotification(const std::string& name) {
    RunState& s = *state_;
    logDebugOrInternal("start handling app notification: %s", name.c_str());
    trackEvent(name, userDictForEventKey(name));
    if (name == platform::ui::kApplicationWillTerminateNotification) {
        updateEventsPendingLocation();
        // The process ends next: an upload begun now and left to the run loop
        // is cut off on the way (its rows then stay claimed for minutes), so
        // it is made here, bounded by kTerminationUploadSeconds.
        synchronousUploadSeconds_ = kTerminationUploadSeconds;
        attemptBroadcastExcludingCurrentRun(false, true);
        synchronousUploadSeconds_ = MMBroadcaster::kUploadSeconds;
        Defaults().setObject("MMLastTermDate", platform::Value(platform::Date::now()));
        Defaults().synchronize();
        shutDownImpressionDisplay();
        // The process ends next: the events handed to the store's writer are
        // stored first, through a try that finds the store busy.
        if (s.db) s.db->storeQueuedEvents();
    } else if (name == platform::ui::kApplicationDidEnterBackgroundNotification) {
        s.backgroundingTime = platform::Clock::monotonic();
        s.readyForRequest = false;
        // The system may end a process in the background without a word.
        updateEventsPendingLocation();
        if (s.db) s.db->storeQueuedEvents();
    } else if (name == platform::ui::kApplicationWillEnterForegroundNotification) {
        if (platform::Clock::monotonic() - s.backgroundSessionInterval > s.backgroundingTime) {
            // A long stay away counts as a new run; the run id stays the process's.
            countRun(false);
            changeStore([](LuminaTrackedEventDatabase& db) { db.deleteBroadcastEvents(); });
            updateEventsPendingLocation();
            attemptBroadcastExcludingCurrentRun(false, false);
            s.readyForRequest = true;
            Defaults().setObject("MMLastTermDate", platform::Value(platform::Date::now()));
            Defaults().synchronize();
        }
    }
    logInternal("finish handling app notification: %s", name.c_str());
}

void LuminaAnalyticsManager::shutDownImpressionDisplay() {
    logDebugOrInternal("Session Impressions %s", std::string(58, '=').c_str());
    for (const auto& impression : state_->activeImpressions) {
        logDebugOrInternal("Impression: Slot:%s", impression.c_str());
    }
    state_->impressionNameDisplayed = true;
}

// ------------------------------------------------------------------ server answers

void LuminaAnalyticsManager::recordBroadcastSuccess() {
    Defaults().setObject("MMLastBroadcastDate", platform::Value(platform::Date::now()));
    Defaults().synchronize();
}

std::optional<double> LuminaAnalyticsManager::lastBroadcastDate() const {
    const platform::Value v = Defaults().objectForKey("MMLastBroadcastDate");
    if (!v.isDate()) return std::nullopt;
    return v.date()->timeIntervalSince1970();
}

void LuminaAnalyticsManager::markEventsAsBroadcast(const std::vector<std::string>& eventIDs) {
    if (eventIDs.empty()) return;
    changeStore([eventIDs](LuminaTrackedEventDatabase& db) { db.updateEventsAsBroadcast(eventIDs); });
}

void LuminaAnalyticsManager::markRowsAsBroadcast(const std::vector<std::int32_t>& rowIDs) {
    if (rowIDs.empty()) return;
    changeStore([rowIDs](LuminaTrackedEventDatabase& db) { db.updateRowsAsBroadcast(rowIDs); });
}

void LuminaAnalyticsManager::setShutdown(bool shutdown) {
    Defaults().setObject("MMShutdown", platform::Value(shutdown));
    Defaults().synchronize();
    if (!shutdown) return;
    stopLocationTracking();
    stopConnStatusTimer();
    stopBroadcastTimer();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this);
    center.removeObserver(&state_->appObserver);
    state_->observingApp = false;
}

void LuminaAnalyticsManager::recordVersionMessage(std::optional<std::string> version, std::optional<std::string> url) {
    if (version) Defaults().setString("MMVersionMsg", *version);
    if (url) Defaults().setString("MMVersionMsgURL", *url);
    Defaults().synchronize();
}

bool LuminaAnalyticsManager::haveUpdateVersion() const {
    const platform::Value v = Defaults().objectForKey("MMVersionMsg");
    return v.isString() && std::optional<std::string>(*v.string()) != appVersion();
}

void LuminaAnalyticsManager::displayVersionMessageIfAppropriate() {
    if (haveUpdateVersion()) showUpdateVersionAlert();
}

std::optional<std::string> LuminaAnalyticsManager::updateVersionString() const {
    const platform::Value v = Defaults().objectForKey("MMVersionMsg");
    return v.isString() ? std::optional<std::string>(*v.string()) : std::nullopt;
}

std::optional<std::string> LuminaAnalyticsManager::updateVersionURL() const {
    const platform::Value v = Defaults().objectForKey("MMVersionMsgURL");
    return v.isString() ? std::optional<std::string>(*v.string()) : std::nullopt;
}

std::string LuminaAnalyticsManager::updateVersionMessage() const {
    return "Version " + updateVersionString().value_or("(null)") +
           " of this application is now available from the App Store. Would you like to update now?";
}

void LuminaAnalyticsManager::showUpdateVersionAlert() {
    const std::string title =
        platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName").asString() + " Version Alert";
    std::shared_ptr<platform::ui::AlertView> alert;
    if (updateVersionURL()) {
        alert = std::make_shared<platform::ui::AlertView>(title, updateVersionMessage(), state_->alertDelegate,
                                                          "Cancel", std::vector<std::string>{"OK"});
    } else {
        alert = std::make_shared<platform::ui::AlertView>(
            title, updateVersionMessage(), std::weak_ptr<platform::ui::AlertViewDelegate>(), "Dismiss");
    }
    alert->show();
}

std::optional<platform::Date> LuminaAnalyticsManager::firstLaunchDate() const { return state_->firstLaunchDate; }
std::optional<platform::Date> LuminaAnalyticsManager::lastTermDate() const { return state_->lastTermDate; }
double LuminaAnalyticsManager::connStatusRefreshInterval() const { return state_->connStatusRefreshInterval; }

void LuminaAnalyticsManager::setConnStatusRefreshInterval(double seconds) {
    state_->connStatusRefreshInterval = seconds;
    if (Valid(state_->connStatusTimer)) {
        stopConnStatusTimer();
        startConnStatusTimer();
    }
}

double LuminaAnalyticsManager::locRefreshInterval() const { return state_->locRefreshInterval; }
void LuminaAnalyticsManager::setLocRefreshInterval(double seconds) { state_->locRefreshInterval = seconds; }
void LuminaAnalyticsManager::setImpresssionEventUpdate(double value) { state_->impressionEventUpdate = value; }

// ------------------------------------------------------------------ location

bool LuminaAnalyticsManager::locationTrackingEnabled() const { return state_->useLocationTracking; }
std::optional<TrackedLocation> LuminaAnalyticsManager::currentLocation() const { return state_->currentLocation; }
std::size_t LuminaAnalyticsManager::eventsPendingLocation() const { return state_->eventsPendingLocation.size(); }

const std::shared_ptr<platform::location::LocationManager>& LuminaAnalyticsManager::internalLocationManager() const {
    return state_->internalLocationManager;
}

std::weak_ptr<platform::location::LocationManagerDelegate> LuminaAnalyticsManager::locationManagerDelegate() const {
    return state_->locationManagerDelegate;
}

void LuminaAnalyticsManager::setLocationManagerDelegate(
    std::weak_ptr<platform::location::LocationManagerDelegate> delegate) {
    state_->locationManagerDelegate = std::move(delegate);
}

bool LuminaAnalyticsManager::locationServicesEnabled() const {
    using platform::location::AuthorizationStatus;
    const AuthorizationStatus status = platform::location::LocationManager::authorizationStatus();
    return status != AuthorizationStatus::Denied && status != AuthorizationStatus::Restricted;
}

void LuminaAnalyticsManager::adoptLocationManager(std::shared_ptr<platform::location::LocationManager> manager) {
    RunState& s = *state_;
    s.internalLocationManager = std::move(manager);
    s.locationManagerDelegate = s.internalLocationManager->delegate();
    if (!s.locationForwarder) s.locationForwarder = std::make_shared<LocationForwarder>(this);
    s.internalLocationManager->setDelegate(s.locationForwarder);
    s.internalLocationManager->setDesiredAccuracy(platform::location::kLocationAccuracyBest);
}

void LuminaAnalyticsManager::releaseLocationManager() {
    RunState& s = *state_;
    if (!s.internalLocationManager) return;
    s.internalLocationManager->setDelegate(s.locationManagerDelegate);
    s.internalLocationManager.reset();
}

void LuminaAnalyticsManager::refreshLocation() {
    RunState& s = *state_;
    if (s.useLocationTracking && locationServicesEnabled() && s.internalLocationManager) {
        s.internalLocationManager->startUpdatingLocation();
    }
}

void LuminaAnalyticsManager::locationManagerDidUpdateToLocation(
    platform::location::LocationManager& manager, const platform::location::Location& newLocation,
    const std::optional<platform::location::Location>& oldLocation) {
    RunState& s = *state_;
    const TrackedLocation fix = FromPlatform(newLocation);
    if (!oldLocation || FromPlatform(*oldLocation) != fix) {
        logDebugOrInternal("got new location: %s", Describe(fix).c_str());
    }
    s.currentLocation = fix;
    const auto previous = s.locationManagerDelegate.lock();
    auto* policy = dynamic_cast<MMLocationUpdatePolicy*>(previous.get());
    if (!policy || policy->locationManagerShouldStopUpdatingLocation(manager)) manager.stopUpdatingLocation();
    // The events that waited for this fix carry it.
    updateEventsPendingLocation();
    if (previous) previous->didUpdateToLocation(manager, newLocation, oldLocation);
}

void LuminaAnalyticsManager::locationManagerDidFailWithError(platform::location::LocationManager& manager,
                                                             const platform::Error& error) {
    logDebugOrInternal("LocationManager did fail with error: %s", error.localizedDescription().c_str());
    const auto previous = state_->locationManagerDelegate.lock();
    if (error.domain == platform::location::kLocationErrorDomain &&
        error.code == platform::location::kLocationErrorDenied) {
        stopLocationTracking();
    }
    if (previous) previous->didFailWithError(manager, error);
}

void LuminaAnalyticsManager::startLocationTracking() {
    RunState& s = *state_;
    if (runID() == 0) return;
    if (s.useLocationTracking) return;
    s.useLocationTracking = true;
    s.locationWaitExpired = false;
    if (!s.internalLocationManager) adoptLocationManager(platform::location::LocationManager::create());
    refreshLocation();
}

void LuminaAnalyticsManager::stopLocationTracking() {
    RunState& s = *state_;
    s.useLocationTracking = false;
    Invalidate(s.locationTimer);
    s.currentLocation.reset();
    releaseLocationManager();
    logDebugOrInternal("location tracking disabled");
    // Nothing will come for the waiting events: they are stored without a location.
    updateEventsPendingLocation();
}

}  // namespace tracking
