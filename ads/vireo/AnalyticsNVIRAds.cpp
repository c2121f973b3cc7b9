#include "ads/vireo/AnalyticsNVIRAds.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <filesystem>
#include <system_error>

#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "ads/vireo/vir_Reachability.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/PixelQueue.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace vireo {

std::shared_ptr<AnalyticsNVIRAds> AnalyticsNVIRAds::create(const platform::ui::Rect& frame) {
    auto engine = std::make_shared<AnalyticsNVIRAds>(frame);
    engine->setAlpha(0);
    // The callers' handle has a count of its own, apart from the references
    // the engine's workers (and the views it is in) take through
    // weak_from_this(): when the last caller lets go, the engine stops at
    // once, as its destructor would stop it, although a worker still running
    // keeps the object until its run ends (and lets it go on the main loop).
    return std::shared_ptr<AnalyticsNVIRAds>(engine.get(), [engine](AnalyticsNVIRAds* e) mutable {
        if (e->started_) e->uninit(true);
        e->stopWorkers();
        engine.reset();
    });
}

AnalyticsNVIRAds::AnalyticsNVIRAds(const platform::ui::Rect& frame) : platform::ui::View(frame) {}

AnalyticsNVIRAds::~AnalyticsNVIRAds() {
    // An engine let go while started stops as the facade's close stops it:
    // the windows held hidden behind a full-screen ad are given back, and the store
    // and the workers are let go.
    if (started_) uninit(true);
    // A backdrop put up without a start goes too (the application keeps
    // its window on screen otherwise).
    uninitUI();
    stopWorkers();
    if (checkAndKillTimer_) checkAndKillTimer_->invalidate();
    if (progressTimer_) progressTimer_->invalidate();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (bannerTimer_) bannerTimer_->invalidate();
}

bool AnalyticsNVIRAds::makeTempPath() {
    tmpPath_ = platform::Paths::caches();
    // A caches folder that cannot be made (a read-only or broken home) is no
    // caches folder: the engine then stays inert rather than failing later.
    std::error_code error;
    if (tmpPath_.empty() || !std::filesystem::is_directory(tmpPath_, error)) tmpPath_.clear();
    return !tmpPath_.empty();
}

float AnalyticsNVIRAds::versionNumber(const std::string& systemVersion) {
    const auto parts = platform::Split(systemVersion, ".");
    if (parts.empty()) return 0;
    double value = static_cast<double>(platform::ParseLeadingInt(parts[0]));
    if (parts.size() > 1 && !parts[1].empty())
        value += static_cast<double>(platform::ParseLeadingInt(parts[1])) / std::pow(10.0, parts[1].size());
    return static_cast<float>(value);
}

namespace {

// The social-sharing key, and the secret put together from its pieces at run
// time so that it never stands whole in the binary.
constexpr const char* kPZApiKey = "4f1c7a9e02b83d56e7a1c0f94b2d6e38";
constexpr const char* kPZSecretPieces[] = {"9b1e4", "07c2d", "a58f31", "6e0b9d2", "c47a15e83"};

thread_local platform::net::SynchronousCancel* tCurrentCancel = nullptr;
// The calling worker's thread, whose cancel flag is its own run's: an engine
// stopped and started again at once does not revive a worker it let go.
thread_local const platform::Thread* tCurrentWorker = nullptr;
// The calling worker's engine and the copy of that engine's run its start
// took (runFacts()).
thread_local const AnalyticsNVIRAds* tCurrentEngine = nullptr;
thread_local const AnalyticsNVIRAds::RunFacts* tCurrentFacts = nullptr;

struct WorkerGate {
    std::mutex mutex;
    std::function<void(const std::string&)> gate;
};
WorkerGate& TheWorkerGate() {
    static auto* gate = new WorkerGate;  // passed by workers that may outlive static teardown
    return *gate;
}

}  // namespace

// What a worker and its engine share: the cancel of its transfers. The
// engine's list holds it with the thread; the thread's body holds it too.
struct AnalyticsNVIRAds::Worker {
    platform::net::SynchronousCancel cancel;
    std::shared_ptr<platform::Thread> thread;
};

platform::net::SynchronousCancel* AnalyticsNVIRAds::currentTransferCancel() { return tCurrentCancel; }

