/*
 * Expands a banner ad into a web page over the host's window and collapses it again. expand makes
 * the controller, adds its hidden view and begins loading; the first finished load reveals the
 * page, and the host, the page and the ad view are told of each phase. Type 1 pages float beside
 * the banner and follow it on a timer, while others slide up from below. Before the page has
 * shown, abandonExpansion ends things without notices; afterwards dismissAd and collapseEnded do.
 * shown_, collapsing_ and collapsed_ keep these endings apart, and selfHold_ keeps the controller
 * alive meanwhile.
 */
#include "ads/lumina/MMModalAdViewController.h"

#include "ads/lumina/LuminaMutableURLRequest.h"
#include "ads/lumina/MMHTMLAdViewController.h"

#include <cmath>
#include <numbers>
#include <set>

#include "ads/lumina/LuminaAdPage.h"
#include "ads/lumina/LuminaAdView.h"
#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaCachedCloseButton.h"
#include "ads/lumina/LuminaCachedCloseButtonDatabase.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/LuminaPicture.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMBridgeLink.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/MMEmbeddedBrowserController.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/ui/Application.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"
#include "platform/ui/WindowLeaveWatch.h"
#include "platform/web/WebView.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/LuminaEvent.h"

namespace lumina {

using platform::ui::Application;
using platform::ui::Button;
using platform::ui::Rect;
using platform::ui::View;

namespace {

constexpr double kExpandDuration = 0.5;
// Room counted for the built-in close control when testing whether the page reaches the status
// bar; it equals the height of the bar addNavigationBar draws.
constexpr double kBuiltInCloseAllowance = 44;
constexpr double kNavigationBarHeight = 44;
constexpr double kStatusBarStrip = 20;

Rect ScreenBounds() { return platform::ui::Screen::mainScreen().bounds(); }

int StatusBarOrientation() { return int(Application::sharedApplication().statusBarOrientation()); }

double AngleOf(int orientation) {
    // Orientation codes as used from here on: 1 upright, 2 upside down, 3 and 4 a quarter turn in
    // opposite directions. Other values count as upright here.
    switch (orientation) {
        case 2: return std::numbers::pi;
        case 3: return std::numbers::pi / 2;
        case 4: return -std::numbers::pi / 2;
        default: return 0;
    }
}

// The ad view's relays of an expansion: the host's callback, the page's
// moment through the bridge, then the count of full-screen covers.
void Relay(const std::shared_ptr<LuminaAdView>& adView, LuminaAdViewController* controller, ExpansionPhase phase) {
    if (!adView) return;  // held by the caller: the delegate may let it go
    if (const auto d = adView->delegate()) {
        switch (phase) {
            case ExpansionPhase::WillExpand: d->adViewWillExpand(*adView); break;
            case ExpansionPhase::DidExpand: d->adViewDidExpand(*adView); break;
            case ExpansionPhase::WillCollapse: d->adViewWillCollapse(*adView); break;
            case ExpansionPhase::DidCollapse: d->adViewDidCollapse(*adView); break;
        }
    }
    // In a sliding collapse, dismissAd has already had the controller drop its modalAdVC when
    // DidCollapse is sent, so that phase skips the check. The other three reach the page only
    // while the controller still holds an expansion.
    const bool pageHears = controller && (phase == ExpansionPhase::DidCollapse || controller->modalAdVC());
    if (pageHears && BridgeLink().expansionPhase) BridgeLink().expansionPhase(*controller, phase);
    switch (phase) {
        case ExpansionPhase::WillExpand: adView->willAddBlocker(LuminaAdView::Cover::Expansion); break;
        case ExpansionPhase::DidExpand: adView->didAddBlocker(LuminaAdView::Cover::Expansion); break;
        case ExpansionPhase::WillCollapse: adView->willRemoveBlocker(LuminaAdView::Cover::Expansion); break;
        case ExpansionPhase::DidCollapse: adView->didRemoveBlocker(LuminaAdView::Cover::Expansion); break;
    }
}

// The expanded-ad controllers alive now.
std::set<const void*>& Live() {
    // Holds bare addresses that are compared and not followed. The constructor adds and the
    // destructor removes, so an address found here belongs to a controller that still exists.
    static std::set<const void*> live;
    return live;
}

}  // namespace

MMModalAdViewController::MMModalAdViewController() {
    Live().insert(this);
    // Taken at construction, before beginExpandedPage makes this controller the bridge's delegate;
    // a later call would remember the wrong one.
    if (const auto& remember = BridgeLink().currentDelegateRestorer) restoreBridgeDelegate_ = remember();
}

MMModalAdViewController::~MMModalAdViewController() {
    // Leaves the live set first, so of() stops finding this controller while the rest of it is
    // torn down.
    Live().erase(this);
    giveTouchesBack();
    stopExpandableMovementTimer();
    // The orientation observer captures a bare `this`, so it must not outlive the controller.
    stopObservingOrientation();
    platform::RunLoop::main().cancelPerforms(this);
    if (webView_) webView_->setDelegate({});
}

MMModalAdViewController* MMModalAdViewController::of(const std::shared_ptr<void>& modalAdVC) {
    // A shared_ptr<void> has lost its type, so the address is looked up before the cast. The match
    // depends on the pointer having been converted to void from this very class, as expandModal
    // does; a pointer to one of its bases could hold a different address.
    if (!modalAdVC || !Live().contains(modalAdVC.get())) return nullptr;
    return static_cast<MMModalAdViewController*>(modalAdVC.get());
}

// The lock is dropped on return, so the pointer is good only while someone else holds the
// controller. Code that calls out to the host should lock adVC_ itself, as dismissAd does.
LuminaAdViewController* MMModalAdViewController::adVC() { return adVC_.lock().get(); }

std::shared_ptr<MM_JSBridgeDelegate> MMModalAdViewController::pageOwner() {
    // Locking the weak pointer gives null when no shared owner is left, where shared_from_this
    // would throw.
    return std::static_pointer_cast<MMModalAdViewController>(weak_from_this().lock());
}

void MMModalAdViewController::audioPlayBackDidStart() {
    // The hold stays in the member until playback finishes; with no ad view left, none is taken.
    if (const auto view = adView()) soundCover_ = view->soundCover();
}

void MMModalAdViewController::audioPlayBackDidFinish() { soundCover_.release(); }

std::shared_ptr<MMCachedAd> MMModalAdViewController::currentAd() const {
    // Null once the banner's controller is gone, which can happen while the page is still
    // expanded.
    auto controller = adVC_.lock();
    return controller ? controller->ad() : nullptr;
}

void MMModalAdViewController::setAdVC(const std::shared_ptr<LuminaAdViewController>& controller) {
    adVC_ = controller;
    adView_ = controller ? controller->adView() : nullptr;
}

std::shared_ptr<LuminaAdView> MMModalAdViewController::adView() const {
    // The view it expanded from, whatever became of its controller: a banner
    // replaced or let go while expanded still collapses there, once.
    if (auto view = adView_.lock()) return view;
    auto controller = adVC_.lock();
    return controller ? controller->adView() : nullptr;
}

std::shared_ptr<MMModalAdViewController> MMModalAdViewController::expand(LuminaAdViewController& controller) {
    // Owned by a shared pointer from the start, because loading its view calls shared_from_this.
    auto modal = std::make_shared<MMModalAdViewController>();
    // The banner's controller began ignoring touches for this expansion: the
    // block is this expansion's, given back once however it ends.
    modal->touches_ = LuminaHold([] { Application::sharedApplication().endIgnoringInteractionEvents(); });
    std::weak_ptr<platform::ui::ViewController> weak = modal;
    // The limit runs from before any loading. giveTouchesBack cancels it by this same name when
    // the page shows, so the two strings must match.
    platform::RunLoop::main().performAfterDelay(modal.get(), "expandedPageTimedOut", {}, kExpandedPageLoadTimeout,
                                                [weak] {
        if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) {
            self->abandonExpansion("its page did not load in time");
        }
    });
    // Has to come before the first call to view(), since loadView reads the expansion's type, size
    // and close button through this controller.
    modal->setAdVC(std::static_pointer_cast<LuminaAdViewController>(controller.shared_from_this()));
    modal->setEvent(controller.event());
    if (controller.ad() && controller.ad()->expandableType == 1) modal->startExpandableMovementTimer();
    // Added to a window, the view hears viewWillAppear from the platform;
    // without one it never does: the page is begun here in either case, once.
    // A plain view in the window hears no presentation end: taken down by
    // someone else (out of its window, the window freed) the expansion ends
    // as its own collapse ends it, or it keeps itself, the banner and the
    // touches for ever.
    (void)platform::ui::WindowLeaveWatch::watch(*modal->view(), [weak] {
        if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) self->leftWindow();
    });
    // Without a host window the view is added nowhere, yet the page is still begun below, so the
    // expansion runs through the same endings.
    if (const auto window = platform::ui::HostWindow()) window->addSubview(modal->view());
    modal->beginExpandedPage();
    return modal;
}

