/*
 * Shows an ad's web page in a framed box and sees it through to one ending. initWithWebFrame
 * builds the box and starts the load; the first finished load starts a one-second timer whose
 * ticks update the countdown, reveal the skip button and close the ad when time is up. hitTest
 * counts touches on the page, and shouldStartLoadWithRequest uses that count to tell the page's
 * own navigation from a click. Clicks end in uriClicked, other endings go through dismissView
 * towards uriDone; ended_ and done_ keep an ending from running twice.
 */
#include "ads/vireo/Interstitial.h"
#include "ads/vireo/VireoNumbers.h"

#include "ads/vireo/RoundedRectView.h"
#include "ads/vireo/VireoLogger.h"
#include "ads/vireo/PictureFetch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;

namespace {

// The error a web view reports for a navigation its delegate refused.
constexpr std::int64_t kRefusedNavigationError = 102;

}  // namespace

Interstitial::Interstitial(const ui::Rect& frame) : ui::View(frame) {}

std::shared_ptr<ui::ViewController> Interstitial::presenterIn(const ui::Window& window) {
    std::shared_ptr<ui::ViewController> presenter = window.rootViewController();
    if (!presenter) {
        const auto& views = window.subviews();
        // Walks backwards because the last subview is the frontmost.
        for (auto it = views.rbegin(); it != views.rend() && !presenter; ++it)
            if (auto* controller = (*it)->viewController()) presenter = controller->shared_from_this();
    }
    while (presenter && presenter->modalViewController()) presenter = presenter->modalViewController();
    return presenter;
}

std::shared_ptr<Interstitial> Interstitial::initWithWebFrame(const ui::Size& webSize, const ui::View& parent,
                                                             const platform::Value& ad) {
    // build runs after make_shared, not in the constructor, because weak_from_this and
    // shared_from_this need an owner to exist.
    auto view = std::make_shared<Interstitial>(parent.frame());
    view->build(webSize, parent, ad);
    return view;
}

void Interstitial::build(const ui::Size& webSize, const ui::View& parent, const platform::Value& ad) {
    const std::string address = ad["fu"].isString() ? ad["fu"].asString() : kDefaultAddress;
    const bool tablet = ui::IsTablet();
    const double W = webSize.width, H = webSize.height;
    // B is the height of the top bar and T the top of the page, two points of border plus the bar:
    // 2 + 17 = 19 on a phone, 2 + 34 = 36 on a tablet. A page 400 high gets a box of 422 or 438.
    const double B = tablet ? 34 : 17, T = tablet ? 36 : 19, boxHeight = tablet ? H + 38 : H + 22;
    const ui::Rect p = parent.frame();

    auto box = std::make_shared<RoundedRectView>(
        ui::Rect{(p.size.width - (W + 4)) / 2, (p.size.height - boxHeight) / 2, W + 4, boxHeight});
    box->setRadius(8, 8, 0, 0);
    const double alpha = ad["alpha"].isNumber() ? ad["alpha"].asDouble() : 1.0;
    box->rectColor = box->strokeColor = ui::Color::colorWithRed(0, 0, 0, alpha);

    UIRoundedGlossyButton::setRadius(6, 6, 0, 0);
    topButton_ = UIRoundedGlossyButton::shinyButtonWithWidth(static_cast<unsigned>(W), static_cast<unsigned>(B),
                                                            ui::Color::colorWithRed(0.08, 0.08, 0.08, 1.0));
    topButton_->setFrame({2, 2, W, B});

    skipBtn_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    // The view owns its buttons, so a strong pointer in their handlers would form a cycle that
    // keeps it alive.
    std::weak_ptr<View> weak = weak_from_this();
    skipBtn_->addTarget(this, ui::kControlEventTouchUpInside, [weak] {
        auto self = std::static_pointer_cast<Interstitial>(weak.lock());
        if (self) self->dismissView(self->skipBtn_.get());
    });
    skipBtn_->setShowsTouchWhenHighlighted(true);
    if (const auto* close = ad.find("closeimg"); close && close->isString()) {
        // Fetched off the main thread (the ad is up at once; the button gets
        // its picture when it comes, and a button let go meanwhile gets none).
        std::weak_ptr<ui::Button> button = skipBtn_;
        FetchPictureLater(*close->string(), [button](std::shared_ptr<ui::Image> image) {
            if (auto target = button.lock(); target && image) target->setBackgroundImage(image, ui::kControlStateNormal);
        });
    }
    skipBtn_->setFrame({0, 0, B, B});

    msgText_ = ad["vdmsg"].isString() ? ad["vdmsg"].asString() : "Ads By dIdided";
    adsByBtn_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    adsByBtn_->setTitle(msgText_, ui::kControlStateNormal);
    adsByBtn_->addTarget(this, ui::kControlEventTouchUpInside, [weak] {
        if (auto self = std::static_pointer_cast<Interstitial>(weak.lock())) self->handleAdsByClick();
    });
    adsByBtn_->setFrame({W / 2 + 2, 0, W / 2, B});
    adsByBtn_->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
    adsByBtn_->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    adsByBtn_->setBackgroundColor(ui::Color::clearColor());
    const auto font = tablet ? ui::Font::systemFontOfSize(20) : ui::Font::boldSystemFontOfSize(10);
    adsByBtn_->setFont(font);
    skipBtn_->setFont(font);

    webView_ = std::make_shared<platform::web::WebView>(ui::Rect{2, T, W, H});
    webView_->setScalesPageToFit(true);
    webView_->setOpaque(false);
    webView_->setBackgroundColor(ui::Color::whiteColor());
    // Set before loadRequest below, so that no callback of the load is missed.
    webView_->setDelegate(std::static_pointer_cast<Interstitial>(shared_from_this()));

    box->addSubview(webView_);
    box->addSubview(topButton_);
    topButton_->addSubview(skipBtn_);
    topButton_->addSubview(adsByBtn_);
    addSubview(box);
    skipBtn_->setHidden(true);

    currentAd_ = ad;
    vireoLogger(3, "Loading " + address);
    webView_->loadRequest(platform::net::URLRequest(address));
}

