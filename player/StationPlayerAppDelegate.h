#pragma once
// The player's application delegate and the hub the radio core calls upward.
//
// Start-up: applicationDidFinishLaunching shows the splash (version label,
// three hidden staging buttons), begins the database worker (the shipped
// database copied on first start, opened once, the five stored lists read;
// all of it waits on the disk, so never on the main loop) and starts the real
// start-up 2.0 s later on the main run loop (onStartUp): it registers the hub
// and passes the network gate. The worker's connection and rows are applied
// on the main loop once both have happened (ApplyDatabaseOpening): the lists
// filled, then what needs them (the skips' table emptied, the old favourites
// moved). With a network, the remote configuration is fetched on a worker
// (the splash stays responsive), then the site ids and the listener login are
// asked for, and, once the lists are in, the tab bar is built and the
// audience reporter opened (once per process). Without one, the no-internet
// screen retries every 5.0 s.
//
// Threads: everything here runs on the main thread. Handlers of events that
// may be fired on a worker (request failures, the configuration's own
// events) move their work to the main thread first; the retry thread only
// posts AutoRetry, which tests and clears connectionFlag on the main thread.
//
// Station switching (ShowPlayerForStation), the preroll gate, the engines,
// the background keep-alive, interruptions, station links and termination
// are in StationPlayerAppDelegate+Switching.cpp.
//
// Ads: when the application shows ads (Seams::ads, and never in the
// background) the delegate makes the interstitial ad view at start-up and is
// its ad delegate (StationPlayerAppDelegate+Ads.cpp): the preroll path of a
// station switch asks it for an interstitial, and the upcoming station starts
// when the interstitial closes, fails, or cannot be shown at all.
namespace broker {
class AdBrokerView;
}
namespace player {
class ForceLocationSvc;
}

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Thread.h"
#include "ads/broker/AdBrokerDelegate.h"
#include "platform/ui/ApplicationDelegate.h"
#include "player/PlayerSeams.h"
#include "radio/CPropertyListMigrate.h"
#include "radio/StationPlayerAppDelegate.h"

namespace platform {
struct Notification;
class Timer;
}
namespace platform::media {
class AudioPlayer;
}
namespace platform::ui {
class AlertView;
class Button;
class Label;
class NavigationController;
class TabBarController;
class View;
class ViewController;
class Window;
}

