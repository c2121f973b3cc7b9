// Putting a loaded ad on screen: a banner drawn in place, a full-screen page
// over the key window (interstitial, movie, or a banner shown full screen),
// or a container over a host web page; closing such a page through the
// promo slider; and a host web page's "lumina" links.
//
// A full-screen page is a view of the main screen's size holding an inner
// content view (turned to match the status-bar orientation where the ad
// needs it) whose only subview is the ad view. One page is up at a time for
// the whole process (interstitialPageView).

#include <cmath>
#include <utility>

#include "ads/lumina/LuminaAdServer.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaCachedCloseButton.h"
#include "ads/lumina/LuminaJSBridge.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMClippedImageView.h"
#include "ads/lumina/MMMovieAdViewController.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {

using platform::ui::AffineTransform;
using platform::ui::Application;
using platform::ui::Color;
using platform::ui::InterfaceOrientation;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;
using tracking::LuminaAnalyticsManager;

namespace {

// The scheme of the bridge's and the host pages' links.
constexpr const char* kClickThroughURLStringKey = "clickThroughURLString";

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kThreeHalvesPi = 4.712389f;

// The page up, whoever's: one at a time for the whole process. What is
// each showing's own (its dismissal under way, its promo slider) is the
// page's and its owner's, never read from here.
std::shared_ptr<View>& PageSlot() {
    static std::shared_ptr<View> page;
    return page;
}

InterfaceOrientation Orientation() { return Application::sharedApplication().statusBarOrientation(); }

bool Rotated() { return Orientation() == InterfaceOrientation::LandscapeLeft; }

bool IsLargeAd(const MMCachedAd& ad) {
    return (ad.width == 1024 && ad.height == 768) || (ad.width == 768 && ad.height == 1024);
}

// The ad's own size for slot type 0, else its type's.
Size AdSize(const MMCachedAd& ad) {
    if (ad.adSlotType == 0) return {double(ad.width), double(ad.height)};
    return MMAdServerLink::current().frameSizeForSlotType(ad.adSlotType);
}

AffineTransform RotatedBy(float angle, double tx, double ty) {
    return AffineTransform::identity().rotated(angle).translated(tx, ty);
}

// The landscape page's turn: a quarter turn one way or the other.
AffineTransform LandscapeTurn(const MMCachedAd& ad, Size content) {
    if (double(ad.width) == content.width) return RotatedBy(kHalfPi, -80, 80);
    if (!Rotated()) return RotatedBy(kHalfPi, 80, 80);
    return RotatedBy(kThreeHalvesPi, -80, -80);
}

// A full-screen page. It is a view, not a presented screen, so no end of
// a presentation reaches it: whoever takes it away, it tells its ad view
// once, when it leaves its window, and the showing ends from there (its
// own close takes it out of its window too; a window freed takes its views
// out). Its window hidden is no end: another attempt hides windows for a
// while (a video's backdrop holds the others hidden and gives them back),
// and the page is there again when its window is.
class FullScreenPage : public View {
public:
    FullScreenPage(const Rect& frame, std::weak_ptr<View> owner) : View(frame), owner_(std::move(owner)) {}

    bool ownedBy(const View& view) const { return owner_.lock().get() == &view; }
    // Its dismissal is under way (told once, however many ends come).
    bool leaving() const { return leaving_; }
    // Whether this call started it.
    bool startLeaving() { return !std::exchange(leaving_, true); }

    void didMoveToWindow() override {
        View::didMoveToWindow();
        if (window()) return;
        if (auto owner = std::static_pointer_cast<LuminaAdView>(owner_.lock())) {
            owner->interstitialPageLeftWindow(*this);
        }
    }

private:
    std::weak_ptr<View> owner_;
    bool leaving_ = false;
};

// The page up, when it is `view`'s own.
std::shared_ptr<FullScreenPage> PageOf(const View& view) {
    auto page = std::dynamic_pointer_cast<FullScreenPage>(PageSlot());
    return page && page->ownedBy(view) ? page : nullptr;
}

std::shared_ptr<View> MakeInner(const Rect& frame) {
    auto inner = std::make_shared<View>(frame);
    inner->setBackgroundColor(Color::clearColor());
    inner->setOpaque(false);
    return inner;
}

}  // namespace