void AnalyticsNVIRAds::setWorkerGateForTesting(std::function<void(const std::string&)> gate) {
    std::lock_guard lock(TheWorkerGate().mutex);
    TheWorkerGate().gate = std::move(gate);
}

std::shared_ptr<const AnalyticsNVIRAds::RunFacts> AnalyticsNVIRAds::takeRunFacts() {
    auto facts = std::make_shared<const RunFacts>(RunFacts{appKey, di, dt, dos, tmpPath_, adMetrics_});
    std::lock_guard lock(factsLock_);
    latestFacts_ = facts;
    return facts;
}

std::shared_ptr<const AnalyticsNVIRAds::RunFacts> AnalyticsNVIRAds::runFacts() const {
    if (tCurrentEngine == this && tCurrentFacts) {
        // The worker's own copy, which its body outlives by nothing: shared
        // without ownership of its own (the worker holds it for its run).
        return std::shared_ptr<const RunFacts>(std::shared_ptr<const RunFacts>{}, tCurrentFacts);
    }
    if (platform::Thread::isMainThread())
        return std::make_shared<const RunFacts>(RunFacts{appKey, di, dt, dos, tmpPath_, adMetrics_});
    std::lock_guard lock(factsLock_);
    return latestFacts_ ? latestFacts_ : std::make_shared<const RunFacts>();
}

bool AnalyticsNVIRAds::isExiting() const {
    return exitStatusOfSDK_ || (tCurrentWorker && tCurrentWorker->isCancelled());
}

// The worker holds the engine only through a weak reference, taken for the
// length of its run: the stop never joins it (the main thread never waits on
// a transfer), it cancels it and its transfer and lets it go. If the worker
// then holds the last reference, that reference is let go on the main loop,
// so the engine always ends there.
bool AnalyticsNVIRAds::startWorker(const std::string& name, std::function<void()> body) {
    // What the worker's request names of the network, read here on the main thread.
    if (platform::Thread::isMainThread()) (void)returnNetworkType();
    std::lock_guard workers(workersLock_);
    if (exitStatusOfSDK_) return false;
    // Workers that have ended leave the list, so it stays short; the
    // process joins them (Thread::detachNew), never this engine.
    std::erase_if(workers_, [](const std::shared_ptr<Worker>& w) { return !w->thread || w->thread->isFinished(); });
    auto worker = std::make_shared<Worker>();
    // A worker started from a worker (the caching thread after a playlist)
    // reads what its starter read: the same run.
    std::shared_ptr<const RunFacts> facts;
    if (tCurrentEngine == this && tCurrentFacts) facts = std::make_shared<const RunFacts>(*tCurrentFacts);
    else if (platform::Thread::isMainThread()) facts = takeRunFacts();
    else facts = runFacts();
    std::weak_ptr<View> weak = weak_from_this();
    worker->thread = platform::Thread::detachNew(
        name,
        [worker, weak, facts = std::move(facts), name, body = std::move(body)](platform::Thread& thread) mutable {
            auto self = weak.lock();
            if (!self || thread.isCancelled()) return;
            tCurrentCancel = &worker->cancel;
            tCurrentWorker = &thread;
            tCurrentEngine = static_cast<const AnalyticsNVIRAds*>(self.get());
            tCurrentFacts = facts.get();
            std::function<void(const std::string&)> gate;
            {
                std::lock_guard lock(TheWorkerGate().mutex);
                gate = TheWorkerGate().gate;
            }
            if (gate) gate(name);
            body();
            body = nullptr;  // what it captured goes before the engine may
            tCurrentFacts = nullptr;
            tCurrentEngine = nullptr;
            tCurrentWorker = nullptr;
            tCurrentCancel = nullptr;
            facts.reset();
            platform::RunLoop::main().post([self = std::move(self)] {});
        },
        [weak = std::weak_ptr<Worker>(worker)] {
            if (auto w = weak.lock()) w->cancel.cancel();
        });
    workers_.push_back(std::move(worker));
    return true;
}

std::size_t AnalyticsNVIRAds::workerCount() {
    std::lock_guard workers(workersLock_);
    std::erase_if(workers_, [](const std::shared_ptr<Worker>& w) { return !w->thread || w->thread->isFinished(); });
    return workers_.size();
}

