// What the engine does with the ad networks' notices: a success puts the
// network's view into the slot, a failure retries the mediation server with
// the failed banner excluded or ends the attempt, and the full-screen,
// expansion and click notices toggle the engine's state and go on to the
// application through the notice relay. Also the retry rule and the release
// of every network object.

#include <exception>
#include <utility>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerPresentation.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace broker {

namespace {

constexpr unsigned kFlexibleWidthAndHeight =
    platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleHeight;

bool IsInterstitial(KestrelAd& sender) { return dynamic_cast<KestrelInterstitial*>(&sender) != nullptr; }
bool IsBanner(KestrelAd& sender) { return dynamic_cast<KestrelBannerView*>(&sender) != nullptr; }

// One object seen through any of its interfaces is one identity.
template <typename T>
const void* Identity(const T* object) {
    return object ? dynamic_cast<const void*>(object) : nullptr;
}
template <typename T>
const void* Identity(const std::shared_ptr<T>& object) {
    return Identity(object.get());
}

// The owner of the page of the one network whose notices name no sender
// (the slot's Vireo facade; one such page at a time).
const char kVireoPage = 'v';

}  // namespace

// --- retry ---

bool AdBrokerViewPrivate::retryFailedAdNetworkCall() {
    try {
        const auto& config = s_.adNetworkConfigData;
        if (Lookup(config, "retry") != "YES") return false;
        const auto maxRetries = Lookup(config, "maxretries");
        const int max = maxRetries ? platform::ParseLeadingIntValue(*maxRetries) : 1;
        const auto retryNumber = Lookup(config, "retrynum");
        const int next = retryNumber && !retryNumber->empty() ? platform::ParseLeadingIntValue(*retryNumber) + 1 : 1;
        if (next > max) return false;
        std::optional<std::string> excluded = Lookup(config, "bannerid");
        if (const auto more = Lookup(config, "excluded"); more && !more->empty())
            excluded = excluded ? *excluded + "," + *more : *more;
        fetchAdWithRetryNumber(next, std::move(excluded));
        return true;
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the retry failed: ") + e.what());
        return false;
    }
}

void AdBrokerViewPrivate::retryOrFail() {
    endHandOff();  // the retry's answer is a new hand-off, or none
    if (!retryFailedAdNetworkCall()) failNetworkAttempt();
}

void AdBrokerViewPrivate::failNetworkAttempt() {
    setAdBeingDisplayed(false);
    notifyDelegateOfGetAdSucccess(false);
}

void AdBrokerViewPrivate::networkInterstitialClosed(const void* page) {
    // One close per activated interstitial, however many ways its end is told.
    if (!s_.displayingInterstitial) return;
    s_.inFullScreenMode.release(FullScreenHolds::interstitial());
    // The interstitial's own full screen (Lumina tells both, its full
    // screen's end after the interstitial's) is over with it, so its later
    // end tells nothing more. Another object's page still up keeps its hold.
    if (page) s_.inFullScreenMode.release(page);
    handleInterstitialClosedNotification();
    handleFullScreenWebViewClosedNotification();
    finishParkedAnswerLater();
}

// --- the hand-off's one end ---

void AdBrokerViewPrivate::awaitNetworkObject(const void* object) {
    s_.awaitedNetworkObject = object;
    if (auto timer = std::exchange(s_.handOffTimer, nullptr)) timer->invalidate();
    s_.handOffTimer =
        currentAttempt().bound(kNetworkHandOffTimeout, [weak = weakSelf(), object] {
            auto self = weak.lock();
            if (!self || !self->isAwaited(object)) return;
            self->s_.handOffTimer.reset();
            platform::Log("AdBroker: the ad network did not report on its hand-off in time");
            ++self->s_.availabilityQuestion;  // a Vireo answer still on its way is too late
            self->failNetworkAttempt();
        });
}

void AdBrokerViewPrivate::endHandOff() {
    s_.awaitedNetworkObject = nullptr;
    if (auto timer = std::exchange(s_.handOffTimer, nullptr)) timer->invalidate();
}

// What the slot shows: its banner, or the Lumina interstitial up. Vireo's
// page is told by the slot's one facade, whose notices name no sender: it
// is on show while the facade's banner is, or its interstitial is up.
bool AdBrokerViewPrivate::isOnShow(const void* owner) const {
    if (owner == &kVireoPage) {
        const auto& ads = s_.dIdidedAds;
        return ads && (s_.vireoInterstitialUp || (s_.activeMinimizedView && s_.activeMinimizedView == ads->adObject()));
    }
    if (owner && owner == Identity(s_.activeMinimizedView)) return true;
    return s_.displayingInterstitial && s_.mmAdView && s_.luminaInterstitialUp == s_.mmAdView.get() &&
           owner == Identity(s_.mmAdView);
}