const std::shared_ptr<View>& LuminaAdView::interstitialPageView() { return PageSlot(); }

bool LuminaAdView::showsPageUp() const {
    const auto& page = PageSlot();
    if (!page) return false;
    for (auto above = superview(); above; above = above->superview()) {
        if (above == page) return true;
    }
    return false;
}

Size LuminaAdView::contentViewSizeForCurrentOrientation() {
    const Size screen = platform::ui::Screen::mainScreen().bounds().size;
    const double small = std::min(screen.width, screen.height), large = std::max(screen.width, screen.height);
    const InterfaceOrientation o = Orientation();
    if (o == InterfaceOrientation::Portrait || o == InterfaceOrientation::PortraitUpsideDown) return {small, large};
    return {large, small};
}

// ------------------------------------------------------------------ status bar

void LuminaAdView::hideStatusBar() {
    // This showing's hold; one it still held is given back first.
    statusBarHold_ = LuminaHold::hidingStatusBar();
}

void LuminaAdView::restoreStatusBar() { statusBarHold_.release(); }

// ------------------------------------------------------------------ display

platform::ui::PresentationResult LuminaAdView::pagePresentation() {
    using Refusal = platform::ui::PresentationResult::Refusal;
    if (!platform::ui::HostWindow()) return {Refusal::NoWindow};
    // One page at a time: a second would cover the first, and closing one
    // would leave the other up with no slot to reach it.
    if (const auto& up = PageSlot(); up && up->superview()) return {Refusal::AlreadyPresenting};
    return {};
}

bool LuminaAdView::refusePageIfItCannotShow() {
    const auto presentation = pagePresentation();
    // An ad whose page was unloaded would only show a blank page.
    const bool nothingToShow = adVC_ && adVC_->hasNothingToShow();
    if (presentation && !nothingToShow) return false;
    // Nothing is announced, covered or counted for a page that never came
    // up: the host hears that this ad cannot be shown.
    Tracker().log("the ad's page cannot be shown: %s",
                  nothingToShow ? "its page was unloaded" : presentation.description());
    adViewNo3rdPartyAdForDisplay();
    return true;
}

void LuminaAdView::displayInterstitial() {
    if (Tracker().isUnavailableWithErrorMessage("cannot display the ad")) return;
    loadAdIfNeeded();
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (!ad) return;
    if (ad->adSlotType == LuminaMovie480x320) {
        // The movie controller announces the showing itself, both its display
        // and its dismissal: it alone knows when the movie is really up and
        // when it stops (at its end, on "Done" or unloaded), so the pair
        // cannot split. The status bar is the showing's own hold too.
        // Alive until the movie controller reports the end of the movie.
        movieHold_ = shared_from_this();
        auto movie = std::dynamic_pointer_cast<MMMovieAdViewController>(adVC_);
        if (movie) movie->playMovie();
        // A movie that could not start will report no end: nothing to wait for.
        if (!movie || !movie->showingAnnounced()) movieHold_.reset();
        return;
    }
    const bool large = IsLargeAd(*ad);
    if (ad->adSlotType != 5 && ad->adSlotType != 6 && !large) {
        Tracker().log("error: -displayInterstitial called on a non-interstitial ad");
        return;
    }
    if (refusePageIfItCannotShow()) return;
    const Size adSize = AdSize(*ad);
    setFrame({0, 0, adSize.width, adSize.height});
    loadAdIfNeeded();
    auto self = shared_from_this();  // leaving the superview may drop the last owner
    removeFromSuperview();
    hideStatusBar();

    auto page = std::make_shared<FullScreenPage>(platform::ui::Screen::mainScreen().bounds(), weak_from_this());
    page->setBackgroundColor(ad->transparentBackground ? Color::clearColor() : Color::colorWithWhite(0, 0.35));
    page->setOpaque(false);
    const Size content = contentViewSizeForCurrentOrientation();
    auto inner = MakeInner(large ? Rect{{0, 0}, bounds().size} : Rect{{0, 0}, content});
    page->addSubview(inner);
    inner->addSubview(self);
    PageSlot() = page;

    if (ad->adSlotType == 6) {
        inner->setTransform(LandscapeTurn(*ad, content));
    } else if (large && ad->width == 1024) {
        if (double(ad->width) == content.width || !Rotated()) inner->setTransform(RotatedBy(kHalfPi, 128, 128));
        else inner->setTransform(RotatedBy(kThreeHalvesPi, -128, -128));
    } else if (large && Orientation() == InterfaceOrientation::PortraitUpsideDown) {
        inner->setTransform(RotatedBy(kPi, 0, 0));
    }

    page->setAlpha(0);
    if (const auto window = platform::ui::HostWindow()) window->addSubview(page);
    relayWillDisplayInterstitial();
    std::weak_ptr<View> weak = weak_from_this();
    View::beginAnimations("displayInterstitial");
    View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
    View::setAnimationDuration(0.3);
    View::setAnimationDidStopHandler([weak](const std::string&, bool, void*) {
        if (auto view = std::static_pointer_cast<LuminaAdView>(weak.lock())) view->displayInterstitialAnimationDidStop();
    });
    page->setFrame({{0, 0}, page->frame().size});
    page->setAlpha(1);
    View::commitAnimations();

    placeCloseButtonFor(*page, large);
}

