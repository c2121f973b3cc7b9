/*
 * Builds the canvas's views late, just before it first appears, and feeds the page its content and
 * screen events. Content given earlier waits in the pending members until setUp() hands it to the
 * new web view; later content goes straight there. The web view's delegate reports back through
 * firstLoadFinished(), which ends the spinner, and decides when "onshow" is sent. Presenting and
 * closing are left to KADViewController.
 */
#include "ads/kestrel/KADWebAppViewController.h"

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADIntrinsicImages.h"
#include "ads/kestrel/KADNotificationCenter.h"
#include "ads/kestrel/KADRequest.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/ui/Application.h"
#include "platform/ui/Color.h"

namespace ads::kestrel {

KADWebAppViewController::KADWebAppViewController()
    : loadingSpinner_(
          std::make_shared<platform::ui::ActivityIndicatorView>(platform::ui::ActivityIndicatorViewStyle::White)) {}

KADWebAppViewController::~KADWebAppViewController() {
    if (webView_) {
        // The delegate is cleared first, so that the load below reports nothing to it.
        webView_->setDelegate({});
        webView_->loadHTMLString("", std::nullopt);
    }
}

void KADWebAppViewController::load(const std::optional<platform::net::URL>& url) {
    if (!url) return;
    if (webView_) {
        webView_->loadRequest(platform::net::URLRequest(*url));
    } else {
        urlToLoad_ = url;
    }
}

void KADWebAppViewController::loadHTML(std::shared_ptr<const std::string> html,
                                       const std::optional<platform::net::URL>& baseURL) {
    if (!html) return;
    if (webView_) {
        webView_->loadHTMLString(std::move(html), baseURL);
    } else {
        htmlToLoad_ = std::move(html);
        htmlBaseURLToLoad_ = baseURL;
    }
}

void KADWebAppViewController::viewWillAppear(bool animated) {
    KADViewController::viewWillAppear(animated);
    // Runs again whenever the canvas reappears, but the page is built once and kept. setUp()
    // copies the opening web view and delegate manager into the web view's delegate, so both must
    // be set before the first appearance.
    if (!webView_) setUp();
}

void KADWebAppViewController::setUp() {
    auto& root = *view();
    webView_ = std::make_shared<platform::web::WebView>(root.bounds());
    webView_->setClipsToBounds(true);
    webView_->setAutoresizingMask(kFlexibleWidthAndHeight);
    webView_->setScalesPageToFit(true);
    root.addSubview(webView_);
    // Lets the black root view from viewDidLoad() show wherever the page paints nothing.
    webView_->setOpaque(false);
    webView_->setBackgroundColor(platform::ui::Color::clearColor());
    webView_->setAllowsInlineMediaPlayback(true);
    webView_->setMediaPlaybackRequiresUserAction(false);
    webView_->setDataDetectorTypes(platform::web::kDataDetectorTypeNone);

    webViewDelegate_ = std::make_shared<KADWebAppWebViewDelegate>(
        std::static_pointer_cast<KADWebAppViewController>(shared_from_this()));
    webViewDelegate_->setViewController(shared_from_this());
    webViewDelegate_->setOpeningWebView(openingWebView());
    webViewDelegate_->opener().setDelegateManager(delegateManager());
    // Set before any content is loaded, so that the delegate hears the first load start, which
    // begins its timing.
    webView_->setDelegate(webViewDelegate_);

    if (urlToLoad_) {
        webView_->loadRequest(platform::net::URLRequest(*urlToLoad_));
        urlToLoad_.reset();
    } else if (htmlToLoad_) {
        webView_->loadHTMLString(std::move(htmlToLoad_), htmlBaseURLToLoad_);
        htmlToLoad_.reset();
        htmlBaseURLToLoad_.reset();
    }

    closeButton_ = platform::ui::Button::buttonWithType(platform::ui::ButtonType::Custom);
    const auto closeImage = KADIntrinsicImages::closeButton();
    closeButton_->setImage(closeImage, 0);
    closeButton_->setShowsTouchWhenHighlighted(true);
    closeButton_->setEnabled(true);
    // Found by what it shows, as a close mark drawn in text would be.
    closeButton_->setAccessibilityLabel("\u2715");
    // Without an image the button still gets a 25 by 25 area to tap, reaching from 4 to 29 points
    // on both axes.
    const platform::ui::Size side = closeImage ? closeImage->size() : platform::ui::Size{25.0, 25.0};
    closeButton_->setFrame({4.0, 4.0, side.width, side.height});
    std::weak_ptr<platform::ui::ViewController> weakSelf = shared_from_this();
    // The canvas owns the button and the button holds this handler, so a strong pointer here would
    // keep the canvas alive for good.
    closeButton_->addTarget(this, platform::ui::kControlEventTouchUpInside, [weakSelf] {
        if (auto self = weakSelf.lock()) static_cast<KADWebAppViewController&>(*self).relinquishScreen();
    });
    // Added after the web view to lie above it; the spinner goes inside the web view and so stays
    // beneath the button.
    root.addSubview(closeButton_);

    if (loadingSpinner_) {
        const auto& b = root.bounds();
        // Centres a 20 point square: bounds of 320 by 480 put its corner at (150, 230).
        loadingSpinner_->setFrame({(b.size.width - 20) * 0.5, (b.size.height - 20) * 0.5, 20, 20});
        loadingSpinner_->setAutoresizingMask(kFlexibleLeftAndRightMargins);
        loadingSpinner_->startAnimating();
        webView_->addSubview(loadingSpinner_);
    }
}

// The spinner is let go for good, so later page loads in the canvas show none.
void KADWebAppViewController::firstLoadFinished() {
    loaded_ = true;
    if (loadingSpinner_) loadingSpinner_->removeFromSuperview();
    loadingSpinner_.reset();
}

void KADWebAppViewController::viewDidAppear(bool animated) {
    KADViewController::viewDidAppear(animated);
    // KADViewController's delayed call can bring a second appearance for one presentation; the
    // delegate still posts "onshow" only once.
    if (webViewDelegate_) webViewDelegate_->setPendingOnShow(true);
}

void KADWebAppViewController::viewDidDisappear(bool animated) {
    KADViewController::viewDidDisappear(animated);
    // Sent whether or not the page ever heard "onshow".
    if (webView_) KADNotificationCenter::postJSNotification("onhide", std::nullopt, *webView_);
}

void KADWebAppViewController::didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) {
    KADViewController::didRotateFromInterfaceOrientation(from);
    if (webView_) {
        // The page is told the orientation now in force; the one passed in is the old one.
        KADWebViewDelegate::notifyWebViewOfOrientationChange(
            *webView_, platform::ui::Application::sharedApplication().statusBarOrientation());
    }
}

}  // namespace ads::kestrel
