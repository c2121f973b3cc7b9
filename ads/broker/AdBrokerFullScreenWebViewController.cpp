/*
 * Runs the in-app browser, a borrowed web view with a toolbar, from presentation to teardown.
 * setFullScreenView comes before maximize, as it makes the browser the web view's delegate and
 * builds the toolbar; viewDidAppear then fills the screen and sets maximized_, and
 * finishMinimizing resets everything at the end. When a page or a failed load calls for a close,
 * the browser asks the full-screen delegate, or notes the wish in closeAppWhenMaximized_ until it
 * is on screen. The toolbar status and rotation lock set by page commands steer layout, rotation
 * and what a page load changes.
 */
#include "ads/broker/AdBrokerFullScreenWebViewController.h"

#include <utility>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerFullScreenDelegate.h"
#include "ads/broker/AdBrokerObservation.h"
#include "ads/broker/AdBrokerPresentation.h"
#include "ads/broker/AdBrokerToolBar.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebView.h"

namespace broker {

namespace ui = platform::ui;
namespace media = platform::media;

AdBrokerFullScreenWebViewController::AdBrokerFullScreenWebViewController() = default;

AdBrokerFullScreenWebViewController::~AdBrokerFullScreenWebViewController() = default;

std::shared_ptr<AdBrokerFullScreenWebViewController> AdBrokerFullScreenWebViewController::initWithDelegate(
    std::weak_ptr<AdBrokerDelegate> delegate, std::weak_ptr<AdBrokerFullScreenDelegate> fullScreenDelegate) {
    // Shared ownership is required: setFullScreenView and maximize call shared_from_this, and the
    // movie and unload callbacks take weak_from_this.
    auto browser = std::make_shared<AdBrokerFullScreenWebViewController>();
    browser->adBrokerDelegate_ = std::move(delegate);
    browser->adBrokerFullScreenDelegate_ = std::move(fullScreenDelegate);
    auto view = std::make_shared<ui::View>(ui::Screen::mainScreen().bounds());
    view->setBackgroundColor(ui::Color::darkGrayColor());
    browser->setView(view);
    browser->setWantsFullScreenLayout(true);
    return browser;
}

void AdBrokerFullScreenWebViewController::setAdBrokerDelegate(std::weak_ptr<AdBrokerDelegate> delegate) {
    // A toolbar that already exists is not told; it was built with the delegate of that time, and
    // the next setFullScreenView passes on the new one.
    adBrokerDelegate_ = std::move(delegate);
}

void AdBrokerFullScreenWebViewController::setDisableAnimations(bool v) {
    disableAnimations_ = v;
    // Hidden while set, shown again when cleared.
    view()->setHidden(v);
}

void AdBrokerFullScreenWebViewController::setFullScreenView(const std::shared_ptr<AdBrokerWebView>& webView) {
    if (!webView) return;
    adbrokerWebView_ = webView;
    auto self = std::static_pointer_cast<AdBrokerFullScreenWebViewController>(shared_from_this());
    webView->setDelegate(std::weak_ptr<platform::web::WebViewDelegate>(self));
    // Needed before every presentation, because finishMinimizing drops the toolbar. A browser
    // presented again without this call would come up with none.
    adBrokerToolBar_ = AdBrokerToolBar::initWithDelegate(adBrokerDelegate_.lock(), webView);
}

// --- presenting ---

bool AdBrokerFullScreenWebViewController::maximize(std::function<void()> onScreen) {
    // Forgets any close noted before this call, so that only one asked for while the browser is
    // coming up takes effect in viewDidAppear.
    closeAppWhenMaximized_ = false;
    view()->setBackgroundColor(ui::Color::darkGrayColor());
    view()->setAlpha(0.75);
    auto delegate = adBrokerDelegate_.lock();
    return presentation_.present(delegate ? delegate->applicationUIViewController() : nullptr, shared_from_this(),
                                 [this] { finishMinimizing(); }, std::move(onScreen));
}

// Sizes the page with or without room for the toolbar. Under a rotation lock both page and toolbar
// are laid out for lockedOrientation_; otherwise only the page is, and the callers place the
// toolbar themselves.
void AdBrokerFullScreenWebViewController::layOutForToolbar(bool toolbar) {
    auto webView = adbrokerWebView_.lock();
    if (!webView) return;
    if (disableRotations_) {
        webView->setupFrameWithToolbar(toolbar, lockedOrientation_);
        if (adBrokerToolBar_) adBrokerToolBar_->setupFrame(lockedOrientation_);
    } else {
        webView->setupFrameWithToolbar(toolbar);
    }
}

void AdBrokerFullScreenWebViewController::viewDidAppear(bool) {
    if (!presentation_.appeared()) return;
    view()->setAlpha(1.0);
    auto webView = adbrokerWebView_.lock();
    if (webView) view()->addSubview(webView);
    layOutForToolbar(isToolbarVisible());
    // A page may have hidden the toolbar while the browser was coming up. That changed only the
    // status, since the toolbar was not in the view yet, and it takes effect here.
    if (toolBarStatus_ == 0 && adBrokerToolBar_) {
        adBrokerToolBar_->addToSuperView(view().get());
        adBrokerToolBar_->setupFrame();
    }
    // From here on close requests go straight to the delegate, videos may be presented and
    // detectDisplay calls its function at once.
    maximized_ = true;
    if (webView) webView->updateWebViewOrientation(static_cast<int>(interfaceOrientation()));
    // A close noted on the way up wins over the page's displayed function: a page about to leave
    // is not told that it is on screen.
    if (closeAppWhenMaximized_) {
        closeAppWhenMaximized_ = false;
        if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->closeFullScreenView();
    } else if (webView && webView->getDisplayedFunction()) {
        // The page learns that it is on screen.
        webView->evaluateJavaScript(*webView->getDisplayedFunction() + "();");
    }
}

void AdBrokerFullScreenWebViewController::minimize() {
    // A second call during the close, or one while nothing is up, does nothing, so one
    // presentation is not closed twice.
    if (!presentation_.isUp() || presentation_.isClosing()) return;
    takeDownPage();
    view()->setBackgroundColor(ui::Color::darkGrayColor());
    view()->setAlpha(0.75);
    presentation_.close(*this);
}

// Takes page and toolbar off the browser and clears both close flags. It runs from minimize and
// again from finishMinimizing, because the browser can also go without minimize; the parent check
// makes the second run pass over the web view.
void AdBrokerFullScreenWebViewController::takeDownPage() {
    maximized_ = false;
    closeAppWhenMaximized_ = false;
    if (auto webView = adbrokerWebView_.lock(); webView && webView->superviewPointer() == view().get()) {
        // A web view already moved to another parent is left alone, its loading included.
        if (webView->isLoading()) webView->stopLoading();
        webView->removeFromSuperview();
    }
    if (adBrokerToolBar_) adBrokerToolBar_->removeFromSuperview();
}

// Nothing is torn down on disappearing; the end of the presentation reaches finishMinimizing
// through the callback given in maximize.
void AdBrokerFullScreenWebViewController::viewDidDisappear(bool) {}

void AdBrokerFullScreenWebViewController::finishMinimizing() {
    // However the browser went (its own close, or taken down with a screen
    // under it), its page leaves it and the slot hears the end.
    takeDownPage();
    // The lock belongs to the page just shown. Left set, it would hold the next presentation to
    // the old orientation until a page had loaded.
    disableRotations_ = false;
    lockedOrientation_ = 1;
    view()->setBackgroundColor(ui::Color::clearColor());
    view()->setAlpha(0);
    adBrokerToolBar_.reset();
    // Told last, when the flags, the lock and the toolbar are already reset.
    if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->closeFullScreenViewFinished();
}

bool AdBrokerFullScreenWebViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) {
    if (!disableRotations_) return true;
    // Compares the enum's number: with lockedOrientation_ at 3, only the orientation whose value
    // is 3 is allowed.
    return static_cast<int>(orientation) == lockedOrientation_;
}

