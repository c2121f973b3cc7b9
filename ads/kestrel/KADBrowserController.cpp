/*
 * Shows a web page above a toolbar with back, forward, reload, open-outside and done items. A page
 * asked for before the view exists is kept, and viewDidLoad loads it once the web view, toolbar
 * and delegate are in place. From then on load goes straight to the web view. refreshToolbar
 * copies the web view's state on to the toolbar items, so it has to run again whenever that state
 * changes.
 */
#include "ads/kestrel/KADBrowserController.h"

#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADIdentifierUtilities.h"
#include "ads/kestrel/KADIntrinsicImages.h"
#include "ads/kestrel/KADStatistics.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Color.h"
#include "platform/ui/Device.h"

namespace ads::kestrel {

namespace {
// Autoresizing bits, as the three names show between them: 2 is width, 8 top margin, 16 height and
// 32 bottom margin. The masks come to 50, 42 and 58.
constexpr unsigned kFlexibleWidthHeightAndBottomMargin = 2 | 16 | 32;
constexpr unsigned kFlexibleWidthAndVerticalMargins = 2 | 8 | 32;
constexpr unsigned kFlexibleWidthVerticalMarginsAndHeight = 2 | 8 | 16 | 32;
constexpr double kToolbarHeight = 44;
constexpr double kLandscapePhoneToolbarHeight = 30;
constexpr double kItemWidth = 27;
constexpr double kSpinnerSide = 20;
}  // namespace

KADBrowserController::~KADBrowserController() {
    // The web view is shared and may outlast this controller, so it is parted from the delegate
    // that was made for it.
    if (webView_) webView_->setDelegate({});
}

void KADBrowserController::load(const std::optional<platform::net::URL>& url,
                                const std::optional<platform::net::URL>& referringURL) {
    // Without a URL nothing changes: a page already waiting stays waiting.
    if (!url) return;
    if (webView_) {
        loadNow(*url, referringURL);
    } else {
        // Only the latest request is kept, and its referrer replaces the old one even when empty.
        // After load(A, R) and then load(B, none), viewDidLoad loads B with no Referer header.
        urlToLoad_ = url;
        referringURLToLoad_ = referringURL;
    }
}

// Needs webView_ to exist; both callers make sure of that first.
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
    // A tablet keeps the full bar; a phone in landscape has the short one.
    const bool tablet =
        platform::ui::Device::currentDevice().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::Pad;
    // Chosen once, when the view loads; later rotations are left to the resizing masks. On a
    // landscape phone with bounds of 480 by 320 the bar is 30 high, so the web view gets 290 and
    // the bar starts at y = 290.
    const double toolbarHeight = !tablet && KADIdentifierUtilities::sharedInstance().isOrientationLandscape()
                                     ? kLandscapePhoneToolbarHeight
                                     : kToolbarHeight;
    webView_ = std::make_shared<platform::web::WebView>(
        platform::ui::Rect{0, 0, bounds.size.width, bounds.size.height - toolbarHeight});
    webView_->setAutoresizingMask(tablet ? kFlexibleWidthAndHeight : kFlexibleWidthHeightAndBottomMargin);
    webView_->setScalesPageToFit(true);
    webView_->setAllowsInlineMediaPlayback(true);
    webView_->setMediaPlaybackRequiresUserAction(false);
    webView_->setDataDetectorTypes(platform::web::kDataDetectorTypeAll);
    root.addSubview(webView_);
    toolbar_ = std::make_shared<platform::ui::Toolbar>(
        platform::ui::Rect{0, bounds.size.height - toolbarHeight, bounds.size.width, toolbarHeight});
    // On a tablet the height bit is left out, so a resize moves the bar but keeps it 44 high. On a
    // phone the bar's height stretches along with the web view's.
    toolbar_->setAutoresizingMask(tablet ? kFlexibleWidthAndVerticalMargins : kFlexibleWidthVerticalMarginsAndHeight);
    toolbar_->setAutoresizesSubviews(true);
    toolbar_->setTintColor(platform::ui::Color::blackColor());
    root.addSubview(toolbar_);
    createToolbarButtons();

    // shared_from_this needs the controller to be owned by a shared_ptr already, so the view must
    // not be loaded from a constructor.
    webViewDelegate_ =
        std::make_shared<KADBrowserWebViewDelegate>(std::static_pointer_cast<KADBrowserController>(shared_from_this()));
    webViewDelegate_->setViewController(shared_from_this());
    // The opening web view and the delegate manager are read here once, so they must be set on the
    // controller before its view loads to reach this delegate.
    webViewDelegate_->setOpeningWebView(openingWebView());
    webViewDelegate_->opener().setDelegateManager(delegateManager());
    webView_->setDelegate(webViewDelegate_);
    // Comes after setDelegate, so that the delegate hears of the first load from its start. The
    // kept values are then cleared, so they are used only once.
    if (urlToLoad_) {
        loadNow(*urlToLoad_, referringURLToLoad_);
        urlToLoad_.reset();
        referringURLToLoad_.reset();
    }
    // The items have been made but not yet placed; this first call puts them on the bar.
    refreshToolbar();
}

