// Banner rotation, play requests, taps and the end of an action.

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "ads/vireo/VireoNumbers.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/net/ServiceURL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

void AnalyticsNVIRAds::scheduleBannerTimer(double interval, bool rotate) {
    std::weak_ptr<View> weak = weak_from_this();
    // After a placement the tick is endAndBeginNewBanner, which only ticks again.
    (void)rotate;
    auto timer = platform::Timer::scheduled(interval, false, [weak](platform::Timer&) {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        if (!self || self->isExiting()) return;
        self->bannerThread();
    });
    std::shared_ptr<platform::Timer> old;
    {
        std::lock_guard banners(lock_);
        old.swap(bannerTimer_);
        bannerTimer_ = std::move(timer);
    }
    if (old) old->invalidate();
}

void AnalyticsNVIRAds::bannerThread() {
    if (bannerThreadPaused() || userPauseBanners()) {
        scheduleBannerTimer(0.5, false);
        return;
    }
    const bool placed = adsWrapper();
    if (isExiting()) return;
    scheduleBannerTimer(placed ? 30.0 : 0.5, true);
}

bool AnalyticsNVIRAds::adsWrapper() {
    // The main thread never waits for the playlist: before it comes the
    // rotation tick looks again in 0.5 s, and rotateBanner waits for it here
    // on the main loop (bannerWaitEnded).
    if (!loaded() || waitingForStore() || isExiting()) return false;
    // One banner on its way at a time: the tick waits for its picture.
    if (pendingBanner_) return true;
    const bool tablet =
        platform::ui::Device::currentDevice().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::Pad;
    auto banner = std::static_pointer_cast<BannerView>(getBannerOfSize(tablet ? "728X90" : "320X48"));
    if (banner && banner->needsPicture()) {
        // A banner to download is no banner until its bytes make a picture:
        // it is told and placed then, or missed as a bad cached one is.
        pendingBanner_ = banner;
        std::weak_ptr<View> weak = weak_from_this();
        std::weak_ptr<BannerView> which = banner;
        banner->fetchPicture([weak, which](bool shown) {
            auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
            auto arrived = which.lock();
            if (!self || !arrived || self->pendingBanner_ != arrived || self->isExiting()) return;
            self->pendingBanner_.reset();
            if (shown) self->placeBanner(arrived);
            else self->missBanner();
            // A rotateBanner asked meanwhile gets its own banner now.
            if (std::exchange(self->rotateAgain_, false)) return self->rotateBanner();
            // The automatic rotation goes on from here: the next banner in
            // 30 s after a placement, 0.5 s after a miss.
            if (!self->userPauseBanners()) self->scheduleBannerTimer(shown ? 30.0 : 0.5, shown);
        });
        return true;
    }
    if (!banner) {
        missBanner();
        return false;
    }
    placeBanner(banner);
    return true;
}

void AnalyticsNVIRAds::placeBanner(const std::shared_ptr<BannerView>& banner) {
    auto old = std::exchange(bannerView_, banner);
    if (auto d = delegate()) d->displayedBanner();
    addSubview(bannerView_);
    bannerView_->setAlpha(0);
    setAlpha(0);
    // The flip-in: the new banner and the engine view come up, the old
    // one goes and is taken off when the animation ends.
    std::weak_ptr<View> self = weak_from_this();
    platform::ui::View::animateWithDuration(
        0.5,
        [banner, old, self] {
            banner->setAlpha(1);
            if (auto engine = self.lock()) engine->setAlpha(1);
            if (old) old->setAlpha(0);
        },
        [old](bool) {
            if (old) old->removeFromSuperview();
        });
}

void AnalyticsNVIRAds::missBanner() {
    bool tell = false;
    {
        std::lock_guard banners(lock_);
        tell = !boBannerMessageShown_;
        boBannerMessageShown_ = true;
    }
    if (tell)
        if (auto d = delegate()) d->noBanner();
    setAlpha(0);
}

