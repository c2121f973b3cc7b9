/*
 * Shows a modal web page in a framed box over the window and turns the page's navigation into a
 * success, a cancel or an error for the delegate. A create function makes the dialog and runs
 * build; show then starts the subclass's load, places the parts and plays the entry. Pages answer
 * through addresses that begin with "pzconnect:", which the load check catches and turns into a
 * dismissal or, for login, into a session request. The dismissed_ flag is shared by the closing
 * paths, so the delegate hears of one end. Subclasses supply the page and its fields, and login
 * also replaces what success means.
 */
#include "ads/vireo/VIRPZDialog.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "ads/vireo/PictureFetch.h"
#include "ads/vireo/VireoNumbers.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLeaveWatch.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;
namespace web = platform::web;
namespace net = platform::net;

namespace {

// Used twice: as the gap between the dialog and the application frame, and again inside the dialog
// between its edge and its content.
constexpr double kPadding = 10;
constexpr double kBorder = 1;
// In landscape, how far the page grows over the frame's margin while the keyboard shows.
constexpr double kKeyboardInset = 20;

// Takes the status bar's orientation as a number; a value other than 3 or 4 counts as portrait.
bool IsLandscape(int orientation) { return orientation == 3 || orientation == 4; }

// The turn that sets the dialog upright for a status bar orientation: 90 degrees for 3, 270 for 4,
// half a turn for 2, and none for 1 or an unknown value.
ui::AffineTransform OrientationTransform(int orientation) {
    if (orientation == 4) return ui::AffineTransform::makeRotation(1.5 * std::numbers::pi);
    if (orientation == 3) return ui::AffineTransform::makeRotation(std::numbers::pi / 2);
    if (orientation == 2) return ui::AffineTransform::makeRotation(-std::numbers::pi);
    return {};
}

}  // namespace

// Answers at once from the icon cache and starts no fetch, so an icon that was not stored before
// gives null; dialogImageLater is the one that fills the cache.
std::shared_ptr<ui::Image> VIRPZDialog::dialogImage(const std::string& name) {
    const std::string folder = platform::Paths::join(platform::Paths::caches(), "sricache");
    auto& files = platform::FileManager::defaultManager();
    if (!files.fileExists(platform::Paths::caches())) return nullptr;
    return ReadPicture(platform::Paths::join(folder, name));
}

// `set` is not called when there is no caches folder, so a caller must look right without the
// picture, and it may run long after the call, so it should hold its view weakly.
void VIRPZDialog::dialogImageLater(const std::string& name, std::function<void(std::shared_ptr<ui::Image>)> set) {
    const std::string caches = platform::Paths::caches();
    if (caches.empty()) return;
    const std::string folder = platform::Paths::join(caches, "sricache");
    // The icon cache is read off the main thread; not cached yet, the icon
    // is fetched (off the main thread too) into it, and set when it comes.
    ReadPictureLater(platform::Paths::join(folder, name), [name, folder, set = std::move(set)](
                                                               std::shared_ptr<ui::Image> cached) {
        if (cached) return set(std::move(cached));
        auto& files = platform::FileManager::defaultManager();
        // Asked again here because this runs later than the check above, and the folder must exist
        // before a subfolder is made in it.
        if (!files.fileExists(platform::Paths::caches())) return;
        (void)files.createDirectory(folder, true);
        FetchPictureLater(net::ServiceURL("TavioVireoAdServerURL") + "/files/icons/" + name, set,
                          platform::Paths::join(folder, name));
    });
}

// Leaves the dialog without its parts. build must follow once a shared_ptr owns the object,
// because it calls shared_from_this, which throws inside a constructor.
VIRPZDialog::VIRPZDialog(std::shared_ptr<VIRPZSession> session) : ui::View(ui::Rect{}), session_(session) {}

// The notification centre knows this dialog by its raw pointer, so the entry must go before the
// memory does, also when the dialog was never dismissed. The web view may be held elsewhere and
// must not call on.
VIRPZDialog::~VIRPZDialog() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (webView_) webView_->setDelegate({});
}