// Unfolds the view from a flat line at 0.2 opacity over one second, then fades it in over another;
// the second animation starts in the first one's completion.
void Interstitial::startAppearance() {
    setTransform(ui::AffineTransform::makeScale(1.0, 0.01));
    setAlpha(0.2);
    std::weak_ptr<View> weak = weak_from_this();
    ui::View::animateWithDuration(
        1.0, [weak] { if (auto self = weak.lock()) self->setTransform(ui::AffineTransform::identity()); },
        [weak](bool) {
            ui::View::animateWithDuration(1.0, [weak] { if (auto self = weak.lock()) self->setAlpha(1.0); });
        });
}

void Interstitial::webViewDidStartLoad(platform::web::WebView&) {
    // One hold at most, however many loads the page starts.
    if (!ended_ && !activity_.held()) activity_ = ui::Application::sharedApplication().holdNetworkActivity();
}

void Interstitial::webViewDidFinishLoad(platform::web::WebView&) {
    activity_.release();
    // Only the first finished load counts; a later one would start a second timer.
    if (ended_ || webTouchCount_ != 0 || boLoaded_) return;
    boLoaded_ = true;
    if (auto d = delegate_.lock()) d->interstitialLoaded(*this);
    startTimers();
}

void Interstitial::didFailLoadWithError(platform::web::WebView&, const platform::Error& error) {
    // After a click or a dismissal the page no longer matters; a refused
    // navigation (the click itself) is no failure of the ad.
    if (ended_ || error.code == kRefusedNavigationError) return;
    vireoLogger(3, "Error loading view closing");
    dismissView(nullptr);
}

void Interstitial::startTimers() {
    if (currentAd_) {
        if (const auto* v = currentAd_->find("skipas")) skipAfter_ = SaturatingCast<int>(v->asInt(5));
        if (const auto* v = currentAd_->find("dur")) duration_ = SaturatingCast<int>(v->asInt(15));
    }
    std::weak_ptr<View> weak = weak_from_this();
    timerSkip_ = platform::Timer::scheduled(1.0, true, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<Interstitial>(weak.lock())) self->progressUpdater();
    });
    // Shown while the countdown runs; given back when the ad ends, however it ends.
    if (!activity_.held()) activity_ = ui::Application::sharedApplication().holdNetworkActivity();
}

