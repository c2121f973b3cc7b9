// Putting the pending ad on screen: the web and image-view ads, the flip
// from the old view to the new one, the move from pending to current with
// the tracking pixels, the visibility hooks and the notice relay.

#include <exception>
#include <utility>

#include "ads/broker/AdBrokerCustomAdView.h"
#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenWebViewController.h"
#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

namespace broker {

namespace {

constexpr const char* kPlainPageTemplate = "<html><head>%s</head><body><div align=\"center\">%s</div></body></html>";

// A script ad's first click anywhere asks the engine to open it full screen.
// The page tells whether it is the ad's first load (1) or its reload after
// full screen (0).
constexpr const char* kJavascriptPageTemplate =
    "<html onClick=\"void(0);\"><head><script language=\"Javascript\" type=\"text/javascript\">var "
    "adBrokerIsInitialLoad=%d;var adBrokerClickCount = 0;function adBrokerHandleClick(){ if(adBrokerClickCount == "
    "0){adBrokerClickCount+=1;document.location = \"adbrokerjavascript:maximize\";} } function "
    "adBrokerResetClickCount(){adBrokerClickCount=0;} document.addEventListener('click', adBrokerHandleClick, "
    "false);</script>%s</head><body><div align=\"center\">%s</div></body></html>";

std::string Fill(const char* pageTemplate, const std::string& css, const std::string& markup) {
    return platform::StringWithFormat(pageTemplate, css.c_str(), markup.c_str());
}

}  // namespace

std::string AdBrokerViewPrivate::javascriptAdPage(const AdBrokerAd& ad, bool initialLoad) {
    return platform::StringWithFormat(kJavascriptPageTemplate, initialLoad ? 1 : 0, ad.getAdCSS().value_or("").c_str(),
                                      ad.getAdHTML().value_or("").c_str());
}

// --- display ---

void AdBrokerViewPrivate::displayPendingAdBrokerAd() {
    auto fail = [this] {
        setAdBeingDisplayed(false);
        notifyDelegateOfGetAdSucccess(false);
    };
    try {
        setAdBeingDisplayed(true);
        const std::shared_ptr<AdBrokerAd> ad = s_.pendingAd;
        if (!ad) return fail();
        if (ad->isAdNetworkSDKCallAd()) {
            if (!callAdNetworkSDKWithConfig(ad->markup().get())) fail();
            return;
        }
        if (ad->isCustomAd()) {
            if (!displayPendingCustomAd()) fail();
            return;
        }
        if (ad->isImageViewAd()) return showImageViewAd(*ad);

        cleanupMinimizedWebView();
        s_.adBrokerMinimizedWebView = AdBrokerWebView::createAdBrokerWebViewWithDelegate(
            s_.adBrokerDelegate, false, std::static_pointer_cast<AdBrokerFullScreenDelegate>(self()));
        s_.adBrokerMinimizedWebView->setDelegate(std::static_pointer_cast<platform::web::WebViewDelegate>(self()));
        // The page is the attempt's until it has loaded: if the attempt ends
        // first, the page stops and is heard no more.
        currentAttempt().hold(s_.adBrokerMinimizedWebView.get(),
                              [page = std::weak_ptr<AdBrokerWebView>(s_.adBrokerMinimizedWebView)] {
                                  if (auto p = page.lock()) {
                                      p->setDelegate({});
                                      if (p->isLoading()) p->stopLoading();
                                  }
                              });
        if (s_.fetchingInterstitial) s_.adBrokerMinimizedWebView->setFrame(platform::ui::Screen::mainScreen().bounds());
        const std::string css = ad->getAdCSS().value_or("");
        const std::string markup = ad->getAdHTML().value_or("");
        std::string page;
        if (ad->isJavascriptAd()) page = s_.fetchingInterstitial ? markup : javascriptAdPage(*ad, true);
        else page = Fill(kPlainPageTemplate, css, markup);
        s_.adBrokerMinimizedWebView->loadHTMLString(page, std::nullopt);
        cleanupPreviousAdState();
        // The rest happens when the page has loaded.
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the ad could not be shown: ") + e.what());
    }
}

void AdBrokerViewPrivate::showImageViewAd(const AdBrokerAd& ad) {
    s_.imageViewAd.reset();
    // Fetched where it is shown, as the page of a web ad would be, without
    // the main loop waiting on it. An image that does not come, or does not
    // decode, is no ad: the attempt fails rather than showing an empty slot
    // as a success.
    const std::string address = ad.getImageURL().value_or("");
    auto& attempt = currentAttempt();
    s_.imageLoad = AdBrokerUtilities::loadImage(
        address, attempt.guard([weak = weakSelf(), number = ++s_.imageLoadNumber,
                                address](std::shared_ptr<platform::ui::Image> image) {
            auto self = weak.lock();
            if (!self || number != self->s_.imageLoadNumber) return;  // the slot moved past it
            if (self->s_.attempt) self->s_.attempt->release(self->s_.imageLoad.get());
            self->s_.imageLoad.reset();
            self->imageViewAdLoaded(address, std::move(image));
        }));
    // Stopped with its attempt (letting go of the handle stops the transfer).
    attempt.hold(s_.imageLoad.get(), [weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        ++self->s_.imageLoadNumber;
        self->s_.imageLoad.reset();
    });
}

void AdBrokerViewPrivate::imageViewAdLoaded(const std::string& address, std::shared_ptr<platform::ui::Image> image) {
    if (!s_.adBeingDisplayed) return;  // its display has ended (its bound passed)
    if (!image) {
        platform::Log("AdBroker: the image ad's picture could not be loaded: " + platform::ClipForLog(address));
        setAdBeingDisplayed(false);
        return notifyDelegateOfGetAdSucccess(false);
    }
    auto view = std::make_shared<platform::ui::ImageView>(image);
    view->setContentMode(platform::ui::ContentMode::Center);
    view->setBackgroundColor(platform::ui::Color::clearColor());
    view->setOpaque(false);
    view->setUserInteractionEnabled(false);
    view->setMultipleTouchEnabled(false);
    view->setClipsToBounds(true);
    view->setFrame(getMinimizedWebViewFrame());
    s_.imageViewAd = view;
    animateViewChange(view);
}

void AdBrokerViewPrivate::setAdBeingDisplayed(bool on) {
    // The display's bound: a page, a picture or a custom ad that never comes
    // must not hold the slot (every later getAd would wait behind it). While
    // a request runs (a network's retry) the request's own bound holds.
    if (auto timer = std::exchange(s_.displayTimer, nullptr)) timer->invalidate();
    if (!on) {
        if (s_.attempt) s_.attempt->release(&s_.displayHold);
        s_.displayHold.release();
        return;
    }
    auto& attempt = currentAttempt();
    s_.displayTimer = attempt.bound(kDisplayTimeout, [weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        self->s_.displayTimer.reset();
        if (!self->s_.adBeingDisplayed || self->s_.adRequestActive) return;
        platform::Log("AdBroker: the ad did not come on screen in time");
        ++self->s_.imageLoadNumber;
        self->s_.imageLoad.reset();
        if (const auto& custom = self->s_.adBrokerCustomAdView; custom && custom->isLoadingPictures())
            custom->cancelPictureLoads();
        self->setAdBeingDisplayed(false);
        self->notifyDelegateOfGetAdSucccess(false);
    });
    // While an ad comes on screen the slot takes no touches and asks
    // nothing: a hold of the attempt, given back once, by the display's end
    // or by whoever ends the attempt.
    s_.displayHold.release();
    setUserInteractionEnabled(false);
    if (s_.activeMinimizedView) s_.activeMinimizedView->setUserInteractionEnabled(false);
    s_.adBeingDisplayed = true;
    s_.displayHold = AdBrokerHold([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->s_.activeMinimizedView && self->s_.currentAd && !self->s_.currentAd->isStandardWebViewAd())
            self->s_.activeMinimizedView->setUserInteractionEnabled(true);
        self->setUserInteractionEnabled(true);
        self->s_.adBeingDisplayed = false;
    });
    attempt.hold(&s_.displayHold, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->setAdBeingDisplayed(false);
    });
}