// Makes the subviews with empty or provisional frames; layoutParts gives them their places in
// show. The autoresizing masks set here carry the layout through later turns, since layoutParts is
// not run again.
void VIRPZDialog::build() {
    setBackgroundColor(ui::Color::clearColor());
    setAutoresizesSubviews(true);
    setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    setContentMode(ui::ContentMode::Redraw);
    const bool tablet = ui::IsTablet();
    iconView_ = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 16, 16});
    // Held weakly, so a slow fetch does not keep the view of a closed dialog alive.
    dialogImageLater("pzicon.png", [view = std::weak_ptr<ui::ImageView>(iconView_)](std::shared_ptr<ui::Image> got) {
        if (auto target = view.lock(); target && got) target->setImage(got);
    });
    addSubview(iconView_);
    closeButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    dialogImageLater("close.png", [view = std::weak_ptr<ui::Button>(closeButton_)](std::shared_ptr<ui::Image> got) {
        if (auto target = view.lock(); target && got) target->setImage(got, 0);
    });
    closeButton_->setTitleColor(ui::Color::colorWithRed(167 / 255.0, 184 / 255.0, 216 / 255.0, 1), 0);
    closeButton_->setTitleColor(ui::Color::whiteColor(), ui::kControlStateHighlighted);
    closeButton_->setShowsTouchWhenHighlighted(true);
    closeButton_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleBottomMargin);
    closeButton_->setFont(ui::Font::boldSystemFontOfSize(tablet ? 24 : 12));
    // Gives the button a face before its picture arrives, or if none does.
    closeButton_->setTitle(std::string("X"), 0);
    // The dialog owns the button and the button owns this action; a strong reference here would
    // close a ring and the dialog would never be freed.
    std::weak_ptr<View> weak = weak_from_this();
    closeButton_->addTarget(this, ui::kControlEventTouchUpInside, [weak] {
        if (auto self = std::static_pointer_cast<VIRPZDialog>(weak.lock())) self->cancel();
    });
    addSubview(closeButton_);
    titleLabel_ = std::make_shared<ui::Label>(ui::Rect{});
    // Stands until a page with a title of its own finishes loading.
    titleLabel_->setText("Connect to Plaza");
    titleLabel_->setBackgroundColor(ui::Color::clearColor());
    titleLabel_->setTextColor(ui::Color::whiteColor());
    titleLabel_->setFont(ui::Font::boldSystemFontOfSize(tablet ? 26 : 14));
    titleLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleRightMargin | ui::kAutoresizingFlexibleBottomMargin);
    addSubview(titleLabel_);
    webView_ = std::make_shared<web::WebView>(ui::Rect{});
    webView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    webView_->setDelegate(std::static_pointer_cast<VIRPZDialog>(shared_from_this()));
    addSubview(webView_);
    spinner_ = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
    spinner_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin |
                                  ui::kAutoresizingFlexibleTopMargin | ui::kAutoresizingFlexibleBottomMargin);
    addSubview(spinner_);
}

// Both title calls tolerate a dialog that is not built yet: the getter gives an empty string and
// the setter does nothing.
std::string VIRPZDialog::title() const { return titleLabel_ ? titleLabel_->text() : std::string(); }
void VIRPZDialog::setTitle(const std::string& title) {
    if (titleLabel_) titleLabel_->setText(title);
}

// Fits the dialog into the application frame and records the orientation it was fitted for. An
// application frame of 320 x 460 at (0, 20) gives a size of 300 x 440 centred on (160, 250); in
// landscape the size is 440 x 300, which the quarter turn makes cover the same 300 x 440. With
// `transform` false the turn is left to the caller, as show does for its bounce.
void VIRPZDialog::sizeToFitOrientation(bool transform) {
    // The frame is meaningful only under the identity transform, so the old turn is taken off
    // before the new size is set.
    if (transform) setTransform(ui::AffineTransform());
    const ui::Rect frame = ui::Screen::mainScreen().applicationFrame();
    orientation_ = static_cast<int>(ui::Application::sharedApplication().statusBarOrientation());
    double width = frame.size.width - kPadding * 2, height = frame.size.height - kPadding * 2;
    // The sides are measured along the dialog's own axes, before the quarter turn, so they change
    // places.
    if (IsLandscape(orientation_)) std::swap(width, height);
    setFrame({kPadding, kPadding, width, height});
    // Overrides the origin given just above; rounding up keeps the centre on whole points.
    setCenter({frame.origin.x + std::ceil(frame.size.width / 2), frame.origin.y + std::ceil(frame.size.height / 2)});
    if (transform) setTransform(OrientationTransform(orientation_));
}