// --- toolbar ---

void AdBrokerFullScreenWebViewController::showToolbar() {
    // A toolbar already in the view is left as it is, so repeated calls do not lay out the page
    // again.
    if (!adBrokerToolBar_ || adBrokerToolBar_->superviewPointer() == view().get()) return;
    layOutForToolbar(true);
    adBrokerToolBar_->addToSuperView(view().get());
    adBrokerToolBar_->setupFrame();
}

void AdBrokerFullScreenWebViewController::hideToolbar() {
    if (!adBrokerToolBar_ || adBrokerToolBar_->superviewPointer() != view().get()) return;
    layOutForToolbar(false);
    adBrokerToolBar_->removeFromSuperview();
}

void AdBrokerFullScreenWebViewController::handleToolbarAppearance() {
    // Only status 1 ends with a page load. Status 2 waits for enableToolbar.
    if (toolBarStatus_ == 1) {
        showToolbar();
        toolBarStatus_ = 0;
    }
}

// --- web-view delegate ---

void AdBrokerFullScreenWebViewController::webViewDidStartLoad(platform::web::WebView&) {
    if (!isToolbarVisible()) handleToolbarAppearance();
    if (adBrokerToolBar_) adBrokerToolBar_->showActivity();
}

void AdBrokerFullScreenWebViewController::webViewDidFinishLoad(platform::web::WebView& webView) {
    if (adBrokerToolBar_) {
        adBrokerToolBar_->stopActivity();
        // Back and forward follow the web view's history, which is read again after each finished
        // load.
        adBrokerToolBar_->setBackButtonEnabled(webView.canGoBack());
        adBrokerToolBar_->setForwardButtonEnabled(webView.canGoForward());
        // This also serves as the mark that a page has loaded, which didFailLoadWithError reads
        // back through refreshEnabled.
        adBrokerToolBar_->setRefreshButtonEnabled(true);
    }
    canGoBack_ = webView.canGoBack();
    // A page's rotation lock lasts until the next page has loaded.
    disableRotations_ = false;
}

