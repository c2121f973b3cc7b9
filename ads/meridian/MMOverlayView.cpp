/*
 * Shows a web page over the app, either across the screen or, for type 2, as a framed modal box
 * that bounces in. create builds the overlay, a show method starts the load and lays out page,
 * spinner and bars, and the delegate hears each stage. An overlay presented through a controller
 * learns of its appearance and end from that controller; one put straight into a window watches
 * for leaving it. Both kinds of ending meet in closeWithAnimation, where closing_ lets one close
 * through. Callbacks that can outlive a call hold the overlay weakly.
 */
#include "ads/meridian/MMOverlayView.h"

#include "ads/broker/AdBrokerPresentation.h"

#include <cmath>
#include <stdexcept>

#include "ads/meridian/MMBasicAd.h"
#include "ads/meridian/MMNotifications.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"
#include "platform/web/WebView.h"

namespace ads::meridian {

using platform::ui::AffineTransform;
using platform::ui::Color;
using platform::ui::Rect;

namespace {

// Near-white 30 x 30 arrows with a light vertical gradient.
inline constexpr const char* kLeftArrowPNG = "iVBORw0KGgoAAAANSUhEUgAAAB4AAAAeEAQAAADBqbpqAAABR0lEQVRIx2NgGAWjYBTgAd/YlfK/sf//T4xaFmpZ+iXW8d0/hn2CDAwMDAyL6WDxpy0M/AwM2Y3/GKYIwgWJsJgi8JGbzeQj9/zQj9z//yNjYvQykmvp+0SxOgaG4/sZGJQOocsJzmckaC5ZFr/dYfCKgeG8KC55YQ/CFpMcx2/4Qqv+h60SJVUf2T5+lcp4l4GhOZCBofoiIbVis6kU1C/28IoyMGz4wMDg9IsY9RIuVLL4uRBxKRUGJN9RKY7/hfOJkeJjhumElRAdx48PEB/Hsg40yE6PxEKrGBhWteJTI/eKRvn4QS7+fKwwmUYWMzAwMNw7jLvkUrKlocUMDAwMd6XYTBgYZioyMCSsQhZXfkZjixkYGBhuF0JqJwaGKfkwMdV+OlgMAzePO75jgNbH6paELaYquCGnlH9DjrTCZhSMAqoDAELzX88dWAU1AAAAAElFTkSuQmCC";
inline constexpr const char* kRightArrowPNG = "iVBORw0KGgoAAAANSUhEUgAAAB4AAAAeEAQAAADBqbpqAAABSElEQVRIx2NgGAWjYESCb+z//39jV8qnppmMxCj6Evv/P4Tl9J5n8X4huln8aQvMYgYGBoaciQwMU+v5fBg+UjMEsIKP3P//o+L5oR+52Uxo7uP3icg+hoF7dgwMlo6C81810czitzuwWQwDhq+FPS6I0cTiN3z4LGZgYGAIqxb5tLqN6ha/SiVkMQMDA0OrPgND7Xqx2f+VqWbxiz3EWMzAwMCwj42BIUBAwuXza6pY/FyIWIshQPIdI0FzWYgx6F84sVZCfMwwnbBKKlrcqs/AUHtD1oG4OCbK4v9hhFSEVcu9Wn2JgYGBKEsZGIiM4we5+POxwmTS8zFxQY3Vx5CSS8mWhiXXXSl0Hy8IY2BIv6/87NcZciwl3scoiStnIgPD1F2q/ZTVTkT5+OZxRH2sbkmd+pgocEPu//8bctRtgYyCUUAzAAAqanToh+px+AAAAABJRU5ErkJggg==";

const Color kBorderGray = Color::colorWithRed(0.3, 0.3, 0.3, 0.8);
// The same dark grey as kBorderGray, only opaque; drawRect outlines the page with it.
const Color kBorderBlack = Color::colorWithRed(0.3, 0.3, 0.3, 1.0);

// 3 and 4 are the two landscape values of the platform's interface orientation; anything else, 0
// included, counts as upright.
bool IsLandscape(int orientation) {
    return orientation == 3 || orientation == 4;
}

int StatusBarOrientation() {
    return static_cast<int>(platform::ui::Application::sharedApplication().statusBarOrientation());
}

}  // namespace

// Two steps, because weak_from_this gives nothing inside a constructor: make_shared must own the
// object before init hands out weak pointers to it. Any type but 2 becomes 1, the full-screen
// kind.
std::shared_ptr<MMOverlayView> MMOverlayView::create(int type, std::weak_ptr<MMOverlayDelegate> delegate) {
    auto overlay = std::make_shared<MMOverlayView>(type == 2 ? 2 : 1);
    overlay->init(std::move(delegate));
    return overlay;
}

MMOverlayView::MMOverlayView(int type) : View(Rect()), type_(type) {}

void MMOverlayView::init(std::weak_ptr<MMOverlayDelegate> delegate) {
    delegate_ = std::move(delegate);
    // Its own hold in the device's count of orientation listeners, whoever
    // else holds one: another's end leaves it hearing rotations, and its end
    // takes back only its own.
    platform::ui::Device::currentDevice().beginGeneratingDeviceOrientationNotifications();
    // Tells the destructor that there is a hold to give back; an overlay that never went through
    // init must not lower the device's count.
    startedOrientationNotifications_ = true;
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    const auto self = [weak] { return std::static_pointer_cast<MMOverlayView>(weak.lock()); };
    // Its own page's bridge tells it through these, from this overlay.
    listenTo(this);
    transitionDuration = type_ == 2 ? 0.3 : 0.5;
    setAutoresizesSubviews(true);
    setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleHeight);
    // drawRect places the modal frame from the view's size, so a resize has to draw it anew; other
    // modes would stretch or shift the old picture.
    setContentMode(platform::ui::ContentMode::Redraw);
    orientation_ = platform::ui::Application::sharedApplication().statusBarOrientation();
    // Starts with an empty frame; the show methods give it its real one once the overlay's own
    // size is known.
    webView_ = std::make_shared<platform::web::WebView>(Rect());
    webView_->setMediaPlaybackRequiresUserAction(false);
    webView_->setAllowsInlineMediaPlayback(true);
    // The aliasing pointer shares the overlay's ownership while pointing at its delegate base.
    // Passed on as weak, it makes no cycle with webView_, which the overlay owns.
    webView_->setDelegate(std::weak_ptr<platform::web::WebViewDelegate>(
        std::shared_ptr<platform::web::WebViewDelegate>(weak.lock(), this)));
    webView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                  platform::ui::kAutoresizingFlexibleHeight);
    addSubview(webView_);
    spinner_ = std::make_shared<platform::ui::ActivityIndicatorView>(
        platform::ui::ActivityIndicatorViewStyle::WhiteLarge);
    spinner_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleLeftMargin |
                                  platform::ui::kAutoresizingFlexibleRightMargin |
                                  platform::ui::kAutoresizingFlexibleTopMargin |
                                  platform::ui::kAutoresizingFlexibleBottomMargin);
    addSubview(spinner_);
}