// Runs once a second, with shown_ counting the ticks already handled. With a duration of 15 and a
// skip time of 5, the first tick shows 00:15, the seventh (shown_ is 6) reveals the skip button,
// and the fifteenth shows 00:01 and closes the ad. With that duration, a skip time of 14 or more
// means the button never appears.
void Interstitial::progressUpdater() {
    if (ended_) return;
    const int skip = timerSkip_ && timerSkip_->isValid() ? skipAfter_ : 5;
    const int duration = timerSkip_ && timerSkip_->isValid() ? duration_ : 15;
    adsByBtn_->setTitle(platform::StringWithFormat("%s (%02d:%02d)", msgText_.c_str(), 0, duration - shown_),
                        ui::kControlStateNormal);
    adsByBtn_->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
    skipBtn_->setHidden(!(skip < shown_));
    ++shown_;
    if (duration <= shown_) {
        disableTimers();
        dismissView(this);
    }
}

void Interstitial::disableTimers() {
    if (timerSkip_) timerSkip_->invalidate();
    timerSkip_.reset();
}

// Looks on while touches are routed and leaves the result unchanged. The system may test one tap
// several times, so only zero or not zero has meaning in webTouchCount_.
std::shared_ptr<ui::View> Interstitial::hitTest(ui::Point point, const ui::Event* event) {
    auto hit = ui::View::hitTest(point, event);
    // A touch on the page's content (the web view or what it holds).
    if (webView_)
        for (auto v = hit; v; v = v->superview())
            if (v == webView_) {
                ++webTouchCount_;
                break;
            }
    return hit;
}

bool Interstitial::shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest& request,
                                              platform::web::WebViewNavigationType) {
    // Before any touch, a navigation is the page loading or redirecting itself and goes ahead.
    // After one it is a click: the load is refused and its address travels to the delegate under
    // "cu".
    if (webTouchCount_ == 0) return true;
    if (ended_) return false;
    // uriClicked does not stop the timer, so its callers do.
    disableTimers();
    if (currentAd_) currentAd_->set("cu", request.url().absoluteString());
    uriClicked(currentAd_);
    return false;
}

void Interstitial::handleAdsByClick() {
    if (ended_) return;
    uriClicked(std::nullopt);
    disableTimers();
}

// Ends the ad as a click. No uriDone is sent from here; done_ is left alone, so a later uriDone
// still reaches the delegate.
void Interstitial::uriClicked(const std::optional<platform::Value>& ad) {
    if (ended_) return;
    ended_ = true;
    activity_.release();
    // Kept alive through the delegate's work, which may end the ad.
    auto self = shared_from_this();
    if (auto d = delegate_.lock()) d->uriClicked(ad);
    // Only after the delegate call, because `ad` may refer to this very field.
    currentAd_.reset();
    boClicked_ = true;
    removeFromSuperview();
}

// Null goes straight to uriDone, the skip button reports adSkipped and then animates, and the view
// itself only animates. The timer is stopped first, so no tick arrives during the animation.
void Interstitial::dismissView(const void* sender) {
    if (ended_) return;
    ended_ = true;
    activity_.release();
    disableTimers();
    currentAd_.reset();
    if (!sender) {
        uriDone(nullptr);
        return;
    }
    auto d = delegate_.lock();
    if (!d) return;
    if (sender != this) d->adSkipped(*this);
    setAlpha(0.2);
    std::weak_ptr<View> weak = weak_from_this();
    ui::View::animateWithDuration(
        0.5, [weak] { if (auto self = weak.lock()) self->setTransform(ui::AffineTransform::makeScale(-1.0, -0.01)); },
        [weak](bool) {
            if (auto self = std::static_pointer_cast<Interstitial>(weak.lock())) self->uriDone(self.get());
        });
}

void Interstitial::uriDone(const void*) {
    if (done_) return;
    done_ = true;
    ended_ = true;
    activity_.release();
    disableTimers();
    // Held because removal may drop the last owner while the delegate is still to be given this
    // pointer.
    auto self = shared_from_this();
    // uriClicked takes the view out itself after setting boClicked_.
    if (!boClicked_) removeFromSuperview();
    if (auto d = delegate_.lock()) d->uriDone(this);
}

}  // namespace vireo