void AnalyticsNVIRAds::stopWorkers() {
    std::vector<std::shared_ptr<Worker>> running;
    {
        std::lock_guard workers(workersLock_);
        exitStatusOfSDK_ = true;
        running.swap(workers_);
    }
    // Each is cancelled (its transfer ends early) and let go: it holds what
    // it uses, and from here on sees itself stopping.
    for (auto& w : running) {
        w->cancel.cancel();
        if (w->thread) w->thread->cancel();
    }
    // Wakes a worker waiting for the playlist or for the caching thread; a
    // caching thread let go is no longer this engine's.
    loadCondition_.lock();
    cachingThreadRunning_ = false;
    loadCondition_.broadcast();
    loadCondition_.unlock();
    // A worker inside a step on the stored playlists finishes it before the
    // stop goes on; every later step sees it stopping.
    { std::lock_guard playlists(cpLock_); }
}

void AnalyticsNVIRAds::initializeWithAppKey(const std::string& key, bool startWithBanners, bool startWithPreApp) {
    if (!makeTempPath()) return;
    bannerView_.reset();
    appKey = key;
    auto& files = platform::FileManager::defaultManager();
    if (!files.fileExists(tmpPath_)) {
        vireoLogger(3, "File at path doenst exist");
        (void)files.createDirectory(tmpPath_, true);
    }
    pzApikey_ = kPZApiKey;
    pzSecret_.clear();
    for (const char* piece : kPZSecretPieces) pzSecret_ += piece;
    {
        std::lock_guard workers(workersLock_);
        exitStatusOfSDK_ = false;
    }
    // The rotation waits until the host resumes it or a play ends.
    hostPause_.release();
    startPause_ = bannerPauses_.take();
    {
        std::lock_guard banners(lock_);
        userPauseBanners_ = !startWithBanners;
        boBannerMessageShown_ = false;
    }
    started_ = true;
    CreativeCache::shared().enlist(std::static_pointer_cast<AnalyticsNVIRAds>(weak_from_this().lock()));
    setPubMessage("Loading App");
    scheduleBannerTimer(0.1, false);
    auto& device = platform::ui::Device::currentDevice();
    di = device.uniqueIdentifier();
    dt = device.model();
    dos = versionNumber(device.systemVersion());
    adMetrics_ = std::make_shared<AdMetrics>();
    startPreApps_ = startWithPreApp;
    setLoaded(false);
    observeApplication();
    adMetrics_->setDos(dos);
    {
        // An availability question on another thread picks under this lock.
        std::lock_guard playlists(cpLock_);
        k320x48CurrentLevel = k300x250CurrentLevel = k728x90CurrentLevel = 1;
    }
    (void)takeRunFacts();
    // The store is shared with any other engine of the process (the player
    // has one per mediation view). Its file is read on a worker; the rest
    // of the start waits for it on the main loop, and so does every call
    // that needs it meanwhile.
    storeReady_ = false;
    storeWaiting_.clear();
    attached_ = true;
    const std::uint64_t ticket = ++storeTicket_;
    std::weak_ptr<View> weak = weak_from_this();
    PropertyHandler::attach(tmpPath_, [weak, ticket](bool fresh) {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        // An engine stopped (or started again) since its attach takes nothing.
        if (!self || self->storeTicket_ != ticket || !self->started_ || !self->attached_) return false;
        self->storeLoaded(fresh);
        return true;
    });
}

void AnalyticsNVIRAds::storeLoaded(bool fresh) {
    storeReady_ = true;
    // The rotation marks are dropped only when this engine is the one that
    // loads the store.
    if (fresh) forgetBannerRounds();
    // A caching pass an engine stopped in the middle of, with no engine to
    // take it then, is this one's: the new playlist it was caching waits in
    // this store.
    (void)CreativeCache::shared().offerTo(*this);
    if (adMetrics_) adMetrics_->recordDateAndTime("apst", platform::Value());
    if (appKey != "dummyInit") {
        (void)startWorker("vireo-fetch", [this] {
            requestAds();
            setPubMessage("Advertisement");
        });
    }
    // The calls that came meanwhile, in their order; one that stops the
    // engine (a notice's handler closing it) drops the rest.
    if (storeWaitTimer_) storeWaitTimer_->invalidate();
    storeWaitTimer_.reset();
    auto waiting = std::exchange(storeWaiting_, {});
    for (auto& wait : waiting) {
        if (!storeReady_ || isExiting()) break;
        wait.call();
    }
}

