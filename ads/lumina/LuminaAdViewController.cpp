/*
 * Runs one showing of an ad: its view goes into the ad view or the host window, an event
 * describing the showing is filled in step by step, and unloading posts that event and lets the ad
 * go. loadAdViewController() makes the event, the first display restamps its start time and queues
 * the tracking pixels, and clicks, expansion, dismissal and termination write into it before
 * trackAdEvent() sends it. Exit codes must therefore be set before the unload runs. Deferred work
 * such as animations, timers and application notifications captures weak references, so none of it
 * keeps a controller or an ad view alive. The browser and the expanded page are reached through
 * one process-wide set of links, which may be empty.
 */
#include "ads/lumina/LuminaAdViewController.h"

#include "ads/lumina/LuminaMutableURLRequest.h"
#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaOutsideOpen.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMHTMLAdViewController.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/PixelQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {

using platform::ui::Application;
using platform::ui::Rect;
using tracking::LuminaAnalyticsManager;

namespace {

// One set for the whole process, built on first use. The functions in it are empty until
// setLinks() fills them, and calling an empty std::function throws, so callers test a link before
// using it.
LuminaAdViewController::Links& CurrentLinks() {
    static LuminaAdViewController::Links links;
    return links;
}

// Start times use this scale, while the expansion times further down count from 1970. The two must
// not be subtracted from each other without converting.
double NowSinceReferenceDate() { return platform::Date::now().timeIntervalSinceReferenceDate(); }

const char* kEnableTouchCaptureAction = "enableTouchCapture";

}  // namespace

LuminaAdViewController::LuminaAdViewController() {
    initTouchTracking();
    // The tracker is given the bare address. While a constructor runs, weak_from_this() cannot be
    // locked yet, so anything that needs a weak reference has to wait until the controller is
    // fully made.
    Tracker().observeNotifications(prodNotifications(), this);
}