// Only what the slot shows, or the object its hand-off waits for, may take
// the full screen: an object whose attempt ended without showing it (given
// up at its bound, or an interstitial made ready but never shown) is kept
// until the next hand-off replaces it, and its own timers may still open a
// page or a sound. A hold taken in its name would have no end the slot
// hears, and every later ask would be refused.
bool AdBrokerViewPrivate::mayHoldFullScreen(const void* owner) const {
    if (owner == &kVireoPage && s_.dIdidedAds && isAwaited(Identity(s_.dIdidedAds))) return true;
    return isAwaited(owner) || isOnShow(owner);
}

// A page the awaited object opened before its report ends with the
// attempt: once the hand-off is over that object is not on show, and its
// own close would no longer be heard.
void AdBrokerViewPrivate::endAwaitedObjectsPage() {
    const void* awaited = s_.awaitedNetworkObject;
    if (!awaited) return;
    const void* page = s_.dIdidedAds && awaited == Identity(s_.dIdidedAds) ? &kVireoPage : awaited;
    if (s_.inFullScreenMode.holds(page) && !isOnShow(page)) networkFullScreenEnded(page, false);
}

void AdBrokerViewPrivate::networkFullScreenBegan(const void* owner) {
    if (!mayHoldFullScreen(owner)) {
        platform::Log("AdBroker: a full screen from an ad not on show was ignored");
        return;
    }
    if (!s_.inFullScreenMode.take(owner)) return;  // told once
    handleFullScreenWebViewActivatedNotification();
}

void AdBrokerViewPrivate::networkFullScreenEnded(const void* owner, bool endsInterstitial) {
    // Only a network's own interstitial ends with a network's page: the
    // slot's browser (its page or its own interstitial) closes by itself.
    const bool interstitial = endsInterstitial && s_.displayingInterstitial &&
                              s_.inFullScreenMode.release(FullScreenHolds::interstitial());
    const bool page = s_.inFullScreenMode.release(owner);
    if (interstitial) {
        handleInterstitialClosedNotification();
        handleFullScreenWebViewClosedNotification();
    } else if (page && !s_.displayingInterstitial) {
        // A page that closes under an interstitial tells nothing (its open
        // told nothing either): the interstitial's own close tells.
        handleFullScreenWebViewClosedNotification();
    }
    finishParkedAnswerLater();
}

// --- release ---

void AdBrokerViewPrivate::deallocAdNetworkSDKs() {
    ++s_.availabilityQuestion;  // an answer still on its way goes nowhere
    endHandOff();
    // Each object: detach, shut down, let go (the order AdNetworkAdapter.h promises).
    auto guarded = [](const char* what, auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            platform::Log(std::string("AdBroker: releasing the ") + what + " failed: " + e.what());
        } catch (...) {
            platform::Log(std::string("AdBroker: releasing the ") + what + " failed");
        }
    };
    if (auto banner = std::exchange(s_.kestrelAdView, nullptr))
        guarded("Kestrel banner", [&] { banner->setDelegate({}); });
    if (auto interstitial = std::exchange(s_.kestrelInterstitial, nullptr))
        guarded("Kestrel interstitial", [&] { interstitial->setDelegate({}); });
    if (auto ads = std::exchange(s_.dIdidedAds, nullptr))
        guarded("Vireo ads", [&] {
            ads->setDelegate({});
            ads->close();
        });
    if (auto view = std::exchange(s_.meridianAdView, nullptr))
        guarded("Meridian banner", [&] { view->setDelegate({}); });
    if (auto timer = std::exchange(s_.meridianInterstitialLoadTimer, nullptr)) timer->invalidate();
    if (auto controller = std::exchange(s_.meridianInterstitialController, nullptr))
        guarded("Meridian interstitial's screen", [&] {
            if (auto* presenter = controller->presentingViewController())
                presenter->dismissModalViewControllerAnimated(false);
        });
    if (auto view = std::exchange(s_.meridianInterstitialAdView, nullptr))
        guarded("Meridian interstitial", [&] { view->setDelegate({}); });
    if (auto view = std::exchange(s_.mmAdView, nullptr))
        guarded("Lumina view", [&] {
            view->setDelegate({});
            view->setAdVC(nullptr);
        });
    s_.adNetworkConfigData.reset();
}