void AnalyticsNVIRAds::whenStoreReady(std::function<void()> call, std::function<void()> giveUp,
                                      std::function<void()> keep) {
    if (!waitingForStore()) {
        call();
        return;
    }
    const double deadline = giveUp ? platform::Clock::monotonic() + kStoreWaitSeconds : 0;
    storeWaiting_.push_back({std::move(call), std::move(giveUp), std::move(keep), deadline});
    if (deadline > 0 && !storeWaitTimer_) armStoreWaitTimer();
}

void AnalyticsNVIRAds::armStoreWaitTimer() {
    if (storeWaitTimer_) storeWaitTimer_->invalidate();
    storeWaitTimer_.reset();
    double earliest = 0;
    for (const auto& wait : storeWaiting_)
        if (wait.deadline > 0 && (earliest == 0 || wait.deadline < earliest)) earliest = wait.deadline;
    if (earliest == 0) return;
    std::weak_ptr<View> weak = weak_from_this();
    storeWaitTimer_ = platform::Timer::scheduled(std::max(0.0, earliest - platform::Clock::monotonic()), false,
                                                 [weak](platform::Timer&) {
                                                     auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
                                                     if (self) self->storeWaitExpired();
                                                 });
}

void AnalyticsNVIRAds::storeWaitExpired() {
    storeWaitTimer_.reset();
    if (!waitingForStore() || isExiting()) return;
    vireoLogger(2, "The store has not come in time: the requests waiting for it are answered without it");
    // Answered in the order asked; what a request must still do in order
    // (a rotate's pause of the automatic rotation) stays in its place.
    const double now = platform::Clock::monotonic();
    std::vector<std::function<void()>> answers;
    std::vector<StoreWait> left;
    for (auto& wait : storeWaiting_) {
        if (wait.deadline == 0 || wait.deadline > now) {
            left.push_back(std::move(wait));
            continue;
        }
        answers.push_back(std::move(wait.giveUp));
        if (wait.keep) left.push_back({std::move(wait.keep), {}, {}, 0});
    }
    storeWaiting_ = std::move(left);
    armStoreWaitTimer();
    for (auto& answer : answers) {
        if (isExiting()) break;
        answer();
    }
}

void AnalyticsNVIRAds::forgetBannerRounds() {
    // A banner's rotation mark counts rounds of this engine's levels, which
    // start at 1: marks kept in the store from an earlier engine or run
    // would hold those banners back, so they go.
    std::lock_guard playlists(cpLock_);
    for (const char* key : {"current_playlist", "new_playlist"}) {
        platform::Value playlist = PropertyHandler::propsObjectForKey(key);
        if (!playlist.isDictionary() || !playlist["ads"].isArray()) continue;
        platform::Array ads = *playlist["ads"].array();
        bool marked = false;
        for (auto& ad : ads) {
            if (!ad.isDictionary() || !ad.contains("ktempCurrentLevel")) continue;
            platform::Dictionary record = *ad.dictionary();
            record.erase(std::string("ktempCurrentLevel"));
            ad = platform::Value(std::move(record));
            marked = true;
        }
        if (!marked) continue;
        playlist.set("ads", std::move(ads));
        PropertyHandler::setPropsObject(std::move(playlist), key);
    }
}

void AnalyticsNVIRAds::observeApplication() {
    auto& center = platform::NotificationCenter::defaultCenter();
    const void* application = &platform::ui::Application::sharedApplication();
    std::weak_ptr<View> weak = weak_from_this();
    auto on = [weak](void (AnalyticsNVIRAds::*handler)()) {
        return [weak, handler](const platform::Notification&) {
            if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) ((*self).*handler)();
        };
    };
    if (dos >= 4.0f) {
        center.addObserver(this, platform::ui::kApplicationWillResignActiveNotification, application,
                           on(&AnalyticsNVIRAds::applicationWillResignActive));
        center.addObserver(this, platform::ui::kApplicationWillEnterForegroundNotification, application,
                           on(&AnalyticsNVIRAds::applicationWillEnterForeground));
    }
    // Heard from the application only (a notice of the same name from
    // anyone else is not the program ending).
    center.addObserver(this, platform::ui::kApplicationWillTerminateNotification, application,
                       on(&AnalyticsNVIRAds::applicationWillTerminate));
}