void MMModalAdViewController::installLinks() {
    // Gives the base controller its browser and expansion actions as callbacks, so that it can use
    // them without naming this class.
    LuminaAdViewController::Links links;
    links.showURL = [](LuminaAdViewController& controller, const std::string& url) {
        const auto adView = controller.adView();
        std::optional<std::string> adID = controller.ad() ? controller.ad()->adID : std::nullopt;
        MMEmbeddedBrowserController::sharedInstance()->showURL(
            url, adID, adView,
            controller.event());
        return true;
    };
    // An ad closes only the opening its own ad view made.
    links.dismissBrowser = [](LuminaAdViewController& controller) {
        const auto adView = controller.adView();
        MMEmbeddedBrowserController::sharedInstance()->dismissOpeningOf(adView.get());
    };
    links.expandModal = [](LuminaAdViewController& controller) -> std::shared_ptr<void> {
        return expand(controller);
    };
    links.dismissModal = [](LuminaAdViewController&, const std::shared_ptr<void>& modal) {
        // A pointer that is not a live expansion yields null here, so a late dismissal does
        // nothing.
        if (auto* expanded = of(modal)) expanded->dismissAd();
    };
    LuminaAdViewController::setLinks(std::move(links));
}

// ------------------------------------------------------------------ building

void MMModalAdViewController::setUpWebView() {
    // Needs webView_ to exist. Type 1 pages run this again at each repositioning, so what is set
    // here must bear repeating on a page already loaded.
    webView_->setDelegate(std::static_pointer_cast<MMModalAdViewController>(shared_from_this()));
    webView_->setOpaque(false);
    webView_->setMediaPlaybackRequiresUserAction(false);
    const auto a = currentAd();
    webView_->setBackgroundColor(a && a->transparentBackground ? platform::ui::Color::clearColor()
                                                                : platform::ui::Color::colorWithWhite(0, 1));
    webView_->setScalesPageToFit(false);
}

void MMModalAdViewController::loadView() {
    const auto a = currentAd();
    // Copied once, so the collapse still knows which layout it is ending after the ad is gone.
    expandableType_ = a ? a->expandableType : 0;
    if (expandableType_ == 1) {
        loadView1();
        return;
    }
    // A deliberate cycle: the controller owns itself while expanded, so losing the banner does not
    // destroy it mid-page. abandonExpansion and collapseEnded break it; any new ending must do the
    // same.
    selfHold_ = std::static_pointer_cast<MMModalAdViewController>(shared_from_this());
    frame_ = ScreenBounds();
    auto root = std::make_shared<View>(frame_);
    root->setExclusiveTouch(true);
    setView(root);

    const double EW = a ? a->expandedWidth : 0;
    const double EH = a ? a->expandedHeight : 0;
    // The page stands on the bottom edge: on a screen 480 high, a page 200 high starts at y 280.
    frame_ = {0, ScreenBounds().size.height - EH, EW, EH};
    // It keeps the filled copies of the local pages its page opens.
    webView_ = std::make_shared<LuminaPageWebView>(frame_);
    LuminaMutableURLRequest::applyToWebView(*webView_);
    setUpWebView();
    root->addSubview(webView_);

    if (a && a->displaysCloseButton) {
        // An ad naming a downloaded button gets that one; otherwise a navigation bar with "Done"
        // is drawn above the page.
        if (a->closeButtonLibID) {
            placeCustomCloseButtonInView(*root, *a->closeButtonLibID, false, webView_->frame());
        } else {
            addNavigationBar();
        }
    }
}

void MMModalAdViewController::loadView1() {
    const auto a = currentAd();
    currentDeviceOrientation_ = StatusBarOrientation();
    selfHold_ = std::static_pointer_cast<MMModalAdViewController>(shared_from_this());
    frame_ = ScreenBounds();
    auto root = std::make_shared<View>(frame_);
    root->setExclusiveTouch(true);
    setView(root);
    // The expanded size at the origin is a starting value: updatePositionExpandableType1 sizes its
    // container with it, then replaces it with the place beside the banner. The web view is made
    // there too.
    frame_ = {0, 0, double(a ? a->expandedWidth : 0), double(a ? a->expandedHeight : 0)};
    updatePositionExpandableType1();
}

void MMModalAdViewController::addNavigationBar() {
    const auto a = currentAd();
    const double EW = a ? a->expandedWidth : 0;
    const double EH = a ? a->expandedHeight : 0;
    auto root = view();
    navigationBar_ = std::make_shared<platform::ui::NavigationBar>(
        Rect{0, root->bounds().size.height - EH - kNavigationBarHeight, EW, kNavigationBarHeight});
    navigationBar_->setTintColor(platform::ui::Color::blackColor());
    auto item = std::make_shared<platform::ui::NavigationItem>(
        a && a->expandedTitle ? *a->expandedTitle : std::string("Advertisement"));
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    item->setRightBarButtonItem(std::make_shared<platform::ui::BarButtonItem>(
        platform::ui::BarButtonSystemItem::Done, [weak](platform::ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) self->doneButtonAction();
        }));
    navigationBar_->setItems({item});
    root->addSubview(navigationBar_);
}

