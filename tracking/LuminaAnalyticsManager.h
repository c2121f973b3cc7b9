#pragma once
// The tracking library's hub, first part: what every class of the tracking
// library and of the ad runtime calls. Layered settings with typed getters,
// the names of the settings, the levelled log, the library's version, the
// application's and the device's identity, and the availability tests that
// guard each public operation. Start-up, runs, timers and event intake build
// on it; they set the run id and the tracking flag read here.
//
// Settings are read anew on every call, in the order: process environment
// (text), user defaults, the main bundle's Info.plist. Writes go to the user
// defaults only, each followed by a synchronize. The getters apply their type
// test to whatever the first source holds, so a number set in the environment
// is text and reads as 0 or NO. Nothing here throws.
//
// The shared instance belongs to the main thread; the log may be called from
// any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"
#include "tracking/LuminaTrackedEventDatabase.h"

namespace platform {
struct Notification;
class Date;
struct Error;
}
namespace platform::location {
class LocationManager;
class LocationManagerDelegate;
struct Location;
}

namespace tracking {

class LuminaEvent;
class LuminaTrackedEvent;
class LuminaTrackedEventDatabase;
struct TrackedLocation;

// Setting names, each holding its own name.
inline constexpr const char* MMTrackingServerURLKey = "MMTrackingServerURL";
inline constexpr const char* LuminaTrackingServerURLKey = "LuminaTrackingServerURL";
inline constexpr const char* MMBroadcastTypeKey = "MMBroadcastType";
inline constexpr const char* MMUseTestServersKey = "MMUseTestServers";
inline constexpr const char* LuminaUseTestServersKey = "LuminaUseTestServers";
inline constexpr const char* LuminaUseStagingServersKey = "LuminaUseStagingServers";
inline constexpr const char* MMLogLevelKey = "MMLogLevel";
inline constexpr const char* LuminaLogLevelKey = "LuminaLogLevel";
inline constexpr const char* MMManualMediaDownloadKey = "MMManualMediaDownload";
inline constexpr const char* MMDisableAdDataOverride = "MMDisableAdDataOverride";
inline constexpr const char* LuminaDisableAdDataOverride = "LuminaDisableAdDataOverride";
inline constexpr const char* LuminaAdRequestTimeout = "LuminaAdRequestTimeout";
inline constexpr const char* LuminaConsecutiveMediaDownloadKey = "LuminaConsecutiveMediaDownloadKey";
inline constexpr const char* LuminaMediaDownloadOffsetTimerKey = "LuminaMediaDownloadOffsetTimerKey";
inline constexpr const char* LuminaShareGesturesWithApp = "LuminaShareGesturesWithApp";
inline constexpr const char* LuminaForceTransparentBanners = "LuminaForceTransparentBanners";

// The internal debug-mode code, compared with the log level (any case) and
// with "MMBroadcastDebugLevel" (exactly).
inline constexpr const char* kMMInternalDebugCode = "K9TR2WQZ";

// A location manager's own delegate may also take this part: after the
// tracker's fix, updates stop unless it answers false.
class MMLocationUpdatePolicy {
public:
    virtual ~MMLocationUpdatePolicy() = default;
    virtual bool locationManagerShouldStopUpdatingLocation(platform::location::LocationManager& manager) = 0;
};

class LuminaAnalyticsManager {
public:
    static LuminaAnalyticsManager& sharedInstance();
    // A fresh instance: run id 0, not tracking, system version read again (tests).
    static void resetShared();

    // --- layered settings ---
    // The first value found: environment, user defaults, Info.plist; null if none.
    static platform::Value objectForKey(std::string_view key);
    static std::optional<std::string> stringForKey(std::string_view key);  // strings only
    static std::int64_t intForKey(std::string_view key);                  // numbers only, else 0
    static float floatForKey(std::string_view key);                       // numbers only, else 0
    static bool boolForKey(std::string_view key);                         // numbers only, else NO
    static bool keyExists(std::string_view key);
    static void setObject(platform::Value value, std::string_view key);  // null removes the key
    static void setString(std::optional<std::string> value, std::string_view key);
    static void setInt(std::int64_t value, std::string_view key);
    static void setFloat(float value, std::string_view key);
    static void setBool(bool value, std::string_view key);

    // --- version and device ---
    static std::string versionString();  // "2.4"
    static int buildNumber();            // 8
    static std::string version();        // "2.4.8.0"
    static std::string deviceID();       // the device's unique identifier, in clear
    static std::string deviceModel();
    static std::string deviceSystemName();
    static std::string deviceHardware();  // the hardware machine name ("hw.machine")
    static std::string libraryDirectory();
    static std::string documentsDirectory();

