#pragma once
// The application hub: the one way the radio core reaches the application.
//
// The radio core must not depend on the player module, so it declares here the
// part of the application delegate it calls upward: the shared database
// connection, the configuration values the configuration service writes, the
// interactive-song counters, the alert and the interruption and upgrade hooks.
// The player derives from this class and registers its instance once its
// start-up has run; until then Instance() answers null and every caller copes.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "radio/LocationCoordinate.h"

struct sqlite3;

namespace radio {

class CBaseRadio;
class Version;

class StationPlayerAppDelegate {
public:
    // The banner and interstitial partner id used until the configuration names one.
    static constexpr const char* kBuiltInPartnerID = "7c3e91a05d2b4f68";

    StationPlayerAppDelegate();
    virtual ~StationPlayerAppDelegate();
    StationPlayerAppDelegate(const StationPlayerAppDelegate&) = delete;
    StationPlayerAppDelegate& operator=(const StationPlayerAppDelegate&) = delete;

    // --- the process-wide registry ---
    // The registered delegate, or null before the application's start-up has
    // registered itself.
    static StationPlayerAppDelegate* Instance();
    // Registers (or, with null, withdraws) the delegate. The delegate outlives
    // its registration: it withdraws itself when it is destroyed.
    static void SetInstance(StationPlayerAppDelegate* instance);

    // --- class-level state ---
    static std::string GetCurSource();
    static void SetCurSource(std::string_view source);
    // Stores the integer value of the text (0 when it is not a number).
    static void SetCurAriaMedia(std::string_view text);
    static int GetCurAriaMedia();

    // --- the shared database connection ("DB.sqlite") ---
    sqlite3* database() const { return database_.load(); }
    void setDatabase(sqlite3* db) { database_.store(db); }

    // --- the listener session (read by reporter threads) ---
    std::string listenerSession() const;
    void setListenerSession(std::string session);

    // --- configuration values (written by the configuration service,
    //     CVersionAndPrerollConfigService) ---
    int nMaxStationFav() const { return nMaxStationFav_.load(); }
    void setNMaxStationFav(int v) { nMaxStationFav_.store(v); }
    bool showPreroll() const { return showPreroll_.load(); }
    void setShowPreroll(bool v) { showPreroll_.store(v); }
    bool showPrerollOnlyOnWiFi() const { return showPrerollOnlyOnWiFi_.load(); }
    void setShowPrerollOnlyOnWiFi(bool v) { showPrerollOnlyOnWiFi_.store(v); }
    bool showStaticBanner() const { return showStaticBanner_.load(); }
    void setShowStaticBanner(bool v) { showStaticBanner_.store(v); }
    int m_perturns() const { return m_perturns_.load(); }
    void setM_perturns(int v) { m_perturns_.store(v); }
    std::string setID() const;
    void setSetID(std::string v);
    std::string parterID() const;
    void setParterID(std::string v);
    std::string interstitialsSetID() const;
    void setInterstitialsSetID(std::string v);
    std::string interstitialsParterID() const;
    void setInterstitialsParterID(std::string v);

    // --- counters ---
    int btnClickCount() const { return btnClickCount_.load(); }
    void setBtnClickCount(int v) { btnClickCount_.store(v); }
    // Written and read by the interactive engine's monitor threads.
    unsigned interactiveSongPlaytime() const { return interactiveSongPlaytime_.load(); }
    void setInteractiveSongPlaytime(unsigned v) { interactiveSongPlaytime_.store(v); }
    bool interactiveSongSkip() const { return interactiveSongSkip_.load(); }
    void setInteractiveSongSkip(bool v) { interactiveSongSkip_.store(v); }

    // --- application state ---
    bool bInBackground() const { return bInBackground_; }
    void setBInBackground(bool v) { bInBackground_ = v; }
    bool bShutdown() const { return bShutdown_; }
    void setBShutdown(bool v) { bShutdown_ = v; }
    platform::Date startUpTime() const { return startUpTime_; }
    void setStartUpTime(platform::Date d) { startUpTime_ = d; }
    std::shared_ptr<Version> appVersion() const;
    void setAppVersion(std::shared_ptr<Version> v);

    // --- the current stream engine ---
    std::shared_ptr<CBaseRadio> radio() const;
    void setRadio(std::shared_ptr<CBaseRadio> radio);

    // The main bundle's "CFBundleShortVersionString".
    std::string getVersion() const;

    // --- what the application does on behalf of the core ---
    // The position held by the ad-targeting location service, if any.
    virtual std::optional<LocationCoordinate> getCurrentLocation() const { return std::nullopt; }
    // A modal alert with this title and message and one "OK" button.
    virtual void Alert(const std::string& message, const std::string& title) = 0;
    // The current engine reports that an audio interruption began.
    virtual void InterruptionBegin() = 0;
    // The interruption ended; `state` is the engine state saved when it began.
    virtual void InterruptionEnd(int state) = 0;
    // The configuration demands a forced upgrade.
    virtual void ShowForceUpgradeView() = 0;

private:
    std::atomic<sqlite3*> database_{nullptr};
    mutable std::mutex mutex_;  // guards the strings and shared pointers below
    std::string listenerSession_;
    std::string setID_ = "5427";
    std::string parterID_ = kBuiltInPartnerID;
    std::string interstitialsSetID_ = "5428";
    std::string interstitialsParterID_ = kBuiltInPartnerID;
    std::shared_ptr<Version> appVersion_;
    std::shared_ptr<CBaseRadio> radio_;
    // Written by the configuration on the main thread; the preroll and banner
    // services read them on the workers that run their requests.
    std::atomic<int> nMaxStationFav_{20};
    std::atomic<bool> showPreroll_{false};
    std::atomic<bool> showPrerollOnlyOnWiFi_{false};
    std::atomic<bool> showStaticBanner_{false};
    std::atomic<int> m_perturns_{5};
    std::atomic<int> btnClickCount_{0};
    std::atomic<unsigned> interactiveSongPlaytime_{0};
    std::atomic<bool> interactiveSongSkip_{false};
    bool bInBackground_ = false;
    bool bShutdown_ = false;
    platform::Date startUpTime_;

};

}  // namespace radio
