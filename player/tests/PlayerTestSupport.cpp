/*
 * Gives player tests a closed world: a simulator server on the local machine, manual time, engine
 * doubles that log their calls and a player screen that checks its thread. SetUp clears the shared
 * services, starts the server and points the service addresses at it through the environment.
 * Launch then copies the fixture's doubles into a new delegate, so a test replaces a double before
 * that call. Both engines and their factory write to one CallLog, which keeps the order of calls
 * across them. TearDown lets the workers finish before it clears the shared state and stops the
 * server.
 */
#include "player/tests/PlayerTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationSource.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Application.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"
#include "player/CSettingsViewController.h"
#include "player/NetworkGate.h"
#include "player/PlazaAgent.h"
#include "player/WarblerAgent.h"
#include "radio/Analytics.h"
#include "radio/AriaReporting.h"
#include "radio/CBaseXMLService.h"
#include "radio/CEmailService.h"
#include "radio/CGenreGuideService.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CPropertyListMigrate.h"
#include "radio/CSkipMgr.h"
#include "radio/CStaticBannerService.h"
#include "radio/CStationGeoGuideService.h"
#include "radio/CStationPrerollService.h"
#include "radio/CStation.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/DefaultStationMgr.h"
#include "radio/SonafySiteIDService.h"
#include "radio/Trace.h"

