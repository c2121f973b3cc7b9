#include "ads/lumina/MMEmbeddedBrowserController.h"

#include <cstdio>

#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/LuminaOutsideOpen.h"
#include "ads/lumina/LuminaResourceExpander.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMFullscreenContainer.h"
#include "ads/lumina/MMModalAdViewController.h"
#include "ads/lumina/MMWebViewContainer.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Label.h"
#include "platform/ui/WindowLookup.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"
#include "tracking/LuminaTrackedEvent.h"

namespace lumina {

using platform::ui::Application;
using platform::ui::Button;
using platform::ui::Rect;
using platform::ui::View;

namespace {

std::shared_ptr<MMEmbeddedBrowserController>& SharedBrowser() {
    static std::shared_ptr<MMEmbeddedBrowserController> shared;
    return shared;
}

constexpr double kFallbackDisplayDelay = 2.0;
constexpr double kSlideDuration = 0.3;
constexpr double kRequestTimeout = 30;
constexpr const char* kShowWebViewAction = "showWebView";

std::shared_ptr<platform::ui::Image> BuiltInImage(const char* name) {
    return LuminaResourceExpander().imageForKey(name);
}

// Lines that carry the page's addresses: a bounded start of each.
void Debug(const std::string& line) { Tracker().logDebug("%s", platform::ClipForLog(line).c_str()); }
void Internal(const std::string& line) { Tracker().logInternal("%s", platform::ClipForLog(line).c_str()); }

}  // namespace

// One opening: from its showURL until it ends. What it holds for its opener
// is given back exactly once, whoever ends it, and only to that opener.
class MMEmbeddedBrowserController::Opening {
public:
    Opening(const std::shared_ptr<LuminaAdView>& opener, LuminaHold openerTouches)
        : touches(std::move(openerTouches)), statusBar(LuminaHold::hidingStatusBar()), opener_(opener) {}

    // The opener's browser cover: it (and its expanded ad) hears that the
    // browser will display. An earlier opening of the same ad view still
    // up hands its cover over: the host hears one display and one end.
    void cover(Opening* earlier) {
        const auto adView = opener_.lock();
        if (earlier && adView && earlier->cover_.held() && !earlier->state_->closing &&
            earlier->opener_.lock() == adView) {
            state_ = std::move(earlier->state_);
            cover_ = std::move(earlier->cover_);
            return;
        }
        // The same ad view's cover, closing already, ends before this one is
        // taken: one view holds one browser cover at a time.
        if (earlier && adView && earlier->opener_.lock() == adView) earlier->cover_.release();
        state_ = std::make_shared<CoverState>();
        state_->adView = opener_;
        if (!adView) return;
        if (adView->adVC()) state_->expanded = adView->adVC()->modalAdVC();
        adView->willDisplayEmbeddedBrowser();
        if (auto* expanded = MMModalAdViewController::of(state_->expanded.lock())) expanded->willDisplayEmbeddedBrowser();
        cover_ = LuminaHold([state = state_] {
            state->close();
            if (auto view = state->adView.lock()) view->didDismissEmbeddedBrowser();
        });
    }
    // Its page slid in.
    void displayed() {
        if (!cover_.held() || state_->closing || state_->displayed) return;
        state_->displayed = true;
        if (auto view = state_->adView.lock()) view->didDisplayEmbeddedBrowser();
    }
    // Its closing begins: the opener hears that the browser will go, and the
    // status bar is given back.
    void closing() {
        closing_ = true;
        statusBar.release();
        if (cover_.held()) state_->close();
    }
    bool isClosing() const { return closing_; }
    // `view` made this opening (and is still alive).
    bool openedBy(const LuminaAdView* view) const { return view && opener_.lock().get() == view; }