void LuminaAdView::placeCloseButtonFor(View& page, bool largeAd) {
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (!ad || !ad->displaysCloseButton) return;
    // An ad asked for by its id is handed out whether or not the close
    // button's package it names is stored yet (its download runs beside the
    // ad's). Read without one, its record names no picture and no corner,
    // and the page would have no way to close: the built-in button stands in.
    const auto& record = ad->closeButtonRecord;
    const bool packageMissing = record && !record->verticalImageName && !record->horizonalImageName;
    if (!ad->closeButtonLibID || largeAd || packageMissing) placeCloseButtonInView(page);
    else placeCustomCloseButtonInView(page, *ad->closeButtonLibID, Rotated(), *adVC_);
}

void LuminaAdView::displayInterstitialAnimationDidStop() { relayDidDisplayInterstitial(); }

void LuminaAdView::displayNonInterstitial() {
    if (Tracker().isUnavailableWithErrorMessage("cannot display the ad")) return;
    loadAdIfNeeded();
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (!ad) return;
    if (refusePageIfItCannotShow()) return;
    const Size typeSize = MMAdServerLink::current().frameSizeForSlotType(adSlotType_);
    Size size = typeSize;
    if (size.width == 0 && size.height == 0) size = {double(ad->width), double(ad->height)};
    setFrame({0, 0, size.width, size.height});
    loadAdIfNeeded();
    auto self = shared_from_this();
    removeFromSuperview();
    hideStatusBar();

    auto page = std::make_shared<FullScreenPage>(platform::ui::Screen::mainScreen().bounds(), weak_from_this());
    page->setBackgroundColor(ad->transparentBackground ? Color::clearColor() : Color::colorWithWhite(0, 1.0));
    page->setOpaque(false);
    const Size content = contentViewSizeForCurrentOrientation();
    auto inner = MakeInner(typeSize.width > content.width ? Rect{0, 0, 480, 320} : Rect{0, 0, 320, 480});
    page->addSubview(inner);
    inner->addSubview(self);
    PageSlot() = page;
    placeCloseButtonInView(*page);

    const InterfaceOrientation o = Orientation();
    if (o == InterfaceOrientation::LandscapeLeft) inner->setTransform(RotatedBy(kThreeHalvesPi, -160, -80));
    else if (o == InterfaceOrientation::LandscapeRight) inner->setTransform(RotatedBy(kHalfPi, 160, 80));

    Rect start = page->frame();
    if (o == InterfaceOrientation::LandscapeLeft) start.origin.y -= start.size.height;
    else if (o == InterfaceOrientation::LandscapeRight) start.origin.y += start.size.height;
    else start.origin.x += start.size.width;
    page->setFrame(start);
    page->setAlpha(0);
    if (const auto window = platform::ui::HostWindow()) window->addSubview(page);
    relayWillDisplayInterstitial();
    std::weak_ptr<View> weak = weak_from_this();
    View::beginAnimations("displayInterstitial");
    View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
    View::setAnimationDuration(0.3);
    View::setAnimationDidStopHandler([weak](const std::string&, bool, void*) {
        if (auto view = std::static_pointer_cast<LuminaAdView>(weak.lock())) view->displayInterstitialAnimationDidStop();
    });
    page->setFrame({{0, 0}, start.size});
    page->setAlpha(1);
    View::commitAnimations();
}