// ------------------------------------------------------------------ loading

void MMModalAdViewController::viewWillAppear(bool) { beginExpandedPage(); }

void MMModalAdViewController::beginExpandedPage() {
    // A second read and write of the page would cut off the first load.
    if (pageBegun_) return;
    pageBegun_ = true;
    auto root = view();
    // Hidden until the first load finishes. webViewDidFinishLoad also takes this state as the sign
    // that the page has not been shown yet, so nothing else should unhide the root.
    root->setHidden(true);
    const auto a = currentAd();
    bool loading = false;
    if (a) {
        if (const auto path = a->expandedMainFilePath()) {
            // Read, filled and written on workers (LuminaAdPage.h), and
            // loaded only once written: a page left from an earlier
            // expansion is never shown instead. Written as the UTF-8 it is,
            // so any character the page holds is kept, under a name of this
            // expansion's own: another view expanding the same ad fills it
            // with its own macros. The file goes with this controller.
            expandedPage_ = AdPageCopy::of(*path);
            const std::string written = expandedPage_->path();
            std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
            PrepareAdPage(
                *path, expandedPage_,
                [weak]() -> std::optional<AdPageFill> {
                    // With the controller gone there is no fill to give.
                    const auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock());
                    if (!self) return std::nullopt;
                    std::optional<LuminaURLMacros> macros;
                    if (const auto adView = self->adView()) macros = adView->urlMacros();
                    // The macros are moved into the returned function, so filling the page touches
                    // neither this controller nor the ad view. Without macros the page passes
                    // through unchanged.
                    return [macros = std::move(macros)](std::string page) {
                        if (macros) page = macros->fill(std::move(page));
                        // The log is the main loop's, and what it shows of the
                        // page is a bounded start of it, however long the page.
                        platform::RunLoop::main().post(
                            [shown = platform::ClipForLog(page)] { Tracker().logDebug("expand:%s", shown.c_str()); });
                        return page;
                    };
                },
                [weak, written](const std::optional<platform::Error>& failure) {
                    const auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock());
                    if (!self) return;
                    // webView_ is empty after a collapse, so a page written too late has nowhere
                    // to load and is handled like a failed write.
                    if (failure || !self->webView_) {
                        Tracker().logInternal("could not write the expanded page %s", written.c_str());
                        // Nothing will show: the expansion ends.
                        self->abandonExpansion("it has no page to load");
                        return;
                    }
                    // Recorded before the load starts, because didFailLoadWithError compares
                    // failing addresses with it to recognise this page.
                    self->expandedPagePath_ = written;
                    self->webView_->loadRequest(platform::net::URLRequest(platform::net::URL::fileURLWithPath(written)));
                });
            loading = true;
        }
    }
    if (const auto& take = BridgeLink().takeDelegate) take(*this);
    if (!loading) {
        // Nothing will show: the expansion ends once its maker has it.
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        platform::RunLoop::main().post([weak] {
            if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) {
                self->abandonExpansion("it has no page to load");
            }
        });
    }
}

void MMModalAdViewController::giveTouchesBack() {
    // Ends the wait for the page along with the touch block; after this the load timeout no longer
    // applies.
    platform::RunLoop::main().cancelPerforms(this, "expandedPageTimedOut", {});
    touches_.release();
}

void MMModalAdViewController::abandonExpansion(const char* why) {
    // Only for a page that has not shown and is not already ending. The host was told of no
    // expansion by then, as WillExpand follows the first finished load, so no collapse phases are
    // sent.
    if (shown_ || collapsing_ || collapsed_) return;
    Tracker().logInternal("the expansion of ad %s ends: %s", currentAd() ? currentAd()->adID.value_or("").c_str() : "",
                          why);
    // Both flags are set before anything is taken down: removing the view and dismissing through
    // the banner's controller can lead back into leftWindow or dismissAd, which then return at
    // once.
    collapsing_ = true;
    collapsed_ = true;
    endPageHolds();
    giveTouchesBack();
    // Emptied before it is called, so the earlier delegate is put back at most once.
    if (restoreBridgeDelegate_) std::exchange(restoreBridgeDelegate_, nullptr)();
    if (isViewLoaded()) view()->removeFromSuperview();
    if (closeButton_) closeButton_->removeFromSuperview();
    // Removed separately from the root, since webViewDidFinishLoad may have moved the buttons into
    // the window.
    if (hiddenButton_) hiddenButton_->removeFromSuperview();
    if (webView_) {
        // The delegate goes first, so that stopping the load is not reported back to this
        // controller as a failure.
        webView_->setDelegate({});
        webView_->stopLoading();
    }
    stopObservingOrientation();
    stopExpandableMovementTimer();
    if (auto controller = adVC_.lock()) {
        controller->dismissModalAd();
        controller->monitorVisibility();
    }
    // This may be the last reference, so it is passed to a later turn of the run loop; released
    // here, the controller could be destroyed while its own method is still running.
    if (auto hold = std::move(selfHold_)) platform::RunLoop::main().post([hold]() mutable { hold.reset(); });
}

void MMModalAdViewController::leftWindow() {
    if (collapsing_ || collapsed_) return;  // its own end took it down
    if (!shown_) {
        abandonExpansion("its view left its window");
        return;
    }
    // With no window left, dismissAd skips the slide and finishes the collapse at once, still
    // sending both collapse phases.
    dismissAd();
}

void MMModalAdViewController::viewWillDisappear(bool) {
    // An empty document replaces the page, so that what it was running does not go on out of
    // sight.
    if (webView_) webView_->loadHTMLString("<html></html>", std::nullopt);
}

void MMModalAdViewController::webViewDidStartLoad(platform::web::WebView& webView) {
    const auto adView = this->adView();
    if (adView && adView->delegate() && BridgeLink().webViewDidStartLoad) BridgeLink().webViewDidStartLoad(webView);
}

void MMModalAdViewController::webViewDidFinishLoad(platform::web::WebView& webView) {
    const auto adView = this->adView();
    if (adView && adView->delegate() && BridgeLink().webViewDidFinishLoad) BridgeLink().webViewDidFinishLoad(webView);
    // A load that finishes during a collapse must not bring the page back or count as its first
    // showing.
    if (!isViewLoaded() || collapsing_) return;
    auto root = view();
    // True for the first finished load only; later navigations find the root visible and do not
    // expand again.
    if (root->isHidden()) {
        root->setHidden(false);
        // Set before displayAd calls the host: if the host ends the expansion from its callback,
        // dismissAd takes the path that sends the collapse phases.
        shown_ = true;
        displayAd();
        giveTouchesBack();
    }
    const auto a = currentAd();
    if (a && a->displaysCloseButton && a->closeButtonLibID && closeButton_ && hiddenButton_) {
        // Over the page, in its window.
        if (auto* window = view()->window()) {
            // Adding them to the window takes them out of the root, so both endings remove the two
            // buttons themselves.
            window->addSubview(closeButton_);
            window->addSubview(hiddenButton_);
        }
    }
}

