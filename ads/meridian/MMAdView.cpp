#include "ads/meridian/MMAdView.h"

#include <cmath>
#include <cstdio>

#include "ads/meridian/MMBannerAdView.h"
#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMConstants.h"
#include "ads/meridian/MMDeviceValues.h"
#include "ads/meridian/MMHandshake.h"
#include "ads/meridian/MMIntersticialAdView.h"
#include "ads/meridian/MMNotifications.h"
#include "ads/meridian/MMViewControllerLookup.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace ads::meridian {

namespace {

// Forwards one connection's reports to its view while the view lives.
class ConnectionForwarder : public platform::net::URLConnectionDelegate {
public:
    explicit ConnectionForwarder(std::weak_ptr<platform::ui::View> view) : view_(std::move(view)) {}
    void didReceiveResponse(platform::net::URLConnection& c, const platform::net::URLResponse& r) override {
        if (auto v = view()) v->connectionResponse(c, r);
    }
    // The connection's worker grows the answer (up to its 2 MiB bound); the
    // main loop takes it whole, never copying all it holds at each growth.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& c) override {
        if (auto v = view()) v->connectionFinished(c);
    }
    void didFailWithError(platform::net::URLConnection& c, const platform::Error&) override {
        if (auto v = view()) v->connectionFailed(c);
    }

private:
    std::shared_ptr<MMAdView> view() const { return std::static_pointer_cast<MMAdView>(view_.lock()); }
    std::weak_ptr<platform::ui::View> view_;
};

std::string Dimension(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%1.0f", value);
    return text;
}

}  // namespace

std::string MMAdView::version() {
    const auto parts = platform::Split(kMMSDKBuild, "-");
    return parts.size() == 2 ? parts[0] : kMMSDKBuild;
}

std::shared_ptr<MMAdView> MMAdView::adWithFrame(const platform::ui::Rect& frame, int type, const std::string& apid,
                                                std::weak_ptr<broker::MeridianAdDelegate> delegate, bool loadAd,
                                                bool startTimer) {
    if (delegate.expired()) throw std::invalid_argument("Invalid delegate: delegate must not be nil");
    std::shared_ptr<MMAdView> view;
    switch (type) {
        case 1:
        case 2:
            view = std::make_shared<MMBannerAdView>(frame, type);
            break;
        case 3:
            view = std::make_shared<MMBannerAdView>(platform::ui::Rect(frame.origin, {300, 250}), type);
            break;
        case 4:
        case 5:
            view = std::make_shared<MMIntersticialAdView>(platform::ui::Rect(), type);
            break;
        default:
            view = std::make_shared<MMBannerAdView>(platform::ui::Rect(frame.origin, {320, 53}), 1);
            break;
    }
    view->initAdWithTimer(startTimer, loadAd, std::move(delegate), apid);
    return view;
}

std::shared_ptr<MMAdView> MMAdView::adWithFrame(const platform::ui::Rect& frame, int type, const std::string& apid,
                                                std::weak_ptr<broker::MeridianAdDelegate> delegate) {
    return adWithFrame(frame, type, apid, std::move(delegate), true, true);
}

std::shared_ptr<MMAdView> MMAdView::interstitialWithType(int type, const std::string& apid,
                                                         std::weak_ptr<broker::MeridianAdDelegate> delegate,
                                                         bool loadAd) {
    if (delegate.expired()) throw std::invalid_argument("Invalid delegate: delegate must not be nil");
    if (type != 4 && type != 5) return nullptr;
    auto view = std::make_shared<MMIntersticialAdView>(platform::ui::Rect(), type);
    view->initAdWithTimer(false, loadAd, std::move(delegate), apid);
    return view;
}

MMAdView::MMAdView(const platform::ui::Rect& frame, int type) : MeridianAdView(), adType_(type) {
    View::setFrame(frame);
    MMInstallOrientationPatch();
    setAutoresizesSubviews(true);
    setBackgroundColor(std::nullopt);
    setClipsToBounds(true);
}