LuminaAdViewController::~LuminaAdViewController() {
    if (modal_ && CurrentLinks().dismissModal) CurrentLinks().dismissModal(*this, modal_);
    // A video its page asked for goes with it: over the window (the ad
    // expanded) nothing else would take it down or stop its sound.
    moviePlayBackDidFinish();
    // By now weak_from_this() no longer locks, so what is undone from here on goes by the raw
    // address.
    stopMonitoringAdVisibility(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::RunLoop::main().cancelPerforms(this);
    // The tracker's registration names this controller's address; a later
    // object at the same address must not inherit it.
    Tracker().stopObservingNotifications(prodNotifications(), this);
}

std::shared_ptr<LuminaAdViewController> LuminaAdViewController::create() {
    // Shared ownership is required: the timers, animations and application observers reach the
    // controller through weak_from_this(), and their callbacks would silently do nothing for an
    // object no shared_ptr owns.
    return std::make_shared<LuminaAdViewController>();
}

int LuminaAdViewController::pixelsInFlight() {
    // Counts the pixels of every controller in the process; showingPixels() gives this
    // controller's share.
    auto& queue = platform::net::PixelQueue::shared();
    return static_cast<int>(queue.running() + queue.queued());
}

std::vector<std::string> LuminaAdViewController::prodNotifications() { return {AdVCAdViewedNotification}; }

std::vector<std::string> LuminaAdViewController::notifications() const {
    return {AdVCDidLoad, AdVCDidUnload, AdVCWasTouched, AdVCDidTimeout, AdVCDidAppear, AdVCDidDisappear,
            AdVCAdViewedNotification};
}

void LuminaAdViewController::setLinks(Links links) { CurrentLinks() = std::move(links); }

void LuminaAdViewController::setAdView(LuminaAdView* adView) {
    // Takes the ad out of the view it is leaving; adding it to the new one is left to
    // loadAdViewController(). If the former ad view has already gone, passing null compares null
    // with null and nothing is removed.
    if (adView != adView_.lock().get() && ad_ && isViewLoaded()) view()->removeFromSuperview();
    // Held weakly: the ad view may go first (an ad view no one shares, or
    // one on its way out, is not kept).
    adView_ = adView ? std::static_pointer_cast<LuminaAdView>(adView->weak_from_this().lock()) : nullptr;
    monitorVisibility();
}

void LuminaAdViewController::setAd(std::shared_ptr<MMCachedAd> ad) {
    // Setting the same ad again keeps its waiting pixels. A different ad does not clear
    // firstView_, so a controller that has counted its first display does not count another for
    // the new ad.
    if (ad != ad_) endShowingPixels();
    ad_ = std::move(ad);
}

void LuminaAdViewController::loadResourcesFromDict(const platform::Dictionary* dictionary) {
    // A null dictionary leaves the current ad and its waiting pixels alone.
    if (dictionary) setAd(MMCachedAd::initWithDictionary(*dictionary));
}

std::uint32_t LuminaAdViewController::adType() const { return ad_ ? ad_->adType : 0; }

std::optional<std::string> LuminaAdViewController::getPath() const {
    return ad_ ? ad_->path() : std::nullopt;
}

// ------------------------------------------------------------------ events

void LuminaAdViewController::postWithEvent(const char* name, bool eventOptional) {
    // Three outcomes: with an event, a dictionary holding it; without one, an empty dictionary;
    // without one but with eventOptional, this default value goes out unchanged.
    platform::Value userInfo;
    if (event_) {
        userInfo = platform::Value::dict({{tracking::MMAdEventKey, event_->notificationValue()}});
    } else if (!eventOptional) {
        userInfo = platform::Value::dict({});
    }
    platform::NotificationCenter::defaultCenter().post(name, this, std::move(userInfo));
}

void LuminaAdViewController::makeEvent() {
    event_ = std::make_shared<tracking::LuminaEvent>(std::string(tracking::MMAdViewedKey));
    event_->setString(ad_ ? ad_->adID : std::nullopt, tracking::MMAdIDKey);
    // A provisional exit. If nothing more specific replaces it before the unload, trackAdEvent()
    // turns it into kAdExitEnded.
    event_->setNumber(double(kAdExitLoaded), tracking::MMAdExitKey);
    event_->setNumber(NowSinceReferenceDate(), tracking::MMAdStartTimeKey);
}

void LuminaAdViewController::recordSlotAndVersion() {
    const auto adView = this->adView();
    // The event has to exist already, which is why loading calls makeEvent() first.
    if (!adView || !event_) return;
    // A slot key set on the ad view wins over the name derived from its slot type.
    event_->setString(adView->adSlotKey() ? *adView->adSlotKey() : LuminaAdServer::nameForSlotType(adView->adSlotType()),
                      tracking::MMAdSlotKey);
    event_->setString(platform::StringWithFormat("%d", ad_ ? ad_->adVersion : 0), tracking::MMAdVersionKey);
}

// ------------------------------------------------------------------ load and unload

void LuminaAdViewController::loadAdViewController() {
    const auto adView = this->adView();
    // Without an ad this becomes a request to the ad view to get one. Nothing is marked loaded, no
    // event is made and no notification goes out.
    if (!ad_) {
        if (adView) {
            adView->loadAd();
        } else {
            Tracker().logDebug("-loadAdViewController called with no ad and no adView.");
        }
        return;
    }
    appCapturesSwipe_ = true;
    clickThroughURLString_ = ad_->clickThroughURLString;
    // Made before the notification below, so that observers of AdVCDidLoad receive the event with
    // it.
    makeEvent();
    if (adView) {
        adView->addSubview(view());
        recordSlotAndVersion();
    } else if (const auto window = platform::ui::HostWindow()) {
        window->addSubview(view());
    }
    loaded_ = true;
    postWithEvent(AdVCDidLoad);
    observeApplication();
}

void LuminaAdViewController::unloadAdViewController() {
    // Held: a format's unload may let the last owner go.
    const auto keep = weak_from_this().lock();
    // Done here rather than in unloadFormat(), because an override of that need not call the base.
    endShowingPixels();
    unloadFormat();
}

void LuminaAdViewController::endShowingPixels() { showingPixels_.reset(); }

std::size_t LuminaAdViewController::showingPixels() const {
    return showingPixels_ ? showingPixels_->running() + showingPixels_->queued() : 0;
}

void LuminaAdViewController::unloadFormat() {
    // Its page's sound and acceleration end with its ad (its view
    // uncovered), whoever asks; so does a video its page asked for, over the
    // ad or over the window.
    endPageHolds();
    moviePlayBackDidFinish();
    // The lines above run on every call, even for an ad that was never loaded; the rest runs once
    // per load, so a repeated unload posts nothing twice.
    if (!loaded_) return;
    // Cleared before anything is posted: an observer that unloads the controller again from inside
    // a notification stops at the check above.
    loaded_ = false;
    // Has to come before the ad is released below, since trackAdEvent() does nothing without one.
    trackAdEvent();
    disableTouchCapture();
    stopMonitoringVisibility();
    if (isViewLoaded()) view()->removeFromSuperview();
    stopObservingApplication();
    postWithEvent(AdVCDidUnload, true);
    clickThroughURLString_.reset();
    // The event is not released with the ad; it stays readable through event() until another
    // replaces it.
    ad_.reset();
}

void LuminaAdViewController::trackAdEvent() {
    if (!ad_ || !event_) return;
    const auto& numbers = event_->numbers();
    const auto start = numbers.find(tracking::MMAdStartTimeKey);
    // A showing without a positive start time is not reported.
    if (start == numbers.end() || !(start->second > 0)) return;
    const auto exit = numbers.find(tracking::MMAdExitKey);
    const double exitValue = exit == numbers.end() ? 0 : exit->second;
    // A missing exit counts as 0. Both 0 (none) and 6 (loaded) mean that no specific ending was
    // recorded and become 2 (ended), while a 3 written by dismissAd() stays 3.
    if (exitValue == double(kAdExitNone) || exitValue == double(kAdExitLoaded)) event_->setNumber(double(kAdExitEnded), tracking::MMAdExitKey);
    postWithEvent(AdVCAdViewedNotification);
}

void LuminaAdViewController::observeApplication() {
    // Makes a second load without an unload harmless here: each observer is added once, and
    // stopObservingApplication() resets the flag.
    if (observingApplication_) return;
    observingApplication_ = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto* app = &Application::sharedApplication();
    // The handlers hold the controller weakly, or the notification centre would keep it alive. The
    // raw pointer passed to addObserver() only identifies the registration for its later removal.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    auto with = [weak](void (LuminaAdViewController::*method)()) {
        return [weak, method](const platform::Notification&) {
            if (auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock())) ((*self).*method)();
        };
    };
    center.addObserver(this, platform::ui::kApplicationWillTerminateNotification, app,
                       with(&LuminaAdViewController::appWillTerminate));
    // The background and foreground notifications are observed from system version 4.0 on; below
    // that, termination alone is.
    if (Tracker().systemVersionFloat() >= 4.0f) {
        center.addObserver(this, platform::ui::kApplicationDidEnterBackgroundNotification, app,
                           with(&LuminaAdViewController::appWillBackground));
        center.addObserver(this, platform::ui::kApplicationWillEnterForegroundNotification, app,
                           with(&LuminaAdViewController::appWillForeground));
    }
}