void MMModalAdViewController::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    Tracker().logInternal("modal ad web view failed load with error: %s %s",
                          platform::ClipForLog(error.localizedDescription()).c_str(),
                          platform::ClipForLog(webView.request().url().absoluteString()).c_str());
    // Our page that never showed will not show now. A load that another
    // one replaced (the page asked for again as the view appears) ends
    // with a failure too while the web view goes on loading: not an end.
    const platform::Value* failing = error.userInfo.find(platform::net::kURLErrorFailingURLStringKey);
    // The address in the error is preferred, because the web view's current request may already
    // belong to another load. The request serves when the error names none.
    const std::string failed = failing ? failing->asString() : webView.request().url().absoluteString();
    const bool ours = expandedPagePath_ &&
                      failed == platform::net::URL::fileURLWithPath(*expandedPagePath_).absoluteString();
    const bool replaced = error.code == platform::net::kURLErrorCancelled && webView.isLoading();
    // Three conditions must meet: nothing shown yet, the failing address is our written page, and
    // no other load has replaced it. A failed resource with another address leaves the expansion
    // waiting for its page.
    if (!shown_ && ours && !replaced) abandonExpansion("its page failed to load");
    // Shown, its page unloaded for using too much of the main thread shows
    // nothing from then on: it collapses as "Done" collapses it, once, on
    // the next turn (the web view is still telling its delegate).
    if (shown_ && &webView == webView_.get() && error.domain == platform::web::kWebKitErrorDomain &&
        error.code == platform::web::kWebKitErrorPageScriptsTooBusy) {
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        platform::RunLoop::main().post([weak] {
            if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) self->dismissAd();
        });
    }
}

bool MMModalAdViewController::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                         const platform::net::URLRequest& request,
                                                         platform::web::WebViewNavigationType navigationType) {
    const std::string url = request.url().absoluteString();
    Tracker().logInternal("Ad WebView got URL request: %s for nav type: %d", platform::ClipForLog(url).c_str(), int(navigationType));
    const auto adView = this->adView();
    // With no ad view, or no host delegate to answer to, the page may not navigate at all.
    if (!adView || !adView->delegate()) return false;
    Tracker().logDebug("Ad WebView got URL request and it shouldnt");
    Tracker().logInternal("Ad WebView got URL request: %s for nav type: %d", platform::ClipForLog(url).c_str(), int(navigationType));
    const auto& decide = BridgeLink().shouldStartLoadWithRequest;
    // Without a bridge handler loads go ahead; with one, it decides, and gets the ad's folder, or
    // an empty string when there is none.
    if (!decide) return true;
    const auto a = currentAd();
    return decide(webView, request, unsigned(navigationType), adView.get(), a ? a->path().value_or("") : std::string());
}

// ------------------------------------------------------------------ expansion

void MMModalAdViewController::hideStatusBarIfCovered(double allowance, bool heightTest) {
    auto& app = Application::sharedApplication();
    // The ad is used below without a check, so callers must have made sure that there is one.
    const auto a = currentAd();
    const Rect screen = ScreenBounds();
    const Rect bar = app.statusBarFrame();
    // On a screen 480 high with a 20 high bar the limit is 460: a page of 420 plus 44 makes 464
    // and hides the bar, while 416 plus 44 makes exactly 460 and leaves it. In the quarter turns
    // the same test is made on widths.
    const bool covered = heightTest ? a->expandedHeight + allowance > screen.size.height - bar.size.height
                                    : a->expandedWidth + allowance > screen.size.width - bar.size.width;
    // The expansion's own hold, taken once and given back at its collapse
    // (or its end, however it ends).
    if (covered && !statusBar_.held()) statusBar_ = LuminaHold::hidingStatusBar();
}

void MMModalAdViewController::displayAd() {
    if (expandableType_ == 1) {
        displayAd1();
        return;
    }
    const auto a = currentAd();
    if (!a) return;
    frame_ = ScreenBounds();
    Relay(adView(), adVC(), ExpansionPhase::WillExpand);

    // Read once, so the delayed answer below tests the dimension that applied when the page was
    // shown.
    const int o = StatusBarOrientation();
    if (a->displaysCloseButton && a->closeButtonLibID) {
        // A downloaded button's record is the store thread's to read: the
        // status bar makes way for it when the answer is back, if the page
        // is still expanded by then.
        std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
        LuminaStoreThread::performThen<std::optional<LuminaCachedCloseButton>>(
            [name = *a->closeButtonLibID] { return LuminaCachedCloseButtonDatabase::sharedInstance().closebuttonWithName(name); },
            [weak, o](std::optional<LuminaCachedCloseButton> found) {
                auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock());
                if (!self || !self->currentAd() || self->collapsing_ || self->collapsed_) return;
                const auto record = found.value_or(LuminaCachedCloseButton{});
                double allowance = 0;
                // Placements 0 and 2 hang from the page's top edge, so their offset and height
                // count towards the status bar: offset 10 and height 30 give 40. The bottom
                // placements add nothing.
                if (record.verticalCornerPlacement == 0 || record.verticalCornerPlacement == 2) {
                    allowance = record.verticalCornerOffsetY + record.verticalHeight;
                }
                self->hideStatusBarIfCovered(allowance, o == 1 || o == 2);
            });
    } else {
        hideStatusBarIfCovered(a->displaysCloseButton ? kBuiltInCloseAllowance : 0, o == 1 || o == 2);
    }

    auto root = view();
    const Rect home = root->frame();
    // Starts one full height below its place, then animates back: a root at y 0 and 480 high
    // begins at y 480.
    root->setFrame({{home.origin.x, home.origin.y + home.size.height}, home.size});
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    View::beginAnimations("expand");
    View::setAnimationDuration(kExpandDuration);
    View::setAnimationCurve(platform::ui::AnimationCurve::EaseOut);
    root->setFrame(home);
    View::commitAnimations();
    // Stands in for an animation callback: a delayed call of the same length reports the end. A
    // change to the duration has to reach both, which the shared constant ensures.
    platform::RunLoop::main().performAfterDelay(this, "animationDidStop:finished:context:", {}, kExpandDuration, [weak] {
        if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) self->animationDidStop("expand");
    });
}