void MMOverlayView::listenTo(const void* sender) {
    if (!sender) return;  // never from anyone
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    const auto self = [weak] { return std::static_pointer_cast<MMOverlayView>(weak.lock()); };
    auto& center = platform::NotificationCenter::defaultCenter();
    // The three handlers take the overlay from a weak pointer on each notice, so a registration
    // does not keep it alive. They are registered under this, the key the destructor removes them
    // by.
    center.addObserver(this, kMMBottomBarToBeShownNotification, sender, [self](const platform::Notification& notice) {
        if (auto overlay = self()) overlay->bottomBarToBeShown(notice.userInfo.asBool());
    });
    center.addObserver(this, kMMBottomBarToBeEnabledNotification, sender,
                       [self](const platform::Notification& notice) {
                           if (auto overlay = self()) overlay->bottomBarToBeEnabled(notice.userInfo.asBool());
                       });
    center.addObserver(this, kMMCloseOverlayNotification, sender, [self](const platform::Notification&) {
        if (auto overlay = self()) overlay->close();
    });
}

MMOverlayView::~MMOverlayView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (startedOrientationNotifications_) {
        platform::ui::Device::currentDevice().endGeneratingDeviceOrientationNotifications();
    }
    // Walks the addresses of the members, so a null timer is skipped and no shared pointer is
    // copied.
    for (auto* timer : {&closeTimer_, &enableBarTimer_, &showBarTimer_}) {
        if (*timer) (*timer)->invalidate();
    }
    if (webView_) {
        // The delegate goes first, so that stopping the load cannot call back into an overlay that
        // is being destroyed.
        webView_->setDelegate({});
        webView_->stopLoading();
    }
}

void MMOverlayView::setMakeOverlayTransparent(bool transparent) {
    // Also read when a load finishes, where the page's body is made transparent. Set after that,
    // it changes the views now and the page's body at the next finished load.
    makeOverlayTransparent_ = transparent;
    if (transparent) {
        setBackgroundColor(Color::clearColor());
        setOpaque(false);
        webView_->setBackgroundColor(Color::clearColor());
    } else {
        setBackgroundColor(Color::blackColor());
        setOpaque(true);
    }
    webView_->setOpaque(!transparent);
}