    // The opener's block on touches, until its page shows or it ends.
    LuminaHold touches;
    // The status bar hidden, until its closing begins.
    LuminaHold statusBar;

private:
    struct CoverState {
        std::weak_ptr<LuminaAdView> adView;
        std::weak_ptr<void> expanded;  // the opener's expanded ad when the browser came
        bool displayed = false;
        bool closing = false;
        void close() {
            if (closing) return;
            closing = true;
            if (auto view = adView.lock()) view->willDismissEmbeddedBrowser();
            if (auto* modal = MMModalAdViewController::of(expanded.lock())) modal->willDismissEmbeddedBrowser();
        }
    };
    std::weak_ptr<LuminaAdView> opener_;
    bool closing_ = false;
    std::shared_ptr<CoverState> state_ = std::make_shared<CoverState>();
    // Given back: the opener hears the browser's dismissal (its will, if not
    // told yet, then its did), once.
    LuminaHold cover_;
};

std::shared_ptr<MMEmbeddedBrowserController> MMEmbeddedBrowserController::sharedInstance() {
    auto& shared = SharedBrowser();
    if (!shared) shared = std::make_shared<MMEmbeddedBrowserController>();
    return shared;
}

void MMEmbeddedBrowserController::resetShared() { SharedBrowser().reset(); }

MMEmbeddedBrowserController::MMEmbeddedBrowserController() = default;

MMEmbeddedBrowserController::~MMEmbeddedBrowserController() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::RunLoop::main().cancelPerforms(this);
    if (webView_) webView_->setDelegate({});
    // An opening under way ends with the browser: its holds are given back.
    opening_.reset();
}

std::optional<std::string> MMEmbeddedBrowserController::leavingLinkKey(const std::string& host,
                                                                       const std::string& scheme) {
    return LuminaLeavingLinkKey(host, scheme);
}

std::string MMEmbeddedBrowserController::urlString(const std::string& url, bool withLocation) {
    if (!withLocation) return url;
    tracking::TrackedLocation where;
    if (auto location = Tracker().currentLocation()) where = *location;
    char tail[160];
    std::snprintf(tail, sizeof tail, "?lat=%.7f&long=%.7f&alt=%.7f", where.latitude, where.longitude, where.altitude);
    return url + tail;
}

void MMEmbeddedBrowserController::showURL(const std::string& url, const std::optional<std::string>& adID,
                                          bool withLocation, const std::shared_ptr<LuminaAdView>& adView,
                                          const std::shared_ptr<tracking::LuminaEvent>& event) {
    // The opener began ignoring touches once for this opening: the block is
    // this opening's, ended once when its page shows or it ends.
    LuminaHold touches([] { platform::ui::Application::sharedApplication().endIgnoringInteractionEvents(); });
    // A closing still sliding out ends now, with its own opening: its
    // slide-out's end finds nothing of this one to take down, and this
    // opening builds its view afresh.
    if (isViewLoaded() && (dismissed_ || (opening_ && opening_->isClosing()))) finishDismissal();
    // The opening before this one ends when this one has taken its holds
    // (the status bar stays hidden between them; the same opener's cover is
    // carried over); another opener's cover is given back to that opener.
    auto earlier = std::move(opening_);
    opening_ = std::make_shared<Opening>(adView, std::move(touches));
    opening_->cover(earlier.get());
    earlier.reset();
    adID_ = adID;
    urlString_ = urlString(url, withLocation);
    adViewRef_ = adView;
    event_ = event;
    if (adID) {
        notifyDict_ = std::map<std::string, std::string>{{"MMAdUrlString", url}, {"MMAdID", *adID}};
        displayStartTime_ = platform::Clock::now();
    } else {
        notifyDict_.reset();
        displayStartTime_.reset();
    }
    loadRequest();
}

std::string MMEmbeddedBrowserController::basePath() const {
    if (adView() && adView()->adVC() && adView()->adVC()->ad()) return adView()->adVC()->ad()->path().value_or("");
    return {};
}