void AnalyticsNVIRAds::rotateBanner() {
    if (isExiting()) return;
    // Before the store is in there is nothing to choose from: asked again
    // when it comes, in order with the other requests (a resume asked after
    // it comes after it); a store that does not come in time ends it as the
    // wait for the playlist does, with the miss, and its stop of the
    // automatic rotation still comes in its turn.
    if (waitingForStore()) {
        return whenStoreReady([this] { rotateBanner(); }, [this] { missBanner(); },
                              [this] { setUserPauseBanners(true); });
    }
    setUserPauseBanners(true);
    if (loaded()) {
        bannerWanted_ = false;
        if (bannerWaitTimer_) bannerWaitTimer_->invalidate();
        bannerWaitTimer_.reset();
        // One banner on its way at a time: this request is served when it
        // has come (or not), so it too gets its own outcome.
        if (pendingBanner_) {
            rotateAgain_ = true;
            return;
        }
        (void)adsWrapper();
        return;
    }
    // Placed when the playlist comes (setLoaded posts bannerWaitEnded), or
    // given up after the 2 s the wait for it is allowed.
    bannerWanted_ = true;
    if (bannerWaitTimer_) return;
    std::weak_ptr<View> weak = weak_from_this();
    bannerWaitTimer_ = platform::Timer::scheduled(2.0, false, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock())) self->bannerWaitEnded(false);
    });
}

void AnalyticsNVIRAds::bannerWaitEnded(bool playlistCame) {
    if (!bannerWanted_ || isExiting()) return;
    if (playlistCame && !loaded()) return;  // loaded, then asked for again before this turn
    bannerWanted_ = false;
    if (bannerWaitTimer_) bannerWaitTimer_->invalidate();
    bannerWaitTimer_.reset();
    if (!userPauseBanners()) return;  // the automatic rotation has taken over
    // Without the playlist this is the miss the wait would have ended in.
    const bool placed = adsWrapper();
    if (!playlistCame && !placed) missBanner();
}

void AnalyticsNVIRAds::setBannersPausedByUser(bool paused) {
    if (waitingForStore()) return whenStoreReady([this, paused] { setBannersPausedByUser(paused); });
    setUserPauseBanners(paused);
    if (paused)
        pauseBanners();
    else
        resumeBanners();
}

void AnalyticsNVIRAds::pauseBanners() {
    if (!hostPause_.held()) hostPause_ = bannerPauses_.take();
}

void AnalyticsNVIRAds::resumeBanners() {
    hostPause_.release();
    startPause_.release();
}

bool AnalyticsNVIRAds::userPauseBanners() {
    std::lock_guard banners(lock_);
    return userPauseBanners_;
}

void AnalyticsNVIRAds::setUserPauseBanners(bool paused) {
    std::lock_guard banners(lock_);
    userPauseBanners_ = paused;
}

bool AnalyticsNVIRAds::showBannerAd(const platform::Value& ad, BannerView& banner) {
    if (!banner.showBannerAd(ad)) return false;
    makeSelfTapable();
    // Counted once: now when the banner is on screen already, else by the
    // banner itself when it enters a window.
    if (banner.window() && banner.takeDisplayStart() && adMetrics_)
        adMetrics_->recordDateAndTime("ast", bannerAdNow());
    return true;
}

void AnalyticsNVIRAds::makeObjectTapable(platform::ui::View* view) {
    for (auto* v = view; v; v = v->superview().get()) v->setUserInteractionEnabled(true);
}

void AnalyticsNVIRAds::makeSelfTapable() {
    // An ad playing on screen keeps the engine view's touches off until it
    // ends; the views above it answer as ever.
    if (!touchesBlocked()) setUserInteractionEnabled(true);
    if (auto parent = superview()) makeObjectTapable(parent.get());
}

void AnalyticsNVIRAds::didMoveToWindow() { makeSelfTapable(); }

void AnalyticsNVIRAds::didMoveToSuperview() { makeSelfTapable(); }

void AnalyticsNVIRAds::bannerAdTouched(BannerView& banner) {
    if (!claimScreen()) return;
    handleAdTap(banner.lastBannerAd(), {}, &banner);
}

// --- play requests ---

void AnalyticsNVIRAds::playRequest(const char* function, const char* type,
                                   void (AnalyticsNVIRAdsDelegate::*noAd)()) {
    // Before the store is in, the request waits for it (in order with any
    // other), so it is answered from the stored playlist as it would be.
    auto tellNoAd = [this, noAd] {
        if (auto d = delegate()) ((*d).*noAd)();
    };
    if (waitingForStore())
        return whenStoreReady([this, function, type, noAd] { playRequest(function, type, noAd); }, tellNoAd);
    if (screenTaken()) {
        tellNoAd();
        return;
    }
    beginPlayAttempt(function);
    if (checkAndPlayAds(type)) return;
    if (startQuery()) return;
    tellNoAd();
    endAttempt();
}