// --- showing ---

void MMOverlayView::showWithRequest(const platform::net::URLRequest& request) {
    // The load starts before the overlay is laid out, so the page is already on its way while the
    // overlay animates in.
    loadingURL_ = request.url().absoluteString();
    webView_->loadRequest(request);
    showOverlayForType(type_);
}

void MMOverlayView::showWithHTML(const std::string& html) {
    webView_->loadHTMLString(html, std::nullopt);
    showOverlayForType(type_);
}

void MMOverlayView::showOverlayForType(int type) {
    if (type == 2) {
        showModalOverlay();
    } else {
        showFullScreenOverlay();
    }
    // A presented overlay ends from its controller's presentation end; one
    // put straight into a window ends from leaving it, however it is taken
    // out (by anyone, with the view it sits in, with the window freed).
    if (!parentViewController_.expired() || closing_ || leaveWatch_) return;
    // Reached only by an overlay without a controller that is not yet closing and has no watch.
    // The closing check matters because the delegate is called while showing and may close the
    // overlay there.
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    leaveWatch_ = platform::ui::WindowLeaveWatch::watch(*this, [weak] {
        auto self = std::static_pointer_cast<MMOverlayView>(weak.lock());
        // Closes without animation, since the view has already left the window and a fade would
        // have nothing to show.
        if (self && !self->closing_) self->closeWithAnimation(false);
    });
}

std::shared_ptr<platform::ui::Window> MMOverlayView::hostWindow() { return platform::ui::HostWindow(); }

// Follows the status bar: 3 is a quarter turn, 4 three quarters, 2 a half turn, and anything else
// stays upright.
platform::ui::AffineTransform MMOverlayView::transformForOrientation() const {
    switch (StatusBarOrientation()) {
        case 4:
            return AffineTransform::makeRotation(M_PI * 1.5);
        case 3:
            return AffineTransform::makeRotation(M_PI / 2);
        case 2:
            return AffineTransform::makeRotation(-M_PI);
        default:
            return AffineTransform::identity();
    }
}

void MMOverlayView::sizeToFitOrientation() {
    orientation_ = platform::ui::Application::sharedApplication().statusBarOrientation();
    // The frame is set below, and a frame is only meaningful under the identity transform, so any
    // turn has to go first.
    setTransform(AffineTransform::identity());
    auto window = hostWindow();
    const auto screen = platform::ui::Screen::mainScreen().bounds().size;
    const bool statusBarShown = !platform::ui::Application::sharedApplication().isStatusBarHidden();
    // Only 0 x 0 means that no size was set. A set size wins over window and screen and is placed
    // at the origin.
    const bool zeroSize = overlaySize.width == 0 && overlaySize.height == 0;
    if (!zeroSize) {
        setFrame(Rect(0, 0, overlaySize.width, overlaySize.height));
        return;
    }
    if (window && window->subviews().size() > 1) {
        const auto size = window->frame().size;
        double w = size.width, h = size.height, y = 0;
        const bool landscape = IsLandscape(overlayOrientation);
        // Makes room for the status bar only when the window has one of these full-screen heights.
        // In portrait, a 320 x 480 window with the bar shown gives (0, 20, 320, 460); a window 460
        // high is left as it is.
        if (statusBarShown && (landscape ? (h == 320 || h == 768) : (h == 480 || h == 1024))) {
            y = 20;
            h -= 20;
        }
        setFrame(landscape ? Rect(0, y, h, w) : Rect(0, y, w, h));
        return;
    }
    // The screen's size is used as portrait, so landscape swaps the sides: 320 x 480 with a status
    // bar gives (0, 20, 480, 300). This case goes by the status bar's orientation, the window case
    // above by overlayOrientation.
    if (IsLandscape(StatusBarOrientation())) {
        setFrame(statusBarShown ? Rect(0, 20, screen.height, screen.width - 20)
                                : Rect(0, 0, screen.height, screen.width));
    } else {
        setFrame(statusBarShown ? Rect(0, 20, screen.width, screen.height - 20)
                                : Rect(0, 0, screen.width, screen.height));
    }
}