void MMAdView::attachChildrenAndObservers() {
    // The children and the observers hold this view weakly: a view let go
    // while a child's load, fade or timer is due is told nothing (a pointer
    // given in the constructor could not be).
    auto self = std::static_pointer_cast<MMAdView>(shared_from_this());
    std::weak_ptr<MMAdView> weak = self;
    const platform::ui::Rect inner(0, 0, frame().size.width, frame().size.height);
    htmlAdView_ = MMHTMLAdView::create(inner, std::weak_ptr<MMHTMLAdViewDelegate>(self));
    addSubview(htmlAdView_);
    jsonAdView_ = MMJSONAdView::create(inner, std::weak_ptr<MMJSONAdViewDelegate>(self));
    jsonAdView_->setHidden(true);
    addSubview(jsonAdView_);
    // Each notice is heard from this view's own children only: another ad
    // view's caching, page or overlay is none of this one's business.
    auto& center = platform::NotificationCenter::defaultCenter();
    // A video caching pauses the refresh until its caching ends: a count of
    // this view's attempts, each given back once.
    const auto began = [weak](const platform::Notification&) {
        if (auto view = weak.lock()) ++view->cachingAttempts_;
    };
    const auto ended = [weak](const platform::Notification&) {
        auto view = weak.lock();
        if (!view || view->cachingAttempts_ == 0) return;
        if (--view->cachingAttempts_ == 0) view->startTimer();
    };
    MMJSONVideoAdView* video = &jsonAdView_->videoAdView();
    center.addObserver(this, kMMCachingBeganNotification, video, began);
    center.addObserver(this, kMMCachingEndedNotification, video, ended);
    center.addObserver(this, kMMCachingEndedNotification, jsonAdView_.get(), ended);
    observeOwnHTMLAds();
}

void MMAdView::observeOwnHTMLAds() {
    // Posted by an HTML ad's page: heard from this view's own ads only
    // (the two its web views hold now; an ad let go is no longer heard),
    // and it resizes the view on the main loop's next turn.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, kMMResizeAdToHeightNotification, nullptr);
    if (!htmlAdView_) return;
    std::weak_ptr<MMAdView> weak = std::static_pointer_cast<MMAdView>(shared_from_this());
    for (MMWebView* webView : {&htmlAdView_->showingWebView(), &htmlAdView_->hiddenWebView()}) {
        const auto ad = webView->ad();
        if (!ad) continue;
        center.addObserver(this, kMMResizeAdToHeightNotification, ad.get(),
                           [weak](const platform::Notification& notice) {
                               auto view = weak.lock();
                               // Still one of its own (an address is never taken for another's).
                               if (!view || !view->isOwnHTMLAd(notice.object)) return;
                               const double height = notice.userInfo.asDouble();
                               platform::RunLoop::main().post([weak, height] {
                                   if (auto view = weak.lock()) view->resizeToHeight(height);
                               });
                           });
    }
}

bool MMAdView::isOwnHTMLAd(const void* ad) const {
    for (MMWebView* webView : {&htmlAdView_->showingWebView(), &htmlAdView_->hiddenWebView()}) {
        if (webView->ad() && static_cast<const void*>(webView->ad().get()) == ad) return true;
    }
    return false;
}

void MMAdView::resizeToHeight(double height) {
    // A banner-sized ad goes back to refreshing; a larger one holds still.
    if (height < 54.0) {
        startTimer();
        height = 53.0;
    } else {
        stopTimer();
    }
    setBackgroundColor(platform::ui::Color::whiteColor());
    if (auto parent = superview()) parent->bringSubviewToFront(this);
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    View::animateWithDuration(0.6, [weak, height] {
        if (auto self = weak.lock()) {
            auto frame = self->frame();
            frame.size.height = height;
            self->setFrame(frame);
        }
    });
}

MMAdView::~MMAdView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::RunLoop::main().cancelPerforms(this);
    // The overlays this view made may outlive it (on the window, or held by
    // the controller that presented it): they hold it weakly, so none
    // reports to it any more.
    if (htmlAdView_) htmlAdView_->detach();
    if (jsonAdView_) jsonAdView_->detach();
    if (refreshAdTimer_) refreshAdTimer_->invalidate();
    cancelConnection();
}