void LuminaAdView::displayWebViewAd(platform::web::WebView& webView) {
    if (Tracker().isUnavailableWithErrorMessage("cannot display the ad")) return;
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (!ad) {
        loadAdIfNeeded();
        ad = adVC_ ? adVC_->ad() : nullptr;
        if (!ad) return;
    }
    const Size size = AdSize(*ad);
    setFrame({0, 0, size.width, size.height});
    loadAdIfNeeded();
    auto self = shared_from_this();
    removeFromSuperview();

    auto container = std::make_shared<View>(webView.frame());
    container->setBackgroundColor(ad->transparentBackground ? Color::clearColor() : Color::colorWithWhite(0, 1.0));
    container->setOpaque(false);
    auto inner = MakeInner({{0, 0}, size});
    container->addSubview(inner);
    inner->addSubview(self);
    if (webPageView_) webPageView_->removeFromSuperview();
    webPageView_ = container;
    if (ad->adSlotType == 6) inner->setTransform(LandscapeTurn(*ad, contentViewSizeForCurrentOrientation()));

    webView.addSubview(container);
    container->setFrame({{0, 0}, container->frame().size});
    container->setAlpha(1);
    placeCloseButtonFor(*container, false);
}

void LuminaAdView::placeAdOnPage(int y, int x) {
    if (Tracker().isUnavailableWithErrorMessage("cannot display the ad")) return;
    loadAdIfNeeded();
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (!ad) return;
    if (ad->adSlotType == 5 || ad->adSlotType == 6) {
        Tracker().log("error: -placeAdOnPage called on a interstitial ad");
        return;
    }
    const Size size = MMAdServerLink::current().frameSizeForSlotType(ad->adSlotType);
    setFrame({double(x), double(y), size.width, size.height});
    loadAdIfNeeded();
}

void LuminaAdView::drawRect(platform::ui::GraphicsContext& context, const Rect& rect) {
    if (Tracker().isUnavailableWithErrorMessage("Cannot display the ad")) return;
    if (adVC_ && adVC_->ad()) {
        context.saveGState();
        ClipContextForClipType(*this, context, adVC_->ad()->clipType);
        if (adVC_->isViewLoaded()) adVC_->view()->drawRect(context, rect);
        context.restoreGState();
    }
    View::drawRect(context, rect);
}

// ------------------------------------------------------------------ close buttons

std::shared_ptr<platform::ui::Button> LuminaAdView::placeCloseButtonInView(View& page) {
    const int slotType = adVC_ && adVC_->ad() ? adVC_->ad()->adSlotType : 0;
    std::weak_ptr<View> weak = weak_from_this();
    return LuminaCustomCloseButton::placeBuiltIn(page, slotType, [weak] {
        if (auto view = std::static_pointer_cast<LuminaAdView>(weak.lock())) view->dismissInterstitial();
    });
}

LuminaCustomCloseButton::Placed LuminaAdView::placeCustomCloseButtonInView(View& page, const std::string& name,
                                                                           bool rotated, LuminaAdViewController&) {
    std::weak_ptr<View> weak = weak_from_this();
    return LuminaCustomCloseButton::place(page, name, rotated, adVC_ ? adVC_->ad().get() : nullptr, [weak] {
        if (auto view = std::static_pointer_cast<LuminaAdView>(weak.lock())) view->dismissInterstitial();
    });
}