void MMEmbeddedBrowserController::loadView() {
    // A full-screen page: built at the screen's size, so that the toolbar,
    // which joins it only when the first page shows, lies along its bottom.
    setView(std::make_shared<View>(platform::ui::Screen::mainScreen().bounds()));
    auto root = view();
    const Rect bounds = root->bounds();
    const bool tablet = platform::ui::IsTablet();
    const double T = tablet ? 49 : 30;

    webViewContainer_ = std::make_shared<MMWebViewContainer>(Rect{0, 0, bounds.size.width, bounds.size.height - T});
    webViewContainer_->setAlpha(0);
    webViewContainer_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                           platform::ui::kAutoresizingFlexibleHeight);
    webView_ = webViewContainer_->webView();
    webView_->setDelegate(std::static_pointer_cast<MMEmbeddedBrowserController>(shared_from_this()));
    webView_->setScalesPageToFit(true);
    webView_->setUserInteractionEnabled(true);
    webView_->stopLoading();
    root->addSubview(webViewContainer_);
    LuminaAdViewController::initTouchTracking();
    pageTouches_ = LuminaAdViewController::tellObjectAboutTouchInRect(
        std::static_pointer_cast<MMEmbeddedBrowserController>(shared_from_this()), webViewContainer_->frame(), *root);

    toolbarView_ = std::make_shared<platform::ui::ImageView>(Rect{0, bounds.size.height - T, bounds.size.width, T});
    toolbarView_->setImage(BuiltInImage(tablet ? "toolbar_slice_iPad.png" : "toolbar_slice.png"));
    toolbarView_->setContentMode(platform::ui::ContentMode::ScaleToFill);
    toolbarView_->setUserInteractionEnabled(true);
    toolbarView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                      platform::ui::kAutoresizingFlexibleTopMargin);

    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    auto act = [weak](void (MMEmbeddedBrowserController::*method)()) {
        return [weak, method] {
            if (auto self = std::static_pointer_cast<MMEmbeddedBrowserController>(weak.lock())) ((*self).*method)();
        };
    };
    auto make = [&](Rect frame, const char* normal, const char* disabled, std::function<void()> action) {
        auto button = Button::buttonWithType(platform::ui::ButtonType::Custom);
        button->setFrame(frame);
        button->setImage(BuiltInImage(normal), platform::ui::kControlStateNormal);
        if (disabled) button->setImage(BuiltInImage(disabled), platform::ui::kControlStateDisabled);
        button->setShowsTouchWhenHighlighted(true);
        button->addTarget(this, platform::ui::kControlEventTouchUpInside, std::move(action));
        toolbarView_->addSubview(button);
        return button;
    };
    const double w = bounds.size.width;
    if (tablet) {
        backButton_ = make({20, 0, 70, 49}, "back_iPad.png", "back_disabled_iPad.png",
                           act(&MMEmbeddedBrowserController::goBack));
        forwardButton_ = make({100, 0, 70, 49}, "forward_iPad.png", "forward_disabled_iPad.png",
                              act(&MMEmbeddedBrowserController::goForward));
        dismissButton_ = make({w - 90, 0, 70, 49}, "close_iPad.png", nullptr, act(&MMEmbeddedBrowserController::dismiss));
    } else {
        backButton_ = make({20, 0, 40, 30}, "back.png", "back_disabled.png", act(&MMEmbeddedBrowserController::goBack));
        forwardButton_ = make({100, 0, 40, 30}, "forward.png", "forward_disabled.png",
                              act(&MMEmbeddedBrowserController::goForward));
        dismissButton_ = make({w - 60, 0, 40, 30}, "close.png", nullptr, act(&MMEmbeddedBrowserController::dismiss));
    }
    backButton_->setEnabled(false);
    forwardButton_->setEnabled(false);

    const platform::ui::Point centre{bounds.size.width / 2, bounds.size.height / 2};
    const unsigned flexibleMargins =
        platform::ui::kAutoresizingFlexibleLeftMargin | platform::ui::kAutoresizingFlexibleRightMargin |
        platform::ui::kAutoresizingFlexibleTopMargin | platform::ui::kAutoresizingFlexibleBottomMargin;
    activityInd_ = std::make_shared<platform::ui::ActivityIndicatorView>(platform::ui::ActivityIndicatorViewStyle::WhiteLarge);
    activityInd_->setFrame({centre.x - 20, centre.y - 20, 40, 40});
    activityInd_->setAutoresizingMask(flexibleMargins);
    activityInd_->setHidesWhenStopped(true);
    root->addSubview(activityInd_);

    loadingMsg_ = std::make_shared<platform::ui::Label>(Rect{centre.x - 50, centre.y - 50 - 10, 100, 20});
    loadingMsg_->setBackgroundColor(platform::ui::Color::clearColor());
    loadingMsg_->setTextColor(platform::ui::Color::whiteColor());
    loadingMsg_->setShadowColor(platform::ui::Color{0.75, 0.75, 0.75, 0.75});
    loadingMsg_->setTextAlignment(platform::ui::TextAlignment::Center);
    loadingMsg_->setText("Loading...");
    loadingMsg_->setAutoresizingMask(flexibleMargins);
    loadingMsg_->sizeToFit();
    loadingMsg_->setCenter({centre.x, centre.y - 50});
    loadingMsg_->setHidden(true);
    root->addSubview(loadingMsg_);
}