void MMAdView::initAdWithTimer(bool startTimerNow, bool getAd, std::weak_ptr<broker::MeridianAdDelegate> delegate,
                               const std::string& apid) {
    if (!htmlAdView_) attachChildrenAndObservers();
    delegate_ = std::move(delegate);
    setApid(apid);
    // The handshake is made by the first view; it carries that view's apid.
    MMHandshake::sharedHandshake().setAdType(adType_);
    enableAdRefresh_ = startTimerNow;
    updateTimerDuration();
    if (auto d = this->delegate()) {
        if (auto data = d->requestData()) additionalRequestParameters_ = *data;
    }
    setApid(std::nullopt);
    if (startTimerNow) startTimer();
    // A period the saved configuration gives is known once it has been read.
    if (!MMHandshake::sharedHandshake().isReady()) {
        std::weak_ptr<platform::ui::View> weak = weak_from_this();
        MMHandshake::sharedHandshake().whenReady([weak] {
            auto self = std::static_pointer_cast<MMAdView>(weak.lock());
            if (!self) return;
            const int before = self->refreshAdTime_;
            self->updateTimerDuration();
            if (self->refreshAdTime_ != before && self->isRefreshTimerRunning()) self->startTimer();
        });
    }
    // The factory asks at once, before its caller holds the view: a cached
    // video, which reports as it starts, waits for the next turn so that
    // its success reaches a caller that knows this view (a request's
    // answer comes later anyway).
    if (getAd) connectOrPlayCache();
}

std::string MMAdView::adType() const {
    return MMAdTypeName(adType_);
}

void MMAdView::setApid(std::optional<std::string> apid) {
    if (apid) {
        apid_ = std::move(*apid);
    } else if (apid_.empty()) {
        const auto& fromBundle = platform::Bundle::main().objectForInfoDictionaryKey("APID");
        apid_ = fromBundle.string() && !fromBundle.string()->empty() ? fromBundle.string()->str() : std::string("357");
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(kMMApidKey, apid_);
    defaults.synchronize();
}

std::string MMAdView::getValueFromRequestParameters(const std::string& key) const {
    const auto found = additionalRequestParameters_.find(key);
    return found == additionalRequestParameters_.end() ? std::string() : found->second;
}

void MMAdView::disableAdRefresh() {
    enableAdRefresh_ = false;
    stopTimer();
}

void MMAdView::enableAdRefresh() {
    enableAdRefresh_ = true;
    startTimer();
}

void MMAdView::setRefreshTimerEnabled(bool enabled) {
    enableAdRefresh_ = enabled;
    if (enabled) {
        startTimer();
    } else {
        stopTimer();
    }
}

void MMAdView::refreshAd() {
    if (cachingAttempts_ > 0) return;
    if (isRefreshTimerRunning()) {
        stopTimer();
        timerRefreshAd();
        startTimer();
        return;
    }
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adDidRefresh(*this);
    connectOrPlayCache();
}

bool MMAdView::isRefreshTimerRunning() const {
    return refreshAdTimer_ && refreshAdTimer_->isValid();
}

void MMAdView::updateTimerDuration() {
    const double fromServer = MMHandshake::sharedHandshake().adConfig().adRefresh;
    if (fromServer > 0) {
        refreshAdTime_ = refreshSecondsFromServer(fromServer);
        return;
    }
    refreshAdTime_ = 60;
    auto own = std::dynamic_pointer_cast<MMAdDelegate>(delegate());
    if (!own) return;
    if (auto wanted = own->adRefreshDuration()) {
        refreshAdTime_ = *wanted <= 14 ? 15 : (*wanted >= 61 ? 60 : *wanted);
    }
}

int MMAdView::refreshSecondsFromServer(double seconds) {
    // A period below a second would make a timer that never rests. Read
    // saturating: a value past what an int holds (3e9) is no number of
    // seconds to cast, and a period beyond a day is a day.
    return std::clamp(platform::SaturatingCast<int>(seconds), kMinimumRefreshSeconds, kMaximumRefreshSeconds);
}

void MMAdView::startTimer() {
    stopTimer();
    if (!enableAdRefresh_) return;
    updateTimerDuration();
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    refreshAdTimer_ = platform::Timer::scheduled(refreshAdTime_, true, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<MMAdView>(weak.lock())) self->timerRefreshAd();
    });
}

void MMAdView::stopTimer() {
    if (refreshAdTimer_) refreshAdTimer_->invalidate();
    refreshAdTimer_.reset();
}

