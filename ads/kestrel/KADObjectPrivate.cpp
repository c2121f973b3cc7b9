#include "ads/kestrel/KADObjectPrivate.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADHolds.h"
#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADMacros.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADNotification.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADOpener.h"
#include "ads/kestrel/KADSignals.h"
#include "ads/kestrel/KADStatistics.h"
#include "ads/kestrel/KADStatisticsCore.h"
#include "ads/kestrel/KADViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ServiceURL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Color.h"

namespace ads::kestrel {

namespace {

constexpr double kScriptLifetime = 86400;
constexpr const char* kExpireDateKey = "expireDate";

// A revalidation date further ahead than a script is ever kept was set
// while the clock ran ahead (and set back since): it is over, or the script
// would go unrevalidated until the clock caught up.
bool ScriptStillFresh(const std::optional<platform::Date>& expires) {
    const platform::Date now = platform::Date::now();
    return expires && !(*expires < now) && !(now.addingTimeInterval(kScriptLifetime) < *expires);
}

// Before the application has finished launching, an inactive application
// still counts as active. The application's own answer: a mark of this
// module's, set once by the first launch it heard, would outlive that
// application (a fresh one, as each test makes, not yet launched).
bool ApplicationIsActive() {
    auto& app = platform::ui::Application::sharedApplication();
    return app.applicationState() == platform::ui::ApplicationState::Active || !app.hasFinishedLaunching();
}

std::string AdServerBase() {
    std::string base = platform::net::ServiceURL(kKADAdServerURLKey);
    if (base.empty()) base = std::string("http://") + kKADMainWebHost;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// How many addresses one ad's headers may name: what the pixel queue takes
// for one ad (running and waiting). The server chooses how many it names,
// up to the longest head the platform reads; any past these would only be
// refused by the queue, after costing the main loop a URL, a ping, a
// refusal and a clean-up each, so they are not taken.
std::size_t MaximumAdPings() {
    const auto limits = platform::net::PixelQueue::shared().limits();
    return limits.maximumTransfersPerOwner + limits.maximumQueuedPerOwner;
}

// Splits a header of URLs at single spaces; pieces that make no URL are
// skipped, and none is taken once `urls` holds MaximumAdPings().
void AppendURLsFromHeader(std::vector<platform::net::URL>& urls, const std::optional<std::string>& header) {
    if (!header) return;
    const std::size_t most = MaximumAdPings();
    std::string_view rest = *header;
    while (!rest.empty() && urls.size() < most) {
        const std::size_t space = rest.find(' ');
        const std::string_view piece = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (piece.empty()) continue;
        auto url = platform::net::URL::fromString(platform::Trim(piece));
        if (url && !url->absoluteString().empty()) urls.push_back(*url);
    }
}

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The page that runs the core script's "KADS_buildAdURL" with the request's
// parameters, and the script compiled ahead for it. The page holds the whole
// script (the server's, as long as it made it), so it is made on a worker.
std::shared_ptr<const std::string> MakeBuildPage(const KADCachedFile::Text& script, const std::string& json,
                                                 const std::optional<platform::net::URL>& baseURL) {
    platform::AssertOffMainLoop("making the core script's page");
    const std::string_view code = script ? std::string_view(*script) : std::string_view();
    const std::string call = platform::StringWithFormat("<script>%s(%s);</script>", "KADS_buildAdURL", json.c_str());
    auto html = std::make_shared<std::string>();
    html->reserve(code.size() + call.size() + 64);
    html->append("<html><head><script>").append(code).append("</script>").append(call).append(
        "</head><body></body></html>");
    // Compiling the core script takes tens of ms: a worker does it, and the
    // page waits for that (or finds it compiled already: the same text is
    // used request after request) instead of compiling on the main loop.
    platform::web::WebView::compileScriptAhead(std::string(code), baseURL, 1);
    return html;
}

// The ad page without the white space around it: the very buffer when there
// is none (the usual page), a trimmed copy otherwise (a page padded with
// blanks). Null for a page of white space only. On a worker: the page is the
// server's, as long as it made it.
KADCachedFile::Text TrimmedPage(const KADCachedFile::Text& page) {
    platform::AssertOffMainLoop("trimming an ad page");
    if (!page || page->empty()) return nullptr;
    if (!IsAsciiSpace(page->front()) && !IsAsciiSpace(page->back())) return page;
    std::string trimmed = platform::Trim(*page);
    if (trimmed.empty()) return nullptr;
    return std::make_shared<const std::string>(std::move(trimmed));
}

}  // namespace

// --- set-up and teardown ---

KADObjectPrivate::KADObjectPrivate(const platform::ui::Rect& frame, platform::ui::View* adView)
    : adView_(adView ? adView->weak_from_this() : std::weak_ptr<platform::ui::View>()),
      isBanner_(adView != nullptr),
      delegateManager_(KADDelegateManager::create()),
      frame_(frame) {}

std::shared_ptr<KADObjectPrivate> KADObjectPrivate::initWithFrame(const platform::ui::Rect& frame) {
    std::shared_ptr<KADObjectPrivate> core(new KADObjectPrivate(frame, nullptr));
    core->setUp();
    return core;
}

std::shared_ptr<KADObjectPrivate> KADObjectPrivate::initWithView(platform::ui::View& view) {
    std::shared_ptr<KADObjectPrivate> core(new KADObjectPrivate(view.bounds(), &view));
    core->setUp();
    view.addSubview(core->webView_);
    return core;
}

void KADObjectPrivate::setUp() {
    webView_ = std::make_shared<platform::web::WebView>(frame_);
    webView_->setClipsToBounds(true);
    webView_->setAutoresizingMask(kFlexibleWidthAndHeight);
    webView_->setOpaque(false);
    webView_->setBackgroundColor(platform::ui::Color::clearColor());
    webView_->setHidden(true);
    webView_->setDataDetectorTypes(platform::web::kDataDetectorTypeNone);
    webViewDelegate_ = std::make_shared<KADBannerWebViewDelegate>(weak_from_this());
    // A click's leaving waits for this ad's click trackers, never another's.
    webViewDelegate_->setAdPingsUnderWay([weak = weak_from_this()] {
        auto self = weak.lock();
        return self && std::any_of(self->trackers_.begin(), self->trackers_.end(),
                                   [](const auto& tracker) { return tracker->pingUnderWayWithoutTask(); });
    });
    webView_->setDelegate(webViewDelegate_);

    auto& center = platform::NotificationCenter::defaultCenter();
    const bool multitasking = KADIdentifierUtilities::sharedInstance().isOSAtLeast(4, 0, 0);
    const char* leave = multitasking ? platform::ui::kApplicationDidEnterBackgroundNotification
                                     : platform::ui::kApplicationWillResignActiveNotification;
    const char* back = multitasking ? platform::ui::kApplicationWillEnterForegroundNotification
                                    : platform::ui::kApplicationDidBecomeActiveNotification;
    // Held weakly: a notice delivered while this core is let go reaches
    // nothing of it.
    std::weak_ptr<KADObjectPrivate> weak = weak_from_this();
    const auto pause = [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->resetReloadTimer();
    };
    // Back only once no screen of ours covers the banner any more (with two
    // up, the first to go leaves the other over it) and the application is
    // back: a screen taken down while it is away resumes nothing.
    const auto resume = [weak](const platform::Notification&) {
        if (KADViewController::screensUp() > 0) return;
        if (auto self = weak.lock(); self && !self->applicationAway_) self->activateReloadTimer();
    };
    // The application's own notices only: the same names from anyone else
    // pause and resume nothing.
    auto* application = &platform::ui::Application::sharedApplication();
    center.addObserver(this, leave, application, [weak, pause](const platform::Notification& notice) {
        if (auto self = weak.lock()) self->applicationAway_ = true;
        pause(notice);
    });
    center.addObserver(this, back, application, [weak, resume](const platform::Notification& notice) {
        if (auto self = weak.lock()) self->applicationAway_ = false;
        resume(notice);
    });
    // A full screen pauses every banner: heard from the table of Kestrel's
    // screens up, the one sender, so the screens' own notices (or those
    // names from anyone else) pause and resume nothing.
    auto& screens = KADFullScreens::shared();
    center.addObserver(this, kKADFullScreensChangedNotification, &screens,
                       [pause, resume, &screens](const platform::Notification& notice) {
                           if (screens.count() > 0) {
                               pause(notice);
                           } else {
                               resume(notice);
                           }
                       });
}

KADObjectPrivate::~KADObjectPrivate() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    cancelPendingActions();
    resetAdPageTimer();
    resetFetchTimer();
    if (webView_) {
        webView_->setDelegate({});
        webView_->loadHTMLString("", std::nullopt);
        webView_->removeFromSuperview();
    }
    resetBuildAdWebView();
    if (buildAdJS_) buildAdJS_->setDelegate({});
    if (adHTML_) {
        adHTML_->setDelegate({});
        adHTML_->invalidate();
    }
    for (auto& tracker : trackers_) {
        tracker->setDelegate({});
        tracker->reset();
    }
}

// --- requests ---

bool KADObjectPrivate::isMakingRequest() const {
    return state_ == kStateFetchingScript || state_ == kStateBuildingAdURL || state_ == kStateFetchingAdPage ||
           state_ == kStateLoadingAdPage;
}

std::shared_ptr<KADRequestPrivate> KADObjectPrivate::privateRequestWithRequest(const KADRequest* request) {
    if (!request) return KADRequestPrivate::create();
    if (auto* p = dynamic_cast<const KADRequestPrivate*>(request)) return KADRequestPrivate::initWithRequest(*p);
    return nullptr;
}

bool KADObjectPrivate::loadRequest(const KADRequest* request) {
    auto privateRequest = privateRequestWithRequest(request);
    return privateRequest && loadPrivateRequest(privateRequest, false);
}

bool KADObjectPrivate::loadInterstitialRequest(const KADRequest* request) {
    auto privateRequest = privateRequestWithRequest(request);
    if (!privateRequest) return false;
    privateRequest->setInterstitialAd(true);
    return loadPrivateRequest(privateRequest, false);
}

bool KADObjectPrivate::loadPrivateRequest(const std::shared_ptr<KADRequestPrivate>& request, bool autoRefresh) {
    if (isMakingRequest()) return false;
    if (!ApplicationIsActive()) return false;
    if (!KADIdentifierUtilities::sharedInstance().isOSAtLeast(3, 0, 0)) {
        changeState(kStateFailed);
        reportError(kKADErrorOSVersionTooLow);
        return true;
    }
    if (request != request_) request_ = request ? request : KADRequestPrivate::create();
    auto& stats = KADStatistics::sharedStatistics();
    if (!stats.timingNamed("ptime")) stats.startTimingNamed("ptime");
    request_->setCounter(platform::SaturatingCast<int>(stats.incrementAdRequestCount()));
    (void)autoRefresh;
    changeState(kStateBuildingAdURL);
    ensureSupportFiles();
    return true;
}

void KADObjectPrivate::reportError(int code) {
    // The manager outlives a delegate that drops this ad from inside the call.
    auto manager = delegateManager_;
    manager->didFailToReceiveAdWithError(KADRequestError::errorWithCode(code, request_.get()));
}

void KADObjectPrivate::cancelPendingActions() {
    platform::RunLoop::main().cancelPerforms(this);
    // A click's leaving still waiting for pings goes with its ad.
    if (webViewDelegate_) webViewDelegate_->opener().cancelLeaving();
    resetReloadTimer();
}

platform::net::URL KADObjectPrivate::coreScriptURL() {
    return *platform::net::URL::fromString(AdServerBase() + kKADCoreScriptPath);
}

void KADObjectPrivate::ensureSupportFiles() {
    // Fetching only once the copy on disk is known to be missing or stale.
    if (!buildAdJS_) buildAdJS_ = KADCachedFile::initWithDelegate(weak_from_this(), coreScriptURL());
    // The copy on disk is read on the cached files' worker (never on the
    // main loop); the request goes on from what it holds.
    std::weak_ptr<KADObjectPrivate> weak = weak_from_this();
    buildAdJS_->loadThen([weak] {
        if (auto self = weak.lock()) self->supportFilesRead();
    });
}

void KADObjectPrivate::supportFilesRead() {
    // A request given up meanwhile goes no further.
    if (state_ != kStateBuildingAdURL && state_ != kStateFetchingScript) return;
    auto store = KADStatisticsCore::initWithIdentifier("KADObjectPrivate");
    auto expires = store->dateForKey(kExpireDateKey);
    const bool cached = buildAdJS_->content() && !buildAdJS_->content()->empty();
    if (cached && ScriptStillFresh(expires)) {
        buildAdUrl();
        return;
    }
    // No revalidation date yet: the script earns one by building an ad
    // address (loadAdURL), so a copy that never answers is not kept.
    changeState(kStateFetchingScript);
    startFetchTimer();
    buildAdJS_->validate();
}

void KADObjectPrivate::startFetchTimer() {
    resetFetchTimer();
    std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
    fetchTimer_ = platform::Timer::scheduled(kFetchTimeout, false, [weakSelf](platform::Timer&) {
        if (auto self = weakSelf.lock()) self->fetchTimedOut();
    });
}

void KADObjectPrivate::resetFetchTimer() {
    if (!fetchTimer_) return;
    fetchTimer_->invalidate();
    fetchTimer_.reset();
}

void KADObjectPrivate::fetchTimedOut() {
    fetchTimer_.reset();
    if (state_ == kStateFetchingScript && buildAdJS_) {
        platform::Log(std::string(kKADLogPrefix) + "The core script did not arrive in time.");
        buildAdJS_->cancel();
        // As any failed fetch of it: an earlier copy still builds the ad.
        changeState(kStateScriptFailed);
        if (buildAdJS_->hasContent()) {
            buildAdUrl();
        } else {
            reportError(kKADErrorNetworkError);
        }
    } else if (state_ == kStateFetchingAdPage && adHTML_) {
        platform::Log(std::string(kKADLogPrefix) + "The ad page did not arrive in time.");
        adHTML_->cancel();
        failedAdRequest(*adHTML_);
    }
}

void KADObjectPrivate::forgetCoreScript() {
    if (buildAdJS_) buildAdJS_->invalidate();
    auto store = KADStatisticsCore::initWithIdentifier("KADObjectPrivate");
    store->removeObjectForKey(kExpireDateKey);
    store->synchronize();
}

void KADObjectPrivate::cachedFileDownloadDidEnd(KADCachedFile& file) {
    if (&file == buildAdJS_.get() || &file == adHTML_.get()) resetFetchTimer();
    if (&file == buildAdJS_.get()) {
        buildAdUrl();
    } else if (&file == adHTML_.get()) {
        processHTTPHeaders(file);
        showAd();
    }
}

void KADObjectPrivate::cachedFileDownloadDidFail(KADCachedFile& file, const std::optional<platform::Error>&) {
    if (&file == buildAdJS_.get() || &file == adHTML_.get()) resetFetchTimer();
    if (&file == buildAdJS_.get()) {
        changeState(kStateScriptFailed);
        if (file.hasContent()) {
            buildAdUrl();
        } else {
            reportError(kKADErrorNetworkError);
        }
    } else if (&file == adHTML_.get()) {
        failedAdRequest(file);
    }
}

std::optional<platform::Error> KADObjectPrivate::cachedFileShouldRedirectToURL(KADCachedFile& file,
                                                                               const platform::net::URL&) {
    if (&file == adHTML_.get()) processHTTPHeaders(file);
    return std::nullopt;
}

// --- building the ad URL ---

void KADObjectPrivate::addAdditionalParameters(platform::Dictionary& parameters) const {
    if (!adUnitID_.empty()) parameters["slotname"] = adUnitID_;
    if (request_ && request_->isInterstitialAd()) {
        parameters["format"] = "interstitial_mb";
    } else {
        const auto view = adView_.lock();
        const platform::ui::Rect frame = view ? view->frame() : webView_->frame();
        parameters["ad_frame"] = platform::Value::dict(
            {{"x", frame.origin.x}, {"y", frame.origin.y}, {"w", frame.size.width}, {"h", frame.size.height}});
    }
}

void KADObjectPrivate::buildAdUrl() {
    changeState(kStateBuildingAdURL);
    platform::Dictionary parameters = request_->parameters();
    addAdditionalParameters(parameters);
    std::string json = KADMacros::jsonify(platform::Value(std::move(parameters))).value_or("");
    // The build's time-out and its observers start now: they cover the
    // making of the page too.
    setupBuildAdWebView();
    const auto baseURL = platform::net::URL::fromString(AdServerBase() + "/");
    // The script is shared with the page's maker, not copied here; the page
    // is loaded as made, if this build still stands (resetBuildAdWebView
    // drops it otherwise).
    buildPageWork_.start(
        "KADObjectPrivate build page",
        [script = buildAdJS_->content(), json = std::move(json), baseURL] {
            return MakeBuildPage(script, json, baseURL);
        },
        [this, baseURL](std::shared_ptr<const std::string> html) {
            if (state_ != kStateBuildingAdURL || !buildAdWebView_) return;
            buildAdWebView_->loadHTMLString(std::move(html), baseURL);
        });
}

void KADObjectPrivate::setupBuildAdWebView() {
    resetBuildAdWebView();
    buildAdWebViewDelegate_ = std::make_shared<KADBuildAdWebViewDelegate>(weak_from_this());
    buildAdWebView_ = std::make_shared<platform::web::WebView>(platform::ui::Rect{0, 0, 1, 1});
    buildAdWebView_->setHidden(true);
    buildAdWebView_->setDelegate(buildAdWebViewDelegate_);
    auto& center = KADNotificationCenter::defaultCenter();
    void* sender = buildAdWebView_.get();
    std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
    center.addObserver(this, "loadAdURL", sender, [weakSelf](const platform::Notification& n) {
        if (auto self = weakSelf.lock()) self->loadAdURL(n.userInfo);
    });
    center.addObserver(this, "invalidRequest", sender, [weakSelf](const platform::Notification& n) {
        if (auto self = weakSelf.lock()) self->invalidRequest("Invalid Request", n.userInfo);
    });
    center.addObserver(this, "unableToServe", sender, [weakSelf](const platform::Notification& n) {
        if (auto self = weakSelf.lock()) self->invalidRequest("Unable to serve", n.userInfo);
    });
    // A script that never answers would keep this core building for ever,
    // refusing every later request.
    buildTimer_ = platform::Timer::scheduled(kBuildAdURLTimeout, false, [weakSelf](platform::Timer&) {
        if (auto self = weakSelf.lock()) self->buildAdURLTimedOut();
    });
}

void KADObjectPrivate::resetBuildAdWebView() {
    buildPageWork_.cancel();
    if (buildTimer_) {
        buildTimer_->invalidate();
        buildTimer_.reset();
    }
    if (!buildAdWebView_) return;
    auto& center = KADNotificationCenter::defaultCenter();
    void* sender = buildAdWebView_.get();
    for (const char* name : {"loadAdURL", "invalidRequest", "unableToServe"}) center.removeObserver(this, name, sender);
    buildAdWebView_->setDelegate({});
    buildAdWebView_->stopLoading();
    buildAdWebView_.reset();
    buildAdWebViewDelegate_.reset();
}

void KADObjectPrivate::buildAdURLTimedOut() {
    buildTimer_.reset();
    if (state_ != kStateBuildingAdURL) return;
    platform::Log(std::string(kKADLogPrefix) + "The core script did not build the ad URL in time.");
    resetBuildAdWebView();
    // A script that never answers would otherwise make every request wait
    // out this time-out until it expires: the next request fetches it again.
    forgetCoreScript();
    changeState(kStateFailed);
    reportError(kKADErrorNetworkError);
}

void KADObjectPrivate::buildAdWebViewDidFinishLoad(int busyChecks) {
    if (state_ != kStateBuildingAdURL || !buildAdWebView_) return;
    const std::optional<std::string> kind = buildAdWebView_->evaluateIfAnswered("typeof KADS_buildAdURL");
    if (kind == "function") return;
    std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
    if (!kind && busyChecks < kBusyBuildChecks) {
        // A page too busy to answer has not said its script is broken: it
        // is asked again, the same page only, once it has done what it was
        // busy with. Asked on the next turn instead, a page still at that
        // work answers nothing at once (the web view does not wait on a
        // page it knows is busy), so one busy for more than a bound would
        // use up its checks in as many quick turns. Told when the page has
        // caught up, each check waits a bound of the page's own CPU and
        // nothing runs in between; counting only the asks that waited
        // instead would still have to ask again on a timer while the page
        // is busy, polling it. A page that never catches up is not asked
        // again: the build's time-out, or its unload for its budget, ends it.
        std::weak_ptr<platform::web::WebView> asked = buildAdWebView_;
        buildAdWebView_->whenPageHasCaughtUp([weakSelf, asked, busyChecks] {
            auto self = weakSelf.lock();
            if (!self) return;
            // Asked on a turn of its own, aimed at the core (so that
            // cancelPendingActions drops it): the page is still telling the view.
            platform::RunLoop::main().performAfterDelay(self.get(), "buildAdWebViewDidFinishLoad", {}, 0,
                                                        [weakSelf, asked, busyChecks] {
                auto self = weakSelf.lock();
                if (self && self->buildAdWebView_ && self->buildAdWebView_ == asked.lock())
                    self->buildAdWebViewDidFinishLoad(busyChecks + 1);
            });
        });
        return;
    }
    // A broken copy would otherwise be used until it expires, and every
    // request until then would wait out the build's time-out: drop it, so
    // that the next request fetches the script again.
    // Acted on one turn later: the build web view is still telling its delegate.
    platform::RunLoop::main().performAfterDelay(this, "coreScriptDidNotRun", {}, 0, [weakSelf] {
        if (auto self = weakSelf.lock()) self->coreScriptDidNotRun();
    });
}

void KADObjectPrivate::coreScriptDidNotRun() {
    if (state_ != kStateBuildingAdURL || !buildAdWebView_) return;
    platform::Log(std::string(kKADLogPrefix) + "The core script did not run; it will be fetched again.");
    resetBuildAdWebView();
    forgetCoreScript();
    changeState(kStateFailed);
    reportError(kKADErrorNetworkError);
}

void KADObjectPrivate::loadAdURL(const platform::Value& userInfo) {
    resetBuildAdWebView();
    {
        // The script has built an ad address: it is kept, and revalidated
        // once its day is over.
        auto store = KADStatisticsCore::initWithIdentifier("KADObjectPrivate");
        const auto expires = store->dateForKey(kExpireDateKey);
        if (!ScriptStillFresh(expires)) {
            store->setDate(platform::Value(platform::Date::now().addingTimeInterval(kScriptLifetime)),
                           kExpireDateKey);
            store->synchronize();
        }
    }
    changeState(kStateFetchingAdPage);
    const std::string adURL = userInfo["url"].asString();
    const int type = KADRequestPrivate::requestTypeFromString(userInfo["type"].asString());
    kad_gig(type, KADRequest::sdkVersion());
    auto url = platform::net::URL::fromString(adURL);
    if (url) {
        const platform::Dictionary signals = KADRequestPrivate::spamSignals();
        if (!signals.empty()) url = KADNetworkUtilities::appendQueryParameters(signals, *url);
    }
    KADStatistics::sharedStatistics().startTimingNamed("prl");
    if (!url) {
        platform::Log(std::string(kKADLogPrefix) + "The core script built no usable ad URL: " +
                      platform::ClipForLog(adURL));
        changeState(kStateFailed);
        reportError(kKADErrorNetworkError);
        return;
    }
    setAdHTML(KADCachedFile::initWithDelegate(weak_from_this(), *url));
}

void KADObjectPrivate::invalidRequest(const char* what, const platform::Value& userInfo) {
    resetBuildAdWebView();
    platform::Log(std::string(kKADLogPrefix) + what + ": " + userInfo.descriptionForLog());
    // Failed, not building: the next request of this object is taken.
    changeState(kStateFailed);
    reportError(kKADErrorInvalidRequest);
}

// --- the ad page ---

void KADObjectPrivate::setAdHTML(std::shared_ptr<KADCachedFile> file) {
    if (file == adHTML_) return;
    if (adHTML_) {
        adHTML_->setDelegate({});
        adHTML_->invalidate();
    }
    adHTML_ = std::move(file);
    impressionDue_ = false;
    pendingTrackingURLs_.clear();
    pendingClickURLs_.clear();
    if (!adHTML_) return;
    startFetchTimer();
    adHTML_->validate();
}

void KADObjectPrivate::processHTTPHeaders(const KADCachedFile& file) {
    const auto& headers = file.httpHeaders();
    AppendURLsFromHeader(pendingTrackingURLs_, headers.value("X-Kads-Tracking-Urls"));
    AppendURLsFromHeader(pendingClickURLs_, headers.value("X-Kads-Click-Tracking-Urls"));
    if (auto orientation = headers.value("X-Kads-Orientation")) {
        supportedOrientations_ = KADViewController::orientationFromString(*orientation);
    }
    if (auto timeout = headers.value("X-Kads-Interstitial-Timeout"); timeout && !timeout->empty()) {
        platform::UserDefaults::standard().setFloat("applicationTimeout", std::strtof(timeout->c_str(), nullptr));
    }
}

KADCachedFile::Text KADObjectPrivate::adHTMLString() const {
    return adHTML_ ? adHTML_->content() : nullptr;
}

std::optional<platform::net::URL> KADObjectPrivate::adHTMLBaseURL() const {
    if (!adHTML_) return std::nullopt;
    return adHTML_->httpDestinationURL();
}

void KADObjectPrivate::showAd() {
    // The request stays in state 4 until the page is trimmed: nothing else
    // starts meanwhile, and a core let go drops the work with it.
    adPageWork_.start("KADObjectPrivate ad page", [page = adHTMLString()] { return TrimmedPage(page); },
                      [this](KADCachedFile::Text page) { showTrimmedAd(std::move(page)); });
}

void KADObjectPrivate::showTrimmedAd(KADCachedFile::Text page) {
    if (state_ != kStateFetchingAdPage) return;
    addReloadInformationFromHeaders();
    if (!page) {
        changeState(kStateFailed);
        reportError(kKADErrorNoFill);
        return;
    }
    changeState(kStateLoadingAdPage);
    // A page that never finishes (a picture or frame whose bytes never
    // stop coming) would keep this core loading for ever, refusing every
    // later request and its own refresh.
    resetAdPageTimer();
    std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
    adPageTimer_ = platform::Timer::scheduled(kAdPageLoadTimeout, false, [weakSelf](platform::Timer&) {
        if (auto self = weakSelf.lock()) self->adPageLoadTimedOut();
    });
    webView_->loadHTMLString(std::move(page), adHTMLBaseURL());
}

void KADObjectPrivate::resetAdPageTimer() {
    if (!adPageTimer_) return;
    adPageTimer_->invalidate();
    adPageTimer_.reset();
}

void KADObjectPrivate::adPageLoadTimedOut() {
    adPageTimer_.reset();
    if (state_ != kStateLoadingAdPage) return;
    platform::Log(std::string(kKADLogPrefix) + "The ad page did not finish loading in time.");
    // Failed before the load is stopped, so that the stop's own report is
    // no second failure.
    changeState(kStateFailed);
    webView_->stopLoading();
    // The refresh that came due while the page loaded was refused: start it again.
    scheduleReloadTimer(reloadSeconds_);
    reportError(kKADErrorNetworkError);
}

void KADObjectPrivate::failedAdRequest(const KADCachedFile& file) {
    changeState(kStateFailed);
    const int status = file.httpStatusCode();
    if (status == 400) {
        platform::Log(std::string(kKADLogPrefix) +
                      "Server rejected ad parameters.  Typically this is because the ad unit ID is incorrect.");
    }
    // Refresh first: a delegate may drop this ad from inside the report.
    addReloadInformationFromHeaders();
    reportError(status == 400 ? kKADErrorInvalidRequest : status < 400 ? kKADErrorNetworkError : kKADErrorServerError);
}

void KADObjectPrivate::adWebViewDidFinishLoad() {
    if (state_ != kStateLoadingAdPage) return;
    resetAdPageTimer();
    changeState(kStateShown);
    webView_->setHidden(false);
    auto& stats = KADStatistics::sharedStatistics();
    stats.endTimingNamed("prl");
    stats.startTimingNamed("ppcl");
    // An interstitial's impression counts when it is presented; a banner's
    // once it is seen.
    if (!isInterstitial()) {
        impressionDue_ = true;
        countImpressionIfSeen();
    }
    auto manager = delegateManager_;
    manager->didReceiveAd();
}

void KADObjectPrivate::adWebViewDidFail(const platform::Error& error) {
    // Only a failure of the ad page itself counts: an old page replaced
    // during a refresh, or a cancelled load, is no failure of the request.
    if (state_ != kStateLoadingAdPage) return;
    if (error.domain == "NSURLErrorDomain" && error.code == -999) return;
    resetAdPageTimer();
    changeState(kStateFailed);
    reportError(kKADErrorNetworkError);
}

bool KADObjectPrivate::adWebViewShouldStartLoad(platform::web::WebView& webView,
                                                const platform::net::URLRequest& request,
                                                platform::web::WebViewNavigationType navigationType) {
    auto root = rootViewController();
    webViewDelegate_->setViewController(root);
    webViewDelegate_->opener().setDelegateManager(delegateManager_);
    webViewDelegate_->opener().setViewController(root);
    if (state_ != kStateShown)
        return webViewDelegate_->KADWebViewDelegate::shouldStartLoadWithRequest(webView, request, navigationType);

    // A click is a tap on the top page (a link or a form) or the page's own
    // "open" or "click" message; frame loads, script navigations and the
    // page's other messages are not.
    const platform::net::URL& url = request.url();
    bool click;
    if (KADNotification::isNotificationURL(url)) {
        auto message = KADNotification::notificationFromURL(url);
        click = message && (message->name() == "open" || message->name() == "click");
    } else {
        using T = platform::web::WebViewNavigationType;
        click = navigationType == T::LinkClicked || navigationType == T::FormSubmitted;
    }
    if (!click)
        return webViewDelegate_->KADWebViewDelegate::shouldStartLoadWithRequest(webView, request, navigationType);

    const platform::net::URL clickURL = KADStatistics::sharedStatistics().urlForClick(url);
    const bool hadClickTrackers = !pendingClickURLs_.empty();
    // The click trackers fire once what the click opens is shown (its
    // screen up, the application left): a presenter that refuses the
    // screen leaves the click uncounted. The page's own "click" message
    // opens nothing and counts at once.
    auto& opener = webViewDelegate_->opener();
    const auto message =
        KADNotification::isNotificationURL(url) ? KADNotification::notificationFromURL(url) : std::nullopt;
    if (message && message->name() == "click") {
        trackURLs(pendingClickURLs_);
    } else {
        std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
        opener.setWhenShown([weakSelf, urls = pendingClickURLs_] {
            if (auto self = weakSelf.lock()) self->trackURLs(urls);
        });
    }
    const bool open = webViewDelegate_->KADWebViewDelegate::shouldStartLoadWithRequest(webView, request, navigationType);
    if (open) {
        opener.setReferringURL(webView_->request().url());
        if (platform::ToLower(clickURL.scheme()).rfind("http", 0) == 0) {
            if (hadClickTrackers) {
                opener.openWebApp(clickURL, supportedOrientations_);
            } else {
                opener.openBrowserToURL(clickURL, supportedOrientations_);
            }
        }
    }
    // A click that opened nothing leaves nothing waiting for a later open.
    opener.setWhenShown({});
    return false;
}

// --- refresh ---

void KADObjectPrivate::addReloadInformationFromHeaders() {
    double seconds = reloadSeconds_;
    if (adHTML_) {
        if (auto rate = adHTML_->httpHeaders().value("X-Kads-Refresh-Rate"); rate && !rate->empty()) {
            seconds = std::strtod(rate->c_str(), nullptr);
        }
    }
    scheduleReloadTimer(seconds);
}

void KADObjectPrivate::scheduleReloadTimer(double seconds) {
    resetReloadTimer();
    // An interstitial shows once: a fresh one is the mediation layer's to
    // ask for, so it never reloads itself (which would report a second ad
    // that is not ready, after the first was shown).
    if (isInterstitial()) return;
    // Zero (or a negative or unreadable rate) asks for no refresh; a
    // positive one is held to the minimum so that no page can make the
    // client hammer the server, and to the maximum so that a huge one
    // stays a time the run loop can wait for.
    if (!(seconds > 0)) return;
    seconds = std::clamp(seconds, kMinimumRefreshSeconds, kMaximumRefreshSeconds);
    std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
    reloadTimer_ = platform::Timer::scheduled(seconds, false, [weakSelf](platform::Timer&) {
        if (auto self = weakSelf.lock()) self->reloadCurrentRequest();
    });
    reloadSeconds_ = seconds;
}

void KADObjectPrivate::resetReloadTimer() {
    if (!reloadTimer_) return;
    reloadTimer_->invalidate();
    reloadTimer_.reset();
}

void KADObjectPrivate::reloadCurrentRequest() {
    reloadTimer_.reset();
    if (isBanner_ && !isOnScreen()) {
        // Nobody sees it: no new ad is fetched or counted. It is fetched as
        // soon as the banner is back, and checked again each interval.
        refreshDueOffScreen_ = true;
        scheduleReloadTimer(reloadSeconds_);
        return;
    }
    refreshDueOffScreen_ = false;
    loadPrivateRequest(request_, true);
}

bool KADObjectPrivate::isOnScreen() const {
    if (!isBanner_) return true;
    const auto view = adView_.lock();
    if (!view || !view->window()) return false;
    for (const platform::ui::View* v = view.get(); v; v = v->superviewPointer())
        if (v->isHidden()) return false;
    return true;
}

void KADObjectPrivate::countImpressionIfSeen() {
    if (!impressionDue_ || state_ != kStateShown || !isOnScreen()) return;
    impressionDue_ = false;
    trackURLs(pendingTrackingURLs_);
}

void KADObjectPrivate::bannerVisibilityChanged() {
    if (!isBanner_ || !isOnScreen()) return;
    countImpressionIfSeen();
    if (refreshDueOffScreen_ && !isMakingRequest()) {
        // Asked on a later turn: the view tree is still changing.
        std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
        platform::RunLoop::main().performAfterDelay(this, "refreshBackOnScreen", {}, 0, [weakSelf] {
            auto self = weakSelf.lock();
            if (!self || !self->refreshDueOffScreen_ || !self->isOnScreen()) return;
            self->resetReloadTimer();
            self->reloadCurrentRequest();
        });
    }
}

// --- trackers ---

void KADObjectPrivate::trackURLs(const std::vector<platform::net::URL>& urls) {
    cleanupTrackers();
    for (const auto& url : urls) {
        auto tracker = KADClickTracker::create();
        tracker->setDelegate(weak_from_this());
        // This ad's pings share its caps in the pixel queue, however many
        // the page names.
        tracker->setOwner(pixelOwner_);
        tracker->trackURL(url);
        trackers_.push_back(std::move(tracker));
    }
}

bool KADObjectPrivate::trackerDidFailWithError(KADClickTracker&, const std::optional<platform::Error>&) {
    std::weak_ptr<KADObjectPrivate> weakSelf = weak_from_this();
    platform::RunLoop::main().performAfterDelay(this, "cleanupTrackers", {}, 0, [weakSelf] {
        if (auto self = weakSelf.lock()) self->cleanupTrackers();
    });
    return true;
}

bool KADObjectPrivate::trackerDidRedirect(KADClickTracker& tracker, const platform::net::URL&) {
    return trackerDidFailWithError(tracker, std::nullopt);
}

void KADObjectPrivate::cleanupTrackers() {
    std::erase_if(trackers_, [](const auto& tracker) {
        if (!tracker->hasTracked()) return false;
        tracker->setDelegate({});
        tracker->reset();
        return true;
    });
}

}  // namespace ads::kestrel
