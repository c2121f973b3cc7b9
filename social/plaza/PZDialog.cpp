/*
 * Shows a web page in a framed panel over the application and turns the page's navigation into an
 * outcome for a delegate. init() builds the views, and show() starts the load, lays out the panel,
 * begins observing and bounces it into the window. Navigations then pass through
 * shouldStartLoadWithRequest, which lets them load, sends them to the external browser or ends the
 * dialog. Success, cancel and failure tell the delegate first and then meet in dismiss(), where
 * dismissed_ lets one dismissal through. The rotation and keyboard handlers share orientation_ and
 * showingKeyboard_, so that no turn is followed while the page is enlarged.
 */
#include "social/plaza/PZDialog.h"

#include <cmath>
#include <numbers>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "social/plaza/PZRequest.h"

namespace social {

using platform::Dictionary;
using platform::Error;
using platform::net::URL;
using platform::ui::Color;
using platform::ui::Rect;

namespace {

constexpr double kPadding = 10;
constexpr double kBorderWidth = 10;
constexpr double kTitleMarginX = 8;
constexpr double kTitleMarginY = 4;
constexpr double kCloseButtonSize = 29;
constexpr double kRadius = 10;
constexpr double kBounce1Seconds = 0.2;
constexpr double kBounceSeconds = 0.15;
constexpr double kFadeSeconds = 0.3;
// The platform's interface rotation time.
constexpr double kRotationSeconds = 0.3;

const Color kBorderGray = Color::colorWithWhite(0.3, 0.8);
const Color kOutlineGray = Color::colorWithWhite(0.3);
const Color kTitleFill = Color::colorWithRed(0.4258, 0.5156, 0.7031);
const Color kTitleStroke = Color::colorWithRed(0.23, 0.35, 0.6);

double TitleFontSize() { return PZIsDeviceIPad() ? 18 : 14; }
// Room for one line of the title plus a margin above and below: size 14 gives ceil(16.8) + 8 = 25,
// size 18 gives ceil(21.6) + 8 = 30. Layout, drawing and the keyboard handlers all use this
// height, so they agree on where the page begins.
double TitleBarHeight() { return std::ceil(TitleFontSize() * 1.2) + kTitleMarginY * 2; }

}  // namespace

bool PZIsDeviceIPad() {
    return platform::ui::Device::currentDevice().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::Pad;
}

PZDialog::PZDialog() = default;

// Covers a dialog destroyed without being dismissed, whose observers are still registered under
// this pointer. The web view is null if init() never ran, and it can outlive the dialog because
// webView() hands out shared ownership.
PZDialog::~PZDialog() {
    removeObservers();
    if (webView_) webView_->setDelegate({});
}

std::shared_ptr<PZDialog> PZDialog::self() { return std::static_pointer_cast<PZDialog>(shared_from_this()); }

// Needs a shared_ptr to own the dialog already, because self() and the weak pointers below come
// from shared_from_this(). That is why this work is not done in the constructor.
void PZDialog::init() {
    setBackgroundColor(Color::clearColor());
    setAutoresizesSubviews(true);
    // drawRect computes the frame and title bar from the bounds, so a change of size has to redraw
    // them rather than stretch the old picture.
    setContentMode(platform::ui::ContentMode::Redraw);

    iconView_ = std::make_shared<platform::ui::ImageView>(
        platform::ui::Image::imageNamed("PZDialog.bundle/images/pzicon.png"));
    addSubview(iconView_);

    titleLabel_ = std::make_shared<platform::ui::Label>();
    titleLabel_->setText(kDefaultTitle);
    titleLabel_->setBackgroundColor(Color::clearColor());
    titleLabel_->setTextColor(Color::whiteColor());
    titleLabel_->setFont(platform::ui::Font::boldSystemFontOfSize(TitleFontSize()));
    addSubview(titleLabel_);

    closeButton_ = std::make_shared<platform::ui::Button>();
    closeButton_->setImage(platform::ui::Image::imageNamed("PZDialog.bundle/images/close.png"),
                           platform::ui::kControlStateNormal);
    closeButton_->setAccessibilityLabel("Close");
    closeButton_->setTitleColor(Color::colorWithRed(167.0 / 255, 184.0 / 255, 216.0 / 255),
                                platform::ui::kControlStateNormal);
    closeButton_->setTitleColor(Color::whiteColor(), platform::ui::kControlStateHighlighted);
    // The dialog owns the button and the button owns this handler, so a strong pointer here would
    // form a cycle and the dialog would never be freed.
    std::weak_ptr<PZDialog> weak = std::static_pointer_cast<PZDialog>(shared_from_this());
    closeButton_->addTarget(this, platform::ui::kControlEventTouchUpInside, [weak] {
        if (auto dialog = weak.lock()) dialog->cancel();
    });
    addSubview(closeButton_);

    webView_ = std::make_shared<platform::web::WebView>();
    webView_->setDelegate(std::weak_ptr<platform::web::WebViewDelegate>(self()));
    addSubview(webView_);

    spinner_ = std::make_shared<platform::ui::ActivityIndicatorView>(
        platform::ui::ActivityIndicatorViewStyle::WhiteLarge);
    spinner_->setHidesWhenStopped(true);
    // Spins from the start, before any load, until webViewDidFinishLoad stops it. It is added
    // after the web view so that it appears on top of the still empty page.
    spinner_->startAnimating();
    addSubview(spinner_);

    modalBackgroundView_ = std::make_shared<platform::ui::View>();
}

void PZDialog::initWithURL(std::string serverURL, Dictionary params, std::weak_ptr<PZDialogDelegate> delegate) {
    init();
    serverURL_ = std::move(serverURL);
    params_ = std::move(params);
    delegate_ = std::move(delegate);
}

std::string PZDialog::title() const { return titleLabel_ ? titleLabel_->text() : std::string(); }

void PZDialog::setTitle(std::string title) {
    if (titleLabel_) titleLabel_->setText(std::move(title));
}

// Only the values are escaped; keys go in as they are. A "k" of "a&b" and an "n" of "1" give
// "url?k=a%26b&n=1", with the pairs in the dictionary's own order. The "?" is added whenever there
// are parameters, so `url` must come without a query of its own.
std::string PZDialog::generateURL(std::string_view url, const Dictionary& params) {
    if (params.empty()) return std::string(url);
    std::string query;
    for (const auto& [key, value] : params) {
        std::string pair = key + "=" + platform::PercentEscape(value.asString());
        platform::Log(pair);
        if (!query.empty()) query += "&";
        query += pair;
    }
    std::string full = std::string(url) + "?" + query;
    platform::Log(full);
    return full;
}

void PZDialog::load() { loadURL(serverURL_, params_); }

void PZDialog::loadURL(std::string_view url, const Dictionary& params) {
    const std::string address = generateURL(url, params);
    // Remembered so that shouldStartLoadWithRequest can recognise the dialog's own page and let it
    // load whatever the navigation type.
    loadingURL_ = URL::fromString(address);
    // An address that is not one still goes to the web view, whose load then
    // fails with the bad-URL error and ends the dialog like any failed page.
    webView_->loadRequest(loadingURL_ ? platform::net::URLRequest(*loadingURL_) : platform::net::URLRequest(address));
}

void PZDialog::show() {
    auto keep = self();
    load();
    // Must be read before sizeToFitOrientation and transformForOrientation, which both work from
    // orientation_.
    orientation_ = platform::ui::Application::sharedApplication().statusBarOrientation();
    sizeToFitOrientation(false);
    addObservers();
    dialogWillAppear();

    auto& app = platform::ui::Application::sharedApplication();
    // Falls back to the application's first window when none is key.
    platform::ui::Window* window = app.keyWindow();
    if (!window) {
        auto windows = app.windows();
        if (!windows.empty()) window = windows.front().get();
    }
    if (!window) {
        platform::Log("PZDialog: no window to show the dialog in");
        return;
    }
    modalBackgroundView_->setFrame(window->bounds());
    // Goes in before the panel, so it covers the whole window but lies beneath the dialog.
    window->addSubview(modalBackgroundView_);
    window->addSubview(keep);

    // Grows from a point past its size and settles back.
    const auto base = transformForOrientation();
    // Each step combines the rotation for the current orientation with a scale, so the panel stays
    // turned the right way while it bounces.
    auto scaled = [base](double s) { return base.concat(platform::ui::AffineTransform::makeScale(s, s)); };
    std::weak_ptr<PZDialog> weak = keep;
    // Nearly a point, but not 0, since a zero scale would give a matrix with no inverse. The steps
    // then run 0.001 to 1.1 in 0.2 s, to 0.9 in 0.15 s and to 1.0 in 0.15 s, half a second in all.
    // They hold the dialog weakly, so if it goes away midway the remaining steps do nothing.
    setTransform(scaled(0.001));
    View::animateWithDuration(
        kBounce1Seconds, [weak, scaled] { if (auto d = weak.lock()) d->setTransform(scaled(1.1)); },
        [weak, scaled](bool) {
            View::animateWithDuration(
                kBounceSeconds, [weak, scaled] { if (auto d = weak.lock()) d->setTransform(scaled(0.9)); },
                [weak, scaled](bool) {
                    View::animateWithDuration(kBounceSeconds, [weak, scaled] {
                        if (auto d = weak.lock()) d->setTransform(scaled(1.0));
                    });
                });
        });
}

void PZDialog::sizeToFitOrientation(bool transform) {
    // The frame has to be set on an unrotated panel, so that w and h are its own width and height;
    // the rotation is put back at the end.
    if (transform) setTransform(platform::ui::AffineTransform::identity());
    const Rect frame = platform::ui::Screen::mainScreen().applicationFrame();
    const double scale = PZIsDeviceIPad() ? 0.6 : 1.0;
    const double width = std::floor(scale * frame.width()) - kPadding * 2;
    const double height = std::floor(scale * frame.height()) - kPadding * 2;
    const bool landscape = platform::ui::IsLandscape(orientation_);
    // The screen frame is taken as portrait, and the panel is turned by its transform, so
    // landscape swaps the sides. A phone frame of 320 by 460 gives 300 by 440 in portrait and 440
    // by 300 in landscape.
    const double w = landscape ? height : width;
    const double h = landscape ? width : height;
    setFrame(Rect(kPadding, kPadding, w, h));
    // Decides the final position; the origin given to setFrame above does not last.
    setCenter(frame.center());

    const double titleHeight = TitleBarHeight();
    const double inner = w - kBorderWidth * 2;
    const double iconSize = titleHeight - kTitleMarginY * 2;
    iconView_->setFrame(Rect(kBorderWidth + kTitleMarginX, kBorderWidth + kTitleMarginY, iconSize, iconSize));
    // The button may be taller than the bar: with a bar of 25 its top is 10 + (25 - 29) / 2 = 8,
    // so it overhangs by 2 above and below.
    closeButton_->setFrame(Rect(w - kBorderWidth - kCloseButtonSize,
                                kBorderWidth + (titleHeight - kCloseButtonSize) / 2, kCloseButtonSize,
                                kCloseButtonSize));
    const double titleX = kBorderWidth + kTitleMarginX * 2 + iconSize;
    titleLabel_->setFrame(Rect(titleX, kBorderWidth, w - titleX - kBorderWidth - kCloseButtonSize, titleHeight));
    // Takes what the border and title bar leave: a panel of 300 by 440 with a bar of 25 puts the
    // page at (10, 35), 280 wide and 395 high. The keyboard handlers grow and shrink this frame by
    // relative amounts.
    webView_->setFrame(Rect(kBorderWidth, kBorderWidth + titleHeight, inner, h - kBorderWidth * 2 - titleHeight));
    spinner_->setCenter(webView_->center());

    if (transform) setTransform(transformForOrientation());
    setNeedsDisplay();
}

platform::ui::AffineTransform PZDialog::transformForOrientation() const {
    using platform::ui::InterfaceOrientation;
    // Angles are in radians, and upright portrait, like any value not listed, keeps 0.
    double angle = 0;
    if (orientation_ == InterfaceOrientation::PortraitUpsideDown) angle = std::numbers::pi;
    else if (orientation_ == InterfaceOrientation::LandscapeLeft) angle = std::numbers::pi / 2;
    else if (orientation_ == InterfaceOrientation::LandscapeRight) angle = std::numbers::pi * 1.5;
    return platform::ui::AffineTransform::makeRotation(angle);
}

// Refusing turns while the keyboard is up keeps orientation_ fixed between keyboardWillShow and
// keyboardWillHide, so both get the same answer from keyboardEnlargesPage and the enlargement is
// undone exactly.
bool PZDialog::shouldRotateToOrientation(platform::ui::InterfaceOrientation orientation) const {
    return orientation != orientation_ && !showingKeyboard_;
}

void PZDialog::addObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<PZDialog> weak = self();
    // Wraps a member function as a notification handler that holds the dialog weakly, so being
    // registered does not keep the dialog alive. Registration under `this` lets removeObservers
    // drop all three at once.
    auto call = [weak](void (PZDialog::*method)()) {
        return [weak, method](const platform::Notification&) {
            if (auto dialog = weak.lock()) ((*dialog).*method)();
        };
    };
    center.addObserver(this, platform::ui::kDeviceOrientationDidChangeNotification, nullptr,
                       call(&PZDialog::deviceOrientationDidChange));
    // The keyboard's notices are the platform's own, posted with no sender:
    // one of that name from anybody else moves nothing.
    auto keyboard = [weak](void (PZDialog::*method)()) {
        return [weak, method](const platform::Notification& n) {
            if (n.object != nullptr) return;
            if (auto dialog = weak.lock()) ((*dialog).*method)();
        };
    };
    center.addObserver(this, platform::ui::kKeyboardWillShowNotification, nullptr,
                       keyboard(&PZDialog::keyboardWillShow));
    center.addObserver(this, platform::ui::kKeyboardWillHideNotification, nullptr,
                       keyboard(&PZDialog::keyboardWillHide));
}