void MMAdView::timerRefreshAd() {
    if (cachingAttempts_ > 0) return;
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adDidRefresh(*this);
    connectOrPlayCache();
}

bool MMAdView::isAccelerometerEnabled() {
    auto d = delegate();
    if (!d) return true;
    return d->accelerometerEnabled().value_or(true);
}

std::string MMAdView::extraParams() {
    if (auto d = delegate()) {
        if (auto data = d->requestData()) additionalRequestParameters_ = *data;
    }
    return MMRequestParameters::tail(additionalRequestParameters_,
                                     MMHandshake::sharedHandshake().isVideoAdRequestAllowed());
}

std::string MMAdView::buildRequestUrl() {
    const auto e = [](const std::string& text) { return MMDeviceValues::urlEncode(text); };
    const auto size = frame().size;
    std::string url = MMAdServerURL() + "/getAd.php5?lumina=false&sdkapid=" + e(apid_) +
                      "&auid=" + e(MMDeviceValues::deviceID()) + "&mmisdk=" + e(kMMSDKBuild) +
                      "&ua=" + MMDeviceValues::encodedUserAgent() + "&dv=" + e(MMDeviceValues::deviceSystemVersion()) +
                      "&dm=" + e(MMDeviceValues::deviceModel().value_or("(null)")) + "&adtype=" + e(adType()) +
                      "&hswd=" + Dimension(size.width) + "&hsht=" + Dimension(size.height) +
                      "&accelerometer=" + (isAccelerometerEnabled() ? "true" : "false");
    url += extraParams();
    platform::Log("AD URL: " + url);
    return url;
}

void MMAdView::connectOrPlayCache() {
    auto& handshake = MMHandshake::sharedHandshake();
    if (!handshake.isReady()) {
        // The saved configuration (its kill switch) is still being read:
        // the request goes once it has been, one however often asked.
        if (requestAwaitsHandshake_) return;
        requestAwaitsHandshake_ = true;
        std::weak_ptr<platform::ui::View> weak = weak_from_this();
        handshake.whenReady([weak] {
            auto self = std::static_pointer_cast<MMAdView>(weak.lock());
            if (!self || !self->requestAwaitsHandshake_) return;
            self->requestAwaitsHandshake_ = false;
            self->connectOrPlayCache();
        });
        return;
    }
    if (!handshake.isAdCallAllowed()) {
        platform::Log("MMSDK: Ad requests have been disabled.");
        // The slot must hear an outcome, or it waits for ever.
        reportFailedLater();
        return;
    }
    // A video cached for this moment plays instead of a request. Its record
    // is read on the records' worker; the decision follows on a later turn
    // (so a first request's success reaches a caller that holds the view).
    // The marker and its record are read there too.
    // A request already waiting (for the read, or for the expiry scan) is
    // the one that goes.
    if (requestAwaitsRecord_ || requestAwaitsScan_) return;
    cancelConnection();
    requestAwaitsRecord_ = true;
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    MMVideoCache::loadPendingThen([weak](std::shared_ptr<MMVideoCache> cached) {
        auto self = std::static_pointer_cast<MMAdView>(weak.lock());
        if (!self) return;  // a view let go meanwhile plays and asks nothing
        self->requestAwaitsRecord_ = false;
        if (cached) MMVideoCache::useUpMarker(cached->vid());
        self->playCachedOrRequest(cached);
    });
}

void MMAdView::playCachedOrRequest(const std::shared_ptr<MMVideoCache>& cached) {
    if (cached && !MMHandshake::sharedHandshake().isDeferredTimeoutExpired() && !cached->isCacheExpired()) {
        jsonAdView_->playVideoAdWithCache(cached);
        return;
    }
    // Expired records go before the server is asked. Their scan reads every
    // record, so it runs on a worker and the request follows it. A request
    // asked anew replaces the one under way, as it always has: one waiting
    // for the scan already is the one that goes.
    cancelConnection();
    if (requestAwaitsScan_) return;
    requestAwaitsScan_ = true;
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    MMVideoCache::removeExpiredCachesThen([weak] {
        // A view let go meanwhile asks nothing.
        auto self = std::static_pointer_cast<MMAdView>(weak.lock());
        if (!self) return;
        self->requestAwaitsScan_ = false;
        self->sendAdRequest();
    });
}

