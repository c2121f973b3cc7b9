#include "player/StationPlayerAppDelegate.h"

#include <sqlite3.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioPlayer.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/Window.h"
#include "player/Animation.h"
#include "player/ForceLocationSvc.h"
#include "player/NetworkGate.h"
#include "radio/Analytics.h"
#include "radio/AriaReporting.h"
#include "radio/CEventMgr.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CPropertyListMigrate.h"
#include "radio/CSkipMgr.h"
#include "radio/CStaticBannerService.h"
#include "radio/CStation.h"
#include "radio/CStationGuidePrerollService.h"
#include "radio/CStationInfo.h"
#include "radio/CStationPrerollService.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/DefaultStationMgr.h"
#include "radio/LocalDatabase.h"
#include "radio/RadioEvents.h"
#include "radio/SonafySiteIDService.h"
#include "player/Sharing.h"
#include "player/WarblerConsumer.h"
#include "radio/Trace.h"
#include "radio/Version.h"

namespace player {

using platform::ui::Rect;

namespace {

// The system's machine name ("hw.machine"), as the kernel reports it.
std::string MachineName() {
    struct utsname u {};
    return uname(&u) == 0 ? u.machine : "";
}

struct ModelName {
    const char* machine;
    const char* model;
};
constexpr ModelName kModelNames[] = {
    {"iPhone1,1", "iPhone 1G"},      {"iPhone1,2", "iPhone 3G"},        {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},       {"iPhone3,3", "Verizon iPhone 4"}, {"iPod1,1", "iPod Touch 1G"},
    {"iPod2,1", "iPod Touch 2G"},    {"iPod3,1", "iPod Touch 3G"},      {"iPod4,1", "iPod Touch 4G"},
    {"iPad1,1", "iPad"},             {"iPad2,1", "iPad 2 (WiFi)"},      {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,3", "iPad 2 (CDMA)"},    {"i386", "Simulator"},
};

// The rows a call has put in their list are let go in that call, so that
// the last call does not let go of them all.
template <class Rows>
void LetGoOfRows(Rows& rows, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) rows[i] = typename Rows::value_type{};
}

// A stored list read on the database worker: its rows, kept by the work that
// puts them in the list on the main loop, kStoredRowsPerTurn a call.
template <class Store>
std::function<bool()> ReadStoredList(sqlite3* db) {
    return [rows = Store::ReadStoredRows(db), next = std::size_t{0}]() mutable {
        const std::size_t end = std::min(rows.size(), next + StationPlayerAppDelegate::kStoredRowsPerTurn);
        Store::Instance()->ApplyStoredRows(std::span(rows).subspan(next, end - next));
        LetGoOfRows(rows, next, end);
        next = end;
        return next == rows.size();
    };
}

// The favourites and the history: each row's station is listed once, looked
// up among the ids listed before the first row and those the rows added.
template <class Store>
std::function<bool()> ReadStoredStationList(sqlite3* db) {
    return [rows = Store::ReadStoredRows(db), next = std::size_t{0},
            listed = std::optional<std::unordered_set<unsigned>>()]() mutable {
        auto store = Store::Instance();
        if (!listed) listed = store->ListedIDs();
        const std::size_t end = std::min(rows.size(), next + StationPlayerAppDelegate::kStoredRowsPerTurn);
        store->ApplyStoredRows(std::span(rows).subspan(next, end - next), *listed);
        LetGoOfRows(rows, next, end);
        next = end;
        return next == rows.size();
    };
}
template <>
std::function<bool()> ReadStoredList<radio::CFavoriteMgr>(sqlite3* db) {
    return ReadStoredStationList<radio::CFavoriteMgr>(db);
}
template <>
std::function<bool()> ReadStoredList<radio::CHistoryMgr>(sqlite3* db) {
    return ReadStoredStationList<radio::CHistoryMgr>(db);
}

// The default station: one row.
template <>
std::function<bool()> ReadStoredList<radio::DefaultStationMgr>(sqlite3* db) {
    return [row = radio::DefaultStationMgr::ReadStoredRows(db)] {
        radio::DefaultStationMgr::Instance()->ApplyStoredRows(row);
        return true;
    };
}

// One reader per stored list, in the order start-up reads them.
using StoredListReader = std::function<bool()> (*)(sqlite3* db);
const StoredListReader kStoredLists[] = {
    &ReadStoredList<radio::CFavoriteMgr>,      &ReadStoredList<radio::CHistoryMgr>,
    &ReadStoredList<radio::CSkipMgr>,          &ReadStoredList<radio::CFavoriteSongsMgr>,
    &ReadStoredList<radio::CHistorySongsMgr>, &ReadStoredList<radio::DefaultStationMgr>,
};

}  // namespace

std::shared_ptr<StationPlayerAppDelegate> StationPlayerAppDelegate::Create(Seams seams) {
    auto delegate = std::make_shared<StationPlayerAppDelegate>(std::move(seams));
    delegate->RegisterEvents();
    return delegate;
}

std::shared_ptr<StationPlayerAppDelegate> StationPlayerAppDelegate::Create() { return Create(Seams{}); }

StationPlayerAppDelegate::StationPlayerAppDelegate(Seams seams) : seams_(std::move(seams)) {
    if (!seams_.engines) seams_.engines = MakeDefaultEngineFactory();
    if (!seams_.screens) seams_.screens = MakeDefaultScreens();
    if (!seams_.sharing) seams_.sharing = MakeSharingAgents();
    prePlayLookup_ = [](const radio::CStationInfo& info) {
        auto station = info.station();
        if (station) radio::CStationGuidePrerollService::Instance()->GetStationInfoByID(*station);
    };
}

StationPlayerAppDelegate::~StationPlayerAppDelegate() {
    radio::CEventMgr::Unregister(this);
    StopRetryThread();
    // The configuration fetch holds only a weak reference: it is let go, not
    // waited for, and its result finds no delegate.
    if (configThread_) configThread_->cancel();
    configThread_.reset();
    // Its result, posted to a delegate that is gone, closes its own connection.
    if (databaseThread_) databaseThread_->join();
    if (radio::StationPlayerAppDelegate::Instance() == this) radio::StationPlayerAppDelegate::SetInstance(nullptr);
    if (auto* db = database()) {
        setDatabase(nullptr);
        radio::LocalDatabase::Close(db);
    }
}

StationPlayerAppDelegate* StationPlayerAppDelegate::Player() {
    return dynamic_cast<StationPlayerAppDelegate*>(radio::StationPlayerAppDelegate::Instance());
}

void StationPlayerAppDelegate::OnMain(std::function<void(StationPlayerAppDelegate&)> work) {
    if (platform::RunLoop::isMainThread()) {
        work(*this);
        return;
    }
    OnMain(weak_from_this(), std::move(work));
}

void StationPlayerAppDelegate::OnMain(std::weak_ptr<StationPlayerAppDelegate> weak,
                                      std::function<void(StationPlayerAppDelegate&)> work) {
    if (platform::RunLoop::isMainThread()) {
        if (auto self = weak.lock()) work(*self);
        return;
    }
    platform::RunLoop::main().post([weak = std::move(weak), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void StationPlayerAppDelegate::RegisterEvents() {
    // Each handler may be reached from a worker (request failures, the
    // configuration fetched off the main thread): the work moves to the main thread.
    auto on = [this](const char* event, void (StationPlayerAppDelegate::*handler)()) {
        radio::CEventMgr::Register(
            this,
            [weak = weak_from_this(), handler](const platform::Notification&) {
                OnMain(weak, [handler](StationPlayerAppDelegate& d) { (d.*handler)(); });
            },
            event);
    };
    on(radio::kInteractiveRadioSongPlaytimeEvent, &StationPlayerAppDelegate::GetInteractiveRadioSongPlaytime);
    on(radio::kVersionInfoCompleteEvent, &StationPlayerAppDelegate::versionInfoComplete);
    on(radio::kStationInfoPrerollByIDCompleteEvent, &StationPlayerAppDelegate::OnStationInfoPrerollByID);
    on(radio::kStationInfoPrerollByIDFailedEvent, &StationPlayerAppDelegate::OnStationPrerollFailed);
    // A station link's lookup: its answer is parsed on the main thread, its
    // failure may come from the request's worker.
    radio::CEventMgr::Register(
        this,
        [weak = weak_from_this()](const platform::Notification& n) {
            OnMain(weak, [n](StationPlayerAppDelegate& d) { d.OnStationLookupComplete(n); });
        },
        radio::kStationLookupCompleteEvent);
    radio::CEventMgr::Register(
        this,
        [weak = weak_from_this()](const platform::Notification& n) {
            auto error = radio::CEventMgr::ErrorFromNotification(n);
            OnMain(weak, [error](StationPlayerAppDelegate& d) { d.OnStationLookupFailed(error); });
        },
        radio::kStationLookupFailedEvent);
}

// --- launch ---

void StationPlayerAppDelegate::applicationDidFinishLaunching(platform::ui::Application&) {
    bStartupComplete_ = false;
    setStartUpTime(platform::Date::now());
    setAppVersion(std::make_shared<radio::Version>(getVersion()));
    setBtnClickCount(0);
    window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::mainScreen().bounds());
    BuildSplash();
    window_->makeKeyAndVisible();
    if (auto label = window_->viewWithTag(kVersionLabelTag)) {
        label->setHidden(false);
        Animation::fade(*label);
    }
    // The disk's share of the start-up runs under the splash's pause.
    StartDatabaseOpen();
    startTimer_ = platform::Timer::scheduled(kStartUpDelay, false, [weak = weak_from_this()](platform::Timer&) {
        if (auto self = weak.lock()) self->onStartUp();
    });
}

void StationPlayerAppDelegate::BuildSplash() {
    using namespace platform::ui;
    auto splash = std::make_shared<ImageView>(Image::imageNamed("splash.png"));
    splash->setFrame(window_->bounds());
    splash->setTag(kSplashImageTag);
    auto label = std::make_shared<Label>(Rect{10, 420, 55, 21});
    label->setBackgroundColor(Color::clearColor());
    label->setTextColor(Color::darkGrayColor());
    label->setFont(Font::fontWithName("Helvetica", 14));
    label->setText(appVersion() ? appVersion()->version() : std::string());
    label->setTag(kVersionLabelTag);
    label->setHidden(true);
    splash->addSubview(label);
    window_->addSubview(splash);

    const Rect frames[] = {{0, 20, 150, 150}, {170, 20, 150, 150}, {170, 330, 150, 150}};
    for (const auto& frame : frames) {
        auto button = Button::buttonWithType(ButtonType::Custom);
        button->setFrame(frame);
        button->setBackgroundColor(Color::clearColor());
        button->setTitleColor(Color::clearColor(), kControlStateNormal);
        button->setTitleColor(Color::clearColor(), kControlStateHighlighted);
        button->addTarget(this, kControlEventTouchUpInside, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->OnSplashBtnA();
        });
        window_->addSubview(button);
        splashButtons_.push_back(button);
    }

    splashView_ = std::make_shared<View>(window_->bounds());
    splashView_->setBackgroundColor(Color::blackColor());
    loadingView_ = std::make_shared<View>(window_->bounds());
    loadingView_->setHidden(true);
}

void StationPlayerAppDelegate::onStartUp() {
    startTimer_.reset();
    bInterstitialRequested_ = false;
    setBInBackground(false);
    bForcedUpgrade_ = false;

    if (seams_.sharing) {
        seams_.sharing->SetWarblerConsumer(kWarblerConsumerKey, kWarblerConsumerSecret);
        auto& defaults = platform::UserDefaults::standard();
        if (defaults.boolForKey("plaza_logout_on_shutdown")) seams_.sharing->LogoutPlaza();
        if (defaults.boolForKey("warbler_logout_on_shutdown")) seams_.sharing->LogoutWarbler();
    }

    radio::StationPlayerAppDelegate::SetInstance(this);
    setNMaxStationFav(20);
    if (!forceLoc_) {
        forceLoc_ = ForceLocationSvc::Create();
        forceLoc_->run();
    }

    mainController_ = std::make_shared<platform::ui::NavigationController>();
    mainController_->setNavigationBarHidden(true);
    radio::CStationPrerollService::Instance();
    radio::CStaticBannerService::Instance();
    setM_perturns(5);
    setInteractiveSongPlaytime(0);
    setInteractiveSongSkip(false);
    bannerDisplay_ = false;

    // The stored lists, when the worker has read them; else what needs them
    // waits for them (ApplyDatabaseOpening).
    StartDatabaseOpen();
    startUpReached_ = true;
    if (databaseOpening_) ApplyDatabaseOpening();

    for (const auto& view : window_->subviews()) {
        view->setHidden(true);
        Animation::fade(*view);
    }
    auto mainView = mainController_->view();
    mainView->setBackgroundColor(platform::ui::Color::clearColor());
    window_->addSubview(mainView);
    mainView->addSubview(loadingView_);
    ShowLoadingView();
    mainView->addSubview(splashView_);

    hasWifiToContinue();

    CreateAdBrokerView();

    auto& analytics = radio::Analytics::shared();
    if (IsFirstUsage()) analytics.event(kEventNewUser);
    analytics.sendVisitorCustom("OSVersion", platform::ui::Device::currentDevice().systemVersion());
    analytics.sendVisitorCustom("HardwareModel", ConvertPlatformName(MachineName()));
    analytics.sendVisitorCustom("AppVersion", getVersion());
    analytics.event(kEventApplicationStart);

    bStartupComplete_ = true;
    if (auto splash = window_->viewWithTag(kSplashImageTag)) splash->removeFromSuperview();
    for (auto& button : splashButtons_) button->removeFromSuperview();
    splashButtons_.clear();

    // Primes the audio output with a silent sound (the program's own).
    if (auto path = platform::Bundle::main().pathForResource("bg", "wav")) {
        const platform::ScopedOwnResourceRead own;
        if (auto primer = platform::media::AudioPlayer::withContentsOfFile(*path)) {
            primer->play();
            primer->setVolume(0);
            primer->stop();
        }
    }
}

std::string StationPlayerAppDelegate::ConvertPlatformName(const std::string& machine) {
    for (const auto& known : kModelNames)
        if (machine == known.machine) return known.model;
    return machine;
}

std::string StationPlayerAppDelegate::DatabaseFailureMessage(DatabaseFailure failure,
                                                             const std::string& errorDescription) {
    switch (failure) {
        case DatabaseFailure::FileManagerInvalid:
            return "An error was encountered validating the database. (fileManager invalid) Retry.  If the problem "
                   "persists, please reinstall the application.";
        case DatabaseFailure::PathsInvalid:
            return "An error was encountered validating the database.  (paths invalid) Retry.  If the problem "
                   "persists, please reinstall the application.";
        case DatabaseFailure::DocumentsMissing:
            return "An error was encountered validating the database.  (document directory not located)  If the "
                   "problem persists, please reinstall the application.";
        case DatabaseFailure::CopyFailed:
            if (errorDescription.empty()) return "An error was encountered attempting to create a writable database file.";
            return "An error was encountered attempting to create a writable database file. Message: '" +
                   errorDescription + "'.";
    }
    return {};
}

std::optional<std::string> StationPlayerAppDelegate::CheckAndCreateDatabase() {
    const std::string documents = platform::Paths::documents();
    if (documents.empty()) return DatabaseFailureMessage(DatabaseFailure::PathsInvalid);
    if (!platform::FileManager::defaultManager().isDirectory(documents))
        return DatabaseFailureMessage(DatabaseFailure::DocumentsMissing);
    platform::Error error;
    std::string setAside;
    if (!radio::LocalDatabase::CopySeedIfMissing(&error, &setAside))
        return DatabaseFailureMessage(DatabaseFailure::CopyFailed, error.localizedDescription());
    // A damaged file was replaced by the shipped one: the listener is told.
    if (!setAside.empty()) return radio::LocalDatabase::DamagedFileMessage(setAside);
    return std::nullopt;
}

bool StationPlayerAppDelegate::IsFirstUsage() {
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.boolForKey("IsFirstUsage")) return false;
    defaults.setBool("IsFirstUsage", true);
    return true;
}

// --- the database ---

void StationPlayerAppDelegate::ConnectionCloser::operator()(sqlite3* db) const {
    // Never handed to the hub: no store has cached a statement on it.
    if (db) sqlite3_close_v2(db);
}

// The database is copied on first start and opened once; the one connection
// serves every store and each stored list is read through it. All of it
// waits on the disk, so it runs on the database worker.
StationPlayerAppDelegate::DatabaseOpening StationPlayerAppDelegate::OpenDatabaseAndRead() {
    DatabaseOpening opening;
    opening.oldFavorites = radio::CPropertyListMigrate::ReadOldFavorites();
    opening.copyFailure = CheckAndCreateDatabase();
    platform::Error error;
    sqlite3* db = radio::LocalDatabase::Open(radio::LocalDatabase::Path(), &error);
    if (!db) {
        opening.openFailure = error.localizedDescription();
        return opening;
    }
    opening.db.reset(db);
    // The stores write through this connection on their writer thread.
    radio::LocalDatabase::UseWriteAheadLog(db);
    for (const auto read : kStoredLists) opening.applyLists.push_back(read(db));
    return opening;
}

// Begun at launch, so the disk's work runs under the splash's pause; its
// result waits on the main loop for the start-up. The worker holds the
// delegate weakly: a delegate that goes first joins it, and the result then
// closes its own connection.
void StationPlayerAppDelegate::StartDatabaseOpen() {
    if (databaseThread_) return;
    auto open = seams_.openDatabase ? seams_.openDatabase : &OpenDatabaseAndRead;
    databaseThread_ = std::make_shared<platform::Thread>(
        "database", [weak = weak_from_this(), open = std::move(open)](platform::Thread&) {
            auto opening = std::make_shared<DatabaseOpening>(open());
            platform::RunLoop::main().post([weak, opening] {
                if (auto self = weak.lock()) self->OnDatabaseOpened(std::move(*opening));
            });
        });
    databaseThread_->start();
}

void StationPlayerAppDelegate::OnDatabaseOpened(DatabaseOpening opening) {
    databaseOpening_ = std::move(opening);
    if (startUpReached_) ApplyDatabaseOpening();
}

// The opening as the start-up met it: the copy's alert, the connection given
// to the stores (or the open's failure logged, and the player goes on without
// them), the lists filled over as many turns of the main loop as their rows
// take, then what needs them, and last the tabs when the configuration came
// first.
void StationPlayerAppDelegate::ApplyDatabaseOpening() {
    auto opening = std::make_shared<DatabaseOpening>(std::move(*databaseOpening_));
    databaseOpening_.reset();
    if (opening->copyFailure) Alert(*opening->copyFailure, "Failure");
    if (opening->db) {
        if (!database()) setDatabase(opening->db.release());
    } else {
        platform::Log("Failed to open database: " + opening->openFailure.value_or(""));
    }
    ApplyStoredLists(std::move(opening), 0);
}

// One turn's rows of the first list not yet whole; the next turn goes on
// while any is left, and the turn that finds them all in ends the start-up's
// use of the database.
void StationPlayerAppDelegate::ApplyStoredLists(std::shared_ptr<DatabaseOpening> opening, std::size_t list) {
    if (list < opening->applyLists.size()) {
        if (opening->applyLists[list]()) ++list;
        if (list < opening->applyLists.size()) {
            platform::RunLoop::main().post([weak = weak_from_this(), opening = std::move(opening), list] {
                if (auto self = weak.lock()) self->ApplyStoredLists(opening, list);
            });
            return;
        }
    }
    radio::CSkipMgr::Instance()->ClearStations();
    radio::CPropertyListMigrate::Instance()->MoveOldFavorites(opening->oldFavorites);
    storedListsLoaded_ = true;
    if (std::exchange(tabsPending_, false)) ShowTabs();
}

// --- the network gate ---

void StationPlayerAppDelegate::hasWifiToContinue() {
    if (NetworkGate::IsConnected()) {
        OnNetworkConnect();
        return;
    }
    radio::Analytics::shared().event(kEventConnectionDropped);
    ShowNoInternetView();
}

void StationPlayerAppDelegate::OnNetworkConnect() {
    if (networkConnecting_) return;
    networkConnecting_ = true;
    StartConfigurationFetch();
}

// The configuration request waits up to its time-out: it runs on a worker so
// the splash stays responsive. Its events and the forced-upgrade hook come
// back to the main thread before FinishNetworkConnect, which is posted last.
// A fetch still running when another starts (or the delegate goes) is
// cancelled and let go: the main thread never waits for it, and its result
// is dropped (it no longer is the delegate's current fetch).
void StationPlayerAppDelegate::StartConfigurationFetch() {
    if (configThread_) configThread_->cancel();
    auto ticket = std::make_shared<int>(0);
    configTicket_ = ticket;
    configThread_ = platform::Thread::detachNew(
        "configuration", [weak = weak_from_this(), ticket = std::weak_ptr<int>(ticket)](platform::Thread& thread) {
            radio::CVersionAndPrerollConfigService::Instance()->GetVersionPrerollInfo();
            if (thread.isCancelled()) return;
            platform::RunLoop::main().post([weak, ticket] {
                auto self = weak.lock();
                if (self && !ticket.expired() && self->configTicket_ == ticket.lock()) self->FinishNetworkConnect();
            });
        });
}

void StationPlayerAppDelegate::FinishNetworkConnect() {
    networkConnecting_ = false;
    radio::SonafySiteIDService::Instance()->GetSiteID();
    radio::CInteractiveRadioService::Instance()->GetUserAuth();
    ShowTabs();
}

// No screen is built before the stored lists are in: when the configuration
// comes first, the tabs wait for them (ApplyDatabaseOpening).
void StationPlayerAppDelegate::ShowTabs() {
    if (!storedListsLoaded_) {
        tabsPending_ = true;
        return;
    }
    CreateControllers();
    if (!audienceOpened_) {
        auto& aria = radio::AriaReporting::Instance();
        aria.Open();
        aria.setDevice("IPHONE");
        aria.setDistrib("tavio");
        aria.setPlayer("TavioMusicIphone");
        audienceOpened_ = true;
    }
    HideSplashView();
    if (bIsPlaying_ && upcomingStation_) ShowPlayerForStation(upcomingStation_);
}

// Built once: a recovery from the no-internet screen shows the same tabs
// again, so the screens are not made twice (and do not start the default
// station twice); the stack is reset rather than pushed on.
void StationPlayerAppDelegate::CreateControllers() {
    if (radio::CVersionAndPrerollConfigService::Instance()->forceUpgrade()) return;
    using namespace platform::ui;
    if (!tabBarController_) {
        struct Tab {
            const char* image;
            const char* title;
        };
        const Tab tabs[] = {{"i_stations.png", nullptr}, {"i_fave.png", "Favorites"}, {"i_history.png", "History"},
                            {"i_locals.png", nullptr}};
        auto roots = seams_.screens->MakeTabRoots();
        std::vector<std::shared_ptr<ViewController>> controllers;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            auto nav = std::make_shared<NavigationController>(roots[i]);
            nav->navigationBar()->setBarStyle(BarStyle::Black);
            if (i < std::size(tabs)) {
                std::string title = tabs[i].title ? tabs[i].title : roots[i]->title();
                nav->setTabBarItem(std::make_shared<TabBarItem>(title, Image::imageNamed(tabs[i].image), int(i)));
            }
            controllers.push_back(nav);
        }
        tabBarController_ = std::make_shared<TabBarController>();
        tabBarController_->setViewControllers(std::move(controllers));
    }
    mainController_->setNavigationBarHidden(true, false);
    mainController_->setViewControllers({tabBarController_}, false);
}