void MMOverlayView::showFullScreenOverlay() {
    // Already in a view, so a second show would build the bars again and tell the delegate twice.
    if (superview()) return;
    auto window = hostWindow();
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->overlayWillAppear(*this);
    if (window) window->setOpaque(true);
    // Under a controller the overlay takes the window's whole frame, with no allowance for the
    // status bar.
    if (!parentViewController_.expired() && window) {
        setFrame(window->frame());
    } else {
        sizeToFitOrientation();
    }
    const double width = frame().size.width;
    const double height = frame().size.height;
    webView_->setFrame(Rect(0, 0, width, height));
    spinner_->sizeToFit();
    spinner_->startAnimating();
    // Centred before the bars take their share, so the spinner sits in the middle of the whole
    // overlay, not of the page area.
    spinner_->setCenter(webView_->center());
    double barOffset = 0;
    if (showTitlebar) {
        titleBar_ = createTitlebar(Rect(0, 0, width, 44), titlebarColor, headerTitle);
        addSubview(titleBar_);
        webView_->setFrame(Rect(0, 44, width, height - 44));
        barOffset = 44;
    }
    if (showBottomBar) {
        auto web = webView_->frame();
        // For an overlay 320 x 460 with both bars, the page first becomes (0, 44, 320, 416), then
        // 372 high; the bottom bar stands at 44 + 372 = 416 and ends at 460.
        web.size.height -= 44;
        webView_->setFrame(web);
        // The close button goes here only when there is no title bar, which has its own. Both
        // store it in closeItem_, so just one of them may make it.
        bottomBar_ = createBottombar(Rect(0, barOffset + web.size.height, web.size.width, 44), !titleBar_,
                                     enableBottomBar, titlebarColor);
        addSubview(bottomBar_);
    }
    if (parentViewController_.expired() && window) {
        const std::string name = transition.value_or("");
        // Slides start one full height or width out of place, and the animation below brings them
        // back by the same amount. SlideUp at y 20 with height 460 starts at 480 and ends at 20.
        auto place = frame();
        if (name == "SlideUp") place.origin.y += height;
        if (name == "SlideDown") place.origin.y -= height;
        if (name == "SlideRight") place.origin.x -= width;
        if (name == "SlideLeft") place.origin.x += width;
        setFrame(place);
        auto& application = platform::ui::Application::sharedApplication();
        // Posted before the video branch hides the status bar, so that listeners receive the state
        // from before the overlay.
        platform::NotificationCenter::defaultCenter().post(kMMUpdateStatusBarVisibilityNotification, this,
                                                           platform::Value(application.isStatusBarHidden()));
        const auto screen = platform::ui::Screen::mainScreen().bounds().size;
        if (IsLandscape(overlayOrientation) && shownFromVideo) {
            // Starts to the left of the screen with the sides swapped for landscape; the animated
            // block then moves it right by its own width.
            setFrame(Rect(-screen.width, 0, screen.height, screen.width));
            const bool left = overlayOrientation == 4;
            // A quarter turn about the centre displaces a frame's corner by half the difference of
            // its sides: (480 - 320) / 2 = 80 and (1024 - 768) / 2 = 128.
            const double shift = platform::ui::Device::currentDevice().userInterfaceIdiom() ==
                                         platform::ui::UserInterfaceIdiom::Pad
                                     ? 128
                                     : 80;
            setTransform(AffineTransform::makeRotation(left ? -M_PI / 2 : M_PI / 2)
                             .concat(AffineTransform::makeTranslation(left ? -shift : shift, left ? -shift : shift)));
            // Kept in a member because the status bar has to stay hidden as long as the overlay is
            // up; closeWithAnimation gives the hold back.
            statusBarHold_ = broker::HideStatusBar();
            View::beginAnimations("ShowVideoAdOverlayView");
            View::setAnimationDuration(transitionDuration);
            View::setAnimationTransition(platform::ui::AnimationTransition::None, window.get(), true);
            window->addSubview(keep);
            auto moved = frame();
            moved.origin.x += frame().size.width;
            setFrame(moved);
            View::commitAnimations();
        } else {
            const auto style = static_cast<platform::ui::AnimationTransition>(
                MMBasicAd::transitionFromHeader(name));
            View::beginAnimations("ShowAdOverlayView");
            View::setAnimationDuration(transitionDuration);
            // With exactly one view in the window the overlay goes inside that view and is not
            // turned. Otherwise it sits on the window and turns itself. An empty window also takes
            // this branch, so front() below has a view to return.
            if (window->subviews().size() != 1) {
                setTransform(transformForOrientation());
                View::setAnimationTransition(style, window.get(), true);
                window->addSubview(keep);
            } else {
                auto host = window->subviews().front();
                View::setAnimationTransition(style, host.get(), true);
                host->addSubview(keep);
            }
            // Inside the animation block, so this change of frame is what the viewer sees as the
            // slide; names without a slide leave the frame as it was.
            auto back = frame();
            if (name == "SlideUp") back.origin.y -= height;
            if (name == "SlideDown") back.origin.y += height;
            if (name == "SlideRight") back.origin.x += width;
            if (name == "SlideLeft") back.origin.x -= width;
            setFrame(back);
            View::commitAnimations();
        }
    }
    // Presented through a controller, it is up once the platform says so
    // (presentationAppeared); otherwise it is on the window now.
    if (!parentViewController_.expired()) return;
    // Locked anew instead of kept from the start of the method, since the delegate may have gone
    // in the meantime.
    if (auto delegate = delegate_.lock()) delegate->overlayDidAppear(*this);
}