void MMEmbeddedBrowserController::loadRequest() {
    // Each opening is a first pass, whatever the ad view that opened it has
    // become: the page shows with its toolbar and the opener's block on
    // touches ends, when the page loads or at the fallback display.
    firstPass_ = true;
    dismissed_ = false;
    const platform::net::URLRequest request(urlString_, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData,
                                            kRequestTimeout);
    auto root = view();  // built when not loaded yet
    webView_->setDelegate(std::static_pointer_cast<MMEmbeddedBrowserController>(shared_from_this()));
    webView_->loadRequest(request);

    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    platform::RunLoop::main().performAfterDelay(this, kShowWebViewAction, {}, kFallbackDisplayDelay, [weak] {
        if (auto self = std::static_pointer_cast<MMEmbeddedBrowserController>(weak.lock())) self->showWebView();
    });

    root->setBackgroundColor(platform::ui::Color{0, 0, 0, 0.8});
    auto& container = MMFullscreenContainer::sharedContainer();
    container.setTracksDeviceOrientation(true);
    container.pushView(root);

    const Rect frame = root->frame();
    root->setFrame({{frame.origin.x + frame.size.width, frame.origin.y}, frame.size});
    root->setAlpha(0);
    // The opener heard that the browser will display when its opening took
    // the cover. Not kept alive by the animation: an opening ended meanwhile
    // (and its ad view) hears nothing more.
    std::weak_ptr<Opening> opening = opening_;
    View::animateWithDuration(
        kSlideDuration,
        [root, frame] {
            View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
            root->setFrame(frame);
            root->setAlpha(1);
        },
        [opening](bool) {
            if (auto shown = opening.lock()) shown->displayed();
        });
    observeTermination();
}

void MMEmbeddedBrowserController::observeTermination() {
    if (observingTermination_) return;
    observingTermination_ = true;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::ui::kApplicationWillTerminateNotification, &platform::ui::Application::sharedApplication(),
        [this](const platform::Notification&) { dismiss(); });
}

void MMEmbeddedBrowserController::stopObservingTermination() {
    if (!observingTermination_) return;
    observingTermination_ = false;
    platform::NotificationCenter::defaultCenter().removeObserver(this, platform::ui::kApplicationWillTerminateNotification,
                                                                 nullptr);
}

void MMEmbeddedBrowserController::showWebView() {
    if (firstPass_ && isViewLoaded()) {
        if (opening_) opening_->touches.release();
        view()->addSubview(toolbarView_);
        auto container = webViewContainer_;
        auto toolbar = toolbarView_;
        View::animateWithDuration(kSlideDuration, [container, toolbar] {
            container->setAlpha(1);
            toolbar->setAlpha(1);
        });
        firstPass_ = false;
    }
    platform::RunLoop::main().cancelPerforms(this, kShowWebViewAction, {});
}

void MMEmbeddedBrowserController::goBack() {
    if (webView_) webView_->goBack();
    updateNavigationButtons();
}

void MMEmbeddedBrowserController::goForward() {
    if (webView_) webView_->goForward();
    updateNavigationButtons();
}

void MMEmbeddedBrowserController::viewGotTouchInRect(View&, const platform::ui::Touch&, const Rect&) {
    updateNavigationButtons();
}

void MMEmbeddedBrowserController::updateNavigationButtons() {
    if (!webView_) return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
}

void MMEmbeddedBrowserController::startProgressIndicator() {
    activityInd_->startAnimating();
    loadingMsg_->setHidden(false);
}

void MMEmbeddedBrowserController::stopProgressIndicator() {
    activityInd_->stopAnimating();
    loadingMsg_->setHidden(true);
}