void LuminaAdViewController::stopObservingApplication() {
    if (!observingApplication_) return;
    observingApplication_ = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto* app = &Application::sharedApplication();
    // Removed by name and sender, so other registrations made under this controller's address stay
    // in place.
    center.removeObserver(this, platform::ui::kApplicationWillTerminateNotification, app);
    center.removeObserver(this, platform::ui::kApplicationDidEnterBackgroundNotification, app);
    center.removeObserver(this, platform::ui::kApplicationWillEnterForegroundNotification, app);
}

void LuminaAdViewController::appWillTerminate() {
    // Written before the unload, whose trackAdEvent() then finds 4 and leaves it instead of
    // recording an ordinary end.
    if (event_) event_->setNumber(double(kAdExitTerminated), tracking::MMAdExitKey);
    unloadAdViewController();
}

void LuminaAdViewController::appWillBackground() {
    // While this is set viewDidAppearInternal() returns at once, so a display reported in the
    // background neither starts the view duration nor counts an impression.
    backgroundedApp_ = true;
    viewDidDisappearInternal(false);
}

void LuminaAdViewController::appWillForeground() {
    // Must be cleared first, or the call below would return without doing anything.
    backgroundedApp_ = false;
    viewDidAppearInternal(false);
}

void LuminaAdViewController::viewDidAppearInternal(bool) {
    if (backgroundedApp_) return;
    // The duration is started again at each appearance, whereas firstTimeDisplayed() takes effect
    // once.
    if (event_) event_->startRecordingViewDuration();
    firstTimeDisplayed();
}