void AdBrokerFullScreenWebViewController::didFailLoadWithError(platform::web::WebView& webView,
                                                               const platform::Error& error) {
    if (adBrokerToolBar_) adBrokerToolBar_->stopActivity();
    if (error.domain == platform::web::kWebKitErrorDomain &&
        error.code == platform::web::kWebKitErrorPageScriptsTooBusy) {
        // The page was stopped for keeping the main thread too busy. Only the web view now shown
        // counts; a late report from an earlier one must not close the browser.
        if (&webView == adbrokerWebView_.lock().get()) pageUnloaded();
        return;
    }
    const std::string failing = error.userInfo[platform::net::kURLErrorFailingURLStringKey].asString();
    // Without a toolbar this is false, as if no page had loaded. If a page did load before, the
    // failed link leaves that page on screen and the browser stays open.
    const bool anyPageLoaded = adBrokerToolBar_ && adBrokerToolBar_->refreshEnabled();
    // A telephone link opened as the first page leaves nothing to show.
    if (failing.starts_with("tel") && !anyPageLoaded) {
        if (maximized_) {
            if (auto fullScreen = adBrokerFullScreenDelegate_.lock()) fullScreen->closeFullScreenView();
        } else {
            closeAppWhenMaximized_ = true;
        }
    }
}

void AdBrokerFullScreenWebViewController::pageUnloaded() {
    // Nothing of the page shows or runs again: the full screen closes as its
    // own close does (the slot hears its end once, from that end), not left
    // blank until the listener closes it.
    if (!presentation_.isUp() || presentation_.isClosing()) return;
    platform::Log("AdBroker: the full-screen page was unloaded for using too much of the main thread");
    if (!maximized_) {
        // Still coming up: it closes as soon as it is on screen.
        closeAppWhenMaximized_ = true;
        return;
    }
    // On the next turn: the web view is still telling its delegate, and the
    // close gives the page a blank one.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    platform::RunLoop::main().post([weak] {
        auto self = std::static_pointer_cast<AdBrokerFullScreenWebViewController>(weak.lock());
        // The browser may have been closed, or begun to close, between the post and this turn.
        // takeDownPage clears maximized_, so either way no second close is asked for.
        if (!self || !self->maximized_ || self->presentation_.isClosing()) return;
        if (auto fullScreen = self->adBrokerFullScreenDelegate_.lock()) fullScreen->closeFullScreenView();
    });
}

// --- movies ---

void AdBrokerFullScreenWebViewController::setupMovieNotifications(
    const std::shared_ptr<media::MoviePlayerController>& player) {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The callback holds the browser weakly, so watching a movie does not keep a closed browser
    // alive.
    movies_.watch(player, [weak](const media::MoviePlayerController* key) {
        if (auto self = std::static_pointer_cast<AdBrokerFullScreenWebViewController>(weak.lock()))
            self->movieEnded(key);
    });
}

void AdBrokerFullScreenWebViewController::removeMovieNotifications(const media::MoviePlayerController* player) {
    movies_.forget(player);
}

void AdBrokerFullScreenWebViewController::movieEnded(const media::MoviePlayerController* key) {
    // Reached both from the movie's own notice and from the end of its player screen. Whichever
    // comes first does the work, and the later call finds the movie no longer watched and returns.
    if (!movies_.stopIfWatched(key)) return;
    // Both observations end here (the post being delivered keeps its own copy).
    removeMovieNotifications(key);
    // The player's own screen leaves with its movie.
    auto shown = std::dynamic_pointer_cast<media::MoviePlayerViewController>(modalViewController());
    // Dismisses only the screen that plays this very movie; another screen presented meanwhile
    // stays up. If the player screen has already gone there is nothing to dismiss.
    if (shown && shown->moviePlayer().get() == key) dismissModalViewControllerAnimated(true);
}

}  // namespace broker