void MMOverlayView::presentationAppeared() {
    if (closing_) return;  // already on its way out
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->overlayDidAppear(*this);
}

void MMOverlayView::presentationEnded() {
    if (closing_) return;  // its own close: that tells the end
    auto keep = shared_from_this();
    // Nothing is left to dismiss: the close only ends it.
    parentViewController_.reset();
    // With the controller pointer cleared, closeWithAnimation takes its last branch and just
    // removes the view.
    closeWithAnimation(false);
}

void MMOverlayViewController::presentationDidEnd() {
    if (auto overlay = overlay_.lock()) overlay->presentationEnded();
}

// showModalOverlay passes false because its bounce sets the transform itself; true also turns the
// frame to the current orientation.
void MMOverlayView::modalSizeToFitOrientation(bool applyTransform) {
    if (applyTransform) setTransform(AffineTransform::identity());
    const auto app = platform::ui::Screen::mainScreen().applicationFrame();
    // A location of (0, 0) means none was set: the margin becomes 10 and the box is centred at the
    // end. In a 320 x 460 area starting at y 20, a box without a set size is 300 x 440 with its
    // centre at (160, 250).
    const bool zeroLocation = modalLocation.x == 0 && modalLocation.y == 0;
    const double lx = zeroLocation ? 10 : modalLocation.x;
    const double ly = zeroLocation ? 10 : modalLocation.y;
    orientation_ = platform::ui::Application::sharedApplication().statusBarOrientation();
    const bool landscape = IsLandscape(StatusBarOrientation());
    // One zero side is enough to count as no size here, unlike overlaySize, where both must be
    // zero.
    if (modalSize.width == 0 || modalSize.height == 0) {
        // Landscape swaps the sides and the offsets because the frame is set before the turn; the
        // quarter turn then swaps them back in the window's terms.
        setFrame(landscape ? Rect(ly, lx, app.size.height - 20, app.size.width - 20)
                           : Rect(lx, ly, app.size.width - 20, app.size.height - 20));
    } else {
        setFrame(landscape ? Rect(ly, lx, modalSize.height, modalSize.width)
                           : Rect(lx, ly, modalSize.width, modalSize.height));
    }
    if (applyTransform) setTransform(transformForOrientation());
    // The centre comes last: it is given in the superview's coordinates, so it holds whatever turn
    // was applied above.
    if (zeroLocation) {
        setCenter({app.origin.x + std::ceil(app.size.width * 0.5), app.origin.y + std::ceil(app.size.height * 0.5)});
    }
}