void PZDialog::removeObservers() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void PZDialog::deviceOrientationDidChange() {
    using platform::ui::DeviceOrientation;
    using platform::ui::InterfaceOrientation;
    InterfaceOrientation turned;
    switch (platform::ui::Device::currentDevice().orientation()) {
        case DeviceOrientation::Portrait: turned = InterfaceOrientation::Portrait; break;
        case DeviceOrientation::PortraitUpsideDown: turned = InterfaceOrientation::PortraitUpsideDown; break;
        // Left and right swap because the interface turns against the device to stay upright.
        case DeviceOrientation::LandscapeLeft: turned = InterfaceOrientation::LandscapeRight; break;
        case DeviceOrientation::LandscapeRight: turned = InterfaceOrientation::LandscapeLeft; break;
        default: return;  // face up or down: the interface stays as it is
    }
    if (!shouldRotateToOrientation(turned)) return;
    // Set before the animation, whose sizeToFitOrientation reads it for both the layout and the
    // rotation.
    orientation_ = turned;
    updateWebOrientation();
    std::weak_ptr<PZDialog> weak = self();
    View::animateWithDuration(kRotationSeconds, [weak] {
        if (auto dialog = weak.lock()) dialog->sizeToFitOrientation(true);
    });
}

bool PZDialog::keyboardEnlargesPage() const {
    return !PZIsDeviceIPad() && platform::ui::IsLandscape(orientation_);
}