void MMModalAdViewController::displayAd1() {
    const auto a = currentAd();
    if (!a) return;
    Relay(adView(), adVC(), ExpansionPhase::WillExpand);
    const double allowance = a->displaysCloseButton ? kBuiltInCloseAllowance : 0;
    const int o = StatusBarOrientation();
    // Upright, the height is tested whether or not the ad relocates. Otherwise only an ad with
    // expandableRelocation is tested, by height upside down and by width in the quarter turns; one
    // without it is moved inside the screen by determineFloatingExpandableFrameOffScreen.
    if (o == 1 || (o == 2 && a->expandableRelocation)) {
        hideStatusBarIfCovered(allowance, true);
    } else if (a->expandableRelocation) {
        hideStatusBarIfCovered(allowance, false);
    }
    // A floating page appears in place without a slide, so DidExpand follows WillExpand in the
    // same call.
    animationDidStop("expand");
}

void MMModalAdViewController::observeOrientation() {
    // The flag keeps the begin and end calls on the device paired, however often either method
    // runs.
    if (observingOrientation_) return;
    observingOrientation_ = true;
    platform::ui::Device::currentDevice().beginGeneratingDeviceOrientationNotifications();
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::ui::kDeviceOrientationDidChangeNotification, &platform::ui::Device::currentDevice(),
        [this](const platform::Notification&) { orientationDidChange(); });
}

void MMModalAdViewController::stopObservingOrientation() {
    if (!observingOrientation_) return;
    observingOrientation_ = false;
    platform::ui::Device::currentDevice().endGeneratingDeviceOrientationNotifications();
    platform::NotificationCenter::defaultCenter().removeObserver(this, platform::ui::kDeviceOrientationDidChangeNotification,
                                                                 nullptr);
}

void MMModalAdViewController::animationDidStop(const std::string& animationID) {
    // Any other name is treated as the end of a collapse.
    if (animationID == "expand") {
        // The touches came back when the page showed.
        Relay(adView(), adVC(), ExpansionPhase::DidExpand);
        observeOrientation();
        return;
    }
    collapseEnded();
    // Touches return after the view has been removed, so none can land on the page as it leaves.
    collapseTouches_.release();
}

void MMModalAdViewController::collapseEnded() {
    // Guards against a second finish: the slide's delayed call and the immediate path in dismissAd
    // both lead here.
    if (collapsed_) return;
    collapsed_ = true;
    // What its page asked for while sliding away goes with the page.
    endPageHolds();
    // Leaving the window may call leftWindow, which does nothing because the collapse is already
    // marked.
    if (isViewLoaded()) view()->removeFromSuperview();
    if (webView_) {
        webView_->setDelegate({});
        webView_.reset();
    }
    // Locked for the rest of the method, so a host that drops the banner in its DidCollapse
    // callback does not destroy the controller used below.
    auto controller = adVC_.lock();
    Relay(adView(), controller.get(), ExpansionPhase::DidCollapse);
    if (controller) {
        controller->dismissModalAd();  // its modalAdVC becomes nil
        controller->monitorVisibility();
    }
    stopObservingOrientation();
    stopExpandableMovementTimer();
    // Let go of itself once the caller's stack has left it.
    if (auto hold = std::move(selfHold_)) platform::RunLoop::main().post([hold]() mutable { hold.reset(); });
}

void MMModalAdViewController::dismissAd() {
    // A collapse can be asked for by the close button, the banner's controller, the window watch
    // or a failing page; the first one wins.
    if (collapsing_) return;
    if (!shown_) {
        abandonExpansion("it was collapsed before its page showed");
        return;
    }
    // Set before any callback, because dismissModalAd at the end can come back here through the
    // dismissModal link.
    collapsing_ = true;
    // Its page's sound and acceleration end as the page goes (the ad's
    // view uncovered).
    endPageHolds();
    // Touches wait while the page slides away; the block is the collapse's,
    // given back once when it ends (or when this controller goes first).
    collapseTouches_ = LuminaHold::ignoringTouches();
    auto controller = adVC_.lock();
    // Must precede dismissModalAd, as the page hears this phase only while the controller still
    // holds its modalAdVC.
    Relay(adView(), controller.get(), ExpansionPhase::WillCollapse);
    statusBar_.release();
    if (restoreBridgeDelegate_) std::exchange(restoreBridgeDelegate_, nullptr)();

    const auto a = currentAd();
    Rect target = isViewLoaded() ? view()->frame() : Rect();
    // The slide goes one height down: y 0 with height 480 ends at y 480. An ad with a corner set
    // keeps its place, so it has no distance to travel.
    if (!a || !a->offsetExpandableCorner) target.origin.y += target.size.height;
    if (auto event = event_.lock()) {
        event->setNumber(platform::Clock::now(), tracking::MMAdCollapseKey);
    }

    // Floating pages skip the slide and finish in the branch at the end, as they also appeared
    // without one.
    if (expandableType_ != 1 && isViewLoaded()) {
        const auto adView = this->adView();
        // Out of its window (taken down by someone else) it has nowhere to slide.
        if (adView && adView->delegate() && view()->window()) {
            auto root = view();
            View::beginAnimations("collapse");
            View::setAnimationDuration(kExpandDuration);
            View::setAnimationCurve(platform::ui::AnimationCurve::EaseIn);
            root->setFrame(target);
            View::commitAnimations();
            std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
            platform::RunLoop::main().performAfterDelay(this, "animationDidStop:finished:context:", {}, kExpandDuration,
                                                        [weak] {
                if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) {
                    self->animationDidStop("collapse");
                }
            });
        } else {
            // With nobody to watch the page slide away, it leaves at once.
            collapseEnded();
            collapseTouches_.release();
        }
    } else {
        collapseEnded();
        collapseTouches_.release();
    }

    if (closeButton_) closeButton_->removeFromSuperview();
    if (hiddenButton_) hiddenButton_->removeFromSuperview();
    // The banner lets go at once, even while the page is still sliding; selfHold_ keeps this
    // object alive until collapseEnded.
    if (controller) controller->dismissModalAd();
}

// ------------------------------------------------------------------ floating (type 1)

void MMModalAdViewController::startExpandableMovementTimer() {
    // Stops an earlier timer first, so repeated starts leave a single one running.
    stopExpandableMovementTimer();
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    movementTimer_ = platform::Timer::scheduled(kExpandableMovementInterval, true, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) self->testExpandableMovement();
    });
}

void MMModalAdViewController::stopExpandableMovementTimer() {
    if (movementTimer_ && movementTimer_->isValid()) movementTimer_->invalidate();
    movementTimer_.reset();
}