    // --- log: "*MMT* <message>  (run ID <hex>)" ---
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logInternal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logDebug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logDebugOrInternal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logMessage(std::string_view message);
    // "VERBOSE" or the internal code (any case) in "LuminaLogLevel", else "MMLogLevel".
    bool logInternalEnabled() const;
    bool logDebugEnabled() const;  // "DEBUG", any case
    bool broadcastDebugEnabled() const;

    // --- identity ---
    std::string md5DeviceID() const;
    std::string deviceIdentifier() const;  // the device token when non-empty, else deviceID
    std::optional<std::string> appID() const;
    std::optional<std::string> appVersion() const;
    std::optional<std::string> appToken() const;
    std::optional<std::string> deviceToken() const;
    // Nothing removes the key.
    void setAppID(std::optional<std::string> value);
    void setAppVersion(std::optional<std::string> value);
    void setAppToken(std::optional<std::string> value);
    void setDeviceToken(std::optional<std::string> value);
    std::optional<std::string> appIdentifier() const;  // the app token when non-empty, else appID
    std::string systemVersion();
    float systemVersionFloat();

    // --- availability ---
    bool isShutdown() const;
    bool v1Upgrade() const;
    void setV1Upgrade(bool value);
    bool isTracking() const;
    // True, after a log line, when the caller must not go on.
    bool isUnavailableWithErrorMessage(std::string_view message);
    // Reports only the shut-down case: an unstarted library passes.
    bool isShutdownWithErrorMessage(std::string_view message);

    // --- state kept by start-up ---
    std::uint32_t runID() const { return runID_.load(); }
    void setRunID(std::uint32_t runID) { runID_.store(runID); }
    bool trackingFlag() const { return tracking_.load(); }
    void setTrackingFlag(bool tracking) { tracking_.store(tracking); }
    // The run count and whether the event store was missing at start.
    std::int32_t runCount() const { return runCount_.load(); }
    void setRunCount(std::int32_t count) { runCount_.store(count); }
    bool isFirstRun() const { return isFirstRun_.load(); }
    void setIsFirstRun(bool firstRun) { isFirstRun_.store(firstRun); }

    // --- start-up, runs and event intake (LuminaAnalyticsManagerTracking.cpp) ---
    // Stores a given app id and version, then starts: counts the run, opens the
    // event store, tracks "MMRunStartEvent", observes the application's
    // life-cycle notifications and schedules the first upload 10 s later.
    // When already tracking, only the app id and version are updated.
    // Location tracking takes the given location manager (the tracker becomes
    // its delegate and hands every callback on to the previous one), or a new
    // one when none is given and `locationTracking` asks for it.
    void initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                             bool locationTracking);
    void initializeWithAppID(std::optional<std::string> appID, std::optional<std::string> appVersion,
                             std::shared_ptr<platform::location::LocationManager> locationManager,
                             bool locationTracking);
    void trackEvent(const std::string& key);
    void trackEvent(const std::string& key, const platform::Dictionary& userDict);
    void trackEvent(const std::string& key, int userCount, unsigned userDuration,
                    const platform::Dictionary& userDict = {});
    void trackEventWithEvent(const LuminaEvent& event, bool endOfRun);
    void receivedNotification(const platform::Notification& notification);
    // Every notification from `object` when `names` is empty.
    void observeNotifications(const std::vector<std::string>& names, const void* object);
    void stopObservingNotifications(const std::vector<std::string>& names, const void* object);
    platform::Dictionary userDictForEventKey(const std::string& key) const;
    void setUserDictForEventKey(platform::Dictionary dict, const std::string& key);
    bool incrementRunForecastingForAdSlot(const std::string& slot);
    void reset();  // deletes every stored event

    // The queued events are counted by the store's writer; the decision and
    // the upload follow on the main thread (the synchronous form counts on
    // the caller). At termination the upload is synchronous, bounded by
    // kTerminationUploadSeconds: an upload left to the run loop would be cut
    // off by the process's end.
    void attemptBroadcast() { attemptBroadcastExcludingCurrentRun(true, false); }
    void attemptBroadcastExcludingCurrentRun(bool excludeCurrentRun, bool synchronously);
    void attemptInternalAdEventBroadcast();
    static constexpr double kTerminationUploadSeconds = 5.0;
    void setBroadcastInterval(double seconds);
    double broadcastInterval() const;
    // Starting a timer that is already running does nothing.
    void startBroadcastTimer();
    void stopBroadcastTimer();
    bool broadcastTimerScheduled() const;
    void startConnStatusTimer();
    void stopConnStatusTimer();
    void updateConnStatus();
    void updateInternalTimerEventUpdate(int seconds);
    void updateInternalImpressionEventUpdate(int seconds);
    double impresssionEventUpdate() const;
    bool readyForRequest() const;
    void resetReadyForRequest();
    int internetConnectionStatusCode() const;
    std::string internetConnectionStatus() const;
    void receivedAppNotification(const std::string& name);