namespace {

// The banner sizes, in one place: the name the playlist uses, the view's
// size, and the other names and frames that stand for it.
struct BannerSizeEntry {
    AnalyticsNVIRAds::BannerSize size;
    const char* alias;     // another name for it, or null
    double aliasHeight;    // another frame height for it, or 0
};
constexpr BannerSizeEntry kBannerSizes[] = {
    {{"320X48", 320, 48}, "300x50", 50},
    {{"300X250", 300, 250}, nullptr, 0},
    {{"728X90", 728, 90}, nullptr, 0},
};

}  // namespace

std::optional<AnalyticsNVIRAds::BannerSize> AnalyticsNVIRAds::bannerSizeNamed(const std::string& name) {
    for (const auto& entry : kBannerSizes)
        if (name == entry.size.name || (entry.alias && name == entry.alias)) return entry.size;
    return std::nullopt;
}

std::string AnalyticsNVIRAds::bannerSizeOf(const platform::ui::View* view) {
    if (!view) return {};
    const auto size = view->frame().size;
    for (const auto& entry : kBannerSizes)
        if (size.width == entry.size.width &&
            (size.height == entry.size.height || (entry.aliasHeight > 0 && size.height == entry.aliasHeight)))
            return entry.size.name;
    return {};
}

bool AnalyticsNVIRAds::checkAndPlayAds(const std::string& type, platform::ui::View* view, const std::string& size) {
    const bool banner = type == "banner";
    const std::string bannerSize = !banner ? std::string() : !size.empty() ? size : bannerSizeOf(view);
    auto ad = checkForAd(type, bannerSize);
    if (!ad) {
        if (banner && view) {
            view->setAlpha(0);
            if (auto parent = view->superview()) parent->setAlpha(0);
        }
        return false;
    }
    return playRequestedAd(ad, type, view);
}

bool AnalyticsNVIRAds::playRequestedAd(const std::optional<platform::Value>& ad, const std::string& type,
                                       platform::ui::View* view) {
    if (!ad) {
        vireoLogger(1, "-[AnalyticsNVIRAds playRequestedAd:::] called with nil parameter, check for error");
        return true;
    }
    if (type == "banner") {
        {
            std::lock_guard playlists(cpLock_);
            currentBannerAd_ = *ad;
        }
        auto* banner = dynamic_cast<BannerView*>(view);
        if (!banner) return false;  // nowhere to show it
        if (!banner->adMetrics()) banner->setAdMetrics(adMetrics_);
        banner->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
        return showBannerAd(*ad, *banner);
    }
    if (type != "preapp" && type != "inapp" && type != "inappforms") return true;
    // A play counts (caps, campaign lock) only once the ad is on its way to
    // the screen (an interstitial: once its screen is up): one that cannot
    // be shown here is no play, and the request ends as "no ad" (false), so
    // the caller is told.
    if (!claimScreen()) return false;
    blockTouches();
    {
        std::lock_guard playlists(cpLock_);
        currentVIRAd_ = *ad;
    }
    if ((*ad)["at"].asString() == "ininter") return initInterstitialAd(*ad, type);
    countPlay(*ad, type);
    const std::string address = (*ad)["cached"].asInt() == 1
                                    ? platform::net::URL::fileURLWithPath(cachePath((*ad)["fu"].asString())).absoluteString()
                                    : (*ad)["fu_low"].asString();
    initUI();
    initMoviePlayer(address, type);
    return true;
}

platform::ui::Size AnalyticsNVIRAds::interstitialSize(const platform::Value& ad) {
    // The server's "<width>X<height>": each part a whole number of points
    // from 1 to the largest screen side; anything else ("-5X-5",
    // "99999999999X1", words) is the usual 300 x 250 box.
    constexpr std::int64_t kLargest = 4096;
    const auto parts = platform::Split(ad["size"].asString(), "X");
    if (parts.size() != 2) return {300, 250};
    const std::int64_t w = platform::ParseLeadingInt(parts[0]), h = platform::ParseLeadingInt(parts[1]);
    if (w < 1 || h < 1 || w > kLargest || h > kLargest) return {300, 250};
    return {static_cast<double>(w), static_cast<double>(h)};
}