void PZDialog::keyboardWillShow() {
    // Repeated notices must not enlarge the page twice, since the inset is relative to the current
    // frame.
    if (showingKeyboard_) return;
    showingKeyboard_ = true;
    // Negative insets push each side outward by 20 and the top and bottom by 20 plus the title
    // bar. With a bar of 25 the page's origin moves from (10, 35) to (-10, -10), past the panel's
    // edge by the padding around it.
    if (keyboardEnlargesPage())
        webView_->setFrame(
            webView_->frame().insetBy(-(kPadding + kBorderWidth), -(kPadding + kBorderWidth) - TitleBarHeight()));
}

void PZDialog::keyboardWillHide() {
    if (!showingKeyboard_) return;
    showingKeyboard_ = false;
    // The exact reverse of the insets in keyboardWillShow; the two must change together.
    if (keyboardEnlargesPage())
        webView_->setFrame(
            webView_->frame().insetBy(kPadding + kBorderWidth, kPadding + kBorderWidth + TitleBarHeight()));
}

void PZDialog::drawRect(platform::ui::GraphicsContext& context, const Rect&) {
    const Rect panel = bounds();
    context.setFillColor(kBorderGray);
    context.beginPath();
    // Fills the whole panel, but the title bar and page cover the middle, so the translucent gray
    // remains visible as the border.
    context.addRoundedRect(panel, kRadius);
    context.fillPath();

    const Rect titleBar(kBorderWidth, kBorderWidth, panel.width() - kBorderWidth * 2, TitleBarHeight());
    context.setFillColor(kTitleFill);
    context.fillRect(titleBar);
    context.setLineWidth(1);
    context.setStrokeColor(kTitleStroke);
    // A stroke is centred on its path, so moving it in by half the line width keeps it inside the
    // bar: an edge at 10 is drawn from 10 to 11.
    context.strokeRect(titleBar.insetBy(0.5, 0.5));

    if (webView_) {
        context.setStrokeColor(kOutlineGray);
        // Moved outward instead, because the web view is a subview and would hide a line drawn
        // within its frame.
        context.strokeRect(webView_->frame().insetBy(-0.5, -0.5));
    }
}