void StationPlayerAppDelegate::versionInfoComplete() {
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    // The server's numbers clamp to an int (a number past its range is no
    // fault); the history's length has a ceiling of its own.
    radio::CFavoriteSongsMgr::Instance()->setSongMaxNum(platform::SaturatingCast<int>(config->kFavSongNo()));
    radio::CHistorySongsMgr::Instance()->setSongMaxNum(
        std::clamp(platform::SaturatingCast<int>(config->kHisSongNo()), 0, kMaximumHistorySongs));
    setNMaxStationFav(platform::SaturatingCast<int>(config->kFavStationNo()));
    radio::Analytics::shared().open();
    radio::Trace::shared().open(config->supportMonitorOn(), config->supportEventBufferSize(), config->supportScope());
}

// --- the no-internet screen ---

// Screens call this from their failure handlers, which may run on a worker.
void StationPlayerAppDelegate::ShowNoInternetView() {
    OnMain([](StationPlayerAppDelegate& self) { self.ShowNoInternetViewOnMain(); });
}

void StationPlayerAppDelegate::ShowNoInternetViewOnMain() {
    using namespace platform::ui;
    if (noInternetShown_) return;  // a second failure while it is up (a city list, the gate)
    noInternetShown_ = true;
    if (playerScreen_) {
        Stop();
        StopInteractiveRadioConnection();
        playerScreen_->Destroy();
        playerScreen_.reset();
    }
    // The tabs stay made; only the stack lets go of them.
    if (mainController_) mainController_->setViewControllers({}, false);

    if (!noInternet_) {
        noInternet_ = std::make_shared<ViewController>("NoInternetView");
        auto button = Button::buttonWithType(ButtonType::RoundedRect);
        button->setFrame(Rect{120, 320, 80, 40});
        button->setTitle("Try again", kControlStateNormal);
        button->addTarget(this, kControlEventTouchUpInside, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->OnRetry();
        });
        retryLable_ = std::make_shared<Label>(Rect{65, 360, 200, 40});
        retryLable_->setBackgroundColor(Color::clearColor());
        retryLable_->setTextColor(Color::whiteColor());
        retryLable_->setFont(Font::systemFontOfSize(13));
        noInternet_->view()->setBackgroundColor(Color::blackColor());
        noInternet_->view()->addSubview(button);
        noInternet_->view()->addSubview(retryLable_);
    }
    retryLable_->setText("");
    radio::Analytics::shared().event(kEventConnectionDropped);
    // Presented modally: the toolkit puts its view over the window.
    if (mainController_) (void)mainController_->presentModalViewController(noInternet_, true);

    StopRetryThread();
    connectionFlag_ = true;
    auto loop = std::make_shared<RetryLoop>();
    retryLoop_ = loop;
    detectThread_ = std::make_shared<platform::Thread>("detectThread", [weak = weak_from_this(), loop](platform::Thread&) {
        loop->wake.lock();
        while (loop->running) {
            platform::RunLoop::main().post([weak] {
                if (auto self = weak.lock()) self->AutoRetry();
            });
            loop->wake.waitFor(kRetryInterval);
        }
        loop->wake.unlock();
    });
    detectThread_->start();
}

