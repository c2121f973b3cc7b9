// Leaving the slot: click-throughs in the in-app browser (and a script ad's
// way back into the slot), expansion and collapse, and videos played full
// screen by the platform movie player.

#include <exception>
#include <utility>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerPresentation.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"

namespace broker {

namespace {

constexpr const char* kBlankPage = "<html><body></body></html>";
constexpr const char* kVideoScheme = "adbrokervideo";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool AdBrokerViewPrivate::usesOlderMoviePath() { return SystemUsesOlderMoviePath(); }

void AdBrokerViewPrivate::endClick() {
    s_.adViewClicked = false;
    s_.redirectCount = 0;
    s_.touchSensorView->removeFromSuperview();
    // Whatever way the click ended, an answer parked behind it goes out
    // (once nothing else holds it: see finishParkedAnswer).
    finishParkedAnswerLater();
}

void AdBrokerViewPrivate::abandonClick() {
    if (std::exchange(s_.imageViewAdClicked, false) && !s_.inFullScreenMode) {
        auto page = s_.adBrokerFullScreenWebView;
        cleanupFullScreenWebView();
        platform::RunLoop::main().post([page] {});
    }
    endClick();
}

void AdBrokerViewPrivate::finishParkedAnswerLater() {
    platform::RunLoop::main().post([weak = weakSelf()] {
        if (auto self = weak.lock()) self->finishParkedAnswer();
    });
}

void AdBrokerViewPrivate::finishParkedAnswer() {
    if (!s_.notifyDelegateOfAdStatus || !s_.pendingAd) return;
    if (isInFullScreenMode() || s_.adViewClicked || s_.adBeingDisplayed || s_.adRequestActive || s_.isPreFetching)
        return;
    displayPendingAdBrokerAd();
}

// --- the in-app browser ---

void AdBrokerViewPrivate::openFullScreenView() {
    std::optional<std::string> url;
    if (s_.currentAd) url = s_.currentAd->getClickURL();
    openFullScreenViewWithClickURL(url);
}

void AdBrokerViewPrivate::openFullScreenViewWithClickURL(const std::optional<std::string>& text,
                                                         bool disableAnimations) {
    try {
        // One browser at a time, and none over another's screen; the custom
        // interstitial up opens its links over itself (its hold is its own).
        const auto& custom = s_.adBrokerCustomAdView;
        const bool overCustomInterstitial = custom && custom->isDisplayingInterstitial() &&
                                            !s_.inFullScreenMode.holds(FullScreenHolds::browser());
        if (s_.inFullScreenMode && !overCustomInterstitial) return;
        std::optional<platform::net::URL> url;
        if (text) url = platform::net::URL::fromString(*text);
        const auto& ad = s_.currentAd;
        if (ad && !ad->isJavascriptAd() && url && AdBrokerUtilities::sharedUtility().handleSpecialURLRequests(url))
            return;  // another application has it; nothing is presented, so the slot stays usable

        std::shared_ptr<AdBrokerWebView> page;
        const auto& minimized = s_.adBrokerMinimizedWebView;
        if (ad && ad->isJavascriptAd() && minimized && !minimized->isExpanded() && !minimized->isAdBrokerJavascript()) {
            minimized->removeFromSuperview();
            minimized->maximize();
            AdBrokerUtilities::enableScrolling(minimized.get());
            page = minimized;
        } else {
            if (!url) return;
            cleanupFullScreenWebView();
            s_.adBrokerFullScreenWebView = AdBrokerWebView::createAdBrokerWebViewWithDelegate(
                s_.adBrokerDelegate, true, std::static_pointer_cast<AdBrokerFullScreenDelegate>(self()));
            s_.adBrokerFullScreenWebView->loadRequest(platform::net::URLRequest(*url));
            page = s_.adBrokerFullScreenWebView;
        }
        const auto& browser = s_.adbrokerFullScreenViewController;
        browser->setDisableRotation(s_.adDisabledRotations);
        browser->setLockedOrientatin(s_.adDisabledRotations ? s_.lockedOrientation : 1);
        browser->setDisableAnimations(disableAnimations);
        browser->setFullScreenView(page);
        // The flag goes up only with a view really presented: set otherwise,
        // it would stay up and fail every later request.
        if (!browser->maximize()) {
            platform::Log("AdBroker: the browser could not be presented");
            if (page == minimized) {
                // The script ad goes back into the slot as it was.
                minimized->minimize();
                minimized->setupFrame();
                AdBrokerUtilities::disableScrolling(minimized.get());
                addSubview(minimized);
                minimized->setDelegate(std::static_pointer_cast<platform::web::WebViewDelegate>(self()));
            } else {
                cleanupFullScreenWebView();
            }
            return;
        }
        s_.inFullScreenMode.take(FullScreenHolds::browser());
        handleFullScreenWebViewActivatedNotification();
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the browser could not be opened: ") + e.what());
    }
}

bool AdBrokerViewPrivate::closeFullScreenView() {
    // Only the browser's own hold: a network's screen still up keeps the mode.
    if (!s_.inFullScreenMode.release(FullScreenHolds::browser())) return true;
    s_.adbrokerFullScreenViewController->minimize();
    const auto& ad = s_.currentAd;
    const auto& minimized = s_.adBrokerMinimizedWebView;
    const bool scriptAdInPlace =
        ad && ad->isJavascriptAd() && minimized && !minimized->isExpanded() && !minimized->isAdBrokerJavascript();
    if (scriptAdInPlace && !s_.displayingInterstitial) {
        minimized->minimize();
        minimized->setupFrame();
        AdBrokerUtilities::disableScrolling(minimized.get());
        addSubview(minimized);
        minimized->setDelegate(std::static_pointer_cast<platform::web::WebViewDelegate>(self()));
        minimized->setUserInteractionEnabled(false);
        s_.javascriptRefreshing = true;
        minimized->loadHTMLString(javascriptAdPage(*ad, false), std::nullopt);  // marked as a reload
    } else if (ad && ad->isJavascriptAd() && s_.displayingInterstitial && minimized) {
        minimized->setDelegate({});
        minimized->loadHTMLString(kBlankPage, std::nullopt);
    } else if (const auto& page = s_.adBrokerFullScreenWebView) {
        page->setDelegate({});
        page->loadHTMLString(kBlankPage, std::nullopt);
    }
    return true;
}

bool AdBrokerViewPrivate::closeFullScreenViewFinished() {
    // The browser went without the slot's close (taken down with a screen
    // under it, its presenter gone): the close's own steps run now, so that
    // the full-screen mode ends and the script ad returns to the slot.
    if (s_.inFullScreenMode.holds(FullScreenHolds::browser())) closeFullScreenView();
    // A script ad reloading into the slot says it is closed once its page is in.
    if (!s_.javascriptRefreshing) handleFullScreenWebViewClosedNotification();
    // A click from a movie's overlay is back: the movie's overlay returns.
    if (s_.viewingVideo && s_.adBrokerMovieView) s_.adBrokerMovieView->hideOverlay(false);
    finishParkedAnswerLater();
    return true;
}

// --- expansion ---

void AdBrokerViewPrivate::expandAd() {
    const auto& custom = s_.adBrokerCustomAdView;
    if (s_.currentAd && s_.currentAd->isCustomAd() && custom && custom->isExpandableAd()) custom->expandAd();
    else if (s_.mmAdView && s_.activeMinimizedView == s_.mmAdView) s_.mmAdView->expandAd();
}

void AdBrokerViewPrivate::collapseAd() {
    const auto& active = s_.activeMinimizedView;
    const auto& custom = s_.adBrokerCustomAdView;
    if (custom && active == custom && custom->isExpandableAd()) custom->collapseAd();
    else if (active && active == s_.adBrokerMinimizedWebView) collapseWebViewAd(active);
    else if (s_.mmAdView && active == s_.mmAdView) s_.mmAdView->dismissAd();
}

bool AdBrokerViewPrivate::isAdExpanded() const {
    const auto& active = s_.activeMinimizedView;
    const auto& custom = s_.adBrokerCustomAdView;
    if (custom && active == custom && custom->isExpandableAd()) return custom->isAdCurrentlyExpanded();
    if (active && active == s_.adBrokerMinimizedWebView) return s_.adBrokerMinimizedWebView->isExpanded();
    return s_.adExpanded;
}

void AdBrokerViewPrivate::collapseWebViewAd(const std::shared_ptr<platform::ui::View>& view) {
    auto webView = std::dynamic_pointer_cast<AdBrokerWebView>(view);
    if (!webView || !webView->isExpanded()) return;
    addSubview(webView);
    webView->setFrame(getMinimizedWebViewFrame());
    webView->collapseAd();
    if (const auto& name = webView->getCollapseFunction()) {
        const bool called = name->size() >= 3 && name->compare(name->size() - 3, 3, "();") == 0;
        webView->evaluateJavaScript(called ? *name : *name + "();");
    }
}

// --- video ---

bool AdBrokerViewPrivate::handleCustomAdViewClick(const std::string& url) {
    if (StartsWith(url, kVideoScheme)) {
        // Too short to hold "adbrokervideo://" and an address: nothing to play.
        if (url.size() <= kVideoURLPrefix.size()) {
            platform::Log("AdBroker: a video click without an address was refused: " + platform::ClipForLog(url));
            return true;
        }
        playVideo(platform::StringWithFormat("http://%s", url.substr(kVideoURLPrefix.size()).c_str()));
        return true;
    }
    openFullScreenViewWithClickURL(url);
    return true;
}

void AdBrokerViewPrivate::playVideo(const std::string& url) {
    // One video at a time: a second player over the first would be a second
    // full screen that the application hears start but never close.
    if (s_.viewingVideo) {
        platform::Log("AdBroker: a video was asked for while one is up: " + platform::ClipForLog(url));
        return;
    }
    if (usesOlderMoviePath()) {
        openFullScreenVideo(url);
        return;
    }
    const auto address = platform::net::URL::fromString(url);
    auto d = delegate();
    auto presenter = d ? d->applicationUIViewController() : nullptr;
    auto controller = address ? platform::media::MoviePlayerViewController::create(*address) : nullptr;
    if (!controller || !presenter) {
        platform::Log("AdBroker: the video could not be played: " + platform::ClipForLog(url));
        return;
    }
    setupMovieNotifications(controller->moviePlayer());
    // However the player's screen goes (its movie's end, or taken down with
    // a screen under it), the video ends with it.
    auto ended = [weak = weakSelf(), player = std::weak_ptr<platform::media::MoviePlayerController>(
                                         controller->moviePlayer())] {
        auto self = weak.lock();
        auto key = player.lock();
        if (self && key) self->moviePlaybackEnded(key.get());
    };
    // Over the top of what the application shows, as the browser is.
    if (!PresentOverTopMost(presenter, controller, true, {}, std::move(ended))) {
        // Nothing comes on screen: no video to wait for, nothing announced.
        platform::Log("AdBroker: the video player was refused");
        removeMovieNotifications(controller->moviePlayer().get());
        return;
    }
    s_.videoPlayerController = controller;
    takeVideoHold(nullptr);
    handleFullScreenMoviewViewActivatedNotification();
}

bool AdBrokerViewPrivate::openFullScreenVideo(const std::string& url) {
    if (s_.viewingVideo) return false;
    releaseMovieView();
    auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(
        s_.adBrokerDelegate, std::static_pointer_cast<AdBrokerFullScreenDelegate>(self()));
    movie->setForceQuit(true);
    s_.adBrokerMovieView = movie;
    if (!movie->loadAndPlayMovie(url)) {
        platform::Log("AdBroker: the video could not be loaded: " + platform::ClipForLog(url));
        movie->closeFullScreen();
        releaseMovieView();
        return false;
    }
    takeVideoHold(movie);
    handleFullScreenMoviewViewActivatedNotification();
    return true;
}

bool AdBrokerViewPrivate::openFullScreenVideoOnLoadComplete() {
    if (s_.viewingVideo || !s_.adBrokerMovieView) return true;
    if (s_.fetchingInterstitial) {
        s_.activeInterstitialObject = s_.adBrokerMovieView;
        s_.interstitialReady = true;
        handleAdViewChanged();
        return true;
    }
    takeVideoHold(s_.adBrokerMovieView);
    handleFullScreenMoviewViewActivatedNotification();
    s_.adBrokerMovieView->playMovie();
    endClick();
    return true;
}

bool AdBrokerViewPrivate::closeFullScreenVideo() {
    if (s_.viewingVideo) {
        s_.videoHold.release();
        // Let go on a later turn: this is called from inside the movie view.
        if (auto movie = s_.adBrokerMovieView) {
            if (s_.activeInterstitialObject == movie) s_.activeInterstitialObject.reset();
            s_.adBrokerMovieView.reset();
            platform::RunLoop::main().post([movie] {});
        }
        handleFullScreenMoviewViewClosedNotification();
        // A video on a banner request that never played ends its attempt here.
        endVideoBannerAttemptAsFailure();
        finishParkedAnswerLater();
    }
    return true;
}

bool AdBrokerViewPrivate::handleMovieViewClick(const std::string& url) {
    openFullScreenViewWithClickURL(url);
    return true;
}

bool AdBrokerViewPrivate::firePixels(const std::vector<std::string>& pixels) {
    s_.pixelFirer->firePixelURLs(pixels);
    return true;
}

void AdBrokerViewPrivate::firePixelsOf(const AdBrokerAd& ad) { s_.pixelFirer->firePixelRequests(ad.pixelRequests()); }

void AdBrokerViewPrivate::setupMovieNotifications(const std::shared_ptr<platform::media::MoviePlayerController>& player) {
    movies_.watch(player, [weak = weakSelf()](const platform::media::MoviePlayerController* key) {
        if (auto self = weak.lock()) self->moviePlaybackEnded(key);
    });
}

void AdBrokerViewPrivate::removeMovieNotifications(const platform::media::MoviePlayerController* player) {
    movies_.forget(player);
}

void AdBrokerViewPrivate::moviePlaybackEnded(const platform::media::MoviePlayerController* key) {
    if (!movies_.stopIfWatched(key)) return;
    auto d = delegate();
    if (auto controller = d ? d->applicationUIViewController() : nullptr) {
        // The player's own controller leaves with its movie (one dismissal,
        // from whatever presented it).
        for (auto screen = controller->modalViewController(); screen; screen = screen->modalViewController()) {
            auto shown = std::dynamic_pointer_cast<platform::media::MoviePlayerViewController>(screen);
            if (!shown || shown->moviePlayer().get() != key) continue;
            if (auto* presenter = shown->presentingViewController()) presenter->dismissModalViewControllerAnimated(true);
            break;
        }
        // The status bar's orientation is left as the application set it:
        // another screen up meanwhile lays itself out by it.
    }
    removeMovieNotifications(key);
    closeFullScreenVideo();
}

}  // namespace broker
