// The mediation server's own "custom" ads (XML-described image ads and video
// ads) placed into the slot or prepared as interstitials, and the display of
// a prepared interstitial, whichever network or kind holds it.

#include <exception>
#include <utility>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerPresentation.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "ads/broker/AdNetworks.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Screen.h"

namespace broker {

namespace {

// The Meridian interstitial's type: the full-screen transition unless named.
MeridianAdType MeridianInterstitialType(const std::optional<std::string>& name) {
    if (name == "MMBannerAdTop") return MeridianAdType::BannerTop;
    if (name == "MMBannerAdBottom") return MeridianAdType::BannerBottom;
    if (name == "MMBannerAdRectangle") return MeridianAdType::Rectangle;
    if (name == "MMFullScreenAdLaunch") return MeridianAdType::FullScreenLaunch;
    return MeridianAdType::FullScreenTransition;
}

}  // namespace

// --- placing a custom ad ---

bool AdBrokerViewPrivate::displayPendingCustomAd() {
    try {
        const auto& ad = s_.pendingAd;
        if (!ad) return false;
        // Its markup was read with the answer, off the main loop.
        const auto markup = ad->markup();
        const auto* customAd = AdBrokerXMLReader::getFirstElementByName("customad", markup.get());
        if (!customAd) return false;
        const std::string type = customAd->attribute("type");
        if (type.empty()) return false;

        if (type == "interstitial" || type == "expandable" || type == "carousel") {
            releaseCustomAdView();
            auto view = AdBrokerCustomAdView::initWithAdBrokerDelegate(
                s_.adBrokerDelegate, std::static_pointer_cast<AdBrokerFullScreenDelegate>(self()),
                std::static_pointer_cast<platform::ui::View>(self()));
            s_.adBrokerCustomAdView = view;
            if (s_.fetchingInterstitial) {
                const auto screen = platform::ui::Screen::mainScreen().bounds().size;
                view->setFrame({0, 0, screen.width, screen.height});
            } else {
                view->setFrame(getMinimizedWebViewFrame());
                view->setUserInteractionEnabled(false);
            }
            // (A view that does not parse stays until the next custom ad replaces it.)
            if (!view->parseCustomAdXMLData(*customAd, customAd->attributes, type)) return false;
            // Its pictures come without the main loop waiting on them; the
            // attempt ends when they have (or the display's bound passes).
            auto& attempt = currentAttempt();
            view->loadPictures(attempt.guard([weak = weakSelf(), weakView = std::weak_ptr<AdBrokerCustomAdView>(view)](
                                                 bool loaded) {
                auto self = weak.lock();
                auto view = weakView.lock();
                if (!self || !view || view != self->s_.adBrokerCustomAdView) return;  // the slot moved past it
                self->customAdPicturesLoaded(loaded);
            }));
            // Its pictures are the attempt's: stopped if it ends first.
            attempt.hold(view.get(), [weakView = std::weak_ptr<AdBrokerCustomAdView>(view)] {
                if (auto view = weakView.lock(); view && view->isLoadingPictures()) view->cancelPictureLoads();
            });
            return true;
        }

        if (type == "video") {
            // The movie engine loads on a worker while the video's page is read.
            platform::media::MoviePlayerController::prepareEngine();
            releaseMovieView();
            auto movie = AdBrokerMovieView::initWithWithAdBrokerDelegate(
                s_.adBrokerDelegate, std::static_pointer_cast<AdBrokerFullScreenDelegate>(self()));
            s_.adBrokerMovieView = movie;
            if (!movie->parseCustomAdXMLData(*customAd, type)) {
                releaseMovieView();
                return false;
            }
            if (s_.fetchingInterstitial) {
                s_.activeInterstitialObject = movie;
                s_.interstitialReady = true;
                handleAdViewChanged();
                return true;
            }
            // A video on a banner request plays at once; the attempt ends
            // when it starts (movieViewDidStartPlaying), or fails when the
            // movie closes without having played.
            s_.videoBannerAttemptOpen = true;
            takeVideoHold(movie);
            // The movie is the attempt's until it plays: whoever ends the
            // attempt first (the display's bound, the slot) takes it down.
            currentAttempt().hold(movie.get(), [weak = weakSelf(), movie = std::weak_ptr<AdBrokerMovieView>(movie)] {
                auto self = weak.lock();
                auto shown = movie.lock();
                if (self && shown) self->movieNeverPlayed(shown.get());
            });
            handleFullScreenMoviewViewActivatedNotification();
            movie->loadAndPlayMovie(std::nullopt);
            if (s_.adViewClicked) endClick();
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the custom ad could not be shown: ") + e.what());
        return false;
    }
}

void AdBrokerViewPrivate::customAdPicturesLoaded(bool loaded) {
    const auto view = s_.adBrokerCustomAdView;
    // Only the pictures of the attempt under way place it: an attempt that
    // ended (its bound passed) owns nothing any more.
    if (!s_.adBeingDisplayed || !view || !attemptHolds(view.get())) return;
    s_.attempt->release(view.get());
    if (!loaded) {
        setAdBeingDisplayed(false);
        return notifyDelegateOfGetAdSucccess(false);
    }
    if (!s_.fetchingInterstitial) return animateViewChange(view);
    s_.activeInterstitialObject = view;
    s_.interstitialReady = true;
    handleAdViewChanged();
}

bool AdBrokerViewPrivate::movieViewDidStartPlaying() {
    // Playing: its start bound is over, and it is no longer its attempt's to take down.
    if (auto timer = std::exchange(s_.movieStartTimer, nullptr)) timer->invalidate();
    if (s_.attempt && s_.adBrokerMovieView) s_.attempt->release(s_.adBrokerMovieView.get());
    if (auto ad = std::exchange(s_.videoInterstitialToCount, nullptr)) firePixelsOf(*ad);
    if (!s_.videoBannerAttemptOpen) return true;
    s_.videoBannerAttemptOpen = false;
    handleAdViewChanged();
    return true;
}

void AdBrokerViewPrivate::takeVideoHold(const std::shared_ptr<AdBrokerMovieView>& movie) {
    s_.videoHold = AdBrokerHold([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        self->s_.viewingVideo = false;
        if (auto timer = std::exchange(self->s_.movieStartTimer, nullptr)) timer->invalidate();
    });
    s_.viewingVideo = true;
    if (!movie) return;
    s_.movieStartTimer = platform::Timer::scheduled(
        kDisplayTimeout, false, [weak = weakSelf(), movie = std::weak_ptr<AdBrokerMovieView>(movie)](platform::Timer&) {
            auto self = weak.lock();
            auto shown = movie.lock();
            if (!self || !shown) return;
            self->s_.movieStartTimer.reset();
            self->movieNeverPlayed(shown.get());
        });
}

void AdBrokerViewPrivate::movieNeverPlayed(const AdBrokerMovieView* movie) {
    const auto shown = s_.adBrokerMovieView;
    if (!movie || shown.get() != movie || shown->isPlaying() || !s_.viewingVideo) return;
    platform::Log("AdBroker: the movie did not start playing in time");
    // Its screen goes (told to no one), then the close every video owes.
    shown->cancel();
    closeFullScreenVideo();
}

void AdBrokerViewPrivate::endVideoBannerAttemptAsFailure() {
    if (!s_.videoBannerAttemptOpen) return;
    s_.videoBannerAttemptOpen = false;
    setAdBeingDisplayed(false);
    notifyDelegateOfGetAdSucccess(false);
}

void AdBrokerViewPrivate::releaseCustomAdView() {
    if (auto view = std::exchange(s_.adBrokerCustomAdView, nullptr)) {
        // Its screen goes with it: nothing else could take it down.
        if (view->isDisplayingInterstitial()) view->closeInterstitial();
        view->cleanupViewBeforeRelease();
        if (s_.activeInterstitialObject == view) s_.activeInterstitialObject.reset();
    }
}

void AdBrokerViewPrivate::releaseMovieView() {
    s_.videoInterstitialToCount.reset();
    if (auto movie = std::exchange(s_.adBrokerMovieView, nullptr)) {
        if (s_.activeInterstitialObject == movie) s_.activeInterstitialObject.reset();
        movie->cancel();
    }
}

// --- the custom-ad view's hooks ---

void AdBrokerViewPrivate::collapseCustomAdView() {
    if (const auto& view = s_.adBrokerCustomAdView; view && view->isExpandableAd()) view->collapseAd();
}

void AdBrokerViewPrivate::customAdViewNoLongerViewable() {
    if (s_.adBrokerCustomAdView) s_.adBrokerCustomAdView->noLongerViewable();
}

void AdBrokerViewPrivate::setCustomAdViewHidden(bool hidden) {
    // An expanded custom ad lifted out of the slot hides with it.
    if (const auto& view = s_.adBrokerCustomAdView; view && view->superviewPointer() != this) view->setHidden(hidden);
}

void AdBrokerViewPrivate::performCustomAdInitialAction() {
    const auto& view = s_.adBrokerCustomAdView;
    if (view && s_.activeMinimizedView == view) {
        view->performInitialAction();
        view->setUserInteractionEnabled(true);
    }
}

// --- showing the prepared interstitial ---

bool AdBrokerViewPrivate::displayInterstitial() {
    try {
        if (!isInterstitialReady()) return false;
        const auto screen = platform::ui::Screen::mainScreen().bounds().size;
        setFrame({0, 0, screen.width, screen.height});
        const auto& browser = s_.adbrokerFullScreenViewController;
        browser->setDisableRotation(false);
        const std::shared_ptr<void> active = s_.activeInterstitialObject;
        auto d = delegate();

        // The ad counts (its pixels) once its screen has appeared: not for
        // one closed before it came up.
        auto countOnScreen = [weak = weakSelf(), ad = s_.currentAd] {
            return [weak, ad] {
                if (auto self = weak.lock(); self && ad) self->firePixelsOf(*ad);
            };
        };
        auto notShown = [this] {
            s_.interstitialReady = false;
            return false;
        };

        if (!active) {
            if (!s_.adNetworkConfigData) return false;
            const auto& config = *s_.adNetworkConfigData;
            const auto network = Lookup(config, "network");
            if (!network) return false;
            if (*network == "meridianinterstitial") {
                const auto& meridian = AdNetworkRegistry::current().meridian;
                if (!meridian) return notShown();
                if (auto old = std::exchange(s_.meridianInterstitialAdView, nullptr)) old->setDelegate({});
                auto view = meridian->interstitialWithType(MeridianInterstitialType(Lookup(config, "adtype")),
                                                           Lookup(config, "apid").value_or(""),
                                                           std::static_pointer_cast<MeridianAdDelegate>(self()), true);
                if (!view) {
                    // A banner type names no full-screen ad: nothing would come up.
                    platform::Log("AdBroker: the Meridian interstitial's type is no full-screen type");
                    return notShown();
                }
                view->disableAdRefresh();
                view->setFrame(platform::ui::Screen::mainScreen().bounds());
                s_.meridianInterstitialAdView = view;
                s_.interstitialReady = false;
                s_.inFullScreenMode.take(FullScreenHolds::interstitial());
                handleInterstitialActivatedNotification();
                // The application waits for the interstitial to close: a load
                // that never reports must not hold it for ever.
                if (auto timer = std::exchange(s_.meridianInterstitialLoadTimer, nullptr)) timer->invalidate();
                s_.meridianInterstitialLoadTimer = platform::Timer::scheduled(
                    kMeridianInterstitialLoadTimeout, false, [weak = weakSelf()](platform::Timer&) {
                        auto self = weak.lock();
                        if (!self) return;
                        self->s_.meridianInterstitialLoadTimer.reset();
                        if (self->s_.meridianInterstitialController) return;
                        platform::Log("AdBroker: the Meridian interstitial did not load in time");
                        self->endMeridianInterstitial();
                    });
                // Shown, and its pixels fired, when its request succeeds.
                return false;
            }
            if (*network == "ivireointerstitial" && s_.dIdidedAds) {
                // Vireo says "no ad" during the call when the platform refused
                // its screen: then nothing is activated and the application
                // goes on at once. Later, its outcome ends what was activated.
                const auto ads = s_.dIdidedAds;  // a notice during the call may replace the slot's
                s_.vireoPlayCallUnderWay = true;
                s_.vireoOutcomeDuringPlayCall.reset();
                try {
                    if (Lookup(config, "inttype") == "preapp") ads->playPreApp();
                    else ads->playInApp();
                } catch (...) {
                    s_.vireoPlayCallUnderWay = false;
                    throw;
                }
                s_.vireoPlayCallUnderWay = false;
                const auto outcome = std::exchange(s_.vireoOutcomeDuringPlayCall, std::nullopt);
                if (outcome == false) {
                    platform::Log("AdBroker: the Vireo interstitial could not be presented");
                    return notShown();
                }
                s_.interstitialReady = false;
                s_.inFullScreenMode.take(FullScreenHolds::interstitial());
                handleInterstitialActivatedNotification();
                s_.vireoInterstitialUp = true;
                s_.vireoInterstitialToCount = s_.currentAd;  // counted once it played
                if (outcome == true) vireoInterstitialEnded(true);
                return true;
            }
            return notShown();
        }

        if (s_.adBrokerMovieView && active == s_.adBrokerMovieView) {
            takeVideoHold(s_.adBrokerMovieView);
            handleInterstitialActivatedNotification();
            // Counted once it plays (movieViewDidStartPlaying), not for one that fails first.
            s_.videoInterstitialToCount = s_.currentAd;
            s_.adBrokerMovieView->loadAndPlayMovie(std::nullopt);
            s_.interstitialReady = false;
            return true;
        }
        if (s_.kestrelInterstitial && active == s_.kestrelInterstitial) {
            if (!s_.kestrelInterstitial->isReady()) return notShown();
            // The client tries the platform's presentation first and
            // announces itself (interstitialWillPresentScreen) only once it
            // was taken: without the announcement it was refused (a
            // presenter that already shows a screen), nothing is activated
            // and the application goes on at once.
            const auto root = d ? d->applicationUIViewController() : nullptr;
            const bool wasDisplaying = s_.displayingInterstitial;
            const auto before = TopMostController(root);
            // Its screen may be told up during the call.
            const bool toldUp = s_.kestrelInterstitial->reportsScreenAppearance();
            s_.kestrelInterstitialToCount = toldUp ? s_.currentAd : nullptr;
            s_.kestrelInterstitial->presentFromRootViewController(root);
            if (wasDisplaying || !s_.displayingInterstitial) {
                s_.kestrelInterstitialToCount.reset();
                platform::Log("AdBroker: the Kestrel interstitial could not be presented");
                return notShown();
            }
            s_.interstitialReady = false;
            // Counted (its pixels) once its screen has appeared, not for one
            // closed before it came up: told by the interstitial when it
            // can tell (so that one closed at once still counts as Kestrel
            // counts it), else watched for.
            if (auto timer = std::exchange(s_.networkScreenWatch, nullptr)) timer->invalidate();
            if (toldUp) return true;
            const auto screen = TopMostController(root);
            if (!screen || screen == before) return true;  // already gone again
            s_.networkScreenWatch = WatchAppearance(screen, kNetworkHandOffTimeout, [weak = weakSelf(),
                                                                                      ad = s_.currentAd](bool up) {
                auto self = weak.lock();
                if (!self) return;
                self->s_.networkScreenWatch.reset();
                if (up && ad) self->firePixelsOf(*ad);
            });
            return true;
        }
        if (s_.mmAdView && active == s_.mmAdView) {
            const auto lumina = s_.mmAdView;  // a notice during the call may replace the slot's
            lumina->setDelegate(std::static_pointer_cast<LuminaViewDelegate>(self()));
            s_.luminaInterstitialUp = nullptr;
            s_.luminaAnnouncedDuringCall = false;
            s_.luminaDisplayCallUnderWay = true;
            try {
                lumina->displayInterstitial();
            } catch (...) {
                s_.luminaDisplayCallUnderWay = false;
                throw;
            }
            s_.luminaDisplayCallUnderWay = false;
            // Taken only if it announced itself during the call (activated,
            // and closed once if it ended already): otherwise the
            // application goes on at once.
            if (!std::exchange(s_.luminaAnnouncedDuringCall, false)) {
                platform::Log("AdBroker: the Lumina interstitial could not be presented");
                return notShown();
            }
            return true;
        }
        if (s_.adBrokerCustomAdView && active == s_.adBrokerCustomAdView) {
            if (!s_.adBrokerCustomAdView->displayAsInterstitial(countOnScreen())) {
                platform::Log("AdBroker: the custom interstitial could not be presented");
                return notShown();
            }
            // Up, it holds every ask back as any interstitial does; its
            // close (handleInterstitialClosedNotification) gives it back.
            s_.inFullScreenMode.take(FullScreenHolds::interstitial());
            s_.interstitialReady = false;
            return true;
        }
        if (s_.adBrokerMinimizedWebView && active == s_.adBrokerMinimizedWebView) {
            const auto& ad = s_.currentAd;
            if (ad && ad->isJavascriptAd()) {
                browser->setDisableRotation(s_.adDisabledRotations);
                browser->setLockedOrientatin(s_.lockedOrientation);
            } else {
                browser->setDisableRotation(true);
            }
            s_.adBrokerMinimizedWebView->maximize();
            browser->setFullScreenView(s_.adBrokerMinimizedWebView);
            if (ad && ad->getAdHTML().value_or("").find("adbrokerjavascript:minimize") != std::string::npos)
                s_.toolBarStatus = 1;
            browser->setToolbarStatus(s_.toolBarStatus);
            // Announced and counted as full screen only once presented: an
            // interstitial that cannot come up fails, and the application
            // goes on at once instead of waiting for its close.
            if (!browser->maximize(countOnScreen())) {
                platform::Log("AdBroker: the interstitial could not be presented");
                s_.adBrokerMinimizedWebView->minimize();
                return notShown();
            }
            s_.inFullScreenMode.take(FullScreenHolds::browser());
            handleInterstitialActivatedNotification();
            s_.interstitialReady = false;
            return true;
        }
        return notShown();
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the interstitial could not be shown: ") + e.what());
        return false;
    }
}

}  // namespace broker