void MMAdView::sendAdRequest() {
    platform::net::URLRequest request{std::string_view(buildRequestUrl())};
    if (adRequestTimeoutInterval_ > 0) request.setTimeoutInterval(adRequestTimeoutInterval_);
    request.setValue(std::string_view(kMMUserAgent), "User-Agent");
    request.setValue(std::string_view(kMMUserAgent), "User_Agent");
    connect(request);
}

void MMAdView::connect(const platform::net::URLRequest& request) {
    cancelConnection();
    statusCode_ = 0;
    connection_ = MMConnectBounded(request, std::make_shared<ConnectionForwarder>(weak_from_this()), kMMAnswerBounds);
}

void MMAdView::cancelConnection() {
    if (connection_) connection_->cancel();
    connection_.reset();
    // An answer still being read is for the request given up.
    ++answerGeneration_;
    readingAnswer_ = false;
    // So is what the children still load for it (a page, a picture): a
    // late one would be counted again, or fade in over a newer ad.
    if (htmlAdView_) htmlAdView_->cancelLoad();
    if (jsonAdView_) jsonAdView_->cancelLoads();
}

void MMAdView::connectionResponse(platform::net::URLConnection& connection,
                                  const platform::net::URLResponse& response) {
    if (&connection != connection_.get()) return;
    statusCode_ = response.statusCode();
    openClickInBrowser_ = false;
    // The type is this answer's own: one without it is HTML, whatever the
    // answer before it was.
    adMimeType_.clear();
    const auto& headers = response.allHeaderFields();
    if (headers.empty()) return;
    if (auto type = headers.value("Content-Type")) adMimeType_ = platform::ToLower(*type);
    if (auto length = headers.value("Content-Length"); length && platform::SaturatingCast<std::int64_t>(*length) > 0) {
        for (const auto& [name, value] : headers.lines()) {
            if (platform::ToUpper(name) == "X-MM-REFRESH") startTimer();
        }
    }
    if (headers.contains("X-MM-Video")) MMHandshake::sharedHandshake().setLastVideoPlayedAt(platform::Date::now());
    if (auto open = headers.value("X-Openinbrowser")) {
        const std::string text = platform::ToLower(platform::Trim(*open));
        openClickInBrowser_ = text == "yes" || text == "true" || platform::SaturatingCast<int>(text) != 0;
    }
}

void MMAdView::connectionFinished(platform::net::URLConnection& connection) {
    if (&connection != connection_.get()) return;
    platform::Data body = connection.takeBody();
    connection_.reset();
    // An error page is no ad, whatever its body says.
    if (body.empty() || statusCode_ < 200 || statusCode_ > 299) {
        reportFailed();
        return;
    }
    if (adMimeType_.empty()) adMimeType_ = "text/html";
    if (adMimeType_ == "application/json") {
        readJSONAnswer(std::move(body));
    } else {
        htmlAdView_->loadWithAdContents(std::move(body));
    }
}

void MMAdView::readJSONAnswer(platform::Data body) {
    // The answer's length and shape are the server's (up to its body bound):
    // read whole on the main loop it held the loop for tens of milliseconds.
    readingAnswer_ = true;
    const std::uint64_t generation = ++answerGeneration_;
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    std::weak_ptr<MMJSONAdView> target = jsonAdView_;
    auto reader = platform::Thread::detachNew(
        "MMAdView answer", [weak, target, generation, body = std::move(body)](platform::Thread&) mutable {
            auto ad = std::make_shared<MMJSONAd>(body, target);
            body = platform::Data();
            platform::RunLoop::main().post([weak, generation, ad = std::move(ad)]() mutable {
                auto self = std::static_pointer_cast<MMAdView>(weak.lock());
                if (!self || self->answerGeneration_ != generation || !self->readingAnswer_) return;
                self->readingAnswer_ = false;
                self->jsonAdView_->loadWithAd(ad);
            });
        });
    if (!reader) {
        readingAnswer_ = false;
        reportFailed();
    }
}

void MMAdView::connectionFailed(platform::net::URLConnection& connection) {
    if (&connection != connection_.get()) return;
    connection_.reset();
    reportFailed();
}