// --- the page of a web ad ---

void AdBrokerViewPrivate::webViewDidFinishLoad(platform::web::WebView& webView) {
    if (&webView != s_.adBrokerMinimizedWebView.get()) return;
    // Only the page of the attempt under way can make it ready or put it on
    // screen: a page whose attempt ended (at its bound) is no one's.
    const bool attemptPage = attemptHolds(&webView);
    if (attemptPage) s_.attempt->release(&webView);
    try {
        const int orientation = [&] {
            auto d = delegate();
            auto controller = d ? d->applicationUIViewController() : nullptr;
            return static_cast<int>(controller ? controller->interfaceOrientation()
                                               : platform::ui::InterfaceOrientation::Portrait);
        }();
        if (attemptPage && s_.fetchingInterstitial) {
            s_.activeInterstitialObject = s_.adBrokerMinimizedWebView;
            s_.interstitialReady = true;
            handleAdViewChanged();
        } else if (attemptPage && s_.adBeingDisplayed) {
            auto webView = s_.adBrokerMinimizedWebView;
            animateViewChange(webView);
            webView->updateWebViewOrientation(orientation);
        } else if (s_.javascriptRefreshing) {
            s_.javascriptRefreshing = false;
            s_.adBrokerMinimizedWebView->setUserInteractionEnabled(true);
            s_.adBrokerMinimizedWebView->updateWebViewOrientation(orientation);
            handleFullScreenWebViewClosedNotification();
        }
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: after the ad page loaded: ") + e.what());
    }
}