void StationPlayerAppDelegate::StopRetryThread() {
    connectionFlag_ = false;
    if (retryLoop_) {
        retryLoop_->wake.lock();
        retryLoop_->running = false;
        retryLoop_->wake.signal();
        retryLoop_->wake.unlock();
        retryLoop_.reset();
    }
    if (detectThread_) {
        detectThread_->join();
        detectThread_.reset();
    }
}

// Main thread only: the flag is tested and cleared here, so the gate runs
// once however many retries (the thread's and the button's) are queued.
void StationPlayerAppDelegate::AutoRetry() {
    if (!noInternet_) return;
    if (!NetworkGate::IsConnected()) {
        retryLable_->setText(kNoNetworkText);
        return;
    }
    if (!connectionFlag_.exchange(false)) return;
    StopRetryThread();
    retryLable_->setText(kRecoveringText);
    radio::Analytics::shared().event(kEventConnectionEstablished);
    if (mainController_) mainController_->dismissModalViewControllerAnimated(true);
    noInternet_->view()->removeFromSuperview();
    noInternetShown_ = false;
    hasWifiToContinue();
}

void StationPlayerAppDelegate::OnRetry() {
    if (!NetworkGate::IsConnected()) {
        retryLable_->setText(kNoNetworkText);
        return;
    }
    if (connectionFlag_.load()) AutoRetry();
}