void KADBrowserController::createToolbarButtons() {
    // The controller owns the items and the items own their handlers, so a strong pointer here
    // would form a cycle and keep the controller alive. The lambda turns a member function into a
    // handler that does nothing once the controller is gone.
    std::weak_ptr<platform::ui::ViewController> weakSelf = shared_from_this();
    auto action = [weakSelf](void (KADBrowserController::*method)()) {
        return [weakSelf, method](platform::ui::BarButtonItem&) {
            if (auto self = weakSelf.lock()) (static_cast<KADBrowserController&>(*self).*method)();
        };
    };
    using Style = platform::ui::BarButtonItemStyle;
    using System = platform::ui::BarButtonSystemItem;
    flexibleSpaceButton_ = std::make_shared<platform::ui::BarButtonItem>(System::FlexibleSpace);
    backButton_ = std::make_shared<platform::ui::BarButtonItem>(KADIntrinsicImages::browserBackButton(), Style::Plain,
                                                                action(&KADBrowserController::back));
    forwardButton_ = std::make_shared<platform::ui::BarButtonItem>(KADIntrinsicImages::browserForwardButton(),
                                                                   Style::Plain, action(&KADBrowserController::forward));
    spinner_ = std::make_shared<platform::ui::ActivityIndicatorView>(platform::ui::ActivityIndicatorViewStyle::White);
    spinner_->setFrame({0, 0, kSpinnerSide, kSpinnerSide});
    spinner_->setAutoresizingMask(kFlexibleLeftAndRightMargins);
    spinner_->setAccessibilityLabel("Spinner");
    // Wrapping the spinner in a bar item lets refreshToolbar swap it with the reload item.
    spinnerContainingButton_ = std::make_shared<platform::ui::BarButtonItem>(spinner_);
    reloadButton_ = std::make_shared<platform::ui::BarButtonItem>(System::Refresh, action(&KADBrowserController::reload));
    safariButton_ =
        std::make_shared<platform::ui::BarButtonItem>(System::Action, action(&KADBrowserController::openInSafari));
    doneButton_ =
        std::make_shared<platform::ui::BarButtonItem>(System::Done, action(&KADBrowserController::relinquishScreen));
    doneButton_->setStyle(Style::Done);
    backButton_->setWidth(kItemWidth);
    backButton_->setEnabled(false);
    forwardButton_->setWidth(kItemWidth);
    forwardButton_->setEnabled(false);
    spinnerContainingButton_->setWidth(kSpinnerSide);
    reloadButton_->setWidth(kItemWidth);
    safariButton_->setWidth(kItemWidth);
    safariButton_->setEnabled(false);
}

void KADBrowserController::back() {
    // Asks the web view again, because the button's enabled state is only as fresh as the last
    // refreshToolbar.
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
    // Opens the URL of the web view's current request, which may differ from the one given to load
    // if the user has followed links.
    opener->openApp(webView_->request().url());
    KADStatistics::sharedStatistics().setBreakOutToSafari();
}

void KADBrowserController::refreshToolbar() {
    // viewDidLoad sets the web view before it makes the items, so both are checked; a call before
    // either exists does nothing.
    if (!webView_ || !backButton_) return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
    // While a page loads, the spinner takes the reload item's place and the
    // page cannot yet be opened outside.
    const bool loading = webView_->isLoading();
    if (loading) {
        spinner_->startAnimating();
    } else {
        spinner_->stopAnimating();
    }
    safariButton_->setEnabled(!loading);
    const auto& middle = loading ? spinnerContainingButton_ : reloadButton_;
    // The bar has nine slots, and the one flexible space item fills four of them to spread the
    // others out. The reload item or spinner is always the fifth, so swapping them leaves the
    // order of the rest alone.
    toolbar_->setItems({backButton_, flexibleSpaceButton_, forwardButton_, flexibleSpaceButton_, middle,
                        flexibleSpaceButton_, safariButton_, flexibleSpaceButton_, doneButton_});
    // Each item says what it is to those who cannot see its picture.
    const std::pair<const platform::ui::BarButtonItem*, const char*> labels[] = {
        {backButton_.get(), "Back"},         {forwardButton_.get(), "Forward"},
        {spinnerContainingButton_.get(), "Spinner"}, {reloadButton_.get(), "Reload"},
        {safariButton_.get(), "View in Safari"},     {doneButton_.get(), "Done"},
    };
    // Runs after setItems, since a view is looked up for an item on the bar. Either the spinner or
    // the reload item is off the bar at any time, so an item without a view is skipped, and labels
    // are set again on each refresh.
    for (const auto& [item, label] : labels)
        if (auto view = toolbar_->viewForItem(item)) view->setAccessibilityLabel(label);
}

void KADBrowserController::didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) {
    KADViewController::didRotateFromInterfaceOrientation(from);
    if (webView_) {
        // The page is told the orientation now in force, read from the status bar; the parameter
        // holds the one just left.
        KADWebViewDelegate::notifyWebViewOfOrientationChange(
            *webView_, platform::ui::Application::sharedApplication().statusBarOrientation());
    }
}

}  // namespace ads::kestrel
