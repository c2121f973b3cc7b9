/*
 * Builds the browser's toolbar and keeps it along the bottom edge of the screen. initWithDelegate
 * makes the indicator and the buttons, reads the delegate's colours once, and then calls
 * setupFrame, which places the bar and its indicator. Button presses go straight to the web view
 * through a weak pointer. The parts are made there and not in the constructor, so the other
 * methods need a bar that came from initWithDelegate.
 */
#include "ads/broker/AdBrokerToolBar.h"

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerWebView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace broker {

namespace ui = platform::ui;

AdBrokerToolBar::AdBrokerToolBar() = default;

std::shared_ptr<AdBrokerToolBar> AdBrokerToolBar::initWithDelegate(const std::shared_ptr<AdBrokerDelegate>& delegate,
                                                                   std::weak_ptr<AdBrokerWebView> webView) {
    auto bar = std::make_shared<AdBrokerToolBar>();
    bar->adBrokerDelegate_ = delegate;
    // Made before setupFrame runs below, because that method dereferences the indicator to place
    // it.
    bar->toolBarActivityIndicator_ = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::White);
    bar->toolBarActivityIndicator_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin |
                                                        ui::kAutoresizingFlexibleRightMargin);

    std::optional<ui::Color> tint;
    std::optional<int> style;
    if (delegate) {
        tint = delegate->fullScreenToolBarColor();
        style = delegate->fullScreenToolBarStyle();
    }
    bar->setTintColor(tint.value_or(ui::Color::blackColor()));
    // Without a style from the delegate the toolbar keeps its own default, whereas the tint is set
    // either way.
    if (style) bar->setBarStyle(static_cast<ui::BarStyle>(*style));

    // Every item acts on the web view while it lives.
    auto on = [webView](void (AdBrokerWebView::*action)()) {
        // The locked pointer holds the web view for the whole action, so it is not destroyed
        // midway even if the action gives up the last other reference. Once the view is gone, a
        // press does nothing.
        return [webView, action](ui::BarButtonItem&) {
            if (auto view = webView.lock()) ((*view).*action)();
        };
    };
    auto& utilities = AdBrokerUtilities::sharedUtility();
    bar->closeButtonItem_ =
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Stop, on(&AdBrokerWebView::closeWebView));
    bar->backButtonItem_ = std::make_shared<ui::BarButtonItem>(utilities.createBackArrowImageRef(),
                                                               ui::BarButtonItemStyle::Plain,
                                                               on(&AdBrokerWebView::backWebView));
    bar->backButtonItem_->setEnabled(false);
    bar->forwardButtonItem_ = std::make_shared<ui::BarButtonItem>(utilities.createForwardArrowImageRef(),
                                                                  ui::BarButtonItemStyle::Plain,
                                                                  on(&AdBrokerWebView::forwardWebView));
    bar->forwardButtonItem_->setEnabled(false);
    bar->refreshButtonItem_ =
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Refresh, on(&AdBrokerWebView::refreshWebView));
    bar->refreshButtonItem_->setEnabled(false);
    // Each call makes a new spacer, as every position in the bar needs its own item. Five of them
    // around the four buttons spread the buttons across the width.
    auto space = [] { return std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace); };
    bar->setItems({space(), bar->closeButtonItem_, space(), bar->backButtonItem_, space(), bar->forwardButtonItem_,
                   space(), bar->refreshButtonItem_, space()});

    bar->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin);
    bar->setupFrame(static_cast<int>(ui::Application::sharedApplication().statusBarOrientation()));
    return bar;
}

void AdBrokerToolBar::setupFrame() {
    setupFrame(static_cast<int>(ui::Application::sharedApplication().statusBarOrientation()));
}

// The orientation is ignored: the place comes from the screen's current bounds. On a 320 by 480
// screen the frame is (0, 440, 320, 40), the centre (160, 460), and the indicator starts at x =
// 290, leaving 10 points at the right.
void AdBrokerToolBar::setupFrame(int) {
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    const double w = screen.size.width, h = screen.size.height;
    setTransform(ui::AffineTransform());
    setFrame(ui::Rect(0, h - 40, w, 40));
    setCenter(ui::Point{w / 2, h - 20});
    toolBarActivityIndicator_->setFrame(ui::Rect(w - 30, 10, 20, 20));
    // Layout may run many times, so the indicator is added just when it is not already in this
    // bar.
    if (toolBarActivityIndicator_->superviewPointer() != this) addSubview(toolBarActivityIndicator_);
}

void AdBrokerToolBar::addToSuperView(ui::View* view) {
    // shared_from_this needs a bar that is already owned by a shared_ptr, as the one from
    // initWithDelegate is.
    if (view) view->addSubview(std::static_pointer_cast<ui::View>(shared_from_this()));
}

}  // namespace broker