void AdBrokerViewPrivate::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    if (&webView == s_.adBrokerFullScreenWebView.get()) {
        // An image-view ad's click address, loading off screen until its
        // redirect opens the browser, failed: the click leads nowhere.
        if (s_.adViewClicked && s_.imageViewAdClicked && !s_.inFullScreenMode) {
            platform::Log("AdBroker: the ad's click address failed: " +
                          platform::ClipForLog(error.localizedDescription()));
            abandonClick();
        }
        return;
    }
    if (&webView != s_.adBrokerMinimizedWebView.get()) return;
    if (attemptHolds(&webView)) {
        s_.attempt->release(&webView);
        platform::Log("AdBroker: the ad page failed: " + platform::ClipForLog(error.localizedDescription()));
        setAdBeingDisplayed(false);
        notifyDelegateOfGetAdSucccess(false);
        return;
    }
    if (error.domain == platform::web::kWebKitErrorDomain &&
        error.code == platform::web::kWebKitErrorPageScriptsTooBusy)
        shownPageUnloaded();
    if (s_.adViewClicked) abandonClick();
}

void AdBrokerViewPrivate::shownPageUnloaded() {
    // The page had loaded and its attempt was told; unloaded, it shows
    // nothing and never will again. That is no second outcome, but nothing
    // blank may stay counted as shown or ready.
    const auto& page = s_.adBrokerMinimizedWebView;
    platform::Log("AdBroker: the ad page was unloaded for using too much of the main thread");
    if (s_.activeInterstitialObject == page && s_.interstitialReady) {
        // A prepared interstitial is no longer there to present.
        s_.interstitialReady = false;
        s_.activeInterstitialObject.reset();
        return;
    }
    // A banner page leaves the slot empty until the next ad; one up full
    // screen (expanded, or an interstitial) stays until its close.
    if (s_.activeMinimizedView == page && !s_.inFullScreenMode && page->superview().get() == this) {
        page->removeFromSuperview();
        s_.activeMinimizedView.reset();
    }
}

// --- the view change ---

void AdBrokerViewPrivate::animateViewChange(const std::shared_ptr<platform::ui::View>& view) {
    if (!view) return;
    updateAdBrokerViewBackgroundColor();
    s_.touchSensorView->removeFromSuperview();
    if (s_.pendingAd && !s_.pendingAd->isJavascriptAd() && !s_.pendingAd->isStandardWebViewAd())
        cleanupPreviousAdState();
    auto d = delegate();
    const bool animate = d ? d->animationsEnabled().value_or(true) : true;

    const std::shared_ptr<platform::ui::View> outgoing = s_.activeMinimizedView;
    if (outgoing && s_.currentAd && s_.currentAd->isCustomAd()) collapseCustomAdView();
    // A page expanded over the application comes back into the slot before
    // it goes (whatever its ad), so that the application hears it collapse.
    if (outgoing) collapseWebViewAd(outgoing);
    const bool animated = animate && outgoing;
    if (animated) {
        View::beginAnimations("adBrokerViewChange");
        View::setAnimationDidStopHandler([weak = weakSelf()](const std::string&, bool, void*) {
            if (auto view = weak.lock()) view->viewChangeAnimationDidStop();
        });
        View::setAnimationDuration(kViewChangeAnimationDuration);
        View::setAnimationTransition(platform::ui::AnimationTransition::FlipFromRight, this, true);
        View::setAnimationCurve(platform::ui::AnimationCurve::EaseInOut);
    }
    if (outgoing) {
        // A Lumina view going off screen is shut down (detached first).
        if (auto lumina = std::dynamic_pointer_cast<LuminaView>(outgoing); lumina && outgoing != view) {
            lumina->setDelegate({});
            lumina->setAdVC(nullptr);
        }
        // So is a Kestrel banner: it refreshes itself on its own timer, and
        // would take the slot back from whatever replaced it.
        if (s_.kestrelAdView && outgoing.get() == static_cast<platform::ui::View*>(s_.kestrelAdView.get()) &&
            outgoing != view)
            std::exchange(s_.kestrelAdView, nullptr)->setDelegate({});
        // A custom ad replaced is let go as such (cleanupViewBeforeRelease):
        // collapsed is not enough, its timers would put it back over the
        // new ad or open its address with no touch.
        if (s_.adBrokerCustomAdView && outgoing == s_.adBrokerCustomAdView && outgoing != view) releaseCustomAdView();
        // So is the page another view (a picture, a network's, a custom ad)
        // replaces: its scripts still run, and a command they sent later
        // would bring it back, open the browser or lock the rotation for an
        // ad no longer on show.
        if (s_.adBrokerMinimizedWebView && outgoing == s_.adBrokerMinimizedWebView && outgoing != view)
            cleanupMinimizedWebView();
        s_.previouslyActiveMinimizedView = outgoing;
        outgoing->removeFromSuperview();
    }
    addSubview(view);
    s_.activeMinimizedView = view;
    AdBrokerUtilities::disableScrolling(view.get());
    if (animated) View::commitAnimations();
    else handleAdViewChanged();
}