void MMOverlayView::showModalOverlay() {
    if (superview()) return;
    auto window = hostWindow();
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->overlayWillAppear(*this);
    modalSizeToFitOrientation(false);
    const double w = frame().size.width;
    const double h = frame().size.height;
    // Leaves 11 points on each side of the page, where drawRect paints the border and its lines.
    const double innerWidth = w - 22;
    if (showTitlebar) {
        modalCloseButton_ = platform::ui::Button::buttonWithType(platform::ui::ButtonType::Custom);
        modalCloseButton_->setTitle("X", platform::ui::kControlStateNormal);
        modalCloseButton_->setTitleColor(Color::whiteColor(), platform::ui::kControlStateNormal);
        modalCloseButton_->setTitleColor(Color::whiteColor(), platform::ui::kControlStateHighlighted);
        modalCloseButton_->setFont(platform::ui::Font::boldSystemFontOfSize(12));
        modalCloseButton_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleLeftMargin |
                                               platform::ui::kAutoresizingFlexibleBottomMargin);
        std::weak_ptr<platform::ui::View> weak = weak_from_this();
        // The action captures a weak pointer because the overlay owns the button; a strong one
        // would keep both alive for good.
        modalCloseButton_->addTarget(this, platform::ui::kControlEventTouchUpInside, [weak] {
            if (auto self = std::static_pointer_cast<MMOverlayView>(weak.lock())) self->close();
        });
        modalTitleLabel_ = std::make_shared<platform::ui::Label>();
        modalTitleLabel_->setText(headerTitle);
        modalTitleLabel_->setBackgroundColor(Color::clearColor());
        modalTitleLabel_->setTextColor(Color::whiteColor());
        modalTitleLabel_->setFont(platform::ui::Font::boldSystemFontOfSize(14));
        modalTitleLabel_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleRightMargin |
                                              platform::ui::kAutoresizingFlexibleBottomMargin);
        addSubview(modalCloseButton_);
        addSubview(modalTitleLabel_);
        // sizeToFit has to run before the height is read, since the title bar's height follows
        // from the label's.
        modalCloseButton_->sizeToFit();
        modalTitleLabel_->sizeToFit();
        const double h0 = modalTitleLabel_->frame().size.height;
        // In a 300 x 440 box with a label 18 high, the title becomes 244 x 26 at (26, 10), the
        // close button 26 square at (264, 10), and the page (11, 36, 278, 393), which ends 11
        // above the bottom.
        modalTitleLabel_->setFrame(Rect(26, 10, innerWidth - (h0 + 16), h0 + 8));
        const double h1 = modalTitleLabel_->frame().size.height;
        modalCloseButton_->setFrame(Rect(w - (10 + h1), 10, h1, h1));
        webView_->setFrame(Rect(11, 10 + h1, innerWidth, h - (h1 + 21)));
    } else {
        webView_->setFrame(Rect(11, 10, innerWidth, h - 21));
    }
    spinner_->sizeToFit();
    spinner_->startAnimating();
    spinner_->setCenter(webView_->center());
    if (window) window->addSubview(keep);
    // Set after the layout, since frames are worked out unscaled. The scale is tiny rather than 0,
    // because a zero scale has no inverse.
    setTransform(transformForOrientation().scaled(0.001, 0.001));
    bounce(1);
    // Sent as the bounce starts, not when it has settled.
    if (auto delegate = delegate_.lock()) delegate->overlayDidAppear(*this);
}

// Takes steps 1 to 3, and step - 1 indexes the scales. The first two steps start the next one when
// they stop; the third sets no handler and ends the chain.
void MMOverlayView::bounce(int step) {
    // Scale 0.001 -> 1.1 -> 0.9 -> 1.0, over a third, a half and a half of the duration.
    static constexpr double kScales[] = {1.1, 0.9, 1.0};
    // With a transitionDuration of 0.3 the steps last 0.2, 0.15 and 0.15 seconds, 0.5 in all.
    const double duration = step == 1 ? transitionDuration / 1.5 : transitionDuration / 2;
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    View::beginAnimations(step == 1 ? "bounce1" : (step == 2 ? "bounce2" : "bounce3"));
    View::setAnimationDuration(duration);
    if (step < 3) {
        View::setAnimationDidStopHandler([weak, step](const std::string&, bool, void*) {
            if (auto self = std::static_pointer_cast<MMOverlayView>(weak.lock())) self->bounce(step + 1);
        });
    }
    const double scale = kScales[step - 1];
    // The orientation is read again at each step, so a rotation during the bounce is picked up by
    // the next one.
    setTransform(transformForOrientation().scaled(scale, scale));
    View::commitAnimations();
}

// --- closing ---

void MMOverlayView::closeWithAnimation(bool animated) {
    // Every live overlay hears "CloseMMOverlay", and a page may ask again
    // while the fade runs: one close is enough.
    if (closing_) return;
    // Set before the delegate and the notice below, because either may lead back into a close
    // while this one is still running.
    closing_ = true;
    // The delegate or the removal from the superview may drop the last reference, yet members are
    // still used down to the last line.
    auto keep = shared_from_this();
    // The removal further down is the overlay's own, so the watch must not report it as a leave.
    if (leaveWatch_) leaveWatch_->stop();
    // Its hold of the status bar goes back with its one close, whoever
    // closes it.
    statusBarHold_.reset();
    if (auto delegate = delegate_.lock()) delegate->overlayWillDisappear(*this);
    platform::NotificationCenter::defaultCenter().post(kMMOverlayWillCloseNotification, this);
    // The feed and the polls stop at once, before any fade, so a page still on screen can no
    // longer ask for bars or a close through them.
    accelerometerHold_.release();
    stopCloseOverlayTimer();
    stopShowBottomBarTimer();
    stopEnableBottomBarTimer();
    if (type_ == 2) loadingURL_.reset();
    if (auto parent = parentViewController_.lock()) {
        // Taking the view off the screen is left to the controller here; postDismissCleanup runs
        // only in the other two branches.
        parent->dismissModalViewControllerAnimated(animated);
    } else if (animated) {
        std::weak_ptr<platform::ui::View> weak = weak_from_this();
        // Both blocks hold the overlay weakly; if it is freed during the fade there is nothing
        // left to remove.
        View::animateWithDuration(
            0.3,
            [weak] {
                if (auto self = weak.lock()) self->setAlpha(0);
            },
            [weak](bool) {
                if (auto self = std::static_pointer_cast<MMOverlayView>(weak.lock())) self->postDismissCleanup();
            });
    } else {
        postDismissCleanup();
    }
    // Sent once the dismissal has been started; with animation the overlay may still be fading at
    // this point.
    if (auto delegate = delegate_.lock()) delegate->overlayDidDisappear(*this);
}