void MMEmbeddedBrowserController::webViewDidStartLoad(platform::web::WebView&) {
    if (adView() && adView()->delegate()) {
        startProgressIndicator();
        firstPass_ = true;
        dismissed_ = false;
    }
}

void MMEmbeddedBrowserController::webViewDidFinishLoad(platform::web::WebView&) {
    if (dismissed_) return;
    showWebView();
    stopProgressIndicator();
    updateNavigationButtons();
}

void MMEmbeddedBrowserController::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    if (error.domain == platform::web::kWebKitErrorDomain &&
        error.code == platform::web::kWebKitErrorPageScriptsTooBusy) {
        // Its page was unloaded for using too much of the main thread:
        // nothing shows or runs in it again, and an alert would only sit on
        // a blank browser. It closes as its button closes it, once, on the
        // next turn (the web view is still telling its delegate).
        if (&webView != webView_.get() || dismissed_) return;
        Tracker().logDebug("Embedded browser page unloaded: the browser closes");
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        platform::RunLoop::main().post([weak, page = std::weak_ptr<platform::web::WebView>(webView_)] {
            auto self = std::static_pointer_cast<MMEmbeddedBrowserController>(weak.lock());
            if (self && !self->dismissed_ && self->webView_ && self->webView_ == page.lock()) self->dismiss();
        });
        return;
    }
    const std::string description = error.localizedDescription();
    if (description == "Frame load interrupted") return;
    if (description == "Plug-in handled load") {
        webViewDidFinishLoad(webView);
        return;
    }
    if (redirectPass_) {
        webViewDidFinishLoad(webView);
        redirectPass_ = false;
        return;
    }
    if (description.empty()) return;
    webViewDidFinishLoad(webView);
    alert_ = std::make_shared<platform::ui::AlertView>(
        "Couldn't load web page", description,
        std::static_pointer_cast<MMEmbeddedBrowserController>(shared_from_this()), "OK");
    alert_->show();
}

void MMEmbeddedBrowserController::didDismissWithButtonIndex(platform::ui::AlertView&, int) {
    alert_.reset();
    dismiss();
}

void MMEmbeddedBrowserController::handOn(const std::string& url) {
    if (adView() && adView()->adVC()) adView()->adVC()->setTHEStrRequest(url);
}

bool MMEmbeddedBrowserController::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                             const platform::net::URLRequest& request,
                                                             platform::web::WebViewNavigationType navigationType) {
    const platform::net::URL& url = request.url();
    const std::string U = url.absoluteString();
    const std::string D = platform::PercentUnescape(U);
    const std::string S = url.scheme();
    const std::string H = url.host();
    if (event_) event_->trackURLEvent(U);
    Debug("got LuminaJSBridge call with a request: " + U);
    Debug("got LuminaJSBridge call with a host: " + H);
    Debug("got LuminaJSBridge call with a protocol: " + S);
    const std::string prefix = S.substr(0, 3);
    Debug("got LuminaJSBridge call with a AbString: " + prefix);
    redirectPass_ = false;

    // A "launchAd" link of the host-page scheme: the browser has no ad to
    // download into itself, so it follows nothing.
    if (LuminaLinkMethod(D) == std::optional<std::string>("launchAd")) return false;

    if (platform::ToLower(S) != "mmbridge") {
        if (const auto key = leavingLinkKey(H, S)) {
            handOn(U);
            if (!LuminaOutsideOpen::open(U)) return false;
            if (event_) event_->incrementNumberForKey(*key);
            return false;
        }
        const bool allowed =
            !adView() || adView()->willStartLoadWithRequest(request, unsigned(navigationType), basePath());
        if (!allowed) {
            handOn(U);
            if (event_) event_->incrementNumberForKey("MMAdClickThru_CustomApp");
            if (opening_) opening_->touches.release();
            dismiss();
            return false;
        }
        if (prefix.find("htt") != std::string::npos || prefix.find("fil") != std::string::npos || S.empty()) {
            return true;
        }
        // Another application's link.
        handOn(U);
        const auto opened = LuminaOutsideOpen::open(D);
        if (!opened) return false;  // another open passed the gate just now
        if (*opened) {
            if (event_) event_->incrementNumberForKey("MMAdClickThru_ExternalApp");
            return false;
        }
        const auto& bridge = BridgeLink();
        const std::optional<std::string> alternate = bridge.alternateURL ? bridge.alternateURL() : std::nullopt;
        if (!alternate) return true;
        redirectPass_ = true;
        webView.stopLoading();
        urlString_ = *alternate;
        if (bridge.clearAlternateURL) bridge.clearAlternateURL();
        webView.loadRequest(platform::net::URLRequest(
            urlString_, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, kRequestTimeout));
        return true;
    }

    handOn(U);
    Internal("got LuminaJSBridge call: " + U);
    // Its own page closing the browser closes this opening, whichever ad
    // the bridge serves now.
    if (platform::EqualsIgnoringCase(LuminaJSBridge::methodFromBridgeURL(U), "dismissBrowser")) {
        dismiss();
        return false;
    }
    if (const auto& run = BridgeLink().processMMBridgeMethod) {
        const std::size_t skip = LuminaJSBridge::jsBridgeURLScheme().size() + 1;
        run(LuminaJSBridge::methodFromBridgeURL(U), webView,
            LuminaJSBridge::argumentsFromBridgeString(U.size() > skip ? std::string_view(U).substr(skip) : ""),
            basePath());
    }
    return false;
}