// Tells the page about the orientation through an attribute on its body: 90 for either landscape,
// no attribute for either portrait.
void PZDialog::updateWebOrientation() {
    if (platform::ui::IsLandscape(orientation_))
        webView_->evaluateJavaScript("document.body.setAttribute('orientation', 90);");
    else
        webView_->evaluateJavaScript("document.body.removeAttribute('orientation');");
}

std::optional<std::string> PZDialog::getStringFromUrl(std::string_view url, std::string_view needle) {
    const std::size_t at = url.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view value = url.substr(at + needle.size());
    value = value.substr(0, value.find('&'));
    return percentDecoded(value);
}

std::optional<std::string> PZDialog::percentDecoded(std::string_view text) {
    std::string decoded = platform::PercentUnescape(text);
    // A value that is no text (a token or expiry of stray bytes) is no value:
    // stored, it would be refused by the user defaults on the next start.
    if (!platform::IsValidUTF8(decoded)) return std::nullopt;
    return decoded;
}

bool PZDialog::shouldStartLoadWithRequest(platform::web::WebView&, const platform::net::URLRequest& request,
                                          platform::web::WebViewNavigationType navigationType) {
    // The delegate callbacks below may release the last outside reference to the dialog, so it is
    // held until this method returns.
    auto keep = self();
    const URL& url = request.url();
    const std::string& text = url.absoluteString();
    platform::Log(text);
    if (url.scheme() == "pzconnect") {
        if (url.resourceSpecifier().starts_with("//success")) {
            // Success is checked first, so an address starting with "//success" completes the
            // dialog even if it also contains "error_code=".
            dialogDidSucceed(url);
        } else if (auto code = getStringFromUrl(text, "error_code=")) {
            failLoad(Error(kPlazaErrorDomain, platform::Value(*code).asInt(), {},
                           platform::Value::dict(
                               {{"error_msg", getStringFromUrl(text, "error_msg=").value_or(std::string())}})));
        } else {
            dialogDidCancel(&url);
        }
        return false;
    }
    // Besides the dialog's own page, everything that is not a tapped link, such as a redirect or a
    // submitted form, stays in the web view.
    if ((loadingURL_ && url == *loadingURL_) ||
        navigationType != platform::web::WebViewNavigationType::LinkClicked)
        return true;
    if (auto delegate = delegate_.lock()) {
        // Only an explicit false stops the link. An answer of true, no answer or a delegate that
        // is gone all lead to openURL, and in no case does the dialog itself load the link.
        if (std::optional<bool> open = delegate->shouldOpenURLInExternalBrowser(*this, url); open && !*open)
            return false;
    }
    platform::ui::Application::sharedApplication().openURL(text);
    return false;
}