void MMModalAdViewController::testExpandableMovement() {
    auto controller = adVC_.lock();
    if (!controller || !controller->isViewLoaded()) return;
    // The banner's place is judged by its superview, whose frame changes when the host moves the
    // ad.
    const View* superview = controller->view()->superviewPointer();
    if (!superview) return;
    const Rect now = superview->frame();
    const auto orientation = Application::sharedApplication().statusBarOrientation();
    const Rect base = controller->baseFrame();
    // The usual result of a tick: same origin and same orientation, nothing to do. A change of
    // size alone does not count as a movement.
    if (base.origin.x == now.origin.x && base.origin.y == now.origin.y && controller->baseOrientation() == orientation) {
        return;
    }
    if (auto* expanded = of(controller->modalAdVC())) {
        const auto a = expanded->ad();
        if (a && a->expandableType == 1) {
            expanded->updatePositionExpandableType1();
            if (a->displaysCloseButton && a->closeButtonLibID && expanded->closeButton_ && expanded->hiddenButton_) {
                if (auto* window = expanded->view()->window()) {
                    // Repositioning has just built new buttons inside the root, so they are lifted
                    // into the window again, as after the first load.
                    window->addSubview(expanded->closeButton_);
                    window->addSubview(expanded->hiddenButton_);
                }
            }
        }
    }
    // Stored after the page has been moved, so one change is handled once and later ticks compare
    // with the new place.
    controller->setBaseOrientation(orientation);
    controller->setBaseFrame(now);
}

void MMModalAdViewController::updatePositionExpandableType1() {
    const auto a = currentAd();
    if (!a || !isViewLoaded()) return;
    auto root = view();
    // The container is rebuilt at each move, since it carries the old rotation. The web view is
    // only detached and used again, which keeps the page and its state.
    if (transformView_) {
        transformView_->removeFromSuperview();
        if (webView_) webView_->removeFromSuperview();
        transformView_.reset();
    }
    transformView_ = std::make_shared<View>(frame_);
    transformView_->setCenter(root->center());
    root->setFrame(frame_);
    if (!webView_) {
        webView_ = std::make_shared<LuminaPageWebView>(Rect{0, 0, double(a->expandedWidth), double(a->expandedHeight)});
        LuminaMutableURLRequest::applyToWebView(*webView_);
    }
    // Has to run before the frame is worked out: it refreshes currentDeviceOrientation_, which
    // picks the anchor corner below.
    positionDidChangeForExpandable();

    // Stays an empty rectangle at the origin if the banner's controller or its view is gone; the
    // page is then placed from there.
    Rect banner;
    if (auto controller = adVC_.lock(); controller && controller->isViewLoaded()) {
        banner = realScreenPosition(controller->view()->frame(), *controller->view());
    }
    frame_ = determineFloatingExpandableFrame(currentDeviceOrientation_, banner);
    // Ads that do not relocate are pushed back inside the screen; the others keep the computed
    // place even where it passes an edge.
    if (!a->expandableRelocation) determineFloatingExpandableFrameOffScreen();

    transformView_->setFrame(frame_);
    root->setExclusiveTouch(false);
    root->setAutoresizesSubviews(false);
    setUpWebView();
    root->setBackgroundColor(platform::ui::Color::clearColor());
    transformView_->setBackgroundColor(platform::ui::Color::clearColor());
    // The root takes over the screen position and the container moves to the root's origin. The
    // root thus covers no more than the page, and the app around it can still be touched.
    root->setFrame(transformView_->frame());
    transformView_->setFrame({{0, 0}, transformView_->frame().size});
    root->addSubview(transformView_);
    transformView_->addSubview(webView_);
    if (a->displaysCloseButton) {
        placeCustomCloseButtonInView(*root, a->closeButtonLibID.value_or(""), true, root->frame());
    }
}

void MMModalAdViewController::positionDidChangeForExpandable() {
    const int o = StatusBarOrientation();
    // An unknown orientation keeps the last known one and leaves the container unrotated.
    if (o < 1 || o > 4 || !transformView_) return;
    const Rect screen = ScreenBounds();
    transformView_->setCenter(
        {screen.origin.x + screen.size.width / 2, screen.origin.y + screen.size.height / 2});
    transformView_->setTransform(platform::ui::AffineTransform::makeRotation(AngleOf(o)));
    currentDeviceOrientation_ = o;
}

Rect MMModalAdViewController::realScreenPosition(const Rect& rect, const View& view) {
    const auto windows = Application::sharedApplication().windows();
    const View* last = windows.empty() ? nullptr : windows.back().get();
    const Rect r = view.convertRect(rect, last);
    const int o = StatusBarOrientation();
    // In the quarter turns width and height are swapped about the same centre: {0, 0, 50, 320} has
    // its centre at 25, 160 and becomes {-135, 135, 320, 50}.
    if (o == 3 || o == 4) {
        const double cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2;
        return {cx - r.size.height / 2, cy - r.size.width / 2, r.size.height, r.size.width};
    }
    return r;
}

Rect MMModalAdViewController::determineFloatingExpandableFrame(int orientation, const Rect& adFrame) const {
    const auto a = currentAd();
    if (!a) return {};
    const double X = adFrame.origin.x, Y = adFrame.origin.y, W = adFrame.size.width, H = adFrame.size.height;
    const double ox = a->offsetExpandableX, oy = a->offsetExpandableY;
    const double EW = a->expandedWidth, EH = a->expandedHeight;
    // The anchor corner, by orientation then by corner 1-4 (x, y).
    struct Corner {
        double x, y;
    };
    // The four corners run clockwise from the banner's top left as its reader sees it. Orientation
    // changes where the round starts: upside down, corner 1 is the rectangle's bottom right.
    Corner corners[4];
    switch (orientation) {
        case 2: corners[0] = {X + W, Y + H}; corners[1] = {X, Y + H}; corners[2] = {X, Y}; corners[3] = {X + W, Y}; break;
        case 3: corners[0] = {X + W, Y}; corners[1] = {X + W, Y + H}; corners[2] = {X, Y + H}; corners[3] = {X, Y}; break;
        case 4: corners[0] = {X, Y + H}; corners[1] = {X, Y}; corners[2] = {X + W, Y}; corners[3] = {X + W, Y + H}; break;
        default: corners[0] = {X, Y}; corners[1] = {X + W, Y}; corners[2] = {X + W, Y + H}; corners[3] = {X, Y + H}; break;
    }
    const int corner = a->offsetExpandableCorner;
    double A = 0, B = 0;
    // A corner outside 1 to 4 leaves the anchor at 0, 0, so the offsets count from the origin of
    // the coordinates.
    if (corner >= 1 && corner <= 4) {
        A = std::trunc(corners[corner - 1].x);
        B = std::trunc(corners[corner - 1].y);
    }
    // Offsets follow the reader's directions, hence the changed signs and swapped sides. Upright:
    // banner {0, 430, 320, 50}, corner 1, offsets 0 and -200, page 320 by 250 give {0, 230, 320,
    // 250}. Code 3: banner {270, 0, 50, 480} anchors at 320, 0, and with the same offsets a page
    // 480 by 250 gives {270, 0, 250, 480}.
    switch (orientation) {
        case 2: return {A - ox - EW, B - oy - EH, EW, EH};
        case 3: return {A - oy - EH, B + ox, EH, EW};
        case 4: return {A + oy, B - ox - EW, EH, EW};
        default: return {A + ox, B + oy, EW, EH};
    }
}

