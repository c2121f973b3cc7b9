#include "ads/kestrel/KADBrowserController.h"

#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {

namespace {
constexpr unsigned kFlexibleWidthAndHeight = 18;
constexpr unsigned kFlexibleWidthAndTopMargin = 2 | 8;
constexpr double kToolbarHeight = 44;
}  // namespace

bool KADBrowserWebViewDelegate::shouldStartLoadWithRequest(platform::web::WebView& webView,
                                                           const platform::net::URLRequest& request,
                                                           platform::web::WebViewNavigationType navigationType) {
    using T = platform::web::WebViewNavigationType;
    if (navigationType == T::LinkClicked || navigationType == T::FormSubmitted) {
        const std::string scheme = platform::ToLower(request.url().scheme());
        if (scheme == "http") KADStatistics::sharedStatistics().incrementPageNavigationCount();
        if (scheme == "https") KADStatistics::sharedStatistics().incrementSSLPageNavigationCount();
    }
    return KADWebViewDelegate::shouldStartLoadWithRequest(webView, request, navigationType);
}

void KADBrowserWebViewDelegate::webViewDidStartLoad(platform::web::WebView& webView) {
    auto& stats = KADStatistics::sharedStatistics();
    if (!stats.timingNamed("plpl")) stats.startTimingNamed("plpl");
    KADWebViewDelegate::webViewDidStartLoad(webView);
    refresh();
}

void KADBrowserWebViewDelegate::webViewDidFinishLoad(platform::web::WebView& webView) {
    auto& stats = KADStatistics::sharedStatistics();
    if (!stats.timingNamed("plpd")) {
        stats.endTimingNamed("plpl");
        stats.startTimingNamed("plpd");
    }
    KADWebViewDelegate::webViewDidFinishLoad(webView);
    refresh();
}

void KADBrowserWebViewDelegate::didFailLoadWithError(platform::web::WebView& webView, const platform::Error& error) {
    KADWebViewDelegate::didFailLoadWithError(webView, error);
    refresh();
}

void KADBrowserWebViewDelegate::refresh() {
    if (auto browser = browser_.lock()) browser->refreshToolbar();
}

KADBrowserController::~KADBrowserController() {
    if (webView_) webView_->setDelegate({});
}

void KADBrowserController::load(const std::optional<platform::net::URL>& url,
                                const std::optional<platform::net::URL>& referringURL) {
    if (!url) return;
    if (webView_) {
        loadNow(*url, referringURL);
    } else {
        urlToLoad_ = url;
        referringURLToLoad_ = referringURL;
    }
}

void KADBrowserController::loadNow(const platform::net::URL& url,
                                   const std::optional<platform::net::URL>& referringURL) {
    platform::net::URLRequest request(url);
    if (referringURL) request.setValue(referringURL->absoluteString(), "Referer");
    webView_->loadRequest(request);
}

void KADBrowserController::viewDidLoad() {
    KADViewController::viewDidLoad();
    auto& root = *view();
    const auto bounds = root.bounds();
    webView_ = std::make_shared<platform::web::WebView>(
        platform::ui::Rect{0, 0, bounds.size.width, bounds.size.height - kToolbarHeight});
    webView_->setAutoresizingMask(kFlexibleWidthAndHeight);
    webView_->setScalesPageToFit(true);
    root.addSubview(webView_);
    toolbar_ = std::make_shared<platform::ui::Toolbar>(
        platform::ui::Rect{0, bounds.size.height - kToolbarHeight, bounds.size.width, kToolbarHeight});
    toolbar_->setAutoresizingMask(kFlexibleWidthAndTopMargin);
    root.addSubview(toolbar_);

    std::weak_ptr<platform::ui::ViewController> weakSelf = shared_from_this();
    auto action = [weakSelf](void (KADBrowserController::*method)()) {
        return [weakSelf, method](platform::ui::BarButtonItem&) {
            if (auto self = weakSelf.lock()) (static_cast<KADBrowserController&>(*self).*method)();
        };
    };
    using Style = platform::ui::BarButtonItemStyle;
    backButton_ =
        std::make_shared<platform::ui::BarButtonItem>("\u25C0", Style::Plain, action(&KADBrowserController::back));
    forwardButton_ =
        std::make_shared<platform::ui::BarButtonItem>("\u25B6", Style::Plain, action(&KADBrowserController::forward));
    reloadButton_ = std::make_shared<platform::ui::BarButtonItem>(platform::ui::BarButtonSystemItem::Refresh,
                                                                  action(&KADBrowserController::reload));
    safariButton_ = std::make_shared<platform::ui::BarButtonItem>(platform::ui::BarButtonSystemItem::Action,
                                                                  action(&KADBrowserController::openInSafari));
    doneButton_ = std::make_shared<platform::ui::BarButtonItem>(platform::ui::BarButtonSystemItem::Done,
                                                                action(&KADBrowserController::relinquishScreen));
    auto space = [] {
        return std::make_shared<platform::ui::BarButtonItem>(platform::ui::BarButtonSystemItem::FlexibleSpace);
    };
    backButton_->setWidth(27);
    forwardButton_->setWidth(27);
    toolbar_->setItems(
        {backButton_, space(), forwardButton_, space(), reloadButton_, space(), safariButton_, space(), doneButton_});

    webViewDelegate_ =
        std::make_shared<KADBrowserWebViewDelegate>(std::static_pointer_cast<KADBrowserController>(shared_from_this()));
    webViewDelegate_->setViewController(shared_from_this());
    webViewDelegate_->setOpeningWebView(openingWebView());
    webViewDelegate_->opener().setDelegateManager(delegateManager());
    webView_->setDelegate(webViewDelegate_);
    refreshToolbar();
    if (urlToLoad_) {
        loadNow(*urlToLoad_, referringURLToLoad_);
        urlToLoad_.reset();
        referringURLToLoad_.reset();
    }
}

void KADBrowserController::back() {
    if (webView_ && webView_->canGoBack()) webView_->goBack();
}

void KADBrowserController::forward() {
    if (webView_ && webView_->canGoForward()) webView_->goForward();
}

void KADBrowserController::reload() {
    if (webView_) webView_->reload();
}

void KADBrowserController::stop() {
    if (webView_) webView_->stopLoading();
}

void KADBrowserController::openInSafari() {
    if (!webView_) return;
    auto opener = KADOpener::create();
    opener->setDelegateManager(delegateManager());
    opener->openApp(webView_->request().url());
    KADStatistics::sharedStatistics().setBreakOutToSafari();
}

void KADBrowserController::refreshToolbar() {
    if (!webView_ || !backButton_) return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
    safariButton_->setEnabled(!webView_->request().url().absoluteString().empty());
}

void KADBrowserController::didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) {
    KADViewController::didRotateFromInterfaceOrientation(from);
    if (webView_) {
        KADWebViewDelegate::notifyWebViewOfOrientationChange(
            *webView_, platform::ui::Application::sharedApplication().statusBarOrientation());
    }
}

}  // namespace ads::kestrel