namespace player {

class StationPlayerAppDelegate : public radio::StationPlayerAppDelegate,
                                 public platform::ui::ApplicationDelegate,
                                 public broker::AdBrokerDelegate,
                                 public std::enable_shared_from_this<StationPlayerAppDelegate> {
public:
    static constexpr double kStartUpDelay = 2.0;
    static constexpr double kRetryInterval = 5.0;
    static constexpr int kSplashImageTag = 223;
    // The most songs the history keeps, whatever the configuration asks: the
    // list grows by itself with every song played, each with its row and
    // picture, and is read whole at every start.
    static constexpr int kMaximumHistorySongs = 500;
    // The stored rows one turn of the main loop puts in their lists at start:
    // another player, or a damaged file, chooses how many the file holds.
    static constexpr unsigned kStoredRowsPerTurn = 1000;
    static constexpr int kVersionLabelTag = 222;
    static constexpr const char* kNoNetworkText = "The network still can't connect.";
    static constexpr const char* kRecoveringText = "Connection detected, recovering ...";
    // Usage events.
    static constexpr int kEventNewUser = 1;
    static constexpr int kEventApplicationStart = 2;
    static constexpr int kEventShutdown = 3;
    static constexpr int kEventStationChange = 5;
    static constexpr int kEventConnectionDropped = 47;
    static constexpr int kEventConnectionEstablished = 48;
    static constexpr int kEventInterstitialPlay = 22;

    // What the database worker hands the main loop: the seed copy's failure
    // (the "Failure" alert's text), the connection or the open's failure, and
    // each stored list's rows as the work that puts them in their list on the
    // main loop, in the order start-up reads them: each call puts in at most
    // kStoredRowsPerTurn rows and answers whether its list is whole. A
    // connection never handed over closes with it.
    struct ConnectionCloser {
        void operator()(sqlite3* db) const;
    };
    struct DatabaseOpening {
        std::optional<std::string> copyFailure;
        std::optional<std::string> openFailure;  // the error's description when there is no connection
        std::unique_ptr<sqlite3, ConnectionCloser> db;
        std::vector<std::function<bool()>> applyLists;
        // What an older version kept in the user defaults, moved once the lists are in.
        radio::CPropertyListMigrate::OldFavorites oldFavorites;
    };
    // The worker's body: copies, opens and reads (off the main thread only).
    static DatabaseOpening OpenDatabaseAndRead();

    struct Seams {
        std::shared_ptr<EngineFactory> engines;      // default: MakeDefaultEngineFactory()
        std::shared_ptr<ScreenFactory> screens;      // default: MakeDefaultScreens()
        bool ads = false;                            // the mediation layer's ads (the application's choice)
        std::shared_ptr<SharingAgents> sharing;      // default: MakeSharingAgents()
        // The database worker's body (default: OpenDatabaseAndRead); tests
        // hold it to stand for a slow disk.
        std::function<DatabaseOpening()> openDatabase;
        // The program's one way out, the shell's: it terminates the
        // application and waits for the queued saves before the process
        // ends. The forced upgrade takes it once its link has opened.
        // Default: the main run loop is stopped.
        std::function<void()> endProgram;
    };

    // Made with std::make_shared (posted work holds it weakly).
    static std::shared_ptr<StationPlayerAppDelegate> Create(Seams seams);
    static std::shared_ptr<StationPlayerAppDelegate> Create();
    explicit StationPlayerAppDelegate(Seams seams);
    ~StationPlayerAppDelegate() override;

    // The registered delegate as the player's own class, or null.
    static StationPlayerAppDelegate* Player();

    // --- platform::ui::ApplicationDelegate ---
    void applicationDidFinishLaunching(platform::ui::Application& app) override;
    void applicationWillResignActive(platform::ui::Application& app) override;
    void applicationDidBecomeActive(platform::ui::Application& app) override;
    void applicationDidEnterBackground(platform::ui::Application& app) override;
    void applicationWillTerminate(platform::ui::Application& app) override;
    void applicationDidReceiveMemoryWarning(platform::ui::Application& app) override;
    std::optional<bool> handleOpenURL(platform::ui::Application& app, const std::string& url) override;

    // --- station links ---
    // Hears once whether a link played its station (or was a Plaza callback
    // that was handled); false when it was ignored or names no station.
    using LinkAnswer = std::function<void(bool opened)>;
    // Opens a station link. A station the player knows plays at once; any
    // other station id is looked up in the guide (LookUpStation, the
    // now-playing screen's request) and plays once found, and when the guide
    // has no such station, or cannot be asked, the window says so. Answers
    // whether the link was taken (played, being looked up, or a Plaza
    // callback): false for a link that names no station id, ignored.
    // A later link wins over one still being looked up.
    bool OpenStationLink(const std::string& url, LinkAnswer answer = {});
    // The link the program was started with, as a phone hands its application
    // the address it was opened by: it wins over the default station.
    // `answer` hears how it went, once it has been opened.
    void setLaunchURL(std::string url, LinkAnswer answer = {}) {
        launchURL_ = std::move(url);
        launchAnswer_ = std::move(answer);
        launchURLTaken_ = launchURLHandled_ = launchURLOpened_ = false;
    }
    const std::string& launchURL() const { return launchURL_; }
    // Opens the launch link once its time has come (the tabs are made; the
    // genre screen asks before it starts the default station), at most once;
    // answers whether it took the link (see OpenStationLink), now or at an
    // earlier call: a taken link starts in place of the default station.
    bool OpenLaunchURL();
    // Whether the launch link played a station (false before it was opened,
    // and while its station is being looked up).
    bool launchURLOpened() const { return launchURLOpened_; }
    // Whether a link's station is being looked up in the guide.
    bool lookingUpStationLink() const { return linkLookup_.has_value(); }
    // Whether links are taken now: start-up complete and the tabs on the
    // stack (the now-playing screen may cover them).
    bool ReadyForStationLinks() const;

    // --- the hub (radio::StationPlayerAppDelegate) ---
    void Alert(const std::string& message, const std::string& title) override;
    void InterruptionBegin() override;
    void InterruptionEnd(int state) override;
    void ShowForceUpgradeView() override;
    // The position of the ad-targeting location service (forceLoc), if it has one.
    std::optional<radio::LocationCoordinate> getCurrentLocation() const override;

    // --- remote control: every screen's play/pause and next act on the player screen ---
    void StopButtonPress();
    void SkipButtonPress();

    // --- start-up ---
    void onStartUp();
    // The hidden tap total that puts the now-playing banner on the
    // application's own (test) placement.
    static constexpr int kTestPlacementAccessTotal = 5;
    void OnSplashBtnA() { setBtnClickCount(btnClickCount() + 1); }
    void OnSplashBtnB() { setBtnClickCount(btnClickCount() + 10); }
    void OnSplashBtnC() { setBtnClickCount(btnClickCount() + 100); }
    // The network gate: OnNetworkConnect or the no-internet screen.
    void hasWifiToContinue();
    void OnNetworkConnect();
    void CreateControllers();
    // Shows the no-internet screen (from any thread; the work is done on the
    // main thread); a second call while it is up does nothing.
    void ShowNoInternetView();
    void AutoRetry();
    void OnRetry();
    void ShowLoadingView();
    void HideLoadingView();
    void HideSplashView();
    static bool IsFirstUsage();

    // The model name reported for the machine: the table of known device
    // names, anything else as it is.
    static std::string ConvertPlatformName(const std::string& machine);
    // The database could not be put in place; what the "Failure" alert says.
    enum class DatabaseFailure { FileManagerInvalid, PathsInvalid, DocumentsMissing, CopyFailed };
    static std::string DatabaseFailureMessage(DatabaseFailure failure, const std::string& errorDescription = {});
    // Copies the shipped database into Documents when it is not there yet;
    // the failure's alert message, or nothing when the database is in place.
    static std::optional<std::string> CheckAndCreateDatabase();

    // --- station switching ---
    void ShowPlayerForStation(std::shared_ptr<radio::CStationInfo> station);
    void ShowPreroll(std::shared_ptr<radio::CStationInfo> station);
    void PlayRadio(std::shared_ptr<radio::CStation> station);
    bool PlayInteractiveRadio(std::shared_ptr<radio::CStation> station);
    void StopInteractiveRadioConnection();
    void ShowPlayerView();
    void RemovePlayerView();
    // Whether ads are shown: as the application chose, never in the background.
    bool doesSupportAds() const;
    void Play();
    void Pause();
    void Stop();
    bool IsPlaying() const { return playerScreen_ != nullptr; }
    bool RadioIsPlaying() const;
    void playBgMusic();
    void pauseBgMusic();
    void shutdown();

    // --- state the screens read ---
    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
    const std::shared_ptr<platform::ui::NavigationController>& mainController() const { return mainController_; }
    const std::shared_ptr<platform::ui::TabBarController>& tabBarController() const { return tabBarController_; }
    const std::shared_ptr<PlayerScreen>& playerViewController() const { return playerScreen_; }
    // The sharing agents, or null while there are none.
    const std::shared_ptr<SharingAgents>& sharingAgents() const { return seams_.sharing; }
    const std::shared_ptr<platform::ui::ViewController>& noInternet() const { return noInternet_; }
    const std::shared_ptr<platform::ui::Label>& retryLable() const { return retryLable_; }
    const std::shared_ptr<platform::ui::View>& loadingView() const { return loadingView_; }
    const std::shared_ptr<platform::ui::View>& splashView() const { return splashView_; }
    const std::shared_ptr<platform::media::AudioPlayer>& audioPlayer() const { return audioPlayer_; }
    std::shared_ptr<radio::CStationInfo> upcomingStation() const { return upcomingStation_; }
    bool connectionFlag() const { return connectionFlag_.load(); }
    bool bIsPlaying() const { return bIsPlaying_; }
    void setBIsPlaying(bool v) { bIsPlaying_ = v; }
    bool bStartupComplete() const { return bStartupComplete_; }
    bool bForcedUpgrade() const { return bForcedUpgrade_; }
    bool bInterstitialRequested() const { return bInterstitialRequested_; }
    bool interstitialPlaying() const { return interstitialPlaying_; }
    // The ad-targeting location service, made and run at start-up.
    const std::shared_ptr<ForceLocationSvc>& forceLoc() const { return forceLoc_; }
    // The interstitial ad view (made at start-up while ads are shown), or null.
    const std::shared_ptr<broker::AdBrokerView>& adBrokerView() const { return adBrokerView_; }

    // --- the interstitial's ad delegate (+Ads.cpp) ---
    std::shared_ptr<platform::ui::ViewController> applicationUIViewController() override;
    std::string siteId() override;
    std::string partnerId() override;
    bool interstitialClosed() override;
    bool interstitialActivated() override;
    bool getInterstitialAdFailed() override;
    bool getInterstitialAdSucceeded() override;
    bool interstitialPresented() override;
    bool adDidCollapse() override { return true; }
    bool adDidExpand() override { return true; }
    bool fullScreenWebViewClosed() override { return true; }
    bool fullScreenWebViewActivated() override { return true; }
    std::optional<platform::ui::Color> backgroundColor() override;
    std::optional<bool> animationsEnabled() override { return false; }
    std::optional<platform::ui::Rect> adBrokerViewFrame() override;
    std::optional<std::map<std::string, std::string>> targetingParameters() override;
    // Shows the loaded interstitial and counts it ("Interstitial Play") once it
    // is on screen. One that was ready but would not come up is asked for
    // afresh, once per preroll, so that the due preroll is not lost; whenever
    // none can be shown, the upcoming station starts at once.
    void displayInterstitial();

    // --- banners and the in-app browser (+Ads.cpp) ---
    // The picture address for banner slot 1 to 3: the preroll's banner once
    // after each preroll, else the static banner. A new static banner is
    // fetched on a worker (it may take 30 s); meanwhile the last one known is
    // answered.
    std::string GetBannerPic(int slot);
    // The click address of the banner slot last clicked (bannerAdURLFlag),
    // else the static banner's.
    std::string GetClickThrou() const;
    int bannerAdURLFlag() const { return bannerAdURLFlag_; }
    void setBannerAdURLFlag(int slot) { bannerAdURLFlag_ = slot; }
    bool bannerClick() const { return bannerClick_; }
    bool findMusicFlag() const { return findMusicFlag_; }
    void setFindMusicFlag(bool v) { findMusicFlag_ = v; }
    const std::string& findMusicURL() const { return findMusicURL_; }
    void setFindMusicURL(std::string url) { findMusicURL_ = std::move(url); }
    // Opens the music-site link in the in-app browser.
    void ShowFindMusic(const std::string& url);
    // The in-app browser (findMusicURL when findMusicFlag is set, else the
    // click-through), pushed on the main controller with a flip; HideAdBrowser
    // takes it off the stack. It is up only while it is on the main
    // controller's stack, whatever took it away (its close, the no-internet
    // screen, a forced upgrade): the next showAdBrowser opens a new one.
    void showAdBrowser();
    void HideAdBrowser();
    // The browser while it is up, else null.
    std::shared_ptr<platform::ui::ViewController> m_AdBrowser() const;
    // The player screen's banner click.
    void changeBanner() {}
    int stationCounter() const { return stationCounter_; }

    // Tests: how the pre-play station info is asked for (default: the
    // pre-play service on the station guide).
    using PrePlayLookup = std::function<void(const radio::CStationInfo&)>;
    void setPrePlayLookup(PrePlayLookup lookup) { prePlayLookup_ = std::move(lookup); }

private:
    void DismissSheets();
    // Runs `work` on the main thread (now when already there), holding this weakly.
    void OnMain(std::function<void(StationPlayerAppDelegate&)> work);
    // The same for a caller that holds the delegate only weakly (a handler
    // reached from a worker): the worker never holds it, since were it the
    // last holder the delegate would be destroyed on that worker while the
    // main thread may still reach it.
    static void OnMain(std::weak_ptr<StationPlayerAppDelegate> weak, std::function<void(StationPlayerAppDelegate&)> work);
    void RegisterEvents();
    void ShowNoInternetViewOnMain();
    // Begins the database worker, once per delegate.
    void StartDatabaseOpen();
    // On the main loop: the worker's result, applied once start-up has run.
    void OnDatabaseOpened(DatabaseOpening opening);
    void ApplyDatabaseOpening();
    void ApplyStoredLists(std::shared_ptr<DatabaseOpening> opening, std::size_t list);
    void StartConfigurationFetch();
    void FinishNetworkConnect();
    // The tabs, the audience reporter and the splash's end, once the stored lists are in.
    void ShowTabs();
    void versionInfoComplete();
    void GetInteractiveRadioSongPlaytime();
    void OnStationInfoPrerollByID();
    void OnStationPrerollFailed();
    void StopRetryThread();
    // The forced-upgrade alert's button: the upgrade link is handed to the
    // desktop and the program ends once it has opened; when nothing opened
    // it (the open-failed handler says so) the alert comes back. Without a
    // link, an error alert.
    void OnUpgradeAccepted();
    // One forced-upgrade alert at most is up: none while the link is with
    // the opener (its answer puts it back or ends the program), and a second
    // demand (the configuration fetched again) leaves the one up as it is.
    void ShowForceUpgradeAlert();
    class UpgradeAnswer;
    std::shared_ptr<UpgradeAnswer> upgradeAnswer_;
    std::weak_ptr<platform::ui::AlertView> upgradeAlert_;  // the one up, kept by the application
    bool upgradeOpening_ = false;  // the upgrade link is with the desktop's opener
    void BuildSplash();
    std::shared_ptr<radio::CBaseRadio> CurrentEngine() const { return radio(); }
    // The interstitial view, made once at start-up while ads are shown.
    void CreateAdBrokerView();

    Seams seams_;
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::NavigationController> mainController_;
    std::shared_ptr<platform::ui::TabBarController> tabBarController_;
    std::shared_ptr<PlayerScreen> playerScreen_;
    std::shared_ptr<platform::ui::ViewController> noInternet_;
    std::shared_ptr<platform::ui::Label> retryLable_;
    std::shared_ptr<platform::ui::View> loadingView_;
    std::shared_ptr<platform::ui::View> splashView_;
    std::vector<std::shared_ptr<platform::ui::Button>> splashButtons_;
    std::shared_ptr<platform::Timer> startTimer_;
    std::shared_ptr<platform::media::AudioPlayer> audioPlayer_;
    std::shared_ptr<LiveEngine> liveEngine_;
    std::shared_ptr<InteractiveEngine> interactiveEngine_;
    std::shared_ptr<radio::CStationInfo> upcomingStation_;
    std::string launchURL_;
    LinkAnswer launchAnswer_;
    bool launchURLTaken_ = false, launchURLHandled_ = false, launchURLOpened_ = false;
    // The station link whose station the guide is asked for (the latest
    // link; an earlier one still asked for is answered false), the answers
    // waiting for it, and the guide's lookups not yet back (stale ones too).
    struct LinkLookup {
        unsigned stationID = 0;
        std::vector<LinkAnswer> answers;
    };
    std::optional<LinkLookup> linkLookup_;
    int lookupsOutstanding_ = 0;
    bool lookupRefused_ = false;  // the guide refused the last lookup that failed
    void OnStationLookupComplete(const platform::Notification& n);
    void OnStationLookupFailed(const std::optional<platform::Error>& error);
    // Ends the lookup: plays the station when there is one, or says why the link did not open.
    void FinishLinkLookup(std::shared_ptr<radio::CStationInfo> station);
    PrePlayLookup prePlayLookup_;

    // Only the main thread writes the flag.
    std::atomic<bool> connectionFlag_{false};
    // The retry thread's wake-up, shared with it so that it never outlives
    // what it reads. `running` is guarded by the condition's lock.
    struct RetryLoop {
        platform::Condition wake;
        bool running = true;
    };
    std::shared_ptr<RetryLoop> retryLoop_;
    std::shared_ptr<platform::Thread> detectThread_;
    std::shared_ptr<platform::Thread> configThread_;  // the configuration fetch (never joined)
    std::shared_ptr<int> configTicket_;               // the current fetch's: an older one's result is dropped
    std::shared_ptr<platform::Thread> databaseThread_;  // the copy, the open and the stored lists' reads
    std::optional<DatabaseOpening> databaseOpening_;  // arrived before start-up reached it
    bool startUpReached_ = false;                     // onStartUp ran: the opening may be applied
    bool storedListsLoaded_ = false;                  // applied: the screens may be built
    bool tabsPending_ = false;                        // the configuration came before the lists
    bool noInternetShown_ = false;
    bool networkConnecting_ = false;  // the configuration fetch runs
    bool audienceOpened_ = false;     // the reporter opens once per process

    int stationCounter_ = 0;  // c of the preroll gate
    bool bIsPlaying_ = true;
    bool bInterstitialRequested_ = false;
    bool interstitialPlaying_ = false;  // an interstitial covers the screen
    // The interstitial being displayed is not yet counted: a network that
    // shows it once loaded says when it came up (interstitialPresented).
    bool interstitialPlayOwed_ = false;
    bool interstitialAskedAfresh_ = false;  // this preroll's one fresh request
    unsigned prerollGeneration_ = 0;        // one per preroll path taken
    bool bannerClick_ = false;
    int bannerAdURLFlag_ = 0;                           // 0: the static banner's click address
    std::string bannerAdURL1_, bannerAdURL2_, bannerAdURL3_;  // click addresses per banner slot
    bool findMusicFlag_ = false;
    std::string findMusicURL_;
    // The in-app browser last opened; the main controller's stack owns it.
    std::weak_ptr<platform::ui::ViewController> adBrowser_;
    std::shared_ptr<platform::Thread> bannerSkipThread_;      // the static banner's refetch
    std::shared_ptr<broker::AdBrokerView> adBrokerView_;
    std::shared_ptr<ForceLocationSvc> forceLoc_;  // main thread writes it, once
    bool bForcedUpgrade_ = false;
    bool bStartupComplete_ = false;
    bool bannerDisplay_ = false;
};

}  // namespace player