void StationPlayerAppDelegate::ShowLoadingView() {
    if (loadingView_) loadingView_->setHidden(false);
}

void StationPlayerAppDelegate::HideLoadingView() {
    if (loadingView_) loadingView_->setHidden(true);
}

void StationPlayerAppDelegate::HideSplashView() {
    if (splashView_) splashView_->removeFromSuperview();
}

// --- hub operations ---

void StationPlayerAppDelegate::Alert(const std::string& message, const std::string& title) {
    OnMain([message, title](StationPlayerAppDelegate&) {
        auto alert = std::make_shared<platform::ui::AlertView>(title, message, std::weak_ptr<platform::ui::AlertViewDelegate>{},
                                                               std::optional<std::string>("OK"));
        alert->show();
    });
}

// Answers the forced-upgrade alert for the delegate (the alert holds its delegate weakly).
class StationPlayerAppDelegate::UpgradeAnswer : public platform::ui::AlertViewDelegate {
public:
    explicit UpgradeAnswer(std::weak_ptr<StationPlayerAppDelegate> owner) : owner_(std::move(owner)) {}
    void clickedButtonAtIndex(platform::ui::AlertView&, int) override {
        if (auto owner = owner_.lock()) owner->OnUpgradeAccepted();
    }

private:
    std::weak_ptr<StationPlayerAppDelegate> owner_;
};