// --- Kestrel banner ---

bool AdBrokerViewPrivate::adViewDidReceiveAd(KestrelAd& sender) {
    if (IsInterstitial(sender)) return true;
    // Only the slot's own banner: one the slot has let go of says nothing here.
    auto* banner = dynamic_cast<KestrelBannerView*>(&sender);
    if (!banner || banner != s_.kestrelAdView.get()) return true;
    // A Kestrel banner refreshes itself on its ad page's timer. Only the
    // report of the hand-off now waiting for it puts it in the slot; any other
    // is its own refresh (while shown, or while another attempt is under
    // way): the slot's records, the attempt and the pixels stay as they are.
    if (!isAwaited(Identity(banner))) return true;
    endHandOff();
    try {
        animateViewChange(banner->shared_from_this());
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the Kestrel banner could not be shown: ") + e.what());
        failNetworkAttempt();
    }
    return true;
}

bool AdBrokerViewPrivate::adViewDidFailToReceiveAd(KestrelAd& sender) {
    // A failed refresh of a banner already shown (or let go) is not the
    // attempt's answer: it must not retry or end another network's hand-off.
    if (IsBanner(sender) && isAwaited(Identity(&sender))) retryOrFail();
    return true;
}

bool AdBrokerViewPrivate::adViewWillPresentScreen(KestrelAd& sender) {
    if (!IsInterstitial(sender)) networkFullScreenBegan(Identity(&sender));
    return true;
}

bool AdBrokerViewPrivate::adViewWillDismissScreen(KestrelAd&) { return true; }

bool AdBrokerViewPrivate::adViewDidDismissScreen(KestrelAd& sender) {
    if (!IsInterstitial(sender)) networkFullScreenEnded(Identity(&sender), false);
    return true;
}

bool AdBrokerViewPrivate::adViewWillLeaveApplication(KestrelAd& sender) {
    if (IsInterstitial(sender) || s_.inFullScreenMode) return true;
    if (auto d = delegate()) d->adBrokerViewWasClicked();
    return true;
}

// --- Kestrel interstitial ---

bool AdBrokerViewPrivate::interstitialDidReceiveAd(KestrelAd& sender) {
    if (IsBanner(sender) || !isAwaited(Identity(&sender))) return true;
    endHandOff();
    try {
        s_.interstitialReady = true;
        s_.activeInterstitialObject = s_.kestrelInterstitial;
        handleAdViewChanged();
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the Kestrel interstitial could not be taken: ") + e.what());
        failNetworkAttempt();
    }
    return true;
}

bool AdBrokerViewPrivate::interstitialDidFailToReceiveAd(KestrelAd& sender) {
    if (IsBanner(sender) || !isAwaited(Identity(&sender))) return true;
    if (auto interstitial = std::exchange(s_.kestrelInterstitial, nullptr)) interstitial->setDelegate({});
    failNetworkAttempt();
    return true;
}

bool AdBrokerViewPrivate::interstitialWillPresentScreen(KestrelAd& sender) {
    // Said again (before and after its screen came up), it is still one
    // interstitial: the player hears of it once.
    if (IsBanner(sender) || s_.displayingInterstitial) return true;
    s_.inFullScreenMode.take(FullScreenHolds::interstitial());
    handleInterstitialActivatedNotification();
    return true;
}

bool AdBrokerViewPrivate::interstitialWillDismissScreen(KestrelAd&) { return true; }

bool AdBrokerViewPrivate::interstitialDidDismissScreen(KestrelAd& sender) {
    if (IsBanner(sender)) return true;
    // Gone: a screen-up told after this is no screen of this presentation.
    if (s_.kestrelInterstitial && &sender == s_.kestrelInterstitial.get()) s_.kestrelInterstitialToCount.reset();
    networkInterstitialClosed();
    return true;
}

bool AdBrokerViewPrivate::interstitialDidPresentScreen(KestrelAd& sender) {
    // Counted once, for the slot's interstitial presented by displayInterstitial.
    if (IsBanner(sender) || !s_.kestrelInterstitial || &sender != s_.kestrelInterstitial.get()) return true;
    if (auto ad = std::exchange(s_.kestrelInterstitialToCount, nullptr)) firePixelsOf(*ad);
    return true;
}