void LuminaAdViewController::viewDidDisappearInternal(bool) {
    if (event_) event_->stopRecordingViewDuration();
    visible_ = false;
}

void LuminaAdViewController::viewDidDisappear(bool animated) { viewDidDisappearInternal(animated); }

void LuminaAdViewController::viewDidLoad() {
    monitorVisibility();
    enableTouchCapture();
}

void LuminaAdViewController::didReceiveMemoryWarning() {
    Tracker().logInternal("LuminaAdViewController didReceiveMemoryWarning");
}

std::string LuminaAdViewController::trackingPixelAddress(std::string_view pixel, std::uint32_t randomValue) {
    // The identifier is filled in first, then the number in the result. With a random value of 42,
    // "r=[MM_RARIAM]" becomes "r=42"; "%u" keeps values above 2147483647 from printing as
    // negative.
    return platform::ReplaceAll(platform::ReplaceAll(pixel, "[MM_DEVICEID]", LuminaAnalyticsManager::deviceID()),
                                "[MM_RARIAM]", platform::StringWithFormat("%u", randomValue));
}

void LuminaAdViewController::firstTimeDisplayed() {
    // Without an ad this returns before firstView_ is set, so a later display that has one still
    // counts.
    if (firstView_ || !ad_) return;
    // A failure to record either impression is logged and goes no further: the pixels are sent and
    // the display counts as done all the same.
    if (!ad_->recordImpression()) Tracker().logInternal("impression of ad %s not recorded", ad_->adID.value_or("").c_str());
    if (!ad_->recordImpressionForCap()) {
        Tracker().logInternal("cap impression of ad %s not recorded", ad_->adID.value_or("").c_str());
    }
    // Replaces the time stamped at loading, so the showing is measured from when the ad was first
    // displayed.
    if (event_) event_->setNumber(NowSinceReferenceDate(), tracking::MMAdStartTimeKey);
    if (ad_->trackingPixels) {
        // The first agent found wins: the ad's own, the shared server's, the current server
        // link's, then the built-in default. It therefore holds a value by the time the requests
        // are built.
        std::optional<std::string> agent = ad_->userAgent;
        if (!agent) {
            // The server's fallback, as a new server would have it.
            if (auto server = LuminaAdServer::shared()) agent = server->userAgent();
            if (!agent) agent = MMAdServerLink::current().userAgent();
            if (!agent) agent = std::string(kDefaultUserAgent);
        }
        // Through the process's pixel queue under this showing's key: a few
        // at a time, the rest waiting in order up to the queue's bound (past
        // it refused, logged once there), and those still waiting dropped
        // when the showing ends. The list is the server's: past what the
        // queue can take, the rest is neither filled nor sent.
        if (!showingPixels_) showingPixels_.emplace();
        auto& pixelOwner = *showingPixels_;
        // Read once, before anything is queued, and compared with the number sent. With room for 3
        // and 5 usable pixels, three go out and the fourth pass logs 5 - 3 = 2 as not sent.
        const std::size_t room = pixelOwner.room();
        const auto& pixels = *ad_->trackingPixels;
        std::size_t sent = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (sent == room) {
                Tracker().logInternal("ad %s: %zu tracking pixels not sent: more than the pixel queue takes at once",
                                      ad_->adID.value_or("").c_str(), pixels.size() - i);
                break;
            }
            // An ad stored before pixels were bounded where ads are read.
            if (pixels[i].size() > MMCachedAd::kMaximumTrackingPixelLength) continue;
            const std::string pixel = trackingPixelAddress(pixels[i], ad_->randomValue);
            // Counted before the address is parsed, so one that makes no URL still uses up a
            // place, while one skipped for its length does not.
            ++sent;
            Tracker().logInternal("Tracking Pixel request being sent: %s", platform::ClipForLog(pixel).c_str());
            auto url = platform::net::URL::fromString(pixel);
            if (!url) {
                Tracker().logInternal("can't create a connection for %s", platform::ClipForLog(pixel).c_str());
                Tracker().logDebug("Tracking Pixel connection could not be established");
                continue;
            }
            platform::net::URLRequest request(*url);
            LuminaMutableURLRequest::setValue(request, *agent, "User-Agent");
            // The answer is not examined.
            pixelOwner.enqueue(std::move(request));
        }
    }
    // Set whatever became of the pixels: those that failed or found no room are not tried again at
    // a later display.
    firstView_ = true;
}

