/*
 * Shows a page in a web view and answers the overlay's questions by calling JavaScript functions
 * the page may define, with a default for each one it leaves unanswered. Repeating timers put
 * further questions to the page and turn its answers into notifications with this ad as the
 * sender. Timers, accelerometer and observers reach the ad through weak references, so it must be
 * owned by a shared_ptr, as the create functions arrange. An overlay's closing, heard through
 * watchOverlay, ends the polls that served it.
 */
#include "ads/meridian/MMHTMLAd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ads/meridian/MMColorText.h"
#include "ads/meridian/MMNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Text.h"
#include "platform/web/WebView.h"

namespace ads::meridian {

namespace {

// "x,y" with exactly two parts; anything else nothing.
std::optional<std::pair<double, double>> Pair(const std::string& answer) {
    // atof reads a part without a number as 0: "320,abc" gives (320, 0), while "320" and "1,2,3"
    // give nothing and the callers fall back to zeros.
    const auto parts = platform::Split(answer, ",");
    if (parts.size() != 2) return std::nullopt;
    return std::pair{std::atof(parts[0].c_str()), std::atof(parts[1].c_str())};
}

}  // namespace

// The match is exact, case included: "curlup" gives 0.
int MMBasicAd::transitionFromHeader(const std::string& name) {
    if (name == "CurlUp") return 3;
    if (name == "CurlDown") return 4;
    if (name == "FlipRight") return 2;
    if (name == "FlipLeft") return 1;
    return 0;
}

bool MMHTMLAd::BoolValue(const std::string& answer) {
    // The platform's reading: leading blanks, then Y, y, T, t or a non-zero
    // digit (after an optional sign and zeros) mean yes.
    std::size_t i = 0;
    while (i < answer.size() && std::isspace(static_cast<unsigned char>(answer[i]))) ++i;
    if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) ++i;
    while (i < answer.size() && answer[i] == '0') ++i;
    // "", "0" and "-00" run out here and mean no. "-07" stops at the 7 and means yes, and so does
    // "0true", because the zeros before the letter are skipped.
    if (i >= answer.size()) return false;
    const char c = answer[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

platform::ui::Color MMHTMLAd::ColorFromAnswer(const std::string& answer) {
    // Trimmed of every ASCII blank; a stray character or a wrong number of parts is black.
    return MMColorFromText(answer, {" \t\n\r\f\v", /*stopAtNonHexDigit=*/false})
        .value_or(platform::ui::Color::blackColor());
}

std::shared_ptr<const std::string> MMHTMLAd::StyledPage(std::string_view page) {
    // The null result is what createWithStyledPage tests to leave an ad without a page.
    if (page.empty()) return nullptr;
    auto styled = std::make_shared<std::string>();
    styled->reserve(std::char_traits<char>::length(kPageStyle) + page.size());
    styled->append(kPageStyle).append(page);
    return styled;
}

std::shared_ptr<MMHTMLAd> MMHTMLAd::create(const std::string& page, std::shared_ptr<platform::web::WebView> webView,
                                           bool accelerometerEnabled) {
    return createWithStyledPage(StyledPage(page), std::move(webView), accelerometerEnabled);
}

const std::string& MMHTMLAd::ad() const {
    // A static empty string keeps the returned reference valid for an ad that has no page.
    static const std::string none;
    return ad_ ? *ad_ : none;
}

std::shared_ptr<MMHTMLAd> MMHTMLAd::createWithStyledPage(std::shared_ptr<const std::string> styledPage,
                                                         std::shared_ptr<platform::web::WebView> webView,
                                                         bool accelerometerEnabled) {
    auto ad = std::make_shared<MMHTMLAd>();
    // The caller still gets an ad, not null. It has no web view, so each question takes its
    // no-page answer and no timer starts.
    if (!styledPage || styledPage->empty() || !webView) return ad;
    ad->ad_ = std::move(styledPage);
    ad->webView_ = std::move(webView);
    ad->webView_->loadHTMLString(ad->ad_, std::nullopt);
    // poll takes a weak reference to the ad, which works only once make_shared owns it, so this
    // cannot move into a constructor. Resizing is polled from the start, with or without an
    // overlay.
    ad->resizeTimer_ = ad->poll(&MMHTMLAd::shouldResizeAdTo);
    ad->accelerometerIsEnabled_ = accelerometerEnabled;
    if (accelerometerEnabled) {
        ad->accelerometerHold_ = platform::ui::Accelerometer::sharedAccelerometer().hold(
            std::weak_ptr<platform::ui::AccelerometerDelegate>(ad), 1.0 / 60);
    }
    return ad;
}

// Observers are registered under this raw address and must be gone before it can be reused. The
// timers would end themselves at their next tick; invalidating them here spares that wait.
MMHTMLAd::~MMHTMLAd() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    for (auto* timer : {&closeOverlayTimer_, &resizeTimer_, &showBottomBarTimer_}) {
        if (*timer) (*timer)->invalidate();
    }
}

// Nothing means there is no web view. An empty string means either that the page answered "" or
// that it was too busy to answer, and only `busy` tells these apart. Without a web view `busy` is
// left unwritten, so callers set it to false first.
std::optional<std::string> MMHTMLAd::ask(const char* call, bool* busy) {
    if (!webView_) return std::nullopt;
    std::optional<std::string> answer = webView_->evaluateIfAnswered(call);
    if (busy) *busy = !answer;
    return answer.value_or(std::string());
}

// Only a yes is remembered: after it the page is not asked again, while a no is asked anew on each
// call. The two defaults are not stored either, so a page too busy to answer, which reads as empty
// here, can still decide later.
bool MMHTMLAd::cachedAnswer(bool& cache, const char* call, bool noPage, bool emptyAnswer) {
    if (cache) return true;
    auto answer = ask(call);
    if (!answer) return noPage;
    if (answer->empty()) return emptyAnswer;
    cache = BoolValue(*answer);
    return cache;
}

std::string MMHTMLAd::overlayTitle() {
    auto answer = ask("overlayTitle()");
    return answer && !answer->empty() ? *answer : "Advertisement";
}

bool MMHTMLAd::shouldShowModal() {
    // An ad without a page counts as modal; a page that gives no answer does not.
    return cachedAnswer(shouldShowModal_, "shouldShowModal()", true, false);
}

bool MMHTMLAd::shouldMakeOverlayTransparent() {
    return cachedAnswer(shouldMakeOverlayTransparent_, "shouldMakeOverlayTransparent()", false, false);
}

bool MMHTMLAd::shouldAccelerate() {
    return cachedAnswer(shouldAccelerate_, "shouldAccelerate()", false, false);
}

bool MMHTMLAd::showTitlebar() {
    return cachedAnswer(shouldShowTitlebar_, "shouldShowTitlebar()", false, false);
}

bool MMHTMLAd::showBottomBar() {
    // The bottom bar shows unless the page says no, the reverse of the title bar, which needs a
    // yes.
    return cachedAnswer(shouldShowBottomBar_, "shouldShowBottomBar()", true, true);
}

bool MMHTMLAd::isBottomBarEnabled() {
    // Not cached, so a page can switch the bar on and off while the overlay is open.
    auto answer = ask("shouldEnableBottomBar()");
    return !answer || answer->empty() || BoolValue(*answer);
}

platform::ui::Size MMHTMLAd::modalSize() {
    auto answer = ask("modalSize()");
    if (!answer) return {};
    auto pair = Pair(*answer);
    return pair ? platform::ui::Size{pair->first, pair->second} : platform::ui::Size{};
}

platform::ui::Point MMHTMLAd::modalLocation() {
    auto answer = ask("modalLocation()");
    if (!answer) return {};
    auto pair = Pair(*answer);
    return pair ? platform::ui::Point{pair->first, pair->second} : platform::ui::Point{};
}

platform::ui::Point MMHTMLAd::pointToMimicTapAt() {
    auto answer = ask("pointToMimicTap()");
    if (!answer) return {};
    auto pair = Pair(*answer);
    return pair ? platform::ui::Point{pair->first, pair->second} : platform::ui::Point{};
}

std::optional<platform::ui::Color> MMHTMLAd::modalBorderColor() {
    auto answer = ask("modalBorderColor()");
    // Black stands in for a missing answer, so callers get a colour here where the base class
    // gives none. titlebarColor does the same.
    return answer && !answer->empty() ? ColorFromAnswer(*answer) : platform::ui::Color::blackColor();
}

std::optional<platform::ui::Color> MMHTMLAd::titlebarColor() {
    auto answer = ask("titleBarColor()");
    return answer && !answer->empty() ? ColorFromAnswer(*answer) : platform::ui::Color::blackColor();
}

std::optional<std::string> MMHTMLAd::overlayTransition() {
    auto answer = ask("overlayTransition()");
    // transitionFromHeader turns "SlideUp" into 0, the number for slides.
    return answer && !answer->empty() ? *answer : "SlideUp";
}

std::optional<std::string> MMHTMLAd::openURL() {
    auto answer = ask("shouldOpen()");
    if (!answer || answer->empty()) return std::nullopt;
    return platform::PercentEscape(*answer, platform::charset::kURLAllowed);
}

// Text that is no number reads as 0, while no answer gives 1.0.
double MMHTMLAd::alphaForModalBorder() {
    auto answer = ask("alphaForModalBorder()");
    return answer && !answer->empty() ? std::atof(answer->c_str()) : 1.0;
}

// No page gives 0.6 and an empty answer 0.8. "abc" reads as 0, "-2" is raised to 0 and "inf" is
// cut to the maximum. "nan" is caught before the clamp, whose comparisons would let it through.
double MMHTMLAd::transitionDuration() {
    auto answer = ask("transitionDuration()");
    if (!answer) return 0.6;
    const double seconds = answer->empty() ? 0.8 : std::strtod(answer->c_str(), nullptr);
    if (std::isnan(seconds)) return 0.8;
    return std::clamp(seconds, 0.0, kMaximumTransitionDuration);
}

int MMHTMLAd::orientationLock() {
    auto answer = ask("orientationLock()");
    if (!answer) return 0;
    if (*answer == "portrait") return 1;
    if (*answer == "landscape") return 3;
    return 0;
}

// --- polls ---

std::shared_ptr<platform::Timer> MMHTMLAd::poll(void (MMHTMLAd::*tick)()) {
    // The weak reference keeps the timer from holding the ad alive. The lock holds it for the
    // length of one tick, so an observer that drops the ad during a notification does not destroy
    // it in the middle of the call.
    std::weak_ptr<MMHTMLAd> weak = weak_from_this();
    return platform::Timer::scheduled(1.0, true, [weak, tick](platform::Timer& timer) {
        if (auto self = weak.lock()) {
            ((*self).*tick)();
        } else {
            timer.invalidate();
        }
    });
}

namespace {

// Harmless on an empty pointer, so starting and stopping may be repeated in any order.
void Stop(std::shared_ptr<platform::Timer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

bool Running(const std::shared_ptr<platform::Timer>& timer) {
    return timer && timer->isValid();
}

}  // namespace

void MMHTMLAd::startCloseOverlayTimer() {
    // The old timer must end first; overwriting the pointer alone would lose the means to
    // invalidate it.
    Stop(closeOverlayTimer_);
    closeOverlayTimer_ = poll(&MMHTMLAd::shouldCloseOverlay);
}

void MMHTMLAd::stopCloseOverlayTimer() {
    Stop(closeOverlayTimer_);
}

void MMHTMLAd::startBottomBarTimer() {
    Stop(showBottomBarTimer_);
    showBottomBarTimer_ = poll(&MMHTMLAd::shouldShowBottomBar);
}

void MMHTMLAd::stopShowBottomBarTimer() {
    Stop(showBottomBarTimer_);
}

bool MMHTMLAd::isResizePolling() const {
    return Running(resizeTimer_);
}

bool MMHTMLAd::isClosePolling() const {
    return Running(closeOverlayTimer_);
}

bool MMHTMLAd::isShowBarPolling() const {
    return Running(showBottomBarTimer_);
}

// Each poll asks again at its next tick when the page was too busy to
// answer: only the page's own "" (or no page) ends it.
void MMHTMLAd::shouldCloseOverlay() {
    bool busy = false;
    auto answer = ask("shouldCloseOverlay()", &busy);
    if (busy) return;
    if (!answer || answer->empty()) {
        Stop(closeOverlayTimer_);
        return;
    }
    // A yes does not end the poll, so the notification repeats at each tick until
    // stopCloseOverlayTimer is called or the overlay's closing reaches overlayWasClosed.
    if (BoolValue(*answer)) platform::NotificationCenter::defaultCenter().post(kMMCloseOverlayNotification, this);
}

void MMHTMLAd::shouldShowBottomBar() {
    bool busy = false;
    auto answer = ask("shouldShowBottomBar()", &busy);
    if (busy) return;
    if (!answer || answer->empty()) {
        Stop(showBottomBarTimer_);
        return;
    }
    // The first yes is announced and ends the poll; a no keeps it asking.
    if (BoolValue(*answer)) {
        platform::NotificationCenter::defaultCenter().post(kMMBottomBarToBeShownNotification, this,
                                                           platform::Value(true));
        Stop(showBottomBarTimer_);
    }
}

void MMHTMLAd::shouldResizeAdTo() {
    bool busy = false;
    auto answer = ask("shouldResizeAdTo()", &busy);
    if (busy) return;
    if (!answer || answer->empty()) {
        Stop(resizeTimer_);
        return;
    }
    // The whole-number reading only decides whether to post; observers receive the double that
    // atof reads. The poll goes on either way, so a page may ask for several heights in turn.
    if (platform::SaturatingCast<int>(*answer) > 0) {
        platform::NotificationCenter::defaultCenter().post(kMMResizeAdToHeightNotification, this,
                                                           platform::Value(std::atof(answer->c_str())));
    }
}

void MMHTMLAd::watchOverlay(const void* overlay) {
    // Only the overlay opened for this ad stops its polls as it closes.
    auto& center = platform::NotificationCenter::defaultCenter();
    // Drops the overlay watched before, so at most one is followed; a null overlay just ends the
    // watching.
    center.removeObserver(this, kMMOverlayWillCloseNotification, nullptr);
    if (!overlay) return;
    std::weak_ptr<MMHTMLAd> weak = shared_from_this();
    center.addObserver(this, kMMOverlayWillCloseNotification, overlay, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->overlayWasClosed();
    });
}

// The resize poll is not stopped here, as it belongs to the ad and not to the overlay.
void MMHTMLAd::overlayWasClosed() {
    stopEnableBottomBarTimer();
    Stop(closeOverlayTimer_);
    Stop(showBottomBarTimer_);
}

// --- motion ---

void MMHTMLAd::didAccelerate(const platform::ui::Acceleration& a) {
    // shouldAccelerate comes last because it may have to ask the page; the two cheap tests spare
    // that call.
    if (!webView_ || !htmlHasLoaded_ || !shouldAccelerate()) return;
    // Smooths the motion by taking a tenth of each new sample: a steady 1 starting from 0 gives
    // 0.1, 0.19, 0.271, so jolts are damped and the page sees changes late.
    accelX_ = a.x * 0.1 + accelX_ * 0.9;
    accelY_ = a.y * 0.1 + accelY_ * 0.9;
    accelZ_ = a.z * 0.1 + accelZ_ * 0.9;
    char call[128];
    std::snprintf(call, sizeof call, "didAccelerate(%f,%f,%f)", accelX_, accelY_, accelZ_);
    webView_->evaluateJavaScript(call);
}

// Asks a throwaway web view and leaves this ad's own page and cached answers alone. The html is
// loaded as given, without the style StyledPage puts in front, and an empty answer means no.
bool MMHTMLAd::showModalOverlay(const std::string& html) {
    auto webView = std::make_shared<platform::web::WebView>(platform::ui::Rect());
    webView->loadHTMLString(html, std::nullopt);
    const std::string answer = webView->stringByEvaluatingJavaScriptFromString("shouldShowModal()");
    return !answer.empty() && BoolValue(answer);
}

}  // namespace ads::meridian