void MMOverlayView::postDismissCleanup() {
    removeFromSuperview();
}

platform::ui::ModalTransitionStyle MMOverlayView::transitionStyle() const {
    const std::string name = transition.value_or("");
    if (name == "Curl" || name == "CurlUp" || name == "CurlDown") return platform::ui::ModalTransitionStyle::PartialCurl;
    if (name == "Dissolve") return platform::ui::ModalTransitionStyle::CrossDissolve;
    if (name == "Flip" || name == "FlipRight" || name == "FlipLeft") {
        return platform::ui::ModalTransitionStyle::FlipHorizontal;
    }
    // No name, and names without a case above such as "SlideUp", end here.
    return platform::ui::ModalTransitionStyle::CoverVertical;
}

void MMOverlayView::loadingDone() {
    spinner_->stopAnimating();
}

// --- bars ---

std::shared_ptr<platform::ui::Image> MMOverlayView::imageWithBase64EncodedString(const std::string& text) {
    std::string clean;
    for (char c : text) {
        // Padding and white space are dropped and the padding is worked out again below, so text
        // with missing or wrapped padding still decodes. The casts matter because a negative char
        // is undefined for these functions.
        if (c == '=' || std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return nullptr;
        clean += c;
    }
    // Four characters carry three bytes, so a remainder of 2 or 3 can be padded ("QUI" becomes
    // "QUI="). A single leftover holds 6 bits, less than one byte, and cannot be valid.
    if (clean.size() % 4 == 1) return nullptr;
    while (clean.size() % 4 != 0) clean += '=';
    auto bytes = platform::Base64Decode(clean);
    if (!bytes) return nullptr;
    const platform::ScopedOwnResourceRead own;  // the bar's arrows, built into the program
    return platform::ui::Image::imageWithData(*bytes);
}

std::shared_ptr<platform::ui::Toolbar> MMOverlayView::createTitlebar(const Rect& frame,
                                                                     const std::optional<Color>& tint,
                                                                     const std::string& title) {
    auto bar = std::make_shared<platform::ui::Toolbar>(frame);
    bar->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth);
    if (tint) {
        bar->setTintColor(tint);
    } else {
        bar->setBarStyle(platform::ui::BarStyle::Black);
    }
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    auto space = std::make_shared<platform::ui::BarButtonItem>(platform::ui::BarButtonSystemItem::FlexibleSpace);
    auto titleItem = std::make_shared<platform::ui::BarButtonItem>(title, platform::ui::BarButtonItemStyle::Plain);
    // Kept in a member so that updateBarItems can enable and disable it along with the bottom
    // bar's items.
    closeItem_ = std::make_shared<platform::ui::BarButtonItem>(
        platform::ui::BarButtonSystemItem::Stop, [weak](platform::ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<MMOverlayView>(weak.lock())) self->close();
        });
    // The same flexible space on both sides of the title pushes it to the middle and the close
    // item to the right edge.
    bar->setItems({space, titleItem, space, closeItem_});
    return bar;
}