void MMModalAdViewController::determineFloatingExpandableFrameOffScreen() {
    Rect area = ScreenBounds();
    // A visible status bar takes a strip off the side where it lies in screen coordinates: bottom
    // for 2, right for 3, left for 4, otherwise top.
    if (!Application::sharedApplication().isStatusBarHidden()) {
        switch (StatusBarOrientation()) {
            case 2: area.size.height -= kStatusBarStrip; break;
            case 3: area.size.width -= kStatusBarStrip; break;
            case 4: area.origin.x += kStatusBarStrip; area.size.width -= kStatusBarStrip; break;
            default: area.origin.y += kStatusBarStrip; area.size.height -= kStatusBarStrip; break;
        }
    }
    // Finds the shift that brings the frame inside the area. With an area from y 20 to 480, a
    // frame at y 230 and 280 high ends at 510, so dy is -30 and it moves to y 200. The right and
    // bottom checks come second and win when the frame crosses both edges.
    double dx = frame_.origin.x < area.origin.x ? area.origin.x - frame_.origin.x : 0;
    if (frame_.maxX() > area.maxX()) dx = area.maxX() - frame_.maxX();
    double dy = frame_.origin.y < area.origin.y ? area.origin.y - frame_.origin.y : 0;
    if (frame_.maxY() > area.maxY()) dy = area.maxY() - frame_.maxY();
    if (dx != 0 || dy != 0) {
        frame_.origin.x += dx;
        frame_.origin.y += dy;
    }
}

// ------------------------------------------------------------------ the bridge and the browser

void MMModalAdViewController::showClickThroughInMiniBrowser(const std::string& url) {
    Application::sharedApplication().beginIgnoringInteractionEvents();
    auto event = event_.lock();
    // Marks the exit on this expansion's own event; the browser below is given the banner
    // controller's event while that controller lives, and this one otherwise.
    if (event) event->setNumber(1, tracking::MMAdExitKey);
    auto controller = adVC_.lock();
    const auto adView = this->adView();
    const auto a = currentAd();
    MMEmbeddedBrowserController::sharedInstance()->showURL(
        url, a ? a->adID : std::nullopt,
        adView,
        controller ? controller->event() : event);
}

void MMModalAdViewController::dismissEmbeddedBrowser() {
    const auto adView = this->adView();
    if (!adView) return;  // no opening is its own any more
    MMEmbeddedBrowserController::sharedInstance()->dismissOpeningOf(adView.get());
}

void MMModalAdViewController::willDisplayEmbeddedBrowser() {
    // Time spent in the browser is left out of the ad's viewing time; willDismissEmbeddedBrowser
    // starts the count again.
    if (auto controller = adVC_.lock(); controller && controller->event()) controller->event()->stopRecordingViewDuration();
}

void MMModalAdViewController::willDismissEmbeddedBrowser() {
    if (auto controller = adVC_.lock(); controller && controller->event()) controller->event()->startRecordingViewDuration();
}

void MMModalAdViewController::orientationDidChange() {
    // A collapse empties webView_, so a turn reported after that has no page to tell.
    if (!webView_ || !BridgeLink().getOrientation) return;
    int angle = 0;
    // The same codes as AngleOf, given to the page in degrees; upright and unknown orientations
    // are 0.
    switch (StatusBarOrientation()) {
        case 2: angle = 180; break;
        case 3: angle = 90; break;
        case 4: angle = -90; break;
        default: break;
    }
    BridgeLink().getOrientation(*webView_, angle);
}

// ------------------------------------------------------------------ close button

std::optional<Rect> MMModalAdViewController::verticalPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& r,
                                                                                    const Rect& f) {
    const double fx = f.origin.x, fy = f.origin.y, fw = f.size.width, fh = f.size.height;
    const double vox = r.verticalCornerOffsetX, voy = r.verticalCornerOffsetY;
    const double vW = r.verticalWidth, vH = r.verticalHeight;
    // Placements: 0 top right, 1 bottom right, 2 top left, 3 bottom left. Offsets are added to the
    // corner, so a button inside the right edge needs a negative x: frame {0, 230, 320, 250},
    // placement 0, offsets -30 and 5, size 25 by 25 give {290, 235, 25, 25}. Other placements give
    // no rectangle.
    switch (r.verticalCornerPlacement) {
        case 0: return Rect{fx + fw + vox, fy + voy, vW, vH};
        case 1: return Rect{fx + fw + vox, fy + fh + voy, vW, vH};
        case 2: return Rect{fx + vox, fy + voy, vW, vH};
        case 3: return Rect{fx + vox, fy + fh + voy, vW, vH};
        default: return std::nullopt;
    }
}

std::optional<Rect> MMModalAdViewController::upsideDownPlaceCustomCloseButtonInCorner(const LuminaCachedCloseButton& r,
                                                                                      const Rect& f) {
    const double fx = f.origin.x, fy = f.origin.y, fw = f.size.width, fh = f.size.height;
    const double vox = r.verticalCornerOffsetX, voy = r.verticalCornerOffsetY;
    const double vW = r.verticalWidth, vH = r.verticalHeight;
    // Each placement goes to the diagonally opposite corner, since the page is upside down: 0
    // becomes bottom left. The offsets keep their signs, so they still move the button right and
    // down in screen coordinates.
    switch (r.verticalCornerPlacement) {
        case 0: return Rect{fx + vox, fy + fh + voy, vW, vH};
        case 1: return Rect{fx + vox, fy + voy, vW, vH};
        case 2: return Rect{fx + fw + vox, fy + fh + voy, vW, vH};
        case 3: return Rect{fx + fw + vox, fy + voy, vW, vH};
        default: return std::nullopt;
    }
}

std::optional<Rect> MMModalAdViewController::horizonalLeftPlaceCustomCloseButtonInCorner(
    const LuminaCachedCloseButton& r, const Rect& f) {
    const double fx = f.origin.x, fy = f.origin.y, fw = f.size.width, fh = f.size.height;
    const double hox = r.horizonalCornerOffsetX, hoy = r.horizonalCornerOffsetY;
    const double hW = r.horizonalWidth, hH = r.horizonalHeight;
    // Works from the record's horizonal values, with width and height swapped for the turned page.
    // Placement 0 subtracts both offsets: frame {0, 0, 250, 480}, size 40 by 20, offsets 5 and 10
    // give {220, 435, 20, 40}. Placements 1 and 3 add theirs.
    switch (r.horizonalCornerPlacement) {
        case 0: return Rect{fx + fw - hH - hoy, fy + fh - hW - hox, hH, hW};
        case 1: return Rect{fx + fw - hH + hoy, fy + hox, hH, hW};
        case 2:
            // This placement takes the vertical offsets and size instead, unswapped, measured from
            // the top right corner.
            return Rect{fx + fw + r.verticalCornerOffsetX, fy + r.verticalCornerOffsetY, double(r.verticalWidth),
                        double(r.verticalHeight)};
        case 3: return Rect{fx + hoy, fy + hox, hH, hW};
        default: return std::nullopt;
    }
}