// The configuration service calls this while it parses, on the thread that fetched it.
void StationPlayerAppDelegate::ShowForceUpgradeView() {
    OnMain([](StationPlayerAppDelegate& self) {
        using namespace platform::ui;
        if (self.mainController_) {
            self.mainController_->setViewControllers({}, false);
            // Over the main controller's view, as the splash and the loading
            // view are: its own bounds, not its frame in the window (which
            // would put it a status bar's height lower).
            auto mainView = self.mainController_->view();
            auto blue = std::make_shared<View>(mainView->bounds());
            blue->setBackgroundColor(Color::colorWithRed(0, 0, 1));
            mainView->addSubview(blue);
        }
        self.bForcedUpgrade_ = true;
        self.ShowForceUpgradeAlert();
    });
}

void StationPlayerAppDelegate::ShowForceUpgradeAlert() {
    using namespace platform::ui;
    if (upgradeOpening_) return;
    if (auto shown = upgradeAlert_.lock(); shown && shown->isVisible()) return;
    if (!upgradeAnswer_) upgradeAnswer_ = std::make_shared<UpgradeAnswer>(weak_from_this());
    auto alert = std::make_shared<AlertView>(
        "Upgrade",
        "This version is no longer supported.  You MUST upgrade to the new version currently available in the "
        "AppStore.",
        upgradeAnswer_, std::optional<std::string>("OK"));
    upgradeAlert_ = alert;
    alert->show();
}