void AnalyticsNVIRAds::applicationWillResignActive() {
    if (isExiting()) return;
    if (waitingForStore()) return whenStoreReady([this] { applicationWillResignActive(); });
    if (adMetrics_) adMetrics_->recordDateAndTime("apet", platform::Value());
    (void)startWorker("vireo-report", [this] { getAdsAndReport("report"); });
    closedAt_ = platform::Clock::monotonic();
}

void AnalyticsNVIRAds::applicationWillEnterForeground() {
    if (isExiting()) return;
    if (waitingForStore()) return whenStoreReady([this] { applicationWillEnterForeground(); });
    if (adMetrics_) adMetrics_->recordDateAndTime("apst", platform::Value());
    const int after = forcePreAppAfter();
    if (screenTaken()) {
        // An ad is on screen: this engine's backdrop, if it stands, answers
        // touches again (another engine's ad has none here).
        if (blackBack_) makeObjectTapable(blackBack_.get());
        return;
    }
    const double away = platform::Clock::monotonic() - closedAt_;
    if (after > 0 && std::floor(away) > after) {
        setLoaded(false);
        vireoLogger(3, "Loading new advertisements");
        (void)startWorker("vireo-fetch", [this] { requestAds(); });
    } else if (auto d = delegate()) {
        d->noPreApp();
    }
}

void AnalyticsNVIRAds::applicationWillTerminate() { uninit(true); }

platform::Value AnalyticsNVIRAds::bannerAdNow() {
    std::lock_guard playlists(cpLock_);
    return currentBannerAd_.value_or(platform::Value());
}

bool AnalyticsNVIRAds::screenTaken() { return !PropertyHandler::propsObjectForKey("kTempLinearAds").isNull(); }

broker::AdBrokerHold TakeScreenHold() {
    // Tested and set in one step under the store's lock: two engines asking
    // at once never both take it.
    if (!PropertyHandler::testEmptyAndSetObject(platform::Value(1), "kTempLinearAds")) return {};
    return broker::AdBrokerHold([] { PropertyHandler::removePropsObjectForKey("kTempLinearAds"); });
}

void AnalyticsNVIRAds::beginPlayAttempt(const char* function) {
    if (!attempt_.bannerPause.held()) attempt_.bannerPause = bannerPauses_.take();
    attempt_.function = function;
}

bool AnalyticsNVIRAds::claimScreen() {
    if (attempt_.screen.held()) return false;  // one full-screen thing of this engine at a time, too
    attempt_.screen = TakeScreenHold();
    return attempt_.screen.held();
}

void AnalyticsNVIRAds::releaseScreen() {
    // Only the hold this attempt took is given back: another engine's ad on
    // screen keeps it.
    attempt_.screen.release();
}

void AnalyticsNVIRAds::blockTouches() {
    if (!attempt_.touches.held()) attempt_.touches = touchBlocks_.take();
    setUserInteractionEnabled(false);
}

std::string AnalyticsNVIRAds::endAttempt() {
    // A video's backdrop is the attempt's: it goes with it, whichever end
    // comes first, and gives back the windows it covers.
    if (tempWindow_) uninitUI();
    const bool played = attempt_.bannerPause.held();
    const bool touched = attempt_.touches.held();
    std::string function = std::move(attempt_.function);
    attempt_ = AttemptHolds{};  // each hold given back, once
    if (played) startPause_.release();
    if (touched && !touchBlocks_.up()) setUserInteractionEnabled(true);
    return function;
}

std::uint64_t AnalyticsNVIRAds::beginAction() {
    action_ = actions_.take();  // one still held (let go) is given back first
    return ++actionSerial_;
}

