// The overlay as its web view's delegate: link routing, finished and failed
// loads, the landing page's polls, the bottom bar and the accelerometer feed.

#include <cstdio>

#include "ads/meridian/MMHTMLAd.h"
#include "ads/meridian/MMNotifications.h"
#include "ads/meridian/MMOverlayView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"
#include "platform/web/WebView.h"

namespace ads::meridian {

namespace {

// A load ended by another load or by stopLoading: no failure of the page.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr int kURLErrorCancelled = -999;
// The web engine handed the content to a plug-in (a media player).
inline constexpr int kPlugInHandledLoad = 204;

// Matches anywhere in the text, so an address that carries a host name in its query matches as
// well.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Takes the member by reference and leaves it null, so stopping twice or before any start does
// nothing.
void StopTimer(std::shared_ptr<platform::Timer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

bool TimerRunning(const std::shared_ptr<platform::Timer>& timer) {
    return timer && timer->isValid();
}

}  // namespace

// --- link routing ---

bool MMOverlayView::shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest& request,
                                               platform::web::WebViewNavigationType) {
    spinner_->setHidden(false);
    spinner_->startAnimating();
    const auto& url = request.url();
    // Stays set only when the link is handed to the delegate; both paths that let the web view
    // load reset it again.
    lastURL_ = url.absoluteString();
    const std::string s = url.absoluteString();
    const std::string scheme = platform::ToLower(url.scheme());
    // Must come first: a click-handler address may carry a map or store address in its query, and
    // the tests below would then send it out of the app instead of loading it.
    if (Contains(s, kClickHandler)) {
        lastURL_.reset();
        return true;
    }
    if (Contains(s, kMapsHost)) {
        handOver(platform::ReplaceAll(s, "http://", "maps://"));
        return false;
    }
    if (scheme == "itms" || scheme == "sms" || scheme == "tel") {
        handOver(s);
        return false;
    }
    if (scheme == "mmbrowser") {
        handOver(platform::ReplaceAll(s, "mmbrowser://", ""));
        return false;
    }
    if (Contains(s, kStoreHosts[0]) || Contains(s, kStoreHosts[1])) {
        handOver(s);
        return false;
    }
    lastURL_.reset();
    return true;
}

void MMOverlayView::handOver(const std::string& url) {
    // The delegate may drop its last reference to the overlay during the call; this one keeps the
    // object alive until the method returns.
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->overlayWantsToTerminateAppToOpenURL(*this, url);
}

// --- loads ---

void MMOverlayView::webViewDidFinishLoad(platform::web::WebView&) {
    auto keep = shared_from_this();
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    // Each finished load starts the close poll afresh, even if the page before ended it by
    // answering "".
    startCloseOverlayTimer();
    // With history to move through, the bar is forced on and enabled and both bar polls stop, so
    // the page's answers no longer hide or disable it. Without history the page is asked now and
    // then once a second.
    if (webView_->canGoBack() || webView_->canGoForward()) {
        stopEnableBottomBarTimer();
        enableBottomBar = true;
        stopShowBottomBarTimer();
        if (!bottomBar_) setBottomBarVisible(true);
    } else {
        // An empty answer leaves the current setting alone, so a page without these functions
        // keeps what the overlay was configured with.
        const std::string enable = webView_->stringByEvaluatingJavaScriptFromString("shouldEnableBottomBar()");
        if (!enable.empty()) enableBottomBar = MMHTMLAd::BoolValue(enable);
        const std::string show = webView_->stringByEvaluatingJavaScriptFromString("shouldShowBottomBar()");
        // showBottomBar is not changed here. If it is false and the page says true, the bar goes
        // up now, and the poll's first true still passes the check in bottomBarToBeShown and asks
        // for the bar a second time.
        if (!show.empty() && MMHTMLAd::BoolValue(show) != showBottomBar) setBottomBarVisible(MMHTMLAd::BoolValue(show));
        startEnableBottomBarTimer();
        startBottomBarTimer();
    }
    if (bottomBar_) updateBarItems(enableBottomBar);
    if (makeOverlayTransparent_) {
        webView_->evaluateJavaScript("document.body.style.backgroundColor='transparent'");
    }
    // Taken once and not after closing has begun: the close gives the hold back, and a load
    // finishing during the fade must not take it again. The aliasing pointer shares the overlay's
    // ownership but is passed on as weak, so the hold does not keep the overlay alive.
    if (isAccelerometerEnabled && !accelerometerHold_.held() && !closing_) {
        accelerometerHold_ = platform::ui::Accelerometer::sharedAccelerometer().hold(
            std::weak_ptr<platform::ui::AccelerometerDelegate>(
                std::shared_ptr<platform::ui::AccelerometerDelegate>(keep, this)),
            1.0 / 60);
    }
    // Called for its side effect: it stores the page's answer in shouldAccelerate_, without which
    // didAccelerate sends nothing.
    shouldAccelerate();
}

void MMOverlayView::didFailLoadWithError(platform::web::WebView&, const platform::Error& error) {
    // Runs before the error is looked at, so the spinner stops for cancelled and plug-in loads
    // too.
    loadingDone();
    // A cancelled load is no failure of the page: a tap on a link while the
    // page still loads cancels that load, and must not close the overlay.
    if (error.domain == kURLErrorDomain && error.code == kURLErrorCancelled) return;
    if (error.code == kPlugInHandledLoad) return;
    close();
}

void MMOverlayView::updateBarItems(bool enabled) {
    if (!bottomBar_) return;
    // The arrows need both permission and history: enabled with no history leaves just the close
    // item active. closeItem_ may sit in the title bar instead of this bar, or be missing.
    backItem_->setEnabled(enabled && webView_->canGoBack());
    forwardItem_->setEnabled(enabled && webView_->canGoForward());
    if (closeItem_) closeItem_->setEnabled(enabled);
}

// --- polls ---

std::shared_ptr<platform::Timer> MMOverlayView::poll(void (MMOverlayView::*tick)()) {
    // The timer holds the overlay weakly, so a running poll does not keep it alive; a tick that
    // finds it gone ends the timer.
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    return platform::Timer::scheduled(1.0, true, [weak, tick](platform::Timer& timer) {
        if (auto self = std::static_pointer_cast<MMOverlayView>(weak.lock())) {
            ((*self).*tick)();
        } else {
            timer.invalidate();
        }
    });
}

void MMOverlayView::startCloseOverlayTimer() {
    StopTimer(closeTimer_);
    closeTimer_ = poll(&MMOverlayView::shouldCloseOverlay);
}

void MMOverlayView::stopCloseOverlayTimer() {
    StopTimer(closeTimer_);
}

void MMOverlayView::startEnableBottomBarTimer() {
    StopTimer(enableBarTimer_);
    enableBarTimer_ = poll(&MMOverlayView::shouldEnableBottomBar);
}

void MMOverlayView::stopEnableBottomBarTimer() {
    StopTimer(enableBarTimer_);
}

void MMOverlayView::startBottomBarTimer() {
    // Stops the old timer before replacing it, or two polls would run and only the newer could be
    // stopped through the member.
    stopShowBottomBarTimer();
    showBarTimer_ = poll(&MMOverlayView::shouldShowBottomBar);
}

void MMOverlayView::stopShowBottomBarTimer() {
    StopTimer(showBarTimer_);
}

bool MMOverlayView::isClosePolling() const {
    return TimerRunning(closeTimer_);
}

bool MMOverlayView::isEnableBarPolling() const {
    return TimerRunning(enableBarTimer_);
}

bool MMOverlayView::isShowBarPolling() const {
    return TimerRunning(showBarTimer_);
}

// Each poll asks again at its next tick when the page was too busy to
// answer: only the page's own "" ends it.
void MMOverlayView::shouldCloseOverlay() {
    const std::optional<std::string> asked = webView_->evaluateIfAnswered("shouldCloseOverlay()");
    if (!asked) return;
    const std::string& answer = *asked;
    if (answer.empty()) {
        stopCloseOverlayTimer();
        return;
    }
    // A false answer keeps the poll going, so the page can still ask to close at a later second.
    if (MMHTMLAd::BoolValue(answer)) close();
}

void MMOverlayView::shouldEnableBottomBar() {
    if (webView_->isLoading()) return;
    const std::optional<std::string> asked = webView_->evaluateIfAnswered("shouldEnableBottomBar()");
    if (!asked) return;
    const std::string& answer = *asked;
    if (answer.empty()) {
        stopEnableBottomBarTimer();
        return;
    }
    // A false answer posts nothing and the poll goes on. The notice carries this overlay as its
    // sender, and listenTo(this) brings it back to bottomBarToBeEnabled here.
    if (MMHTMLAd::BoolValue(answer)) {
        platform::NotificationCenter::defaultCenter().post(kMMBottomBarToBeEnabledNotification, this,
                                                           platform::Value(true));
    }
}

void MMOverlayView::shouldShowBottomBar() {
    const std::optional<std::string> asked = webView_->evaluateIfAnswered("shouldShowBottomBar()");
    if (!asked) return;
    const std::string& answer = *asked;
    if (answer.empty()) {
        stopShowBottomBarTimer();
        return;
    }
    // Posted on each answered tick, true or false; bottomBarToBeShown drops the ones that change
    // nothing.
    platform::NotificationCenter::defaultCenter().post(kMMBottomBarToBeShownNotification, this,
                                                       platform::Value(MMHTMLAd::BoolValue(answer)));
}

void MMOverlayView::bottomBarToBeShown(bool show) {
    if (show == showBottomBar) return;
    showBottomBar = show;
    setBottomBarVisible(show);
}

void MMOverlayView::bottomBarToBeEnabled(bool enable) {
    if (bottomBar_) updateBarItems(enable);
    // One notice is enough: the page is not asked again until another finished load restarts the
    // poll.
    stopEnableBottomBarTimer();
}

void MMOverlayView::setBottomBarVisible(bool visible) {
    auto web = webView_->frame();
    if (visible) {
        // A bar already standing keeps the page's height: the finished load
        // and the first poll both ask for one bar, and the page must shrink once.
        if (!bottomBar_) web.size.height -= 44;
        webView_->setFrame(web);
        if (bottomBar_) bottomBar_->removeFromSuperview();
        // The page's frame starts below a title bar, so its height alone is not the bar's
        // position. With a title bar, a page 416 high shrinks to 372 and the bar stands at 372 +
        // 44 = 416; without one, 460 shrinks to 416 and the bar stands at 416.
        const double y = web.size.height + (showTitlebar ? 44 : 0);
        bottomBar_ = createBottombar(platform::ui::Rect(0, y, web.size.width, 44), !showTitlebar, enableBottomBar,
                                     titlebarColor);
        addSubview(bottomBar_);
    } else {
        // Without this check a second hide would add another 44 to the page's height that no bar
        // had taken.
        if (!bottomBar_) return;
        web.size.height += 44;
        webView_->setFrame(web);
        bottomBar_->removeFromSuperview();
        bottomBar_.reset();
    }
}

void MMOverlayView::back() {
    if (webView_) webView_->goBack();
}

void MMOverlayView::forward() {
    if (webView_) webView_->goForward();
}

// --- motion ---

bool MMOverlayView::shouldAccelerate() {
    if (!webView_) return false;
    // A yes is kept for the overlay's life; a no is asked again at the next finished load.
    if (shouldAccelerate_) return true;
    shouldAccelerate_ = MMHTMLAd::BoolValue(webView_->stringByEvaluatingJavaScriptFromString("shouldAccelerate()"));
    return shouldAccelerate_;
}

void MMOverlayView::didAccelerate(const platform::ui::Acceleration& a) {
    if (!webView_ || !shouldAccelerate_ || !isAccelerometerEnabled) return;
    // Low-pass filter: a tenth of the new sample plus nine tenths of the old value. A steady 1.0
    // from rest gives 0.1, 0.19, 0.271 and creeps towards 1, so a single jolt moves the page
    // little.
    const double keep = static_cast<double>(0.9f);
    const double take = static_cast<double>(0.1f);
    accelX_ = a.x * take + accelX_ * keep;
    accelY_ = a.y * take + accelY_ * keep;
    accelZ_ = a.z * take + accelZ_ * keep;
    char call[128];
    // Gives a call such as didAccelerate(0.100000,0.000000,0.000000); snprintf cuts at the
    // buffer's size rather than write past it.
    std::snprintf(call, sizeof call, "didAccelerate(%f,%f,%f)", accelX_, accelY_, accelZ_);
    webView_->evaluateJavaScript(call);
}

}  // namespace ads::meridian
