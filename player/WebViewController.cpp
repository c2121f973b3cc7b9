/*
 * Shows a web page inside the app, under a bar with an address field and a Close button. loadView
 * builds the views, takes the first address from the app delegate and starts loading it; later
 * addresses come from the field. The web view reports back through the delegate methods, which
 * show one spinner while loading and put an apology page in place of a page that failed.
 * progressInd_ and progressShowing_ are shared by those callbacks and doClose, and are reset
 * together in stopProgress. Media keys and closing are handed on to the app delegate.
 */
#include "player/WebViewController.h"

#include "platform/foundation/Log.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/Font.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/web/WebView.h"
#include "player/StationPlayerAppDelegate.h"

namespace player {

using namespace platform::ui;

namespace {

constexpr int kRemoteTogglePlayPause = 103;
constexpr int kRemoteNextTrack = 104;
constexpr double kCloseButtonHeight = 30;

// A stopped or replaced load, or a redirect the page refused: no failure the
// listener should see.
bool IsInterruption(const platform::Error& error) {
    // The domain is checked as well as the code, because a code number has meaning only within its
    // own domain.
    return (error.domain == "NSURLErrorDomain" && error.code == platform::net::kURLErrorCancelled) ||
           (error.domain == "WebKitErrorDomain" && error.code == platform::web::kWebKitErrorFrameLoadInterrupted);
}

}  // namespace

WebViewController::WebViewController() = default;

WebViewController::~WebViewController() {
    if (myWebView_) {
        // The delegate is cleared before the load is stopped, so that the resulting cancellation
        // is not reported to an object already being destroyed.
        myWebView_->setDelegate({});
        if (myWebView_->isLoading()) myWebView_->stopLoading();
    }
}

std::shared_ptr<Button> WebViewController::buttonWithTitle(const std::string& title, const Rect& frame,
                                                           const std::shared_ptr<Image>& image,
                                                           const std::shared_ptr<Image>& imagePressed,
                                                           bool darkTextColor) {
    auto button = std::make_shared<Button>(frame);
    button->setContentHorizontalAlignment(ContentHorizontalAlignment::Center);
    button->setTitle(title, kControlStateNormal);
    button->setTitleColor(darkTextColor ? Color::blackColor() : Color::whiteColor(), kControlStateNormal);
    // The left 12 points keep their shape while the middle stretches to the button's width; the
    // top cap of 0 means no such margin vertically. A null image leaves that state without a
    // background.
    if (image) button->setBackgroundImage(image->stretchableImage(12, 0), kControlStateNormal);
    if (imagePressed) button->setBackgroundImage(imagePressed->stretchableImage(12, 0), kControlStateHighlighted);
    button->setBackgroundColor(Color::clearColor());
    return button;
}

void WebViewController::loadView() {
    const Rect frame = Screen::mainScreen().applicationFrame();
    auto root = std::make_shared<View>(frame);
    root->setBackgroundColor(Color::whiteColor());
    root->setUserInteractionEnabled(true);
    root->setAutoresizesSubviews(true);
    setView(root);

    // The page under a bar holding Close, so that Close never covers the page.
    const double width = frame.size.width;
    // The page starts 38 points down: Close sits at 4 and is 30 high, so it ends at 34 and leaves
    // 4 points free. In a frame 460 high the page gets 422.
    myWebView_ = std::make_shared<platform::web::WebView>(
        Rect(0, kCloseButtonHeight + 8, width, frame.size.height - kCloseButtonHeight - 8));
    myWebView_->setScalesPageToFit(true);
    myWebView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    myWebView_->setDelegate(std::static_pointer_cast<platform::web::WebViewDelegate>(self()));
    root->addSubview(myWebView_);

    auto background = Image::imageNamed("webclose.png");
    m_closebuton_ = buttonWithTitle("Close", Rect(width - 74, 4, 70, kCloseButtonHeight), background, background, false);
    // The button belongs to this controller, so a strong capture would make a cycle that keeps
    // both alive. Locking also holds the controller until doClose returns, even if hiding the
    // browser drops its last other owner.
    std::weak_ptr<WebViewController> weak = self();
    m_closebuton_->addTarget(this, kControlEventTouchUpInside, [weak] {
        if (auto self = weak.lock()) self->doClose();
    });
    root->addSubview(m_closebuton_);

    // At a width of 320 the field runs from 4 to 238 and Close from 246 to 316, which leaves a gap
    // of 8.
    addressField_ = std::make_shared<TextField>(Rect(4, 4, width - 74 - 12, kCloseButtonHeight));
    addressField_->setBorderStyle(TextBorderStyle::RoundedRect);
    addressField_->setFont(Font::systemFontOfSize(14));
    addressField_->setPlaceholder("Address");
    addressField_->setKeyboardType(KeyboardType::URL);
    addressField_->setReturnKeyType(ReturnKeyType::Go);
    addressField_->setAutocorrectionType(TextAutocorrectionType::No);
    addressField_->setAutocapitalizationType(TextAutocapitalizationType::None);
    addressField_->setClearButtonMode(TextFieldViewMode::WhileEditing);
    addressField_->setAutoresizingMask(kAutoresizingFlexibleWidth);
    addressField_->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self()));
    root->addSubview(addressField_);

    auto* app = StationPlayerAppDelegate::Player();
    // The find-music request is used once: its flag is cleared here, so the next form loaded takes
    // the click-through address unless the flag is set again.
    if (app && app->findMusicFlag()) {
        app->setFindMusicFlag(false);
        m_contenturl_ = app->findMusicURL();
    } else if (app) {
        m_contenturl_ = app->GetClickThrou();
    }
    addressField_->setText(m_contenturl_);
    // With no address nothing is loaded, and the empty field shows its placeholder until the user
    // types one.
    if (!m_contenturl_.empty())
        myWebView_->loadRequest(platform::net::URLRequest(m_contenturl_, platform::net::URLCachePolicy::UseProtocolCachePolicy,
                                                          kLoadTimeout));
    progressShowing_ = false;
}

void WebViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    platform::ui::Application::sharedApplication().beginReceivingRemoteControlEvents();
    // Remote control events are delivered through the first responder, so asking to receive them
    // is not enough by itself.
    becomeFirstResponder();
}

// The media keys work here as on every other screen: the background loop
// follows them, then the station's play/stop or skip.
void WebViewController::remoteControlReceivedWithEvent(const Event& event) {
    auto* app = StationPlayerAppDelegate::Player();
    if (!app) return;
    const int subtype = static_cast<int>(event.subtype);
    if (subtype == kRemoteTogglePlayPause) {
        app->pauseBgMusic();
        app->StopButtonPress();
    } else if (subtype == kRemoteNextTrack) {
        app->playBgMusic();
        app->SkipButtonPress();
    }
}

void WebViewController::webViewDidStartLoad(platform::web::WebView&) {
    // A page can report several starts, for instance one for each frame; only the first adds a
    // spinner.
    if (progressShowing_) return;
    if (!progressInd_) {
        progressInd_ = std::make_shared<ActivityIndicatorView>(Rect(148, 218, 25, 25));
        progressInd_->setStyle(ActivityIndicatorViewStyle::Gray);
    }
    progressInd_->startAnimating();
    progressInd_->setHidden(false);
    view()->addSubview(progressInd_);
    progressShowing_ = true;
}

// May be called when no spinner is up, as doClose can do. The indicator is dropped here and
// webViewDidStartLoad makes a new one.
void WebViewController::stopProgress() {
    if (progressInd_) {
        progressInd_->stopAnimating();
        progressInd_->setHidden(true);
        progressInd_->removeFromSuperview();
        progressInd_.reset();
    }
    // The next load shows its spinner again.
    progressShowing_ = false;
}

void WebViewController::webViewDidFinishLoad(platform::web::WebView&) { stopProgress(); }

void WebViewController::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    if (IsInterruption(error)) {
        platform::Log("in-app browser: a load was interrupted: " + error.localizedDescription());
        // When a new load has replaced the interrupted one, the web view is still loading and the
        // spinner stays for it.
        if (!webView.isLoading()) stopProgress();
        return;
    }
    platform::Log("in-app browser: the page failed: " + error.localizedDescription());
    // The failed load's spinner goes before the apology page is loaded, since that load may report
    // a start of its own.
    stopProgress();
    webView.loadHTMLString(kApologyPage, std::nullopt);
}

// Loads the typed address without its surrounding spaces and tabs. For a space, "a.com" and a tab,
// first is 1 and last is 5, so substr(1, 5) gives "a.com". Blank text loads nothing but still
// answers true.
bool WebViewController::textFieldShouldReturn(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return true;
    const auto last = text.find_last_not_of(" \t");
    if (myWebView_)
        myWebView_->loadRequest(platform::net::URLRequest(text.substr(first, last - first + 1),
                                                          platform::net::URLCachePolicy::UseProtocolCachePolicy,
                                                          kLoadTimeout));
    return true;
}

std::optional<bool> WebViewController::textFieldShouldReturn(TextField& field) {
    const bool answer = textFieldShouldReturn(field.text());
    // The keyboard is put away whatever was typed, even when blank text started no load.
    field.resignFirstResponder();
    return answer;
}

void WebViewController::doClose() {
    stopProgress();
    // The controller does not dismiss itself: the app delegate takes the browser off the screen,
    // and without one only the spinner goes.
    if (auto* app = StationPlayerAppDelegate::Player()) app->HideAdBrowser();
}

}  // namespace player