bool AdBrokerViewPrivate::interstitialWillLeaveApplication(KestrelAd&) { return true; }

// --- Meridian ---

std::optional<bool> AdBrokerViewPrivate::accelerometerEnabled() {
    return Lookup(s_.adNetworkConfigData, "accelerometer") == "YES";
}

bool AdBrokerViewPrivate::adRequestSucceeded(MeridianAdView& sender) {
    try {
        if (&sender == s_.meridianInterstitialAdView.get()) {
            // The interstitial loaded off screen: it comes up now (once).
            if (s_.displayingInterstitial && !s_.meridianInterstitialController) presentMeridianInterstitial();
        } else if (isAwaited(Identity(&sender))) {
            endHandOff();
            animateViewChange(sender.shared_from_this());
        }
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the Meridian ad could not be shown: ") + e.what());
        failNetworkAttempt();
    }
    return true;
}

bool AdBrokerViewPrivate::adRequestFailed(MeridianAdView& sender) {
    if (&sender == s_.meridianInterstitialAdView.get()) endMeridianInterstitial();
    else if (isAwaited(Identity(&sender))) retryOrFail();
    return true;
}

void AdBrokerViewPrivate::presentMeridianInterstitial() {
    if (auto timer = std::exchange(s_.meridianInterstitialLoadTimer, nullptr)) timer->invalidate();
    const auto view = s_.meridianInterstitialAdView;
    if (!view) return;
    // From the top of what the application shows, so that the ad covers it.
    auto d = delegate();
    std::shared_ptr<platform::ui::ViewController> presenter = d ? d->applicationUIViewController() : nullptr;
    while (presenter && presenter->modalViewController()) presenter = presenter->modalViewController();
    if (!presenter || !presenter->isViewLoaded() || !presenter->view()->window()) {
        platform::Log("AdBroker: the Meridian interstitial has no screen to come up on");
        endMeridianInterstitial();
        return;
    }
    auto root = std::make_shared<platform::ui::View>(platform::ui::Screen::mainScreen().bounds());
    root->setBackgroundColor(platform::ui::Color::blackColor());
    root->setAutoresizingMask(kFlexibleWidthAndHeight);
    view->setFrame(root->bounds());
    view->setAutoresizingMask(kFlexibleWidthAndHeight);
    root->addSubview(view);
    auto close = platform::ui::Button::buttonWithType(platform::ui::ButtonType::Custom);
    close->setTitle(std::string("\u2715"), 0);
    close->setTitleColor(platform::ui::Color::colorWithWhite(1), 0);
    close->setBackgroundColor(platform::ui::Color::colorWithWhite(0, 0.6));
    // In the top right corner: an ad's title starts at the top left.
    close->setFrame({root->bounds().size.width - 29.0, 4.0, 25.0, 25.0});
    close->setAutoresizingMask(platform::ui::kAutoresizingFlexibleLeftMargin);
    close->addTarget(this, platform::ui::kControlEventTouchUpInside, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->endMeridianInterstitial();
    });
    root->addSubview(close);
    auto controller = std::make_shared<platform::ui::ViewController>();
    controller->setWantsFullScreenLayout(true);
    controller->setView(root);
    // It counts (its pixels, the application's notice) once its screen is
    // up; refused, or lost before it came up, it ends as closed.
    const auto result = presenter->presentModalViewController(
        controller, false, [weak = weakSelf(), shown = std::weak_ptr<platform::ui::ViewController>(controller)](bool up) {
            auto self = weak.lock();
            const auto controller = shown.lock();
            if (!self || !controller || controller != self->s_.meridianInterstitialController) return;
            if (!up) return self->endMeridianInterstitial();
            if (self->s_.currentAd) self->firePixelsOf(*self->s_.currentAd);
            if (auto d = self->delegate()) d->interstitialPresented();
        },
        // However its screen went (✕, or taken down with a screen under it),
        // the interstitial ends with it.
        [weak = weakSelf(), shown = std::weak_ptr<platform::ui::ViewController>(controller)] {
            auto self = weak.lock();
            const auto controller = shown.lock();
            if (self && controller && controller == self->s_.meridianInterstitialController)
                self->endMeridianInterstitial();
        });
    if (!result) {
        platform::Log("AdBroker: the Meridian interstitial could not be presented: " + std::string(result.description()));
        endMeridianInterstitial();
        return;
    }
    s_.meridianInterstitialController = controller;
    s_.meridianInterstitialStatusBar = HideStatusBar();
}