// ------------------------------------------------------------------ the ad view's requests

void LuminaAdViewController::getAdStartUp() { Tracker().logDebug("Base class called, so this is a non-HTML ad."); }

void LuminaAdViewController::getAdShutDown() { Tracker().logDebug("Base class called, so this is a non-HTML ad."); }

void LuminaAdViewController::adDidFinishRendering() {
    const auto adView = this->adView();
    if (const auto delegate = adView ? adView->delegate() : nullptr) delegate->adViewDidFinishRendering(*adView);
}

bool LuminaAdViewController::closeInterstitialPage() {
    const auto view = adView();
    if (!view || !view->showsPageUp()) return false;
    Tracker().logDebug("the ad cannot show anything more while its page is up: the page is dismissed");
    view->dismissInterstitial();
    return true;
}

void LuminaAdViewController::adViewNo3rdPartyAdForDisplay() {
    // An ad with nothing to show has no showing for its pixels to report.
    endShowingPixels();
    if (const auto adView = this->adView()) adView->adViewNo3rdPartyAdForDisplay(*this);
}

void LuminaAdViewController::audioPlayBackDidStart() {
    if (const auto adView = this->adView()) soundCover_ = adView->soundCover();
}

void LuminaAdViewController::audioPlayBackDidFinish() { soundCover_.release(); }

bool LuminaAdViewController::downloadNewAdIntoBrowser(const std::string& adID,
                                                      const std::optional<std::string>& parentID) {
    const auto adView = this->adView();
    if (!adView) return false;
    if (ad_ && ad_->adID) {
        // Notes in this showing's event which ad its page went on to load.
        if (event_) event_->setString(adID, tracking::MMAdChildAdID);
        // This ad's own identifier takes precedence over the parent passed in. It is copied
        // because the load may release the ad while the string is still in use.
        const std::string parent = *ad_->adID;
        return adView->loadAdWithID(adID, parent);
    }
    return adView->loadAdWithID(adID, parentID);
}

bool LuminaAdViewController::launchAnotherApp(const std::string& url, const std::optional<std::string>&) {
    if (!LuminaOutsideOpen::admit(url)) return true;
    return launchAdmittedApp(url);
}

bool LuminaAdViewController::launchAdmittedApp(const std::string& url) {
    return LuminaOutsideOpen::openAdmitted(url, true);
}

void LuminaAdViewController::setTHEStrRequest(std::optional<std::string> request) { strRequest_ = std::move(request); }