void PZDialog::webViewDidFinishLoad(platform::web::WebView& webView) {
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    // A page without a title leaves the current one in place.
    if (std::string pageTitle = webView.stringByEvaluatingJavaScriptFromString("document.title"); !pageTitle.empty())
        setTitle(std::move(pageTitle));
    // A newly loaded document has a fresh body without the attribute, so it is set again after
    // each load.
    updateWebOrientation();
}

void PZDialog::didFailLoadWithError(platform::web::WebView&, const Error& error) {
    // A page load interrupted by the next one (a refused redirect) is no failure.
    if (error.domain == platform::web::kWebKitErrorDomain &&
        error.code == platform::web::kWebKitErrorFrameLoadInterrupted)
        return;
    failLoad(error);
}

// Page errors and "error_code=" redirects both come through here, so an override sees either kind.
void PZDialog::failLoad(const Error& error) { dismissWithError(error, true); }

void PZDialog::dialogDidSucceed(const URL& url) {
    // The delegate hears of the address first; dismissWithSuccess then sends dialogDidComplete. If
    // the delegate dismisses the dialog in this first callback, the second is not sent.
    if (auto delegate = delegate_.lock()) delegate->dialogCompleteWithUrl(*this, url);
    dismissWithSuccess(true, true);
}

void PZDialog::dialogDidCancel(const URL* url) {
    if (auto delegate = delegate_.lock()) delegate->dialogDidNotCompleteWithUrl(*this, url);
    dismissWithSuccess(false, true);
}