std::optional<std::string> MMAdView::systemAddress(const std::string& url) {
    const auto colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : platform::ToLower(url.substr(0, colon));
    if (scheme == "sms" || scheme == "tel") return url;
    if (scheme != "mmbrowser") return std::nullopt;
    // One pass: what the removal joins is not looked at again.
    return platform::ReplaceAll(url, "mmbrowser://", "");
}

void MMAdView::adViewWasTapped(const std::string& url) { tapped(url, false); }

void MMAdView::jsonAdViewWasTapped(MMJSONAdView&, const std::string& url) { tapped(url, true); }

void MMAdView::tapped(const std::string& url, bool json) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adWasTapped(*this);
    auto address = systemAddress(url);
    if (!openClickInBrowser_ && !address) {
        showOverlayWithRequest(url, json);
    } else {
        openURL(address.value_or(url));
    }
    stopTimer();
}

void MMAdView::adViewWantsToOpenURL(const std::string& url) { wantsToOpenURL(url, false); }

void MMAdView::jsonAdViewWantsToOpenURL(MMJSONAdView&, const std::string& url) { wantsToOpenURL(url, true); }

void MMAdView::wantsToOpenURL(const std::string& url, bool json) {
    if (auto address = systemAddress(url)) {
        openURL(*address);
        return;
    }
    showOverlayWithRequest(url, json);
    stopTimer();
}

void MMAdView::showOverlayWithRequest(const std::string& url, bool json) {
    overlayRequest_ = url;
    dropOverlay();
    MMBasicAd fallback;
    std::shared_ptr<MMBasicAd> shown;
    if (json) {
        shown = jsonAdView_->getAd();
    } else {
        shown = htmlAdView_->getAd();
    }
    MMBasicAd* ad = shown ? shown.get() : &fallback;
    // The JSON form always follows the status bar.
    const int orientation = overlayOrientation != 0 && !json
                                ? overlayOrientation
                                : static_cast<int>(platform::ui::Application::sharedApplication().statusBarOrientation());
    showOverlayWithAd(ad, platform::net::URLRequest{std::string_view(url)}, {}, orientation, true, true, false);
    ad->startCloseOverlayTimer();
}

void MMAdView::showOverlayWithAd(MMBasicAd* ad, const std::optional<platform::net::URLRequest>& request,
                                 const std::string& html, int orientation, bool notifyOpenDelegates,
                                 bool notifyCloseDelegates, bool shownFromVideo) {
    auto keep = shared_from_this();
    dropOverlay();
    auto overlay =
        MMOverlayView::create(ad->shouldShowModal() ? 2 : 1, std::static_pointer_cast<MMAdView>(keep));
    overlay->notifyOpenDelegates = notifyOpenDelegates;
    overlay->notifyCloseDelegates = notifyCloseDelegates;
    overlay->shownFromVideo = shownFromVideo;
    overlay->modalSize = ad->modalSize();
    overlay->modalLocation = ad->modalLocation();
    overlay->modalBorderColor = ad->modalBorderColor();
    overlay->overlayFrame = overlayFrame;
    overlay->overlaySize = overlaySize;
    overlay->overlayOrientation = orientation;
    overlay->setMakeOverlayTransparent(ad->shouldMakeOverlayTransparent());
    overlay->transition = ad->overlayTransition();
    overlay->transitionDuration = ad->transitionDuration();
    overlay->showTitlebar = ad->showTitlebar();
    overlay->showBottomBar = ad->showBottomBar();
    overlay->headerTitle = ad->overlayTitle();
    overlay->titlebarColor = ad->titlebarColor();
    overlay->enableBottomBar = ad->isBottomBarEnabled();
    overlayView_ = overlay;
    // The overlay and the ad it is for hear each other, and no one else.
    overlay->listenTo(ad);
    ad->watchOverlay(overlay.get());
    // A full-screen page over the application is presented from the
    // application's own controller, when the window's first view has one.
    platform::ui::ViewController* presenter = nullptr;
    if (overlay->type() == 1 && !shownFromVideo && !overlay->makeOverlayTransparent()) {
        const auto window = platform::ui::HostWindow();
        if (window && !window->subviews().empty()) {
            const auto& first = *window->subviews().front();
            presenter = first.viewController() ? first.viewController()
                                               : MMTraverseResponderChainForUIViewController(first);
        }
        // A controller presents one screen at a time: over a screen it
        // presents already (an interstitial ad's own, when this ad is that
        // interstitial), the page comes from the one on top, or it would
        // never show.
        while (presenter && presenter->modalViewController()) presenter = presenter->modalViewController().get();
        if (presenter) {
            overlayController_ = std::make_shared<MMOverlayViewController>();
            overlay->setParentViewController(presenter->shared_from_this());
            overlayController_->setView(overlay);
            overlayController_->setOverlay(overlay);
            overlayController_->setModalTransitionStyle(overlay->transitionStyle());
            // Asked before the overlay tells anyone it appears (the screen
            // goes up on the next turn either way). A presenter that refuses
            // leaves the overlay to cover the window by itself, as it does
            // when there is no controller, rather than an appearance told
            // for a screen that never comes.
            // Its end, whatever it is, comes to the overlay through its controller.
            std::weak_ptr<platform::ui::View> weakOverlay = overlay;
            const auto appeared = [weakOverlay](bool up) {
                auto o = std::static_pointer_cast<MMOverlayView>(weakOverlay.lock());
                if (o && up) o->presentationAppeared();
            };
            if (!presenter->presentModalViewController(overlayController_, true, appeared)) {
                overlayController_.reset();
                overlay->setParentViewController(nullptr);
            }
        }
    }
    if (request) {
        overlay->showWithRequest(*request);
    } else {
        overlay->showWithHTML(html);
    }
}