void AdBrokerViewPrivate::endMeridianInterstitial() {
    if (auto timer = std::exchange(s_.meridianInterstitialLoadTimer, nullptr)) timer->invalidate();
    auto controller = std::exchange(s_.meridianInterstitialController, nullptr);
    s_.meridianInterstitialStatusBar.reset();  // back as it was once no full screen is up
    if (controller) {
        if (auto* presenter = controller->presentingViewController()) presenter->dismissModalViewControllerAnimated(false);
    }
    auto view = std::exchange(s_.meridianInterstitialAdView, nullptr);
    const void* page = Identity(view);
    if (view) {
        view->setDelegate({});
        view->disableAdRefresh();
    }
    // Let go on the next turn: the view (its failure) or the close button
    // may be the caller.
    if (controller || view)
        platform::RunLoop::main().post([controller = std::move(controller), view = std::move(view)]() mutable {
            if (view) view->removeFromSuperview();
            view.reset();
            controller.reset();
        });
    if (s_.displayingInterstitial) networkInterstitialClosed(page);
}

// Each Meridian view's page is held under that view: one view's page
// closing never ends another's, nor any interstitial (the slot's Meridian
// interstitial closes by its own button, another network's by its own end).
bool AdBrokerViewPrivate::adModalWillAppear(MeridianAdView& sender) {
    // The interstitial's own page opens over the slot's full screen already up.
    if (&sender == s_.meridianInterstitialAdView.get()) return true;
    networkFullScreenBegan(Identity(&sender));
    return true;
}

bool AdBrokerViewPrivate::adModalWasDismissed(MeridianAdView& sender) {
    if (&sender == s_.meridianInterstitialAdView.get()) return true;
    networkFullScreenEnded(Identity(&sender), false);
    return true;
}

bool AdBrokerViewPrivate::adDidFinishPlaying(MeridianAdView& sender) {
    // The interstitial's video is over and nothing of it is left: its screen
    // would only be black behind the close button, so it ends and the
    // station follows.
    if (&sender == s_.meridianInterstitialAdView.get()) endMeridianInterstitial();
    return true;
}

bool AdBrokerViewPrivate::applicationWillTerminateFromAd() {
    if (s_.inFullScreenMode) return true;
    if (auto d = delegate()) d->adBrokerViewWasClicked();
    return true;
}

// --- Vireo ---

// Vireo's notices name no sender: they come from the slot's facade (every
// other one is detached), and count only while its hand-off waits for them.
bool AdBrokerViewPrivate::displayedBanner() {
    if (s_.fetchingInterstitial || !s_.dIdidedAds || !isAwaited(Identity(s_.dIdidedAds))) return true;
    endHandOff();
    try {
        animateViewChange(s_.dIdidedAds->adObject());
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the Vireo banner could not be shown: ") + e.what());
        failNetworkAttempt();
    }
    return true;
}

bool AdBrokerViewPrivate::noBanner() {
    if (!s_.fetchingInterstitial && s_.dIdidedAds && isAwaited(Identity(s_.dIdidedAds))) retryOrFail();
    return true;
}

bool AdBrokerViewPrivate::bannerTapStarted() {
    networkFullScreenBegan(&kVireoPage);
    return true;
}

bool AdBrokerViewPrivate::bannerTapEnded() {
    // A banner's page: it ends that page only, never an interstitial up in
    // the slot (Vireo's own ends by its outcome, another network's by its end).
    networkFullScreenEnded(&kVireoPage, false);
    return true;
}

// Vireo's interstitial outcomes: "no ad" (refused, or lost before it came
// up) and "played" (it finished). Each ends the Vireo interstitial once; only
// one that played counts.
bool AdBrokerViewPrivate::noPreApp() { return noVIRAd(); }
bool AdBrokerViewPrivate::playedPreApp() { return playedVIRAd(); }
bool AdBrokerViewPrivate::noInApp() { return noVIRAd(); }
bool AdBrokerViewPrivate::playedInApp() { return playedVIRAd(); }

bool AdBrokerViewPrivate::noVIRAd() {
    vireoInterstitialEnded(false);
    return true;
}

bool AdBrokerViewPrivate::playedVIRAd() {
    vireoInterstitialEnded(true);
    return true;
}