void PZDialog::cancel() { dialogDidCancel(nullptr); }

void PZDialog::dismissWithSuccess(bool success, bool animated) {
    if (dismissed_) return;
    // The delegate may drop its reference to the dialog during the callback, and dismiss still has
    // to run on a live object.
    auto keep = self();
    if (auto delegate = delegate_.lock()) {
        if (success)
            delegate->dialogDidComplete(*this);
        else
            delegate->dialogDidNotComplete(*this);
    }
    dismiss(animated);
}

void PZDialog::dismissWithError(const Error& error, bool animated) {
    if (dismissed_) return;
    auto keep = self();
    if (auto delegate = delegate_.lock()) delegate->didFailWithError(*this, error);
    dismiss(animated);
}

void PZDialog::dismiss(bool animated) {
    if (dismissed_) return;
    // Set before the hook and the rest of the teardown, so that a dismissal made from within them
    // returns at once.
    dismissed_ = true;
    auto keep = self();
    dialogWillDisappear();
    loadingURL_.reset();
    // The page is done with: nothing it still does reaches this dialog.
    webView_->setDelegate({});
    // Comes after the delegate is cleared, so that stopping a page midway is not reported back
    // through didFailLoadWithError to failLoad.
    webView_->stopLoading();
    if (!animated) {
        postDismissCleanup();
        return;
    }
    // Both blocks own the dialog, so the fade finishes and the cleanup runs even if everyone else
    // has let go of it.
    View::animateWithDuration(
        kFadeSeconds, [keep] { keep->setAlpha(0); }, [keep](bool) { keep->postDismissCleanup(); });
}

void PZDialog::postDismissCleanup() {
    removeObservers();
    // This can drop the window's reference to the dialog, yet the next line still uses a member;
    // the `keep` held by dismiss or by the animation block keeps the object alive until the end.
    removeFromSuperview();
    if (modalBackgroundView_) modalBackgroundView_->removeFromSuperview();
}

}  // namespace social