// Places the parts from frame(), so it must run after sizeToFitOrientation and before a transform
// is set. For a 300 x 440 dialog the content starts at 12 and is 276 wide. A title 17 high is
// raised to 24, plus 4 makes a bar of 28: the icon sits at (16, 18), the title is 222 wide from x
// = 38, the close button runs from 260 to 288, and the page from y = 40 is 388 high, ending 12
// above the bottom.
void VIRPZDialog::layoutParts() {
    const double innerWidth = frame().size.width - (kBorder + 1) * 2 - kPadding * 2;
    titleLabel_->sizeToFit();
    const double titleHeight = std::max(titleLabel_->frame().size.height, 24.0) + 4;
    const double x = kPadding + kBorder + 1, y = kPadding + kBorder + 1;
    iconView_->setFrame({x + 4, y + (titleHeight - 16) / 2, 16, 16});
    titleLabel_->setFrame({x + 26, y, innerWidth - 26 - titleHeight, titleHeight});
    closeButton_->setFrame({x + innerWidth - titleHeight, y, titleHeight, titleHeight});
    webView_->setFrame({x, y + titleHeight, innerWidth, frame().size.height - (y + titleHeight) - kPadding - kBorder - 1});
    const auto size = spinner_->frame().size;
    spinner_->setFrame({(frame().size.width - size.width) / 2, (frame().size.height - size.height) / 2, size.width,
                        size.height});
    spinner_->startAnimating();
}

// The order matters: sizing comes before layoutParts, which reads the frame, and the transform
// comes after both. load runs first of all, so the fields a subclass sends must be set before this
// call.
void VIRPZDialog::show(ui::Window* window) {
    load();
    sizeToFitOrientation(false);
    layoutParts();
    if (window) window->addSubview(shared_from_this());
    else if (const auto host = ui::HostWindow()) host->addSubview(shared_from_this());
    // A plain view in the window hears no presentation end: taken down by
    // someone else (out of its window, the window freed) it ends as its own
    // close does, or the action under it waits for ever.
    std::weak_ptr<View> watched = weak_from_this();
    (void)ui::WindowLeaveWatch::watch(*this, [watched] {
        // The dialog's own close sets dismissed_ before it leaves the window, so that leave
        // reports nothing more. There is no fade here, as the view is already off screen.
        auto s = std::static_pointer_cast<VIRPZDialog>(watched.lock());
        if (s && !s->dismissed_) s->dismissWithSuccess(false, false);
    });
    dialogWillAppear();
    // The bounce: out of a point, past its size, back under it, then home.
    const ui::AffineTransform home = OrientationTransform(orientation_);
    // Small but not zero, so the matrix can still be inverted. Each scale is applied to `home`,
    // which keeps the turn for the orientation all through the bounce.
    setTransform(home.scaled(0.001, 0.001));
    std::weak_ptr<View> weak = weak_from_this();
    ui::View::animateWithDuration(
        0.2, [weak, home] { if (auto s = weak.lock()) s->setTransform(home.scaled(1.1, 1.1)); },
        [weak, home](bool) {
            // Started from the end of the step before, so the steps follow one another instead of
            // competing for the same transform: 0.2 + 0.15 + 0.15 s, half a second in all.
            ui::View::animateWithDuration(
                0.15, [weak, home] { if (auto s = weak.lock()) s->setTransform(home.scaled(0.9, 0.9)); },
                [weak, home](bool) {
                    ui::View::animateWithDuration(0.15, [weak, home] {
                        if (auto s = weak.lock()) s->setTransform(home);
                    });
                });
        });
    auto& center = platform::NotificationCenter::defaultCenter();
    // The device's turns, with this dialog's own count of the notices (ended
    // once, when the dialog stops listening or goes).
    orientationObservation_ = broker::AdBrokerObservation::makeDeviceOrientation(
        [weak](const platform::Notification&) {
            if (auto s = std::static_pointer_cast<VIRPZDialog>(weak.lock())) s->deviceOrientationDidChange();
        });
    // The keyboard's notices are the platform's own, posted with no object:
    // one of that name from any object is not the keyboard. A hide gives
    // back only what this dialog's own show took (a dialog made while a
    // keyboard was already up heard no show), so the page never shrinks
    // below its place.
    center.addObserver(this, ui::kKeyboardWillShowNotification, nullptr, [weak](const platform::Notification& n) {
        auto s = std::static_pointer_cast<VIRPZDialog>(weak.lock());
        // A second show without a hide between them is ignored; otherwise the page would grow
        // twice and shrink once.
        if (!s || n.object != nullptr || s->showingKeyboard_) return;
        s->showingKeyboard_ = true;
        if (IsLandscape(s->orientation_) && s->webView_) {
            // With a title 28 high the page grows by 20 to the left and right and by 48 above and
            // below: an origin of (12, 40) becomes (-8, -8), so it covers the title bar too.
            s->webView_->setFrame(s->webView_->frame().insetBy(-kKeyboardInset, -kKeyboardInset -
                                                                                          s->titleLabel_->frame().size.height));
            s->keyboardGrewPage_ = true;
        }
    });
    center.addObserver(this, ui::kKeyboardWillHideNotification, nullptr, [weak](const platform::Notification& n) {
        auto s = std::static_pointer_cast<VIRPZDialog>(weak.lock());
        if (!s || n.object != nullptr || !s->showingKeyboard_) return;
        s->showingKeyboard_ = false;
        // Reads the flag and clears it in one step, so one growth is undone once. The flag
        // decides, not the orientation, and the insets must stay the exact opposite of those used
        // in the show handler.
        if (std::exchange(s->keyboardGrewPage_, false) && s->webView_)
            s->webView_->setFrame(s->webView_->frame().insetBy(kKeyboardInset, kKeyboardInset +
                                                                                      s->titleLabel_->frame().size.height));
    });
}