void StationPlayerAppDelegate::OnUpgradeAccepted() {
    if (!bForcedUpgrade_ || upgradeOpening_) return;
    const auto link = radio::CVersionAndPrerollConfigService::Instance()->upgradeLink();
    if (link.empty()) {
        Alert("Invalid url for upgrade.", "Error");
        return;
    }
    // The program ends only once the link has opened, and then by the
    // shell's way out, so the saves handed over are written first. A link
    // nothing opened is said by the desktop's open-failed handler, over the
    // alert shown again here: the listener may try again (a browser
    // installed meanwhile) or close the window.
    upgradeOpening_ = true;
    platform::ui::Application::sharedApplication().openURL(link, [weak = weak_from_this(), link](bool opened) {
        auto self = weak.lock();
        if (!self) return;
        self->upgradeOpening_ = false;
        // The listener quit meanwhile: the program is on its way out already,
        // and an alert put back up would only flash over its closing window.
        if (self->bShutdown()) return;
        if (!opened) {
            self->ShowForceUpgradeAlert();
            // The desktop's opener takes web addresses only and says nothing
            // of others (a phone store's link): for the listener that link is
            // as good as none.
            const std::string scheme = platform::ToLower(link.substr(0, link.find(':')));
            if (scheme != "http" && scheme != "https") self->Alert("Invalid url for upgrade.", "Error");
            return;
        }
        platform::Log("upgrade link opened: the program ends");
        if (self->seams_.endProgram) self->seams_.endProgram();
        else platform::RunLoop::main().stop();
    });
}

void StationPlayerAppDelegate::applicationDidReceiveMemoryWarning(platform::ui::Application&) {
    radio::Trace::shared().trace(radio::Trace::kTypeMemoryWarning,
                                 "StationPlayerAppDelegate.applicationDidReceiveMemoryWarning",
                                 "app memory warning received");
}

}  // namespace player