    // Called by the uploader after a server answer.
    void recordBroadcastSuccess();
    std::optional<double> lastBroadcastDate() const;  // seconds since 1970
    void markEventsAsBroadcast(const std::vector<std::string>& eventIDs);
    // The rows an upload sent that the server acknowledged.
    void markRowsAsBroadcast(const std::vector<std::int32_t>& rowIDs);
    void setShutdown(bool shutdown);
    void recordVersionMessage(std::optional<std::string> version, std::optional<std::string> url);
    bool haveUpdateVersion() const;
    void displayVersionMessageIfAppropriate();
    void showUpdateVersionAlert();
    std::optional<std::string> updateVersionString() const;  // the announced version
    std::optional<std::string> updateVersionURL() const;     // where to get it
    std::string updateVersionMessage() const;                // the alert's message

    // The first start of tracking on this device and the last termination (or
    // new background session), as read at start.
    std::optional<platform::Date> firstLaunchDate() const;
    std::optional<platform::Date> lastTermDate() const;
    double connStatusRefreshInterval() const;
    // A running connection-status timer takes the new interval at once.
    void setConnStatusRefreshInterval(double seconds);
    double locRefreshInterval() const;
    void setLocRefreshInterval(double seconds);
    void setImpresssionEventUpdate(double value);

    // --- location ---
    // Events tracked while location tracking waits for its first fix are held
    // at most kLocationWaitSeconds (and never past a trip to the background or
    // the end of the manager), then stored without a location; after such a
    // wait, events are stored at once until a fix comes.
    static constexpr double kLocationWaitSeconds = 15.0;
    bool locationTrackingEnabled() const;
    // Whether the platform's location services may be used: access has not
    // been refused or restricted.
    bool locationServicesEnabled() const;
    std::optional<TrackedLocation> currentLocation() const;
    const std::shared_ptr<platform::location::LocationManager>& internalLocationManager() const;
    std::weak_ptr<platform::location::LocationManagerDelegate> locationManagerDelegate() const;
    void setLocationManagerDelegate(std::weak_ptr<platform::location::LocationManagerDelegate> delegate);
    // Asks the location manager for updates when location tracking is on and allowed.
    void refreshLocation();
    void startLocationTracking();
    void stopLocationTracking();
    // The location manager's callbacks (the tracker is its delegate).
    void locationManagerDidUpdateToLocation(platform::location::LocationManager& manager,
                                            const platform::location::Location& newLocation,
                                            const std::optional<platform::location::Location>& oldLocation);
    void locationManagerDidFailWithError(platform::location::LocationManager& manager, const platform::Error& error);
    std::size_t eventsPendingLocation() const;

    LuminaTrackedEventDatabase* trackedEventDB() const;
    ~LuminaAnalyticsManager();

private:
    LuminaAnalyticsManager();
    std::optional<std::string> logLevel() const;
    void startTracking(bool locationTracking);
    void startTrackingWithLocationManager(std::shared_ptr<platform::location::LocationManager> manager);
    void adoptLocationManager(std::shared_ptr<platform::location::LocationManager> manager);
    void releaseLocationManager();
    void insertEvent(LuminaTrackedEvent& event);
    // Counts a run at once from user defaults (reserving the run's id in the
    // store too, at start) and hands the store's count to its writer; the
    // answer comes back to the main loop (confirmRun).
    void countRun(bool reserveRunID);
    void confirmRun(LuminaTrackedEventDatabase::RunStamp provisional, LuminaTrackedEventDatabase::RunStamp confirmed);
    // A change of the store, handed to its writer: the main loop never waits
    // for the store, its open included.
    void changeStore(std::function<void(LuminaTrackedEventDatabase&)> change);
    void updateEventsPendingLocation();
    void shutDownImpressionDisplay();
    void countQueuedOnWriter(const LuminaTrackedEventDatabase::QueueFilter& filter,
                             std::function<void(std::optional<std::int64_t>)> then);
    void decideBroadcast(const LuminaTrackedEventDatabase::QueueFilter& queued,
                         std::optional<std::int64_t> queuedCount, bool synchronously);
    // Tracks the slots' request counts of the run (when there are any) and clears them.
    void trackInventory();

    struct RunState;
    class LocationForwarder;
    std::unique_ptr<RunState> state_;

    std::atomic<std::uint32_t> runID_{0};
    std::atomic<bool> tracking_{false};
    std::atomic<std::int32_t> runCount_{0};
    std::atomic<bool> isFirstRun_{true};
    std::optional<std::string> sysVersion_;  // copied on first use
    double synchronousUploadSeconds_ = 60.0;  // the bound of a synchronous upload
};

}  // namespace tracking