// Refits the dialog when the status bar has really turned. While the keyboard shows it does
// nothing, because a resize would mix with the page's temporary growth.
void VIRPZDialog::deviceOrientationDidChange() {
    if (showingKeyboard_ || dismissed_) return;
    const int o = static_cast<int>(ui::Application::sharedApplication().statusBarOrientation());
    // The notice concerns the device, which can move (laid flat, for instance) without the status
    // bar turning, so the status bar's value is compared with the one last fitted.
    if (o == orientation_ || o < 1 || o > 4) return;
    updateWebOrientation();
    std::weak_ptr<View> weak = weak_from_this();
    ui::View::animateWithDuration(0.3, [weak] {
        if (auto s = std::static_pointer_cast<VIRPZDialog>(weak.lock())) s->sizeToFitOrientation(true);
    });
}

// Tells the page its orientation through an attribute on its body: 90 for both landscape sides,
// none for portrait. It reads the status bar itself, because orientation_ changes only when the
// dialog is refitted.
void VIRPZDialog::updateWebOrientation() {
    if (!webView_) return;
    const int o = static_cast<int>(ui::Application::sharedApplication().statusBarOrientation());
    webView_->evaluateJavaScript(IsLandscape(o) ? "document.body.setAttribute('orientation', 90);"
                                                : "document.body.removeAttribute('orientation');");
}

// Builds the address, remembers it and starts the load. `url` must not carry a query of its own,
// since a "?" is added whenever `get` has fields; {display: touch, id: 5} gives
// "?display=touch&id=5". Values are escaped but names go in as they are. `post` is used only with
// the POST method, and an empty method leaves the request's default.
void VIRPZDialog::loadURL(const std::string& url, const std::string& method, const Fields& get, const Fields& post) {
    const std::string host = VIRPZSession::loginHost();
    // Stored before the load starts, so the cookie store already holds it when the request is
    // made.
    net::HTTPCookieStorage::shared().setCookie(net::HTTPCookie("test_cookie", "1", host, "/"));
    // Must end up as the full address with its query, because shouldStartLoadWithRequest compares
    // it with what the web view asks for.
    loadingURL_ = url;
    if (!get.empty()) {
        loadingURL_ += "?";
        bool first = true;
        for (const auto& [name, value] : get) {
            if (!first) loadingURL_ += "&";
            first = false;
            loadingURL_ += name + "=" + platform::PercentEscape(value);
        }
    }
    net::URLRequest request(loadingURL_);
    if (!method.empty()) {
        std::string upper = method;
        // toupper is undefined for negative values, which a plain char may hold, hence the cast to
        // unsigned char.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        request.setHTTPMethod(upper);
        if (upper == "POST") {
            // The body's parts must be separated by this same boundary, or the server cannot split
            // the form.
            request.setValue(std::string("multipart/form-data; boundary=") + VIRPZSession::kBoundary, "Content-Type");
            if (!post.empty()) request.setHTTPBody(VIRPZRequest::generatePostBody(post));
        }
    }
    webView_->loadRequest(request);
}