void MMAdView::dropOverlay() {
    overlayController_.reset();
    auto old = std::move(overlayView_);
    if (!old) return;
    // Whatever keeps it alive (the window, the controller that presented
    // it) may let it report after this view has gone: it reports no more.
    // One presented by a controller stays until its own close button
    // dismisses it; taking its view away would leave an empty screen up.
    old->setDelegate({});
    old->stopWatchingWindow();
    if (!old->parentViewController()) old->removeFromSuperview();
}

void MMAdView::jsonAdViewWantToShowOverlay(MMJSONAdView&, MMJSONVideoAdView&, const platform::net::URLRequest& request,
                                           int orientation, bool notifyOpenDelegates, bool notifyCloseDelegates) {
    showVideoOverlay(request, {}, orientation, notifyOpenDelegates, notifyCloseDelegates);
}

void MMAdView::jsonAdViewWantToShowOverlayWithHTML(MMJSONAdView&, MMJSONVideoAdView&, const std::string& html,
                                                   int orientation, bool notifyOpenDelegates,
                                                   bool notifyCloseDelegates) {
    showVideoOverlay(std::nullopt, html, orientation, notifyOpenDelegates, notifyCloseDelegates);
}

void MMAdView::showVideoOverlay(const std::optional<platform::net::URLRequest>& request, const std::string& html,
                                int orientation, bool notifyOpenDelegates, bool notifyCloseDelegates) {
    if (overlayView_) return;
    auto ad = jsonAdView_->getAd();
    if (!ad) return;
    auto keep = shared_from_this();
    if (request) overlayRequest_ = request->url().absoluteString();
    showOverlayWithAd(ad.get(), request, html, orientation, notifyOpenDelegates, notifyCloseDelegates, true);
    // The paused video goes on when this overlay (and no other) closes.
    if (overlayView_) jsonAdView_->videoAdView().watchOverlay(overlayView_.get());
    ad->startCloseOverlayTimer();
    stopTimer();
}

void MMAdView::jsonAdViewVideoAdWillAppear(MMJSONAdView&) {
    auto keep = shared_from_this();
    videoShown_ = true;
    if (auto d = delegate()) d->adModalWillAppear(*this);
}

void MMAdView::jsonAdViewVideoAdDidAppear(MMJSONAdView&) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adModalDidAppear(*this);
}

void MMAdView::jsonAdViewVideoAdWillDisappear(MMJSONAdView&) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adModalWasDismissed(*this);
    reportVideoFinishedIfOver();
}

void MMAdView::jsonAdViewVideoAdFinishedPlaying(MMJSONAdView&, bool startTimerNow) {
    auto keep = shared_from_this();
    if (startTimerNow) startTimer();
    reportVideoFinishedIfOver();
}