namespace player::testing {

namespace {

#ifdef TAVIO_TEST_RESOURCE_DIR
// The player's images, layouts and Info.plist, for a test binary run by
// hand: ctest names the folder in TAVIO_RESOURCES, and a name given there
// wins. Set before main, ahead of the first look at the bundle.
[[maybe_unused]] const bool kResourcesNamed = [] {
    // The lambda runs while the constant is initialised, and the bool exists only to give it that
    // place. setenv also returns 0 when it leaves an existing value alone, so true does not mean
    // this folder was taken.
    return setenv("TAVIO_RESOURCES", TAVIO_TEST_RESOURCE_DIR, /*overwrite=*/0) == 0;
}();
#endif

// SetUp sets these names and TearDown unsets them from the same list, so a key added here is
// covered on both sides.
constexpr const char* kServiceKeys[] = {
    "TavioGuideServiceURL",      "TavioStreamProviderURL",      "TavioRelayServiceURL",
    "TavioPlayHistoryServiceURL", "TavioConfigurationURL",      "TavioSiteIDServiceURL",
    "TavioPrerollServiceURL",    "TavioEmailRequestServiceURL", "TavioAudienceMeasurementURL",
    "TavioSupportTraceURL",      "TavioMediationAdServerURL",   "TavioMediationStaticContentURL"};

// Every shared service and agent the player holds, so that a test run in
// the same process after another (the binary run by hand, not one test per
// process as ctest runs them) starts from nothing: the geo guide kept the
// last test's located city, and the Locals screen showed it.
void ResetCore() {
    radio::CEmailService::ResetInstance();
    radio::CGenreGuideService::ResetInstance();
    radio::CStaticBannerService::ResetInstance();
    radio::CStationGeoGuideService::ResetInstance();
    radio::CStationPrerollService::ResetInstance();
    CSettingsViewController::ResetInstance();
    PlazaAgent::ResetInstance();
    WarblerAgent::ResetInstance();
    radio::CFavoriteMgr::ResetInstance();
    radio::CFavoriteSongsMgr::ResetInstance();
    radio::CHistoryMgr::ResetInstance();
    radio::CHistorySongsMgr::ResetInstance();
    radio::CSkipMgr::ResetInstance();
    radio::DefaultStationMgr::ResetInstance();
    radio::CPropertyListMigrate::ResetInstance();
    radio::CStationGuideService::ResetInstance();
    radio::SonafySiteIDService::ResetInstance();
    radio::CInteractiveRadioService::ResetInstance();
    radio::CVersionAndPrerollConfigService::ResetInstance();
    radio::CStationGuidePrerollService::ResetInstance();
    radio::CUtil::ResetInstance();
    radio::CUtil::SetFlagsProbe({});
    radio::AriaReporting::ResetInstance();
    radio::Analytics::ResetShared();
    radio::Trace::ResetShared();
    radio::CBaseRadio::ResetClassState();
    // The cookie store belongs to the process, so a cookie one test received could otherwise go
    // out with the next test's requests.
    platform::net::HTTPCookieStorage::shared().deleteAllCookies();
    // The source SetUp installs captures the fixture's this pointer; it has to go before the
    // fixture is destroyed.
    NetworkGate::SetSource({});
}

}  // namespace

void CallLog::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::take() {
    std::lock_guard lock(mutex_);
    // Reads and empties under one lock, so a call added from another thread lands in this batch or
    // the next and is never lost. After a Play and a Stop the first take gives both entries, a
    // second one right after gives none.
    return std::exchange(calls_, {});
}

// The name is the prefix of the engine's log entries: "live" yields "live:Play".
FakeEngine::FakeEngine(std::string name, unsigned style, std::shared_ptr<CallLog> log)
    : name_(std::move(name)), log_(std::move(log)) {
    setPlayStyle(style);
}

void FakeEngine::Play() {
    log_->add(name_ + ":Play");
    // Set ahead of the state, so whatever reacts to the state change already finds IsPlaying()
    // true.
    playing_ = true;
    setState(kStatePlaying);
}

void FakeEngine::Stop() {
    log_->add(name_ + ":Stop");
    playing_ = false;
    // IsPlaying() is false after Stop and after pause alike; only the state, closed or paused,
    // tells them apart.
    setState(kStateClosed);
}

bool FakeEngine::pause() {
    log_->add(name_ + ":pause");
    playing_ = false;
    setState(kStatePaused);
    return true;
}

bool FakeEngine::resume() {
    log_->add(name_ + ":resume");
    playing_ = true;
    setState(kStatePlaying);
    return true;
}

namespace {

class FakeLive : public LiveEngine {
public:
    explicit FakeLive(std::shared_ptr<FakeEngine> engine) : engine_(std::move(engine)) {}
    std::shared_ptr<radio::CBaseRadio> engine() const override { return engine_; }
    // Logs nothing of its own: a station change on the live engine appears in the log only as
    // "live:Play".
    void ChangeStation(std::shared_ptr<radio::CStation> station) override {
        engine_->setStation(station);
        engine_->Play();
    }

private:
    std::shared_ptr<FakeEngine> engine_;
};

class FakeInteractive : public InteractiveEngine {
public:
    FakeInteractive(std::shared_ptr<FakeEngine> engine, std::shared_ptr<CallLog> log)
        : engine_(std::move(engine)), log_(std::move(log)) {}
    std::shared_ptr<radio::CBaseRadio> engine() const override { return engine_; }
    // Leaves two entries, "interactive:ChangeStation" and then "interactive:Play", and reports
    // success each time.
    bool ChangeStation(std::shared_ptr<radio::CStation> station) override {
        log_->add("interactive:ChangeStation");
        engine_->setStation(station);
        engine_->Play();
        return true;
    }
    void ChangeSong() override { log_->add("interactive:ChangeSong"); }
    void ConnectStop() override { log_->add("interactive:ConnectStop"); }
    void setBStationChange(bool change) override {
        log_->add(change ? "interactive:StationChange" : "interactive:StationChangeDone");
    }

private:
    std::shared_ptr<FakeEngine> engine_;
    std::shared_ptr<CallLog> log_;
};

}  // namespace

// Returns an engine that is already playing, with "live:Make" and "live:Play" in the log. The live
// member lets a test reach the newest engine; a second call replaces it, while the earlier wrapper
// still owns its own.
std::shared_ptr<LiveEngine> FakeEngines::MakeLive(std::shared_ptr<radio::CStation> station) {
    log->add("live:Make");
    live = std::make_shared<FakeEngine>("live", radio::CBaseRadio::kPlayStyleLive, log);
    live->setStation(station);
    live->Play();
    return std::make_shared<FakeLive>(live);
}

std::shared_ptr<InteractiveEngine> FakeEngines::MakeInteractive(std::shared_ptr<radio::CStation> station) {
    log->add("interactive:Make");
    interactive = std::make_shared<FakeEngine>("interactive", radio::CBaseRadio::kPlayStyleInteractive, log);
    interactive->setStation(station);
    interactive->Play();
    return std::make_shared<FakeInteractive>(interactive, log);
}

std::vector<std::shared_ptr<platform::ui::ViewController>> CountingScreens::MakeTabRoots() {
    ++tabBuilds;
    // Runs after the count is raised, so the hook sees 1 on the first build. The test for
    // emptiness is needed because calling an empty std::function throws.
    if (onMakeTabRoots) onMakeTabRoots();
    return inner_->MakeTabRoots();
}

namespace {

// Stands between the delegate and the placeholder screen. Stop, skip, sheet and artwork requests
// end here as log entries, while controller, station and title calls are passed on. It holds
// shared pointers to the factory's counters, not the factory, so it may outlive it.
class MainThreadCheckedScreen : public PlayerScreen {
public:
    MainThreadCheckedScreen(std::shared_ptr<PlayerScreen> inner, const CountingScreens& screens)
        : inner_(std::move(inner)),
          offMain_(screens.offMainCalls),
          calls_(screens.playerCalls),
          loadingVisible_(screens.loadingVisible) {}
    void OnStopButtonPressed() override { record("stop"); }
    void OnSkipButtonPressed() override { record("skip"); }
    void DismissSheet() override { record("dismiss sheet"); }
    bool IsLoadingVisible() const override { return *loadingVisible_; }
    void RefreshArtwork() override { record("refresh artwork"); }
    // The comma operator runs the thread check first and then yields the inner screen's result.
    std::shared_ptr<platform::ui::ViewController> controller() override { return check(), inner_->controller(); }
    std::shared_ptr<radio::CStationInfo> stationInfo() const override { return check(), inner_->stationInfo(); }
    void SetStationInfo(std::shared_ptr<radio::CStationInfo> station) override {
        check();
        inner_->SetStationInfo(std::move(station));
    }
    void SetBackButtomTitle(const std::string& title) override {
        check();
        inner_->SetBackButtomTitle(title);
    }

private:
    void check() const {
        // The counter is atomic because the calls it counts come, by definition, from other
        // threads.
        if (!platform::RunLoop::isMainThread()) ++*offMain_;
    }
    void record(const char* call) {
        check();
        calls_->push_back(call);
    }
    std::shared_ptr<PlayerScreen> inner_;
    std::shared_ptr<std::atomic<int>> offMain_;
    std::shared_ptr<std::vector<std::string>> calls_;
    std::shared_ptr<bool> loadingVisible_;
};

}  // namespace

std::shared_ptr<PlayerScreen> CountingScreens::MakePlayerScreen() {
    return std::make_shared<MainThreadCheckedScreen>(inner_->MakePlayerScreen(), *this);
}

void PlayerTest::SetUp() {
    // Has to come first: ResetCore also empties the network source and the flags probe, which are
    // installed further down.
    ResetCore();
    // The start-up's 2.0 s and every later timer run on manual time; the
    // simulator's answers still arrive in real time, which PumpUntil waits for.
    platform::Clock::useManualTime();
    server.installAllServices();
    // A failed start leaves SetUp here, before an address is handed out.
    ASSERT_TRUE(server.start());
    // The last argument replaces a value already in the environment, so the simulator is used
    // whatever the shell had set.
    for (const char* key : kServiceKeys) setenv(key, server.baseURL().c_str(), 1);
    // Evaluated at each query, so a test can flip network in mid-run and the gate follows.
    NetworkGate::SetSource([this] { return network.load(); });
    radio::CUtil::SetFlagsProbe([](const std::string&) -> std::optional<std::uint32_t> {
        return radio::CUtil::kReachable | radio::CUtil::kIsDirect;
    });
    // No test asks the desktop where it is: every location manager gets a
    // script of its own that never reports, unless the test installs another.
    platform::location::LocationManager::resetShared();
    platform::location::LocationManager::setSourceFactory([] {
        return std::make_unique<platform::location::ScriptedLocationSource>();
    });
}

void PlayerTest::TearDown() {
    // EXPECT rather than ASSERT, because a failure must not skip the clean-up below.
    EXPECT_EQ(*screens->offMainCalls, 0) << "the player screen is the main thread's";
    // Null when the test never launched.
    if (app) app->shutdown();
    // Workers may still use the shared services and the server, so they finish before either goes.
    EXPECT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
    // Runs what the workers left on the main loop while the delegate still exists.
    platform::RunLoop::main().runPending();
    app.reset();
    platform::ui::AlertView::dismissAllSilently();
    platform::ui::Application::resetShared();
    ResetCore();
    platform::location::LocationManager::resetShared();
    server.stop();
    for (const char* key : kServiceKeys) unsetenv(key);
}

void PlayerTest::Launch() {
    // The seams are copied at this moment: assigning another double to the fixture later does not
    // reach this delegate. The objects behind the pointers are shared, which is how a test reads
    // engines->live afterwards.
    StationPlayerAppDelegate::Seams seams;
    seams.engines = engines;
    seams.screens = screens;
    seams.sharing = sharing;
    seams.ads = ads;
    seams.openDatabase = openDatabase;
    seams.endProgram = endProgram;
    app = StationPlayerAppDelegate::Create(seams);
    auto& application = platform::ui::Application::sharedApplication();
    // The delegate must be in place before launching finishes, or it would miss the launch.
    application.setDelegate(app);
    application.finishLaunching();
}

// Ends the application through terminate() where TearDown calls shutdown(), then drains workers
// and main loop in the same order. The server keeps running, so the second launch meets the same
// simulator.
void PlayerTest::Relaunch() {
    platform::ui::Application::sharedApplication().terminate();
    EXPECT_TRUE(radio::CBaseXMLService::WaitForWorkers(30));
    platform::RunLoop::main().runPending();
    app.reset();
    platform::ui::AlertView::dismissAllSilently();
    platform::ui::Application::resetShared();
    ResetCore();
    Launch();
}

// A failed ASSERT returns only from this helper; the calling test goes on unless it checks for the
// failure itself.
void PlayerTest::LaunchToTabs() {
    Launch();
    ASSERT_TRUE(PumpUntil([&] { return app->bStartupComplete(); }, 30, 0.5));
    // Completed start-up is not enough for tests that use the tabs, so this also waits until the
    // main controller holds a screen.
    ASSERT_TRUE(PumpUntil([&] {
        return app->tabBarController() && !app->mainController()->viewControllers().empty();
    }));
    // The analytics store opens on a thread of its own; until it is open an
    // event waits in the start-up queue and is logged only when it is sent.
    // Tests that read the events' log lines start from an open tracker.
    (void)radio::Analytics::shared().isOpen();
}

// The id goes to both the info and its station object and also forms the name: 7 gives "Station
// 7".
std::shared_ptr<radio::CStationInfo> PlayerTest::MakeStation(unsigned id, bool interactive) {
    auto info = std::make_shared<radio::CStationInfo>("Station " + std::to_string(id), "slogan", id);
    info->CreateStation();
    if (info->station()) {
        info->station()->setStationID(id);
        info->station()->AddInteractive(interactive);
    }
    return info;
}

}  // namespace player::testing