// Decides each navigation of the page: answer addresses end here, the dialog's own load and moves
// that are not link taps go on, and a tapped link leaves for the outside browser. False means the
// web view does not load the address.
bool VIRPZDialog::shouldStartLoadWithRequest(web::WebView&, const net::URLRequest& request,
                                             web::WebViewNavigationType type) {
    if (dismissed_) return false;
    const std::string address = request.url().absoluteString();
    if (address.starts_with("pzconnect:")) {
        if (address.substr(std::string_view("pzconnect:").size()) == "cancel") dismissWithSuccess(false, true);
        else dialogDidSucceed(address);
        return false;
    }
    // Redirects, form posts and script moves are not link taps, so a flow of several pages stays
    // inside the dialog.
    if (address == loadingURL_ || type != web::WebViewNavigationType::LinkClicked) return true;
    auto delegate = delegate_.lock();
    // Three answers are possible: false keeps the link closed, while true or no answer (also when
    // the delegate is gone) opens it outside.
    const auto answer = delegate ? delegate->shouldOpenURLInExternalBrowser(*this, address) : std::nullopt;
    if (answer && !*answer) return false;
    (void)ui::Application::sharedApplication().openURL(address);
    return false;
}

// Runs after each finished page, not just the first: the title may change from page to page, and a
// new document has a new body that lacks the orientation attribute. The spinner is not started
// again for later pages.
void VIRPZDialog::webViewDidFinishLoad(web::WebView& view) {
    if (dismissed_) return;
    spinner_->stopAnimating();
    spinner_->setHidden(true);
    const std::string pageTitle = view.title();
    if (!pageTitle.empty()) setTitle(pageTitle);
    updateWebOrientation();
}

// An error that returns early here leaves the dialog open and the delegate untold; the others
// close it with the error.
void VIRPZDialog::didFailLoadWithError(web::WebView&, const platform::Error& error) {
    if (dismissed_) return;
    if (error.domain == "WebKitErrorDomain" && error.code == 102) return;
    // A load this dialog stopped or replaced is no failure of the page.
    if (error.domain == "NSURLErrorDomain" && error.code == -999) return;
    dismissWithError(error, true);
}

// Here the address itself is not looked at, and reaching it is enough to close with success; login
// overrides this because it must first trade a token for a session.
void VIRPZDialog::dialogDidSucceed(const std::string&) { dismissWithSuccess(true, true); }

// Tells the delegate before dismissed_ is set. If the delegate closes the dialog from inside its
// callback, the dismiss below finds the flag set and returns. With the delegate gone, the dialog
// still closes.
void VIRPZDialog::dismissWithSuccess(bool success, bool animated) {
    if (dismissed_) return;
    if (auto d = delegate_.lock()) {
        if (success) d->dialogDidSucceed(*this);
        else d->dialogDidCancel(*this);
    }
    dismiss(animated);
}

void VIRPZDialog::dismissWithError(const platform::Error& error, bool animated) {
    if (dismissed_) return;
    if (auto d = delegate_.lock()) d->dialogDidFailWithError(*this, error);
    dismiss(animated);
}

// Takes the dialog down without telling the delegate; the two functions above do that first.
void VIRPZDialog::dismiss(bool animated) {
    if (dismissed_) return;
    // Set before anything else, because the hook and the stopped load below can call back into
    // this dialog, and their handlers check this flag.
    dismissed_ = true;
    dialogWillDisappear();
    loadingURL_.clear();
    if (webView_ && webView_->isLoading()) webView_->stopLoading();
    if (!animated) {
        cleanup();
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    // The view stays in the window while it fades, and the web callbacks that arrive meanwhile are
    // turned away by dismissed_. cleanup waits for the end of the fade.
    ui::View::animateWithDuration(
        0.3, [weak] { if (auto s = weak.lock()) s->setAlpha(0); },
        [weak](bool) {
            if (auto s = std::static_pointer_cast<VIRPZDialog>(weak.lock())) s->cleanup();
        });
}

void VIRPZDialog::cleanup() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    orientationObservation_.reset();
    // Last, because the window's reference may be the one that keeps the dialog alive; no member
    // may be touched after it.
    removeFromSuperview();
}