void AnalyticsNVIRAds::countPlay(const platform::Value& ad, const std::string& type) {
    const int ci = SaturatingCast<int>(ad["ci"].asInt());
    PropertyHandler::incrementPropsCounter(type + "daycounter");
    PropertyHandler::incrementPropsCounter(platform::StringWithFormat("kDC%d", ci));
    PropertyHandler::incrementPropsCounter(type + "monthcounter");
    PropertyHandler::incrementPropsCounter(platform::StringWithFormat("kMC%d", ci));
    if (const auto* group = ad.find("cg")) PropertyHandler::setPropsObject(*group, "kTempcg");
}

bool AnalyticsNVIRAds::initInterstitialAd(const platform::Value& ad, const std::string& type) {
    const auto [width, height] = interstitialSize(ad);
    std::shared_ptr<platform::ui::Window> window = platform::ui::HostWindow();
    auto presenter = window ? Interstitial::presenterIn(*window) : nullptr;
    if (!presenter) {
        // Nowhere to show it: not shown, not counted; the play request
        // tells the caller there was no ad.
        vireoLogger(1, window ? "No screen to present the interstitial from" : "No window for the interstitial");
        releaseScreen();
        return false;
    }
    auto view = Interstitial::initWithWebFrame({width, height}, *window, ad);
    auto screen = std::make_shared<platform::ui::ViewController>();
    screen->setWantsFullScreenLayout(true);
    screen->setView(view);
    std::weak_ptr<View> weak = weak_from_this();
    std::weak_ptr<Interstitial> which = view;
    // Answers for an interstitial that has ended (or an engine gone) change nothing.
    auto current = [weak, which]() -> std::shared_ptr<AnalyticsNVIRAds> {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        auto shown = which.lock();
        if (!self || !shown || self->intView_ != shown || self->isExiting()) return nullptr;
        return self;
    };
    // The play ends from the end of its screen, whoever takes it down (its
    // own close, a dismissal of the screen under it, its presenter let go,
    // the window gone); a screen that never came up ends it there too.
    const platform::ui::PresentationResult result = presenter->presentModalViewController(
        screen, false,
        [current](bool appeared) {
            if (auto self = current(); self && appeared) self->interstitialPresented();
        },
        [current] {
            if (auto self = current()) self->interstitialScreenEnded();
        });
    if (!result) {
        vireoLogger(1, std::string("The interstitial was refused: ") + result.description());
        releaseScreen();
        return false;
    }
    gKeyWindow_ = window;
    intView_ = std::move(view);
    intScreen_ = std::move(screen);
    intAppeared_ = intLoaded_ = false;
    intPlayType_ = type;
    intView_->setDelegate(std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this()));
    intView_->startAppearance();
    return true;
}

void AnalyticsNVIRAds::interstitialPresented() {
    intAppeared_ = true;
    const platform::Value ad = currentVIRAd_.value_or(platform::Value());
    countPlay(ad, intPlayType_);
    if (intLoaded_ && adMetrics_) adMetrics_->recordDateAndTime("ast", ad);
}

void AnalyticsNVIRAds::interstitialScreenEnded() {
    // Its screen is gone already: nothing is left to dismiss.
    intScreen_.reset();
    auto view = intView_;
    // A clicked interstitial has handed the play to the click-through, whose
    // end ends it.
    if (view->clicked()) return;
    view->uriDone(nullptr);
}

void AnalyticsNVIRAds::dismissInterstitialScreen() {
    // The window it went into is its play's no longer: a later end of
    // another play must not take it for its own.
    if (intView_ || intScreen_) gKeyWindow_.reset();
    if (auto view = std::move(intView_)) {
        view->setDelegate({});
        view->disableTimers();
        view->removeFromSuperview();
    }
    // Taken off whether it came up or is still on its way (then it never does).
    if (auto screen = std::move(intScreen_)) screen->dismissModalViewControllerAnimated(false);
    intAppeared_ = intLoaded_ = false;
}

void AnalyticsNVIRAds::endUnseenInterstitial() {
    dismissInterstitialScreen();
    setPubMessage("Advertisement");
    sendNoAdCallback(endAttempt());
}

void AnalyticsNVIRAds::sendNoAdCallback(const std::string& function) {
    auto d = delegate();
    if (!d) return;
    if (function == "playinapp") d->noInApp();
    else if (function == "playpreapp") d->noPreApp();
    else d->noVIRAd();
}

void AnalyticsNVIRAds::interstitialLoaded(Interstitial& view) {
    if (&view != intView_.get()) return;  // heard from the interstitial on screen only
    // Its display starts when it is both loaded and on screen.
    intLoaded_ = true;
    if (intAppeared_ && adMetrics_) adMetrics_->recordDateAndTime("ast", currentVIRAd_.value_or(platform::Value()));
}