void AdBrokerViewPrivate::vireoInterstitialEnded(bool played) {
    if (s_.vireoPlayCallUnderWay) {
        // Told during the play call: displayInterstitial decides (the first word counts).
        if (!s_.vireoOutcomeDuringPlayCall) s_.vireoOutcomeDuringPlayCall = played;
        return;
    }
    // A late or repeated notice, or one with no Vireo interstitial up, ends nothing.
    if (!s_.vireoInterstitialUp) return;
    auto ad = std::exchange(s_.vireoInterstitialToCount, nullptr);
    s_.vireoInterstitialUp = false;
    networkInterstitialClosed(&kVireoPage);
    if (played && ad) firePixelsOf(*ad);
}

// --- Lumina ---

bool AdBrokerViewPrivate::adViewDidFinishRendering(LuminaView& sender) {
    // A late render (after its hand-off ended, or of a view let go) takes nothing over.
    if (s_.interstitialReady || s_.displayingInterstitial || !isAwaited(Identity(&sender))) return true;
    endHandOff();
    if (s_.fetchingInterstitial) {
        // An interstitial whose ad was still looked for when it was
        // prepared: ready now, as one found at once is.
        s_.interstitialReady = true;
        s_.activeInterstitialObject = s_.mmAdView;
        handleAdViewChanged();
        return true;
    }
    try {
        animateViewChange(sender.shared_from_this());
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the Lumina ad could not be shown: ") + e.what());
        failNetworkAttempt();
    }
    return true;
}

std::optional<bool> AdBrokerViewPrivate::adViewDetectedGestureEvent(LuminaView&, int) {
    return Lookup(s_.adNetworkConfigData, "ignoregestures") == "YES";
}

bool AdBrokerViewPrivate::adViewDidExpand(LuminaView& sender) {
    // Only the view on show, or the interstitial up: one given up at its
    // bound is kept (until the next hand-off) and may expand by itself.
    if (!isOnShow(Identity(&sender))) return true;
    s_.adExpanded = true;
    if (auto d = delegate()) d->adDidExpand();
    return true;
}

bool AdBrokerViewPrivate::adViewDidCollapse(LuminaView& sender) {
    if (!isOnShow(Identity(&sender))) return true;
    s_.adExpanded = false;
    if (auto d = delegate()) d->adDidCollapse();
    return true;
}

bool AdBrokerViewPrivate::adViewWillStartFullScreen(LuminaView& sender) {
    networkFullScreenBegan(Identity(&sender));
    return true;
}

bool AdBrokerViewPrivate::adViewDidEndFullScreen(LuminaView& sender) {
    networkFullScreenEnded(Identity(&sender), false);
    return true;
}

bool AdBrokerViewPrivate::adViewNo3rdPartyAdForDisplay(LuminaView& sender) {
    // What it prepared cannot be shown (a picture that does not decode):
    // its hand-off ends as failed, or the slot would wait for a render that
    // never comes.
    if (isAwaited(Identity(&sender))) retryOrFail();
    // Its interstitial refused, or lost before its page came up: ended, uncounted.
    if (s_.luminaInterstitialUp == &sender && s_.luminaInterstitialToCount) luminaInterstitialEnded(sender);
    return true;
}

bool AdBrokerViewPrivate::adViewWillDisplayInterstitial(LuminaView& sender) {
    // Only the slot's interstitial, announced during the display call, is
    // taken: a late or repeated announcement activates nothing.
    if (!s_.luminaDisplayCallUnderWay || s_.luminaInterstitialUp || !s_.mmAdView || &sender != s_.mmAdView.get())
        return true;
    s_.interstitialReady = false;
    handleInterstitialActivatedNotification();
    s_.luminaInterstitialUp = &sender;
    s_.luminaAnnouncedDuringCall = true;
    s_.luminaInterstitialToCount = s_.currentAd;
    return true;
}

bool AdBrokerViewPrivate::adViewDidDisplayInterstitial(LuminaView& sender) {
    // Its page is up: counted, once.
    if (s_.luminaInterstitialUp != &sender) return true;
    if (auto ad = std::exchange(s_.luminaInterstitialToCount, nullptr)) firePixelsOf(*ad);
    return true;
}

bool AdBrokerViewPrivate::adViewDidDismissInterstitial(LuminaView& sender) {
    if (s_.luminaInterstitialUp == &sender) luminaInterstitialEnded(sender);
    return true;
}

void AdBrokerViewPrivate::luminaInterstitialEnded(const LuminaView& sender) {
    s_.luminaInterstitialUp = nullptr;
    s_.luminaInterstitialToCount.reset();
    networkInterstitialClosed(Identity(&sender));
}

}  // namespace broker