// ------------------------------------------------------------------ click-through

void LuminaAdViewController::performClickThrough() {
    if (!clickThroughURLString_ || clickThroughURLString_->empty()) return;
    // Touches are off from before the click until two seconds after it, so a quick second tap does
    // not click through again.
    disableTouchCapture();
    // A copy, since an unload set off by the click resets clickThroughURLString_.
    const std::string url = *clickThroughURLString_;
    performClickThrough(url);
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    // Queued under this controller so that the destructor can cancel it.
    platform::RunLoop::main().performAfterDelay(this, kEnableTouchCaptureAction, {}, 2.0, [weak] {
        if (auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock())) self->enableTouchCapture();
    });
}

void LuminaAdViewController::performClickThrough(const std::string& url) {
    const auto adView = this->adView();
    // The ad view decides first. The browser is used when it answers true and a browser link is
    // set; a refusal, a missing ad view or a missing link all end in the click notification below.
    const bool showHere = adView && adView->adVCClickedThroughTo(*this, url, 0);
    if (showHere && CurrentLinks().showURL) {
        showClickThroughInMiniBrowser(url);
        return;
    }
    // Written before posting, so the notification's event already carries the address.
    if (event_) event_->setString(url, tracking::MMAdUrlStringKey);
    postWithEvent(AdVCAdClickedNotification);
}

void LuminaAdViewController::showClickThroughInMiniBrowser(const std::string& url) {
    if (!CurrentLinks().showURL) return;
    // Recorded before the browser is tried, so the exit reads 1 even if the page cannot be shown.
    if (event_) event_->setNumber(double(kAdExitBrowser), tracking::MMAdExitKey);
    auto& app = Application::sharedApplication();
    app.beginIgnoringInteractionEvents();
    // The browser ends the blocking once it is up; one that cannot show the
    // page must not leave the application deaf to touches.
    if (!CurrentLinks().showURL(*this, url)) app.endIgnoringInteractionEvents();
}

void LuminaAdViewController::dismissEmbeddedBrowser() {
    if (CurrentLinks().dismissBrowser) CurrentLinks().dismissBrowser(*this);
}

// ------------------------------------------------------------------ dismissal and expansion

void LuminaAdViewController::dismissAd() {
    std::optional<bool> hide;
    const auto adView = this->adView();
    if (const auto delegate = adView ? adView->delegate() : nullptr) hide = delegate->adViewShouldHide(*adView);
    // The ad hides unless a delegate explicitly answers false; with no ad view or no delegate it
    // hides.
    if (hide.value_or(true)) hideAd();
    // hideAd() unloads when its fade completes, so this exit is in place by the time the event is
    // sent. It is recorded even when the delegate keeps the ad up.
    if (event_) event_->setNumber(double(kAdExitDismissed), tracking::MMAdExitKey);
}

void LuminaAdViewController::hideAd() {
    // The two are held separately: the fade needs the ad view and the unload needs the controller,
    // and either may go during the animation without stopping the other's part.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    std::weak_ptr<LuminaAdView> adView = adView_;
    platform::ui::View::animateWithDuration(
        0.2,
        [adView] {
            if (auto view = adView.lock()) view->setAlpha(0);
        },
        [weak](bool) {
            // hideAdAnimationDidStop:finished:context:
            if (auto self = std::static_pointer_cast<LuminaAdViewController>(weak.lock())) self->unloadAdViewController();
        });
}

namespace {

// Only an expansion that can show its page begins: its page is one file of
// the ad's own folder that exists, and its size is a real one.
bool CanExpand(const MMCachedAd* ad, bool expanded) {
    // An ad already expanded is refused because a second modal would overwrite modal_, the handle
    // needed to take the first one down.
    if (!ad || expanded || ad->expandedWidth <= 0 || ad->expandedHeight <= 0) return false;
    const auto page = ad->expandedMainFilePath();
    bool folder = false;
    return page && platform::FileManager::defaultManager().fileExists(*page, &folder) && !folder;
}

}  // namespace