void MMEmbeddedBrowserController::dismiss() {
    // Closed before its page showed: the opener's block on touches ends here.
    firstPass_ = false;
    if (opening_) opening_->touches.release();
    if (isViewLoaded()) dismissBrowserAnimated(true);
    if (dismissButton_) dismissButton_->setEnabled(false);
    platform::RunLoop::main().cancelPerforms(this);
    dismissed_ = true;
}

void MMEmbeddedBrowserController::dismissOpeningOf(const LuminaAdView* opener) {
    if (!opening_ || opening_->isClosing() || !opening_->openedBy(opener)) {
        Tracker().logInternal("the browser stays: it is not the opening of the ad that closes it");
        return;
    }
    dismiss();
}

void MMEmbeddedBrowserController::dismissBrowserAnimated(bool animated) {
    auto& app = Application::sharedApplication();
    if (isViewLoaded()) {
        app.beginIgnoringInteractionEvents();
        if (webView_) webView_->stopLoading();
        if (opening_) opening_->closing();
        if (animated && adView() && adView()->delegate()) {
            auto root = view();
            const Rect frame = root->frame();
            std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
            // The slide-out ends its own opening only: one ended meanwhile (a
            // newer opening ended it and built a view of its own) is left be.
            std::weak_ptr<Opening> closing = opening_;
            const bool ofAnOpening = opening_ != nullptr;
            View::animateWithDuration(
                kSlideDuration,
                [root, frame] {
                    View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
                    root->setFrame({{frame.origin.x + frame.size.width, frame.origin.y}, frame.size});
                    root->setAlpha(0);
                },
                [weak, closing, ofAnOpening, root](bool) {
                    auto self = std::static_pointer_cast<MMEmbeddedBrowserController>(weak.lock());
                    if (!self || !self->isViewLoaded() || self->view() != root) return;
                    if (ofAnOpening && self->opening_ != closing.lock()) return;
                    self->finishDismissal();
                });
        } else {
            finishDismissal();
        }
        stopObservingTermination();
        if (event_) event_->trackURLEvent(MMEmbeddedBrowserClosedKey);
        app.endIgnoringInteractionEvents();
    }
    if (opening_) opening_->closing();
}

void MMEmbeddedBrowserController::finishDismissal() {
    if (!isViewLoaded()) return;
    if (webView_) {
        webView_->setDelegate({});
        webView_->removeFromSuperview();
        webView_->loadRequest(platform::net::URLRequest("about:Blank"));
    }
    auto& container = MMFullscreenContainer::sharedContainer();
    container.popView(view().get());
    container.setTracksDeviceOrientation(false);
    // The view is made again at the next opening.
    setView(nullptr);
    webViewContainer_.reset();
    webView_.reset();
    toolbarView_.reset();
    // The opening ends: its opener hears the dismissal, and what it held is given back.
    auto ended = std::move(opening_);
    ended.reset();
}

}  // namespace lumina