void AnalyticsNVIRAds::adSkipped(Interstitial& view) {
    if (&view != intView_.get()) return;
    if (adMetrics_) adMetrics_->recordDateAndTime("askt", currentVIRAd_.value_or(platform::Value()));
}

void AnalyticsNVIRAds::uriClicked(const std::optional<platform::Value>& ad) {
    // The click hands the play to its click-through (the page's link or the
    // "Ads by" page): whichever way that action ends, the interstitial ends
    // with it, once.
    actionInterstitial_ = intView_;
    handleAdTap(ad, {});
}

bool AnalyticsNVIRAds::endClickedInterstitial(ActionHandler* handler) {
    auto owner = std::exchange(actionInterstitial_, {}).lock();
    if (!owner || owner != intView_) return false;
    endActionMark();
    // The action was this interstitial's click-through: it goes with it.
    if (auto released = std::move(ah_)) released->setDelegate({});
    owner->uriDone(nullptr);
    return true;
}

std::string AnalyticsNVIRAds::infoPageAddress() {
    return platform::net::ServiceURL("TavioVireoAdServerURL") + "/adserver/vireo/about.html";
}

void AnalyticsNVIRAds::handleAdTap(const std::optional<platform::Value>& ad, const std::string& address,
                                   platform::ui::View* tapped) {
    const platform::Value current = currentVIRAd_.value_or(platform::Value());
    std::string url = address;
    int location = -1;
    std::string type;
    if (!address.empty()) {
        if (adMetrics_) adMetrics_->recordDateAndTime("act", current);
        type = ad ? (*ad)["at"].asString() : std::string();
    } else if (!ad || ad->isNull()) {
        url = infoPageAddress();
    } else {
        type = (*ad)["at"].asString();
        url = (*ad)["cu"].asString();
        if (type == "banner") {
            if (tapped) {
                // Where the banner stands in the window: the browser grows out of it.
                auto window = platform::ui::HostWindow();
                const auto converted = tapped->convertRectFrom(tapped->frame(), window.get());
                const double y = (window ? window->frame().origin.y : 0) - converted.origin.y;
                location = static_cast<int>(y + converted.size.height / 2);
            }
            if (auto d = delegate()) d->bannerTapStarted();
            if (adMetrics_) adMetrics_->recordDateAndTime("act", *ad);
        } else if (adMetrics_) {
            adMetrics_->recordDateAndTime("act", current);
        }
    }
    const std::uint64_t action = beginAction();
    // The overlay stays while the action runs; it closes when the user says.
    if (ttm_) ttm_->invalidateTimer();
    ActionHandler::Params params;
    params.url = url;
    params.location = location;
    params.pzApiKey = pzApikey_;
    params.pzSecret = pzSecret_;
    params.superView = blackBack_;
    params.delegate = std::static_pointer_cast<AnalyticsNVIRAds>(shared_from_this());
    params.adType = type;
    if (ah_) ah_->setDelegate({});
    ah_ = ActionHandler::create(std::move(params));
    if (ah_) {
        ah_->setUserInteractionEnabled(true);
        return;
    }
    // No address to act on: the tap ends here, on the next turn like any
    // action, so the banner or the video does not keep its state.
    std::weak_ptr<View> weak = weak_from_this();
    platform::RunLoop::main().post([weak, type, action] {
        auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
        // This tap's own end only: an action begun since is that one's to end.
        if (!self || self->isExiting() || !self->handlingAction() || self->actionSerial_ != action || self->ah_) return;
        if (self->endClickedInterstitial(nullptr)) return;
        if (type == "banner" || (type != "ininter" && !self->mMoviePlayer_)) {
            self->endAction(type);
            return;
        }
        // An interstitial or a video still on screen ends by its own way.
        self->endActionMark();
        if (type == "ininter" && self->intView_) self->intView_->uriDone(nullptr);
    });
}

void AnalyticsNVIRAds::sendPlayedCallback(const std::string& function) {
    auto d = delegate();
    if (!d) return;
    if (function == "playinapp") d->playedInApp();
    else if (function == "playpreapp") d->playedPreApp();
    else d->playedVIRAd();
}