void LuminaAdViewController::expandAd() {
    // Taken before the check, so the frame is updated even when the expansion is refused.
    if (const auto adView = this->adView()) originalAdFrame_ = adView->frame();
    if (!CanExpand(ad_.get(), isExpanded())) return;
    stopMonitoringVisibility();
    expandModalAd();
    if (event_) event_->setNumber(platform::Date::now().timeIntervalSince1970(), tracking::MMAdExpandKey);
}

void LuminaAdViewController::expandAdExternal() {
    if (!CanExpand(ad_.get(), isExpanded())) return;
    // Differs from expandAd() in two ways: the original frame is not recorded, and the time goes
    // under a key of its own, which tells the two kinds of expansion apart.
    stopMonitoringVisibility();
    expandModalAd();
    if (event_) event_->setNumber(platform::Date::now().timeIntervalSince1970(), tracking::MMAdAppForceExpandKey);
}

void LuminaAdViewController::expandModalAd() {
    if (!CurrentLinks().expandModal) return;
    if (isViewLoaded()) {
        // The frame of whatever holds the ad's view, normally the ad view or the host window; with
        // no superview the earlier value stays.
        if (auto* superview = view()->superviewPointer()) baseFrame_ = superview->frame();
    }
    baseOrientation_ = Application::sharedApplication().statusBarOrientation();
    auto& app = Application::sharedApplication();
    // Blocked before the link runs, so touches cannot reach the ad while the page goes up. A null
    // answer lifts the block below; after a success it is still on when this method returns.
    app.beginIgnoringInteractionEvents();
    modal_ = CurrentLinks().expandModal(*this);
    if (!modal_) app.endIgnoringInteractionEvents();
}

void LuminaAdViewController::dismissModalAd() {
    // Emptied before the link is called, so isExpanded() is already false inside it and a nested
    // dismissal finds nothing to take down twice.
    auto modal = std::move(modal_);
    modal_.reset();
    if (modal && CurrentLinks().dismissModal) CurrentLinks().dismissModal(*this, modal);
}

void LuminaAdViewController::expandResizingAd() {
    const auto view = adView();
    if (!view || !ad_) return;
    const Rect frame = view->frame();
    // dismissResizingAd() returns the ad view to this frame, position included.
    originalAdFrame_ = frame;
    Rect expanded{frame.origin, {double(ad_->expandedWidth), double(ad_->expandedHeight)}};
    const double screenHeight = platform::ui::Screen::mainScreen().bounds().size.height;
    // An ad in the lower half grows upwards with its bottom edge fixed. On a screen 480 high, an
    // ad at y 430 and 50 high that expands to 250 moves up by 200 to y 230, so its bottom stays at
    // 480. In the upper half the origin is kept and it grows downwards.
    if (frame.origin.y > screenHeight / 2) expanded.origin.y -= double(ad_->expandedHeight - ad_->height);
    std::weak_ptr<LuminaAdView> adView = adView_;
    platform::ui::View::animateWithDuration(0.5, [adView, expanded] {
        if (auto view = adView.lock()) view->setFrame(expanded);
    });
}

void LuminaAdViewController::dismissResizingAd() {
    const auto view = adView();
    // Without a frame saved by an earlier expansion there is nothing to return to.
    if (!view || !ad_ || !originalAdFrame_ || originalAdFrame_->isNull()) return;
    const Rect frame = view->frame();
    // Collapses an ad view whose size is exactly the expanded one; a view still at its normal
    // size, or resized by something else, is left as it is.
    if (frame.size.width != ad_->expandedWidth || frame.size.height != ad_->expandedHeight) return;
    std::weak_ptr<LuminaAdView> adView = adView_;
    const Rect original = *originalAdFrame_;
    platform::ui::View::animateWithDuration(0.5, [adView, original] {
        if (auto view = adView.lock()) view->setFrame(original);
    });
}

}  // namespace lumina