void AdBrokerViewPrivate::viewChangeAnimationDidStop() { handleAdViewChanged(); }

void AdBrokerViewPrivate::handleAdViewChanged() {
    s_.previouslyActiveMinimizedView.reset();
    s_.currentAd = std::exchange(s_.pendingAd, nullptr);
    if (const auto& ad = s_.currentAd; ad && !s_.fetchingInterstitial) {
        // Now on screen, the ad is counted: by its pixels, except where its
        // page loads them itself (a text ad's images; a script ad fires its
        // own through the page bridge). A plain page (the mediation's own
        // banner) carries none, so the engine fires them.
        if (ad->isCustomAd()) performCustomAdInitialAction();
        if (!ad->isJavascriptAd() && !ad->pixelsInPage()) firePixelsOf(*ad);
    }
    setAdBeingDisplayed(false);
    notifyDelegateOfGetAdSucccess(true);
}

// --- clean-up ---

void AdBrokerViewPrivate::cleanupPreviousAdState() {
    s_.adDisabledRotations = false;
    s_.rotationLock.release();  // told only where the lock was
    s_.toolBarStatus = 0;
    s_.lockedOrientation = 1;
    s_.imageViewAdClicked = false;
    s_.adExpanded = false;
    cleanupAccelerometerMonitoring();
}

void AdBrokerViewPrivate::cleanupMinimizedWebView() {
    // Expanded over the application, the page comes back into the slot
    // first (told once): detached, nothing could collapse it any more.
    if (s_.adBrokerMinimizedWebView) collapseWebViewAd(s_.adBrokerMinimizedWebView);
    if (auto webView = std::exchange(s_.adBrokerMinimizedWebView, nullptr)) {
        webView->setDelegate({});
        if (webView->isLoading()) webView->stopLoading();
        // A script ad coming back from the browser is replaced before its
        // page is back: the browser's close is said now, or never.
        if (std::exchange(s_.javascriptRefreshing, false)) handleFullScreenWebViewClosedNotification();
    }
}

void AdBrokerViewPrivate::cleanupFullScreenWebView() {
    if (auto webView = std::exchange(s_.adBrokerFullScreenWebView, nullptr)) {
        webView->setDelegate({});
        if (webView->isLoading()) webView->stopLoading();
    }
}

// --- visibility ---

void AdBrokerViewPrivate::adBrokerViewDisplayed() {
    if (s_.fetchingInterstitial || s_.displayingInterstitial) return;
    if (s_.adRequestActive || s_.adBeingDisplayed) {
        s_.delayedAdBrokerViewDisplayedNotification = true;  // replayed after the next success
        return;
    }
    if (s_.currentAd && s_.currentAd->isAdBrokerCampaign() && s_.currentAd->isJavascriptAd() &&
        s_.adBrokerMinimizedWebView)
        if (const auto& name = s_.adBrokerMinimizedWebView->getDisplayedFunction())
            s_.adBrokerMinimizedWebView->evaluateJavaScript(*name + "();");
    if (s_.mmAdView && s_.activeMinimizedView == s_.mmAdView) s_.mmAdView->startUp();
}

void AdBrokerViewPrivate::adBrokerViewHidden() {
    if (s_.currentAd && s_.currentAd->isAdBrokerCampaign() && s_.currentAd->isJavascriptAd() &&
        s_.adBrokerMinimizedWebView)
        if (const auto& name = s_.adBrokerMinimizedWebView->getHiddenFunction())
            s_.adBrokerMinimizedWebView->evaluateJavaScript(*name + "();");
    if (s_.mmAdView && s_.activeMinimizedView == s_.mmAdView) s_.mmAdView->shutDown();
}