std::optional<Rect> MMModalAdViewController::horizonalRightPlaceCustomCloseButtonInCorner(
    const LuminaCachedCloseButton& r, const Rect& f) {
    const double fx = f.origin.x, fy = f.origin.y, fw = f.size.width, fh = f.size.height;
    const double hox = r.horizonalCornerOffsetX, hoy = r.horizonalCornerOffsetY;
    const double hW = r.horizonalWidth, hH = r.horizonalHeight;
    // The rules differ by placement and do not mirror the other quarter turn: 0 swaps the sides
    // and starts left of the frame, 1 takes the vertical values, 2 and 3 use the horizonal size
    // unswapped at the bottom edge. With fx 70, height 20 and y offset -20, placement 0 gives x
    // 70.
    switch (r.horizonalCornerPlacement) {
        case 0: return Rect{fx - hH - hoy, fy + hox, hH, hW};
        case 1:
            return Rect{fx + r.verticalCornerOffsetX, fy + r.verticalCornerOffsetY, double(r.verticalWidth),
                        double(r.verticalHeight)};
        case 2: return Rect{fx + hox, fy + fh - hH - hoy, hW, hH};
        case 3: return Rect{fx + fw - hW - hoy, fy + fh - hH + hoy, hW, hH};
        default: return std::nullopt;
    }
}

void MMModalAdViewController::placeCustomCloseButtonInView(View& view, const std::string& name, bool,
                                                           const Rect& expandedFrame) {
    // Floating pages come through here at each move, so the earlier pair is taken down before a
    // new one is made.
    if (closeButton_) closeButton_->removeFromSuperview();
    if (hiddenButton_) hiddenButton_->removeFromSuperview();
    closeButton_ = Button::buttonWithType(platform::ui::ButtonType::Custom);
    hiddenButton_ = Button::buttonWithType(platform::ui::ButtonType::Custom);
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    // The unseen button does the closing, on touch down; the visible one only carries the picture.
    hiddenButton_->addTarget(this, platform::ui::kControlEventTouchDown, [weak] {
        if (auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock())) self->dismissAdFromButton();
    });
    closeButton_->setAdjustsImageWhenHighlighted(false);
    view.addSubview(closeButton_);
    // Added last so that it lies over the picture and receives the touch.
    view.addSubview(hiddenButton_);
    // The record came with the ad, read on the store thread when the ad was
    // handed out; an ad that came without it has it read there, and the
    // buttons take it on the main loop if they are still the page's.
    const auto a = currentAd();
    // The ad's record serves only if it carries the name asked for; otherwise the store is read.
    if (a && a->closeButtonRecord && a->closeButtonRecord->closebuttonName == std::optional<std::string>(name)) {
        arrangeCustomCloseButton(name, *a->closeButtonRecord, expandedFrame);
        return;
    }
    // Identifies the button this request was made for. If a move has replaced the pair before the
    // answer arrives, the comparison fails and the old answer is dropped.
    std::weak_ptr<Button> placed = closeButton_;
    LuminaStoreThread::performThen<std::optional<LuminaCachedCloseButton>>(
        [name] { return LuminaCachedCloseButtonDatabase::sharedInstance().closebuttonWithName(name); },
        [weak, placed, name, expandedFrame](std::optional<LuminaCachedCloseButton> found) {
            auto self = std::static_pointer_cast<MMModalAdViewController>(weak.lock());
            const auto button = placed.lock();
            if (!self || !button || button != self->closeButton_) return;
            self->arrangeCustomCloseButton(name, found.value_or(LuminaCachedCloseButton{}), expandedFrame);
        });
}

void MMModalAdViewController::arrangeCustomCloseButton(const std::string& name, const LuminaCachedCloseButton& record,
                                                       const Rect& expandedFrame) {
    const auto folder = CacheItemPath(MMAdServerLink::current().cachedCloseButtonsFolderPath(), name);
    // Drawn at the descriptor's size, not the picture's own; read, decoded
    // and scaled on a worker, and set only on a button still held.
    const platform::ui::Size size{double(record.verticalWidth), double(record.verticalHeight)};
    auto artwork = [&](const std::optional<std::string>& file) {
        // A missing folder, or a name that is not a single path component, leaves the path empty.
        // The entry is still returned, so the list keeps its positions.
        std::optional<std::string> path;
        if (folder && file && IsSafePathComponent(*file)) path = platform::Paths::join(*folder, *file);
        return PictureSource{path, std::nullopt, size};
    };
    std::vector<PictureSource> sources{artwork(record.verticalImageName)};
    // When both states name the same picture it is decoded once, and no separate selected image is
    // set.
    const bool ownHitPicture = record.verticalHitImageName != record.verticalImageName;
    if (ownHitPicture) sources.push_back(artwork(record.verticalHitImageName));
    std::weak_ptr<Button> weakButton = closeButton_;
    DecodePictures(std::move(sources),
                   [weakButton, ownHitPicture](std::vector<std::shared_ptr<platform::ui::Image>> art) {
                       const auto button = weakButton.lock();
                       if (!button) return;
                       // Relies on one result per source in the order given: the normal picture
                       // first, then the hit picture if one was asked for.
                       button->setImage(art[0], platform::ui::kControlStateNormal);
                       if (ownHitPicture) button->setImage(art[1], platform::ui::kControlStateSelected);
                   });

    std::optional<Rect> place;
    // Placing does not wait for the artwork. The orientation is read now, so the button follows a
    // turn only when it is laid out again.
    switch (StatusBarOrientation()) {
        case 2: place = upsideDownPlaceCustomCloseButtonInCorner(record, expandedFrame); break;
        case 3: place = horizonalLeftPlaceCustomCloseButtonInCorner(record, expandedFrame); break;
        case 4: place = horizonalRightPlaceCustomCloseButtonInCorner(record, expandedFrame); break;
        default: place = verticalPlaceCustomCloseButtonInCorner(record, expandedFrame); break;
    }
    // No corner rule for the record: no close button rather than one at the origin.
    if (!place) {
        closeButton_->removeFromSuperview();
        hiddenButton_->removeFromSuperview();
        return;
    }
    closeButton_->setFrame(*place);
    // The hit area is relative to the button and may reach beyond it: a button at x 290 with X1 -5
    // and X2 35 is touched from 285 over a width of 40. The record's vertical values serve in all
    // orientations.
    hiddenButton_->setFrame({place->origin.x + record.verticalHitX1, place->origin.y + record.verticalHitY1,
                             double(record.verticalHitX2 - record.verticalHitX1),
                             double(record.verticalHitY2 - record.verticalHitY1)});
}

}  // namespace lumina