// ------------------------------------------------------------------ dismissal

void LuminaAdView::makePromoSlider(Rect frame) {
    if (promoSlider_) return;
    promoSlider_ = std::make_shared<MMAdNetworkPromoSlider>(frame);
    // Weakly: the slider stays on the page, which may outlive this view.
    promoSlider_->setDelegate(std::static_pointer_cast<LuminaAdView>(weak_from_this().lock()));
}

void LuminaAdView::dismissInterstitial() {
    makePromoSlider(bounds());
    const int clipType = adVC_ && adVC_->ad() ? adVC_->ad()->clipType : 0;
    // Over this ad's own page only: another ad's page up is not this
    // dismissal's, and with its own page gone there is nothing to cover.
    if (auto page = PageOf(*this)) promoSlider_->addToView(*page, clipType);
    promoSlider_->setUserInfo(std::nullopt);
    auto self = shared_from_this();  // the slider may report at once and the page go
    promoSlider_->displayPromoAnimated(true);
    // This ad's pages' sound and acceleration end with it; another ad's
    // play and listen on, and the bridge serves another ad's controller still.
    if (adVC_) LuminaJSBridge::sharedInstance().adDismissed(*adVC_);
}

bool LuminaAdView::promoDidDisplay(MMAdNetworkPromoSlider& slider) {
    auto self = shared_from_this();
    std::optional<std::string> url;
    if (slider.userInfo()) {
        const auto it = slider.userInfo()->find(kClickThroughURLStringKey);
        if (it != slider.userInfo()->end() && it->second.isString()) url = it->second.asString();
    }
    // A banner's click-through leaves whatever page is up alone: only this
    // view's own page goes with its click-through.
    if (showsPageUp()) dismissInterstitialAnimated(true);
    if (url && adVC_) adVC_->showClickThroughInMiniBrowser(*url);
    return true;
}

bool LuminaAdView::adVCClickedThroughTo(LuminaAdViewController& controller, const std::string& url, unsigned) {
    makePromoSlider({0, 0, frame().size.width, frame().size.height});
    const int clipType = controller.ad() ? controller.ad()->clipType : 0;
    if (controller.isViewLoaded()) promoSlider_->addToView(*controller.view(), clipType);
    platform::Dictionary info;
    info[kClickThroughURLStringKey] = platform::Value(url);
    promoSlider_->setUserInfo(std::move(info));
    promoSlider_->displayPromoAnimated(true);
    return false;
}

void LuminaAdView::dismissInterstitialAnimated(bool animated) {
    auto page = PageOf(*this);
    // A page already on its way out (its close and its timer, or its close
    // and its page unloaded) is dismissed once; another ad view's page is
    // not this one's to dismiss.
    if (!page || page->leaving() || !showsPageUp()) return;
    page->startLeaving();
    auto self = shared_from_this();
    relayWillDismissInterstitial();
    restoreStatusBar();
    if (animated) {
        Rect end = page->frame();
        const InterfaceOrientation o = Orientation();
        if (o == InterfaceOrientation::LandscapeLeft) end.origin.y -= end.size.height;
        else if (o == InterfaceOrientation::LandscapeRight) end.origin.y += end.size.height;
        else end.origin.x += end.size.width;
        std::weak_ptr<View> weak = weak_from_this();
        std::weak_ptr<View> weakPage = page;
        View::beginAnimations("dismissInterstitial");
        View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
        View::setAnimationDuration(0.3);
        View::setAnimationDidStopHandler([weak, weakPage](const std::string&, bool, void*) {
            auto view = std::static_pointer_cast<LuminaAdView>(weak.lock());
            auto gone = weakPage.lock();
            if (!view || !gone) return;
            // Out of its window: its end follows from there, once.
            gone->removeFromSuperview();
            view->interstitialPageLeftWindow(*gone);
        });
        page->setFrame(end);
        page->setAlpha(0);
        View::commitAnimations();
        return;
    }
    page->removeFromSuperview();
    interstitialPageLeftWindow(*page);  // (a page that never reached a window)
}