void AdBrokerViewPrivate::setHidden(bool hidden) {
    if (s_.currentAd && s_.activeMinimizedView) {
        if (s_.currentAd->isCustomAd()) setCustomAdViewHidden(hidden);
        else if (s_.activeMinimizedView == s_.adBrokerMinimizedWebView && s_.adBrokerMinimizedWebView->isExpanded())
            s_.adBrokerMinimizedWebView->setHidden(hidden);
    }
    View::setHidden(hidden);
}

void AdBrokerViewPrivate::removeFromSuperview() {
    if (s_.currentAd && s_.currentAd->isCustomAd()) customAdViewNoLongerViewable();
    View::removeFromSuperview();
}

void AdBrokerViewPrivate::collapseExpandedPage() {
    // The page expanded over the application leaves with its slot: left
    // there, it would cover the application and take its touches with no
    // slot to hear them.
    if (const auto page = s_.adBrokerMinimizedWebView; page && page->isExpanded()) collapseWebViewAd(page);
}

void AdBrokerViewPrivate::willMoveToWindow(platform::ui::Window* newWindow) {
    if (!newWindow) {
        if (s_.currentAd && s_.currentAd->isCustomAd()) customAdViewNoLongerViewable();
        collapseExpandedPage();
    }
    View::willMoveToWindow(newWindow);
}

void AdBrokerViewPrivate::willMoveToSuperview(platform::ui::View* newSuperview) {
    if (!newSuperview) {
        if (s_.currentAd && s_.currentAd->isCustomAd()) customAdViewNoLongerViewable();
        collapseExpandedPage();
    }
    View::willMoveToSuperview(newSuperview);
}

// --- the notice relay ---

bool AdBrokerViewPrivate::handleInterstitialClosedNotification() {
    s_.displayingInterstitial = false;
    // Whatever interstitial closed, its hold ends with it (told by the
    // custom ad's own close, which no network notice follows); an answer
    // parked behind it is delivered.
    if (s_.inFullScreenMode.release(FullScreenHolds::interstitial())) finishParkedAnswerLater();
    // Whatever closed, a Vireo notice after it ends nothing that is up now.
    s_.vireoInterstitialUp = false;
    s_.vireoInterstitialToCount.reset();
    s_.luminaInterstitialUp = nullptr;
    s_.luminaInterstitialToCount.reset();
    s_.kestrelInterstitialToCount.reset();
    if (auto d = delegate()) d->interstitialClosed();
    return true;
}

bool AdBrokerViewPrivate::handleInterstitialActivatedNotification() {
    s_.displayingInterstitial = true;
    if (auto d = delegate()) {
        d->interstitialActivated();
        d->fullScreenWebViewActivated();
    }
    return true;
}

bool AdBrokerViewPrivate::handleFullScreenWebViewClosedNotification() {
    const bool webInterstitial =
        s_.activeInterstitialObject && s_.activeInterstitialObject == s_.adBrokerMinimizedWebView;
    if (s_.displayingInterstitial && webInterstitial) handleInterstitialClosedNotification();
    // A network's own interstitial still on screen speaks for itself.
    const bool networkInterstitialUp = s_.displayingInterstitial && s_.activeInterstitialObject && !webInterstitial;
    if (!s_.viewingVideo && !networkInterstitialUp)
        if (auto d = delegate()) d->fullScreenWebViewClosed();
    return true;
}

bool AdBrokerViewPrivate::handleFullScreenWebViewActivatedNotification() {
    if (!s_.viewingVideo && !s_.displayingInterstitial)
        if (auto d = delegate()) d->fullScreenWebViewActivated();
    return true;
}

bool AdBrokerViewPrivate::handleFullScreenMoviewViewClosedNotification() {
    // A video over the slot's browser was never told apart from it: the
    // browser's end, still to come when its close took the video down with
    // it, tells the one close.
    const auto& browser = s_.adbrokerFullScreenViewController;
    if (s_.inFullScreenMode || (browser && browser->isUp())) return true;
    if (s_.displayingInterstitial) handleInterstitialClosedNotification();
    if (auto d = delegate()) d->fullScreenWebViewClosed();
    return true;
}

bool AdBrokerViewPrivate::handleFullScreenMoviewViewActivatedNotification() {
    if (s_.inFullScreenMode) return true;
    if (auto d = delegate()) d->fullScreenWebViewActivated();
    return true;
}

}  // namespace broker