void AnalyticsNVIRAds::uninit(bool skipReport) {
    if (!started_) {
        // Never started (no caches directory) or already stopped.
        stopWorkers();
        return;
    }
    started_ = false;
    CreativeCache::shared().withdraw(this);
    // The workers end before anything they use is let go.
    stopWorkers();
    // A caching thread handed a pass but let go before it ran leaves the
    // pass asked for: it goes on to another engine.
    if (CreativeCache::shared().asked()) CreativeCache::shared().handOver();
    // The overlay closes without ending an ad (the engine is exiting) and goes.
    if (auto overlay = ttm_) overlay->completedRodiVaDe();
    releaseRodiVaDe();
    uninitUI();
    checkAndAbortActiveAction();
    if (eraseTimer_) eraseTimer_->invalidate();
    eraseTimer_.reset();
    imageMask_.reset();
    ttmRendered_ = false;
    boScreenshotFetched_ = false;
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // Calls waiting for the store end with the engine; a store that never
    // came in has no run to record the end of.
    storeWaiting_.clear();
    if (storeWaitTimer_) storeWaitTimer_->invalidate();
    storeWaitTimer_.reset();
    if (adMetrics_ && storeReady_) adMetrics_->recordDateAndTime("apet", bannerAdNow());
    storeReady_ = false;
    if (!skipReport && appKey != "dummyInit") sendFinalReport();
    std::shared_ptr<platform::Timer> timer;
    std::shared_ptr<View> banner;
    {
        std::lock_guard banners(lock_);
        timer.swap(bannerTimer_);
        banner.swap(bannerView_);
    }
    if (timer) timer->invalidate();
    if (banner) banner->removeFromSuperview();
    // Whatever is on screen ends without callbacks.
    dismissInterstitialScreen();
    if (ah_) {
        ah_->setDelegate({});
        ah_.reset();
    }
    // An audience query on screen goes too (unanswered: it is asked again).
    if (auto page = std::move(qp_)) {
        page->setDelegate({});
        page->removeFromSuperview();
    }
    currentQuery_.reset();
    endActionMark();
    removeBars();
    for (auto* view : {&topImage_, &bottomImage_})
        if (*view) (*view)->removeFromSuperview();
    topImage_.reset();
    bottomImage_.reset();
    if (bannerWaitTimer_) bannerWaitTimer_->invalidate();
    bannerWaitTimer_.reset();
    bannerWanted_ = false;
    rotateAgain_ = false;
    pendingBanner_.reset();
    // A worker cancelled above that is still building its query reads its
    // own run's copy (runFacts()), never this field.
    adMetrics_.reset();
    (void)takeRunFacts();
    pzApikey_.clear();
    pzSecret_.clear();
    // A full-screen ad of this engine ended above; its holds go with it, so
    // the other engine of the process may show one again.
    endAttempt();
    std::lock_guard playlists(cpLock_);
    currentVIRAd_.reset();
    currentBannerAd_.reset();
    // The store empties only when no other engine uses it.
    if (std::exchange(attached_, false)) PropertyHandler::detach();
}

void AnalyticsNVIRAds::sendFinalReport() {
    // The address (with the run's display records) is made here; the
    // request goes out through the pixel queue under Vireo's key, so the
    // stop never waits for the server, and its answer is not wanted: the
    // engine is gone by then.
    const std::string address = requestURL("report");
    namespace net = platform::net;
    net::URLRequest request(address, net::URLCachePolicy::ReloadIgnoringLocalCacheData, 10.0);
    net::PixelQueue::shared().enqueue(AdMetrics::trackerOwner(), std::move(request),
                                      [](const net::PixelQueue::Result& result) {
        if (result.outcome != net::PixelQueue::Outcome::Finished)
            vireoLogger(1, "The final report failed: " +
                               (result.error ? result.error->description : std::string("refused")));
    });
}

std::string AnalyticsNVIRAds::getPubMessage() {
    std::lock_guard banners(lock_);
    return currentMessage_;
}

void AnalyticsNVIRAds::setPubMessage(const std::string& message) {
    std::lock_guard banners(lock_);
    currentMessage_ = message;
}

bool AnalyticsNVIRAds::loaded() const {
    loadCondition_.lock();
    const bool value = loaded_;
    loadCondition_.unlock();
    return value;
}

void AnalyticsNVIRAds::setLoaded(bool loaded) {
    loadCondition_.lock();
    loaded_ = loaded;
    if (loaded) loadCondition_.broadcast();
    loadCondition_.unlock();
    if (!loaded) return;
    // A banner asked for before the playlist came is placed now, on the main loop.
    std::weak_ptr<View> weak = weak_from_this();
    platform::RunLoop::main().post([weak] {
        if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) self->bannerWaitEnded(true);
    });
}