std::shared_ptr<platform::ui::Toolbar> MMOverlayView::createBottombar(const Rect& frame, bool showCloseButton,
                                                                      bool enableCloseButton,
                                                                      const std::optional<Color>& tint) {
    auto bar = std::make_shared<platform::ui::Toolbar>(frame);
    bar->setBarStyle(platform::ui::BarStyle::Default);
    bar->setTintColor(tint.value_or(Color::blackColor()));
    bar->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth | platform::ui::kAutoresizingFlexibleTopMargin);
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    const auto self = [weak] { return std::static_pointer_cast<MMOverlayView>(weak.lock()); };
    backItem_ = std::make_shared<platform::ui::BarButtonItem>(
        imageWithBase64EncodedString(kLeftArrowPNG), platform::ui::BarButtonItemStyle::Plain,
        [self](platform::ui::BarButtonItem&) {
            if (auto overlay = self()) overlay->back();
        });
    forwardItem_ = std::make_shared<platform::ui::BarButtonItem>(
        imageWithBase64EncodedString(kRightArrowPNG), platform::ui::BarButtonItemStyle::Plain,
        [self](platform::ui::BarButtonItem&) {
            if (auto overlay = self()) overlay->forward();
        });
    // A new bar starts with both arrows off; updateBarItems turns them on once the web view has
    // history.
    backItem_->setEnabled(false);
    forwardItem_->setEnabled(false);
    auto space = std::make_shared<platform::ui::BarButtonItem>(platform::ui::BarButtonSystemItem::FlexibleSpace);
    if (showCloseButton) {
        closeItem_ = std::make_shared<platform::ui::BarButtonItem>(
            platform::ui::BarButtonSystemItem::Stop, [self](platform::ui::BarButtonItem&) {
                if (auto overlay = self()) overlay->close();
            });
        closeItem_->setEnabled(enableCloseButton);
        bar->setItems({backItem_, forwardItem_, space, closeItem_});
    } else {
        // Without a close button the arrows go to the two ends of the bar, and closeItem_ is left
        // alone because it may belong to the title bar.
        bar->setItems({backItem_, space, forwardItem_});
    }
    return bar;
}

// --- drawing (the modal frame) ---

namespace {

void FillRounded(platform::ui::GraphicsContext& c, Rect rect, const Color& color, double radius) {
    c.setFillColor(color);
    if (radius == 0) {
        c.fillRect(rect);
        return;
    }
    // The rounded shape moves in by 1 at the top and left while its right and bottom edges stay:
    // (0, 0, 300, 440) becomes (1, 1, 299, 439). A radius of 0 fills the rectangle exactly.
    rect = Rect(rect.origin.x + 1, rect.origin.y + 1, rect.size.width - 1, rect.size.height - 1);
    c.beginPath();
    c.addRoundedRect(rect, radius);
    c.fillPath();
}

void StrokeLines(platform::ui::GraphicsContext& c, const Rect& r, const Color& color) {
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    c.setStrokeColor(color);
    c.setLineWidth(2);
    // The points are taken in pairs, one line each: top, bottom, right, left. The half-point
    // offsets set the lines slightly in or out of the rectangle's edge.
    c.strokeLineSegments({{x + 0.5, y - 0.5}, {x + w, y - 0.5},
                          {x + 0.5, y + h - 0.5}, {x + w - 0.5, y + h - 0.5},
                          {x + w - 0.5, y}, {x + w - 0.5, y + h},
                          {x + 0.5, y}, {x + 0.5, y + h}});
}

}  // namespace

void MMOverlayView::drawRect(platform::ui::GraphicsContext& c, const Rect& rect) {
    if (type_ != 2) return;
    // Two components mean a grey-scale colour, a level and an alpha without red, green and blue,
    // so the default border is used instead. For other colours alphaForModalBorder replaces the
    // colour's own alpha.
    const bool grey = !modalBorderColor || modalBorderColor->components().size() == 2;
    const Color border = grey ? kBorderGray
                              : Color::colorWithRed(modalBorderColor->red, modalBorderColor->green,
                                                    modalBorderColor->blue, alphaForModalBorder);
    FillRounded(c, Rect(rect.origin.x - 0.5, rect.origin.y - 0.5, rect.size.width, rect.size.height), border, 5);
    const double x10 = std::ceil(rect.origin.x + 10);
    const double y10 = std::ceil(rect.origin.y + 10);
    const double w20 = rect.size.width - 20;
    const double t = modalTitleLabel_ ? modalTitleLabel_->frame().size.height : 0;
    // One more than the page, so the outline closes just below it. In the 300 x 440 box with a
    // title 26 high, the page ends at 36 + 393 = 429 and the outline at 36 + 394 = 430.
    const double webHeight = webView_->frame().size.height + 1;
    if (showTitlebar) {
        const bool greyTitle = !titlebarColor || titlebarColor->components().size() == 2;
        const Color fill = greyTitle ? Color::blackColor()
                                     : Color::colorWithRed(titlebarColor->red, titlebarColor->green,
                                                           titlebarColor->blue, 1.0);
        FillRounded(c, Rect(x10, y10, w20, t), fill, 0);
        StrokeLines(c, Rect(x10, y10, w20, t), fill);
        // Drawn after the title's own lines, so where the two meet the page's outline lies on top.
        StrokeLines(c, Rect(x10, y10 + t, w20, webHeight), kBorderBlack);
    } else {
        StrokeLines(c, Rect(x10, y10, w20, webHeight), kBorderBlack);
    }
}

}  // namespace ads::meridian