// Paints what lies behind the subviews: a translucent rounded plate, the title bar and the page's
// outline. The Redraw content mode set in build has it painted again when the dialog's size
// changes.
void VIRPZDialog::drawRect(ui::GraphicsContext& context, const ui::Rect&) {
    const ui::Rect b = bounds();
    context.setFillColor(ui::Color::colorWithRed(0.3, 0.3, 0.3, 0.8));
    context.beginPath();
    context.addRoundedRect({b.origin.x - 0.5, b.origin.y - 0.5, b.size.width, b.size.height}, 10);
    context.fillPath();
    if (!titleLabel_ || !webView_) return;
    // Takes its sides from the page and its height from the title, so the bar also runs behind the
    // icon and the close button.
    const ui::Rect bar{webView_->frame().origin.x, titleLabel_->frame().origin.y, webView_->frame().size.width,
                       titleLabel_->frame().size.height};
    context.setFillColor(ui::Color::colorWithRed(0.42578, 0.515625, 0.703125, 1.0));
    context.fillRect(bar);
    context.setStrokeColor(ui::Color::colorWithRed(0.23, 0.35, 0.6, 1.0));
    context.setLineWidth(1);
    context.strokeRect({bar.origin.x, bar.origin.y + bar.size.height - 1, bar.size.width, 1});
    context.setStrokeColor(ui::Color::colorWithRed(0.3, 0.3, 0.3, 1.0));
    // A stroke is centred on its path; moving the path out by half a point puts the one-point line
    // just outside the page instead of half under it.
    context.strokeRect(webView_->frame().insetBy(-0.5, -0.5));
}

// --- login ---

std::shared_ptr<VIRPZLoginDialog> VIRPZLoginDialog::create(std::shared_ptr<VIRPZSession> session) {
    // build needs the shared_ptr made here, so the two steps belong together; the other dialogs'
    // create functions do the same.
    auto dialog = std::make_shared<VIRPZLoginDialog>(std::move(session));
    dialog->build();
    return dialog;
}

// The "next" address is not a real page: it begins with the scheme that shouldStartLoadWithRequest
// catches, which brings the answer back to dialogDidSucceed.
void VIRPZLoginDialog::load() {
    auto s = session();
    loadURL(VIRPZSession::webURL() + "/login.php", "GET",
            {{"pzconnect", "1"}, {"connect_display", "touch"}, {"api_key", s ? s->apiKey() : std::string()},
             {"next", "pzconnect://success"}},
            {});
}