bool AnalyticsNVIRAds::waitForLoad() {
    // The platform clock, not a sleep: in manual time the wait ends when a
    // test moves the clock past the deadline.
    const double deadline = platform::Clock::monotonic() + 2.0;
    loadCondition_.lock();
    while (!loaded_ && !exitStatusOfSDK_) {
        if (!loadCondition_.waitUntil(deadline) && !loaded_) break;
    }
    const bool value = loaded_ && !exitStatusOfSDK_;
    loadCondition_.unlock();
    return value;
}

// --- trackers ---

std::string AnalyticsNVIRAds::networkTypeText() const {
    std::lock_guard guard(ntLock_);
    return nt_;
}

std::string AnalyticsNVIRAds::generateTrackerWithBase(const std::string& base, const std::string& measure,
                                                      const platform::Value& ad) const {
    std::string tracker = base;
    auto replace = [&](std::string_view macro, const platform::Value* value) {
        if (value && (value->isString() || value->isNumber()))
            tracker = platform::ReplaceAll(tracker, macro, value->asString());
    };
    replace("[vir_ci]", ad.find("ci"));
    replace("[vir_ai]", ad.find("ai"));
    replace("[vir_at]", ad.find("at"));
    const auto facts = runFacts();  // picked on the main thread or an availability question's
    if (!facts->di.empty()) tracker = platform::ReplaceAll(tracker, "[vir_di]", facts->di);
    if (!facts->dt.empty()) tracker = platform::ReplaceAll(tracker, "[vir_dt]", facts->dt);
    if (const std::string nt = networkTypeText(); !nt.empty()) tracker = platform::ReplaceAll(tracker, "[vir_nt]", nt);
    tracker = platform::ReplaceAll(tracker, "[vir_measure]", measure);
    if (measure == "vi") tracker = platform::ReplaceAll(tracker, "[vir_du]", "na");
    return tracker;
}

std::string AnalyticsNVIRAds::sharedTrackerBase(const std::string& base) const {
    std::string tracker = base;
    const auto facts = runFacts();  // the fetch worker's run
    if (!facts->di.empty()) tracker = platform::ReplaceAll(tracker, "[vir_di]", facts->di);
    if (!facts->dt.empty()) tracker = platform::ReplaceAll(tracker, "[vir_dt]", facts->dt);
    if (const std::string nt = networkTypeText(); !nt.empty()) tracker = platform::ReplaceAll(tracker, "[vir_nt]", nt);
    return tracker;
}

void AnalyticsNVIRAds::createTrackers(platform::Value& ad, const std::string& base) const {
    static constexpr std::pair<const char*, const char*> kMeasures[] = {
        {"vi", "tvi"}, {"cl", "tcl"}, {"sk", "tsk"}, {"ae", "tae"}, {"ws", "tws"}, {"we", "twe"}};
    for (const auto& [measure, key] : kMeasures) {
        platform::Value list = ad[key].isArray() ? ad[key] : platform::Value(platform::Array{});
        list.push_back(generateTrackerWithBase(base, measure, ad));
        ad.set(key, std::move(list));
    }
}

// --- network status ---

int AnalyticsNVIRAds::returnNetworkType() const {
    if (!platform::Thread::isMainThread()) return networkType_.load();
    const int type = vir_Reachability::sharedReachability().internetConnectionStatus();
    networkType_.store(type);
    return type;
}

bool AnalyticsNVIRAds::isEdgeNetwork() {
    namespace net = platform::net;
    const std::string address = net::ServiceURL("TavioVireoAdServerURL") + "/files/bwtiny.jpg";
    auto fetch = [&](std::size_t* bytes) {
        net::URLRequest request(address, net::URLCachePolicy::ReloadIgnoringLocalCacheData, 10.0);
        net::URLResponse response;
        platform::Error error;
        auto data = net::URLConnection::sendSynchronousRequest(request, &response, &error);
        *bytes = data && response.statusCode() / 100 == 2 ? data->length() : 0;
    };
    const double start = platform::Clock::monotonic();
    std::size_t bytes = 0;
    fetch(&bytes);
    const double second = platform::Clock::monotonic();
    fetch(&bytes);
    const double end = platform::Clock::monotonic();
    const double seconds = end - second;
    const double bandwidth = seconds > 0 ? static_cast<double>(bytes) / (seconds * 1024) : 0;
    vireoLogger(3, platform::StringWithFormat("bw=%f, time=%f", bandwidth, end - start));
    return bandwidth > 0 && bandwidth < 0.035;
}

}  // namespace vireo