void MMAdView::reportVideoFinishedIfOver() {
    // The movie still up (kept in its finished state until a button ends
    // it) or the page it opened at its end: not over yet.
    if (!videoShown_ || jsonAdView_->videoAdView().player() || overlayView_) return;
    videoShown_ = false;
    if (auto d = delegate()) d->adDidFinishPlaying(*this);
}

void MMAdView::jsonAdViewVideoAdFailed(MMJSONAdView&) {
    auto keep = shared_from_this();
    reportFailed();
    if (auto d = delegate()) d->adRequestIsCaching(*this);
}

void MMAdView::overlayWillAppear(MMOverlayView& overlay) {
    if (!overlay.notifyOpenDelegates) return;
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adModalWillAppear(*this);
}

void MMAdView::overlayDidAppear(MMOverlayView& overlay) {
    if (!overlay.notifyOpenDelegates) return;
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adModalDidAppear(*this);
}

void MMAdView::overlayWillDisappear(MMOverlayView&) {
    startTimer();
}

void MMAdView::overlayDidDisappear(MMOverlayView& overlay) {
    auto keep = shared_from_this();
    if (overlay.notifyCloseDelegates) {
        if (auto d = delegate()) d->adModalWasDismissed(*this);
        // The status bar is each full screen's hold, given back by its own
        // end; the notice is only told, as its overlay's.
        platform::NotificationCenter::defaultCenter().post(
            overlay.shownFromVideo ? kMMShowStatusBarIfNeededFromVideoOverlayNotification
                                   : kMMShowStatusBarIfNeededNotification,
            &overlay);
    }
    if (overlayView_.get() != &overlay) return;
    // A fading overlay keeps itself until its fade ends (its animation holds it).
    auto held = std::move(overlayView_);
    held->setDelegate({});
    if (!held->parentViewController() && !held->isClosing()) held->removeFromSuperview();
    overlayController_.reset();
    // The page a video opened at its end was the last of it.
    reportVideoFinishedIfOver();
}

void MMAdView::overlayWantsToTerminateAppToOpenURL(MMOverlayView& overlay, const std::string& url) {
    std::weak_ptr<platform::ui::View> weakOverlay = overlay.weak_from_this();
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    platform::RunLoop::main().performAfterDelay(this, "closeOverlay", {}, 0.5, [weakOverlay] {
        if (auto o = std::static_pointer_cast<MMOverlayView>(weakOverlay.lock())) o->closeWithAnimation(false);
    });
    platform::RunLoop::main().performAfterDelay(this, "openURL", platform::Value(url), 0.7, [weak, url] {
        if (auto self = std::static_pointer_cast<MMAdView>(weak.lock())) self->openURL(url);
    });
}

void MMAdView::fadeAdView(platform::ui::View& child) {
    const bool html = &child == htmlAdView_.get();
    if (html ? !(htmlAdView_->isHidden() && !jsonAdView_->isHidden())
             : !(!htmlAdView_->isHidden() && jsonAdView_->isHidden())) {
        return;
    }
    View::beginAnimations("MMAdViewFade");
    View::setAnimationDuration(0.5);
    View::setAnimationCurve(platform::ui::AnimationCurve::EaseInOut);
    htmlAdView_->setHidden(!html);
    jsonAdView_->setHidden(html);
    View::commitAnimations();
}

void MMAdView::openURL(const std::string& url) {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->applicationWillTerminateFromAd();
    platform::ui::Application::sharedApplication().openURL(url);
}

void MMAdView::reportSucceeded() {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adRequestSucceeded(*this);
}

void MMAdView::reportFailed() {
    auto keep = shared_from_this();
    if (auto d = delegate()) d->adRequestFailed(*this);
}

void MMAdView::reportFailedLater() {
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    platform::RunLoop::main().post([weak] {
        if (auto self = std::static_pointer_cast<MMAdView>(weak.lock())) self->reportFailed();
    });
}

void MMAdView::setFrame(const platform::ui::Rect& frame) {
    const platform::ui::Rect inner(0, 0, frame.size.width, frame.size.height);
    htmlAdView_->setFrame(inner);
    jsonAdView_->setFrame(inner);
    View::setFrame(frame);
}

}  // namespace ads::meridian