void AnalyticsNVIRAds::endAction(const std::string& type) {
    endActionMark();
    if (type == "banner") {
        endAttempt();
        if (auto d = delegate()) d->bannerTapEnded();
        return;
    }
    if (currentVIRAd_ && hasRodiVaDe(*currentVIRAd_)) return;
    uninitUI();
    setPubMessage("Advertisement");
    sendPlayedCallback(endAttempt());
    adClicked_ = adsByClicked_ = skipAdClicked_ = false;
}

void AnalyticsNVIRAds::actionHandlingComplete(ActionHandler* handler) {
    if (isExiting()) return;
    if (handler && ah_.get() != handler) return;  // an action already let go
    if (endClickedInterstitial(handler)) return;
    if (handler) {
        const std::string type = handler->atype();
        endAction(type);
        if (ah_.get() == handler) {
            auto released = std::move(ah_);
            released->setDelegate({});
        }
        return;
    }
    if (handlingAction()) {
        if (currentVIRAd_ && (*currentVIRAd_)["at"].asString() == "ininter") {
            endActionMark();
            if (intView_) intView_->uriDone(nullptr);
        }
        return;
    }
    if (gKeyWindow_.lock()) {
        // The play's window is not made key here: key status goes back only
        // from what borrowed it (the backdrop, through its loan in
        // uninitUI), so a window that took it meanwhile (another ad's
        // screen, an alert) keeps it, and one hidden or let go meanwhile is
        // never made key again.
        gKeyWindow_.reset();
        sendPlayedCallback(attempt_.function);
    }
    uninitUI();
    adClicked_ = adsByClicked_ = skipAdClicked_ = false;
    setPubMessage("Advertisement");
    endAttempt();
}

void AnalyticsNVIRAds::checkAndAbortActiveAction() {
    if (handlingAction() && ah_) ah_->forceAndAbortActiveAction();
    if (auto player = std::move(mMoviePlayer_)) {
        platform::NotificationCenter::defaultCenter().removeObserver(this, platform::media::kMoviePlayerPlaybackDidFinishNotification, player.get());
        platform::NotificationCenter::defaultCenter().removeObserver(this, platform::media::kMediaPlaybackIsPreparedToPlayDidChangeNotification, player.get());
        platform::NotificationCenter::defaultCenter().removeObserver(this, platform::media::kMoviePlayerPlaybackStateDidChangeNotification, player.get());
        platform::NotificationCenter::defaultCenter().removeObserver(this, platform::media::kMoviePlayerContentPreloadDidFinishNotification, player.get());
        player->stop();
        if (player->view()) player->view()->removeFromSuperview();
    }
    if (observingOrientation_) {
        platform::NotificationCenter::defaultCenter().removeObserver(
            this, platform::ui::kDeviceOrientationDidChangeNotification, nullptr);
        platform::ui::Device::currentDevice().endGeneratingDeviceOrientationNotifications();
        observingOrientation_ = false;
    }
    if (imageMask_ && currentVIRAd_ && hasImageMasking(*currentVIRAd_)) {
        imageMask_->abortActiveAction();
        maskingHandleObject();
        if (auto mask = std::move(imageMask_)) mask->removeFromSuperview();
    }
    for (auto* timer : {&checkAndKillTimer_, &progressTimer_}) {
        if (*timer) (*timer)->invalidate();
        timer->reset();
    }
}

void AnalyticsNVIRAds::uriDone(Interstitial* view) {
    // Heard from the interstitial on screen only: one already ended (or
    // another engine's) ends nothing here.
    if (!view || view != intView_.get()) return;
    if (!intAppeared_) {
        // Ended before its screen came up: it was never shown.
        endUnseenInterstitial();
        return;
    }
    dismissInterstitialScreen();
    setPubMessage("Advertisement");
    endAttempt();
    if (adMetrics_) adMetrics_->recordDateAndTime("aet", currentVIRAd_.value_or(platform::Value()));
    if (auto d = delegate()) d->playedInApp();
}

void AnalyticsNVIRAds::playPreApp() {
    if (startPreApps_) return;
    playRequest("playpreapp", "preapp", &AnalyticsNVIRAdsDelegate::noPreApp);
}

void AnalyticsNVIRAds::playInApp() { playRequest("playinapp", "inappforms", &AnalyticsNVIRAdsDelegate::noInApp); }

void AnalyticsNVIRAds::playVideo() { playRequest("playvideo", "inapp", &AnalyticsNVIRAdsDelegate::noVIRAd); }

}  // namespace vireo