void LuminaAdView::interstitialPageLeftWindow(const View& page) {
    // Only the page up ends, once: a page already ended, or another ad
    // view's, is not this showing.
    const auto up = PageOf(*this);
    if (up.get() != &page || page.window()) return;
    auto self = shared_from_this();
    if (up->startLeaving()) {
        // Taken away by someone else: its end is told as its close tells it.
        relayWillDismissInterstitial();
        restoreStatusBar();
    }
    PageSlot().reset();
    removeFromSuperview();
    setAdVC(nullptr);
    relayDidDismissInterstitial();
}

bool LuminaAdView::takePageDownAtOnce() {
    const auto page = PageOf(*this);
    if (!page || page->leaving()) return false;
    auto self = shared_from_this();
    page->removeFromSuperview();  // out of its window: its end follows, once
    if (PageOf(*this) == page) interstitialPageLeftWindow(*page);  // it was in none
    return true;
}

void LuminaAdView::dismissWebViewAd() {
    auto self = shared_from_this();
    if (adVC_ && adVC_->event()) adVC_->event()->stopRecordingViewDuration();
    if (webPageView_) webPageView_->removeFromSuperview();
    webPageView_.reset();
    removeFromSuperview();
    setAdVC(nullptr);
}

// ------------------------------------------------------------------ host pages

bool LuminaAdView::adInterrogator(const platform::net::URLRequest& request, platform::web::WebView& webView,
                                  unsigned) {
    const std::string& url = request.url().absoluteString();
    Tracker().logDebug("component 0: %s", platform::ClipForLog(url.substr(0, url.find(':'))).c_str());
    const auto method = LuminaLinkMethod(url);
    if (!method) return false;
    Tracker().logDebug("method: %s", platform::ClipForLog(*method).c_str());
    if (*method == "noAd") {
        adViewNo3rdPartyAdForDisplay();
        return true;
    }
    if (*method == "launchAd") {
        const auto arguments = argumentsFromBridgeString(url).value_or(std::map<std::string, std::string>{});
        const auto adID = arguments.find("adID");
        const std::string id = adID == arguments.end() ? std::string() : adID->second;
        Tracker().logDebug("method: %s", platform::ClipForLog(id).c_str());
        const auto found = arguments.find("alternate");
        const std::optional<std::string> alternate =
            found != arguments.end() && found->second.size() >= 2 ? std::optional<std::string>(found->second)
                                                                  : std::nullopt;
        // The ad is judged on the store thread: the page hears the outcome
        // on the main loop, the alternate HTML when the ad cannot be placed.
        std::weak_ptr<View> page = webView.weak_from_this();
        const bool underWay = populateWithadID(webView, id, std::nullopt, [page, alternate] {
            const auto web = std::static_pointer_cast<platform::web::WebView>(page.lock());
            if (web && alternate) web->loadHTMLString(*alternate, std::nullopt);
        });
        if (underWay) return true;
        if (alternate) {
            webView.loadHTMLString(*alternate, std::nullopt);
            return true;
        }
        return false;
    }
    return false;
}

void LuminaAdView::adViewDismissEmbeddedBrowser() {
    if (adVC_) adVC_->dismissEmbeddedBrowser();
}

bool LuminaAdView::willStartLoadWithRequest(const platform::net::URLRequest& request, unsigned navigationType,
                                            const std::string& basePath) {
    const auto keep = hold();  // the delegate may let this view go
    const auto delegate = delegate_.lock();
    if (!delegate) return true;
    const auto& url = request.url();
    const auto answer = delegate->adViewCustomInteractionInterrogator(*this, request, url.host(), url.scheme(),
                                                                      navigationType, basePath);
    if (!answer) return true;
    if (*answer) return true;
    if (adVC_) adVC_->dismissEmbeddedBrowser();
    return false;
}

}  // namespace lumina