std::optional<std::string> VIRPZLoginDialog::authToken(const std::string& url) {
    auto parsed = net::URL::fromString(url);
    std::string query = parsed ? parsed->query() : std::string();
    // When the address does not parse, or yields no query, the text after the first "?" is used
    // instead.
    if (query.empty()) {
        const auto at = url.find('?');
        if (at != std::string::npos) query = url.substr(at + 1);
    }
    const auto start = query.find("auth_token=");
    if (start == std::string::npos) return std::nullopt;
    const auto from = start + std::string_view("auth_token=").size();
    const auto end = query.find('&', from);
    return query.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Does not close the dialog: it stays up until the session request answers in requestDidLoad or
// requestDidFailWithError.
void VIRPZLoginDialog::dialogDidSucceed(const std::string& url) {
    if (auto token = authToken(url)) connectToGetSession(*token);
}

// Trades the token for a session. An app without a secret of its own asks for one to be made, and
// the reply's "secret" is handed to the session. With a proxy set, the same parameters are posted
// there instead of being sent as a direct method call.
void VIRPZLoginDialog::connectToGetSession(const std::string& token) {
    auto s = session();
    if (!s) return;
    getSessionRequest_ = VIRPZRequest::requestWithSession(s, std::static_pointer_cast<VIRPZLoginDialog>(shared_from_this()));
    platform::Dictionary params{{"auth_token", token}};
    if (s->apiSecret().empty()) params["generate_session_secret"] = "1";
    if (!s->getSessionProxy().empty()) getSessionRequest_->post(s->getSessionProxy(), params);
    else getSessionRequest_->call("plaza.auth.getSession", params);
}

void VIRPZLoginDialog::requestDidLoad(VIRPZRequest&, const platform::Value& result) {
    const auto number = [&](const char* key) -> double {
        const auto& v = result[key];
        // Accepts a number sent either as text or as a number.
        return v.isString() ? std::strtod(v.asString().c_str(), nullptr) : v.asDouble();
    };
    // A negative id (which strtoull would wrap into a huge one) is no id.
    const std::string uidText = result["uid"].asString();
    const std::uint64_t uid = uidText.find('-') != std::string::npos
                                  ? 0
                                  : static_cast<std::uint64_t>(std::strtoull(uidText.c_str(), nullptr, 10));
    const float expires = SaturatingFloat(number("expires"));
    getSessionRequest_.reset();
    auto s = session();
    if (!s) return;
    // The session must begin before the dismissal below, because dialogWillDisappear cancels the
    // login of a session that is not connected. An expiry of 0 is passed on as no expiry.
    s->begin(uid, result["session_key"].asString(), result["secret"].asString(),
             expires != 0 ? std::optional<double>(expires) : std::nullopt);
    (void)s->resume();
    dismissWithSuccess(true, true);
}

void VIRPZLoginDialog::requestDidFailWithError(VIRPZRequest&, const platform::Error& error) {
    // Dropped before the dismissal, so dialogWillDisappear finds no request left to cancel.
    getSessionRequest_.reset();
    dismissWithError(error, true);
}

// Runs for each way of closing, so a login left by the close button, an error or a lost window is
// ended here as well.
void VIRPZLoginDialog::dialogWillDisappear() {
    // Takes the focus from the page's email field, so the keyboard does not stay up after the
    // dialog.
    if (webView()) webView()->evaluateJavaScript("email.blur();");
    if (getSessionRequest_) {
        // The delegate is taken off first, so that cancelling cannot call back into a dialog that
        // is closing.
        getSessionRequest_->setDelegate({});
        getSessionRequest_->cancel();
        getSessionRequest_.reset();
    }
    auto s = session();
    if (s && !s->isConnected()) s->cancelLogin();
}

// --- stream and fan pages ---

std::shared_ptr<VIRPZStreamDialog> VIRPZStreamDialog::create(std::shared_ptr<VIRPZSession> session) {
    auto dialog = std::make_shared<VIRPZStreamDialog>(std::move(session));
    dialog->build();
    return dialog;
}

// Sends the story's fields as a form body, while "display" goes in the address. The callback and
// cancel values are the addresses that shouldStartLoadWithRequest catches: "pzconnect:success"
// closes with success and "pzconnect:cancel" with a cancel.
void VIRPZStreamDialog::load() {
    auto s = session();
    Fields fields{{"api_key", s ? s->apiKey() : std::string()}};
    // Without a session key the form ends after the key, as it always has.
    if (s && !s->sessionKey().empty()) {
        fields.insert(fields.end(), {{"session_key", s->sessionKey()},
                                     {"preview", "1"},
                                     {"callback", "pzconnect:success"},
                                     {"cancel", "pzconnect:cancel"},
                                     {"attachment", attachment},
                                     {"action_links", actionLinks},
                                     {"target_id", targetId},
                                     {"user_message_prompt", userMessagePrompt}});
    }
    loadURL(VIRPZSession::webURL() + "/connect/prompt_feed.php", "POST", {{"display", "touch"}}, fields);
}

std::shared_ptr<VIRPZFanConnectDialog> VIRPZFanConnectDialog::create(std::shared_ptr<VIRPZSession> session) {
    auto dialog = std::make_shared<VIRPZFanConnectDialog>(std::move(session));
    dialog->build();
    return dialog;
}

// pageid must be set before show, which calls this at once; it is escaped on its way into the
// query.
void VIRPZFanConnectDialog::load() {
    loadURL(VIRPZSession::webURL() + "/connect/connect.php", "GET", {{"display", "touch"}, {"id", pageid}}, {});
}

}  // namespace vireo
